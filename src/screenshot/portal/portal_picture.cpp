#include "screenshot/portal/portal_picture.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace screenshot::portal {
namespace {

// Far above any desktop's PNG; a bigger "picture" is not one.
constexpr off_t kMaxPictureBytes = off_t{1} << 30;

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool inDirectories(const QString& path, const QStringList& directories) {
  const QString file = QDir::cleanPath(path);
  for (const QString& directory : directories) {
    if (file.startsWith(QDir::cleanPath(directory) + QLatin1Char('/'))) {
      return true;
    }
  }
  return false;
}

// The file opened as `fd`, still at `path`, removed; a file put there since is left alone.
void removeIfSame(const std::string& path, int fd) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    unlink(path.c_str());
  }
}

} // namespace

QStringList TemporaryDirectories() {
  return {QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QDir::tempPath()};
}

std::expected<QImage, std::string> TakePicture(const QString& uri,
                                               const QStringList& temporaryDirectories) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("file") ||
      !(url.host().isEmpty() || url.host() == QStringLiteral("localhost"))) {
    return std::unexpected("the screenshot is not a local file: " + uri.toStdString());
  }
  const QString localPath = url.toLocalFile();
  if (!QDir::isAbsolutePath(localPath)) {
    return std::unexpected("the screenshot is not a local file: " + uri.toStdString());
  }
  const std::string path = QFile::encodeName(localPath).toStdString();
  // O_NONBLOCK: a FIFO put in the picture's place must not hang the capture.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::unexpected(systemError("cannot open " + path));
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxPictureBytes) {
    close(fd);
    return std::unexpected(path + " is not a picture file");
  }
  // Asked of the opened file, not of the name: a file swapped in after the check is not this one.
  // In a shared directory anyone may have put it there, for us to read or to delete.
  if (status.st_uid != geteuid()) {
    close(fd);
    return std::unexpected(path + " belongs to another user");
  }
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(status.st_size));
  qsizetype filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const std::string error = systemError("cannot read " + path);
      close(fd);
      return std::unexpected(error);
    }
    if (got == 0) {
      break; // shortened meanwhile: decode what is there
    }
    filled += got;
  }
  bytes.truncate(filled);
  if (inDirectories(localPath, temporaryDirectories)) {
    removeIfSame(path, fd);
  }
  close(fd);
  QImage picture = QImage::fromData(bytes);
  if (picture.isNull()) {
    return std::unexpected(path + " is not a picture Tarnwhistle can read");
  }
  return picture;
}

QRect OutputInPicture(QSize picture, const QRect& desktop, const QRect& output) {
  const QRect whole(QPoint(0, 0), picture);
  if (output.isEmpty() || desktop.isEmpty() || !desktop.contains(output)) {
    return whole;
  }
  const double scaleX = double(picture.width()) / desktop.width();
  const double scaleY = double(picture.height()) / desktop.height();
  const QPoint offset = output.topLeft() - desktop.topLeft();
  const QRect part(qRound(offset.x() * scaleX), qRound(offset.y() * scaleY),
                   qRound(output.width() * scaleX), qRound(output.height() * scaleY));
  return part.intersected(whole);
}

std::expected<void, BmpWriteError> StorePicture(const QImage& picture, const QRect& part,
                                                const std::string& path) {
  const QImage rgba = picture.copy(part).convertToFormat(QImage::Format_RGBA8888);
  RgbaImage image{rgba.width(), rgba.height(), {}};
  image.pixels.resize(static_cast<std::size_t>(rgba.width()) * rgba.height() * 4);
  for (int y = 0; y < rgba.height(); ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * rgba.width() * 4,
                rgba.constScanLine(y), static_cast<std::size_t>(rgba.width()) * 4);
  }
  return WriteBmpFileAtomically(path, image);
}

} // namespace screenshot::portal
