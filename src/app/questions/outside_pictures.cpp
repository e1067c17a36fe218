#include "app/questions/outside_pictures.h"

#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <array>
#include <string>

#include "app/capture/capture_tasks.h"
#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/request_tasks.h"
#include "app/common/text_templates.h"
#include "app/questions/file_commands.h"
#include "app/questions/file_contents.h"
#include "app/questions/questions_texts.h"
#include "formatting/markdown_escape.h"

namespace app {
namespace {

namespace texts = questions_texts;

struct ImageFormat {
  const char* mimeType;
  const char* shownName; // its extension names the format the server is sent
};
// Sent as they are: formats the model server reads.
constexpr std::array<ImageFormat, 3> kSentFormats = {{{"image/png", "Pasted image.png"},
                                                      {"image/jpeg", "Pasted image.jpg"},
                                                      {"image/bmp", "Pasted image.bmp"}}};

bool isImagePath(const QString& path) {
  const QString extension = fileExtension(path);
  return extension == QLatin1String(".png") || extension == QLatin1String(".jpg") ||
         extension == QLatin1String(".jpeg") || extension == QLatin1String(".bmp");
}

void show(std::string_view markdown) {
  updateOutputContent(toQString(markdown));
}

// Starts the analysis of a picture the data holds; false when it holds none.
bool analysePictureIn(const QMimeData& data) {
  // Taken here, on the UI thread: the text recognizer is made on first use.
  const capture_tasks::Services services = capture_tasks::servicesForTask();
  for (const ImageFormat& format : kSentFormats) {
    const QString type = QString::fromLatin1(format.mimeType);
    if (data.hasFormat(type)) {
      std::string bytes = data.data(type).toStdString();
      if (bytes.empty()) {
        continue;
      }
      startRequestTask(
          [name = std::string(format.shownName), bytes = std::move(bytes), services]() mutable {
            analyseImageBytes(name, std::move(bytes), services);
          });
      return true;
    }
  }
  // Another format the clipboard converts for us (a picture copied in some program of its own
  // kind): sent as PNG.
  if (data.hasImage()) {
    QImage image = qvariant_cast<QImage>(data.imageData());
    if (image.isNull()) {
      return false;
    }
    startRequestTask([image = std::move(image), services] {
      QByteArray encoded;
      QBuffer buffer(&encoded);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      analyseImageBytes(std::string(kSentFormats[0].shownName), encoded.toStdString(), services);
    });
    return true;
  }
  return false;
}

std::string shownUrl(const QUrl& url) {
  return formatting::escapeMarkdown(url.toDisplayString().toStdString());
}

// Drags over any part of the window that does not take them itself end here.
class DropTarget : public QObject {
public:
  explicit DropTarget(QWidget* window) : QObject(window), window_(window) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched != window_ ||
        (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)) {
      return QObject::eventFilter(watched, event);
    }
    auto* drag = static_cast<QDropEvent*>(event);
    if (drag->mimeData() == nullptr || !isDroppable(*drag->mimeData())) {
      return QObject::eventFilter(watched, event);
    }
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    if (type == QEvent::Drop) {
      openDropped(window_, *drag->mimeData());
    }
    return true;
  }

private:
  QPointer<QWidget> window_;
};

} // namespace

void takeDrops(QWidget* window) {
  window->setAcceptDrops(true);
  window->installEventFilter(new DropTarget(window));
}

void pasteImage(QWidget* window) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) {
    show(texts::kNoPictureToPaste);
    return;
  }
  if (data->hasUrls() && !data->urls().isEmpty()) {
    const QUrl first = data->urls().constFirst();
    if (!first.isLocalFile()) {
      show(fillTemplate(texts::kOnlyLocalFiles, {shownUrl(first)}));
      return;
    }
    if (isImagePath(first.toLocalFile())) {
      openChosenPath(window, first.toLocalFile());
      return;
    }
  }
  if (!analysePictureIn(*data)) {
    show(texts::kNoPictureToPaste);
  }
}

bool pastesAsPicture(const QMimeData& data) {
  if (data.hasText()) {
    return false;
  }
  if (data.hasImage()) {
    return true;
  }
  for (const ImageFormat& format : kSentFormats) {
    if (data.hasFormat(QString::fromLatin1(format.mimeType))) {
      return true;
    }
  }
  return data.hasUrls();
}

bool isDroppable(const QMimeData& data) {
  return data.hasUrls() || data.hasImage();
}

void openDropped(QWidget* window, const QMimeData& data) {
  const QList<QUrl> urls = data.urls();
  if (urls.isEmpty()) {
    if (!analysePictureIn(data)) {
      show(texts::kNothingUsableDropped);
    }
    return;
  }
  const QUrl& first = urls.constFirst();
  if (!first.isLocalFile()) {
    show(fillTemplate(texts::kOnlyLocalFiles, {shownUrl(first)}));
    return;
  }
  const QString path = first.toLocalFile();
  const std::string name = formatting::escapeMarkdown(QFileInfo(path).fileName().toStdString());
  if (!opensAsFile(path)) {
    show(fillTemplate(texts::kNotOpenable, {name}));
    return;
  }
  const std::string note =
      urls.size() > 1 ? fillTemplate(texts::kRestLeft, {name, std::to_string(urls.size() - 1)})
                      : std::string();
  openChosenPath(window, path, note);
}

} // namespace app
