#pragma once

// The picture the screenshot portal left in a file, turned into the capture file. The URI comes
// from another process: only a local regular file is read, and nothing else is done with it.
// Safe to call from any thread.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <expected>
#include <string>

#include "screenshot/capture.h"

namespace screenshot::portal {

// Where some backends leave a world-readable picture under a fixed name for anyone to find:
// /tmp, /var/tmp and $TMPDIR.
QStringList TemporaryDirectories();

// Reads and decodes the picture at `uri`: file:// only, the file itself (never a link), and only
// a file of this user's own; another user's file in its place is neither read nor deleted. The
// file is deleted once read when it lies in one of `temporaryDirectories`.
std::expected<QImage, std::string>
TakePicture(const QString& uri, const QStringList& temporaryDirectories = TemporaryDirectories());

// The part of a picture of all outputs that shows `output`, given where every output lies
// together (`desktop`, in the same logical coordinates as `output`): the picture may be in
// device pixels, larger than the logical desktop. The whole picture when `output` is empty or
// not inside the desktop.
QRect OutputInPicture(QSize picture, const QRect& desktop, const QRect& output);

// `part` of `picture` as a 24-bit BMP at `path`, replaced atomically with mode 0600 as every
// capture is.
std::expected<void, BmpWriteError> StorePicture(const QImage& picture, const QRect& part,
                                                const std::string& path);

} // namespace screenshot::portal
