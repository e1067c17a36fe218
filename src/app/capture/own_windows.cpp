#include "app/capture/own_windows.h"

#include <QApplication>
#include <QWidget>
#include <mutex>
#include <optional>
#include <sys/stat.h>

#include "app/common/log.h"
#include "llm/ollama_client.h"
#include "screenshot/capture.h"

namespace app {
namespace {

// Which capture file the remembered areas belong to: every capture replaces the file (a new
// inode) or rewrites it (a new modification time).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  off_t size = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           size == other.size;
  }
};

std::optional<FileIdentity> captureFileIdentity() {
  struct stat info {};
  if (::stat(llm::kCaptureFileName, &info) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino, info.st_mtim, info.st_size};
}

struct RememberedAreas {
  std::mutex mutex;
  std::optional<FileIdentity> file;
  std::vector<ocr::PixelRect> areas;
};

RememberedAreas& remembered() {
  static RememberedAreas instance;
  return instance;
}

} // namespace

std::vector<std::uint32_t> ownVisibleWindows() {
  std::vector<std::uint32_t> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Only shown windows have a window-system window worth asking about; winId() would create
    // one for a hidden widget.
    if (widget->isVisible() && widget->internalWinId() != 0) {
      windows.push_back(static_cast<std::uint32_t>(widget->internalWinId()));
    }
  }
  return windows;
}

std::vector<ocr::PixelRect> ownWindowsOnCapture(const std::vector<std::uint32_t>& windows,
                                                int display) {
  std::vector<ocr::PixelRect> areas;
  if (!windows.empty()) {
    const auto bounds = screenshot::DisplayBounds(display);
    const auto rectangles = screenshot::ViewableWindowRectangles(windows);
    if (!bounds || !rectangles) {
      logLine("Our windows could not be located on the capture: " +
              (bounds ? rectangles.error() : bounds.error()));
    } else {
      for (const screenshot::Rectangle& window : *rectangles) {
        areas.push_back({window.x - bounds->x, window.y - bounds->y, window.width, window.height});
      }
    }
  }
  RememberedAreas& memory = remembered();
  const std::lock_guard lock(memory.mutex);
  memory.file = captureFileIdentity();
  memory.areas = areas;
  return areas;
}

std::vector<ocr::PixelRect> hiddenAreasOfCaptureFile() {
  RememberedAreas& memory = remembered();
  const std::lock_guard lock(memory.mutex);
  if (!memory.file || captureFileIdentity() != memory.file) {
    return {};
  }
  return memory.areas;
}

} // namespace app
