#pragma once

// What is known about the capture file as the last capture left it: how text recognition should
// read it (a whole display, or one block of text such as an area or an opened image) and which
// parts of it it must not read (our own windows). Analyze Last reads the file as it was read
// the first time; once the file has been replaced another way, nothing is known.

#include <optional>
#include <vector>

#include "ocr/gray_image.h"
#include "ocr/text_extractor.h"

namespace app {

struct CaptureFileFacts {
  ocr::PageKind page = ocr::PageKind::Screen;
  std::vector<ocr::PixelRect> hiddenAreas;
};

// Any thread: the capture file as it is now holds a capture of this kind.
void rememberCaptureFile(CaptureFileFacts facts);

// What was remembered, while the file is still that capture.
std::optional<CaptureFileFacts> captureFileFacts();

} // namespace app
