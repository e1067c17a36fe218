#include "app/questions/file_commands.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <array>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>

#include "app/capture/capture_file_memory.h"
#include "app/capture/opened_image.h"
#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/request_tasks.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "app/questions/file_contents.h"
#include "app/questions/questions_texts.h"
#include "formatting/code_blocks.h"
#include "formatting/code_file_name.h"
#include "llm/model_server.h"
#include "platform/files.h"
#include "platform/image_check.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

constexpr std::array<const char*, 20> kOpenExtensions = {
    ".txt",  ".md",  ".go",   ".js",  ".py",   ".java", ".cpp", ".c",   ".h",    ".css",
    ".html", ".xml", ".json", ".jpg", ".jpeg", ".png",  ".bmp", ".gif", ".tiff", ".webp"};

// Only these go to the image analysis, and only in exactly this spelling: "photo.PNG" is shown
// as text like any other file the filter lets through.
constexpr std::array<std::string_view, 4> kImageExtensions = {".jpg", ".jpeg", ".png", ".bmp"};

constexpr std::string_view kSampleFile =
    "// Tarnwhistle generated file\npackage main\n\nimport \"fmt\"\n\nfunc main() {\n"
    "\tfmt.Println(\"Hello from Tarnwhistle!\")\n}";

// A saved sample or answer when it is new; the capture file written from an opened image holds a
// picture of the user's own choosing and stays private like every capture.
constexpr mode_t kSavedFileMode = 0666;

QString openFilter() {
  QStringList patterns;
  for (const char* extension : kOpenExtensions) {
    patterns << QStringLiteral("*") + QLatin1String(extension);
  }
  return toQString(
      fillTemplate(questions_texts::kOpenFilter, {patterns.join(QLatin1Char(' ')).toStdString()}));
}

std::string localPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

bool isImageExtension(const QString& extension) {
  const std::string spelled = extension.toStdString();
  return std::ranges::find(kImageExtensions, spelled) != kImageExtensions.end();
}

void showErrorLater(QPointer<QWidget> parent, const std::string& message) {
  ui::runOnUiThread(QCoreApplication::instance(), [parent, text = QString::fromStdString(message)] {
    showErrorDialog(parent.data(), text);
  });
}

// A view of a bigger text file would take the panel many seconds and a great deal of memory to
// build, and nobody reads tens of megabytes in it; such files get a clear refusal instead.
constexpr qint64 kLargestShownFile = qint64{4} << 20;

QString megabytes(qint64 bytes) {
  return QString::number(static_cast<double>(bytes) / (1 << 20), 'f', 1) + QStringLiteral(" MB");
}

std::string tooLargeToShow(const QString& fileName, qint64 size) {
  return fillTemplate(questions_texts::kTooLargeToShow,
                      {fileName.toStdString(), megabytes(size).toStdString(),
                       megabytes(kLargestShownFile).toStdString()});
}

// Reads a file to show. Anything that is not a regular file is refused before it is opened (a
// FIFO would block the read forever), and nothing past the largest size shown is read.
std::expected<std::string, std::string> readChosenFile(const QString& path) {
  auto bytes = platform::ReadRegularFile(localPath(path), kLargestShownFile);
  if (!bytes) {
    if (bytes.error().kind == platform::ReadFailure::Kind::TooLarge) {
      return std::unexpected(tooLargeToShow(QFileInfo(path).fileName(), bytes.error().size));
    }
    return std::unexpected(std::move(bytes.error().text));
  }
  return std::move(*bytes);
}

// An image goes to the model server only when it is whole, of the format its name says and not
// too large to send; the read is bounded all the same, since the file may change after the check.
std::expected<std::string, std::string> readChosenImage(const QString& path) {
  if (auto refused = platform::CheckImageForSending(localPath(path))) {
    return std::unexpected(std::move(*refused));
  }
  auto bytes = platform::ReadRegularFile(localPath(path), platform::kLargestSentImage);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error().text));
  }
  return std::move(*bytes);
}

struct ChosenFile {
  QPointer<QWidget> parent;
  QString path;
  std::shared_ptr<const llm::ModelServer> client;
  DocumentLook look;
  std::string note{};
};

// The capture file takes the image, which then goes to the opened image's analysis (a pasted
// picture's, which follows the chosen mode, when `pasted` has the services for it).
void analyseStoredImage(const std::string& shownName, const std::string& bytes,
                        std::shared_ptr<const llm::ModelServer> client, const std::string& note,
                        const capture_tasks::Services* pasted = nullptr) {
  if (auto failed = platform::WritePrivateFileAtomically(llm::kCaptureFileName, bytes)) {
    ui::runOnUiThread(QCoreApplication::instance(),
                      [text = toQString(fillTemplate(questions_texts::kCaptureSaveFailed,
                                                     {*failed}))] { renderOutput(text); });
    return;
  }
  rememberCaptureFile({ocr::PageKind::Region, {}});
  if (pasted != nullptr) {
    pastedImageProcessing(shownName, bytes, *pasted);
    return;
  }
  enhancedImageProcessing(shownName, bytes, std::move(client), note);
}

// Runs in a request task: the read, the view of a text file and the copy of an image into the
// capture file can all take a while, and the window keeps painting meanwhile.
void loadChosenFile(const ChosenFile& chosen) {
  const QString extension = fileExtension(chosen.path);
  const bool image = isImageExtension(extension);
  auto bytes = image ? readChosenImage(chosen.path) : readChosenFile(chosen.path);
  if (!bytes) {
    showErrorLater(chosen.parent, bytes.error());
    return;
  }
  if (!image) {
    const QString shown =
        toQString(chosen.note) +
        fileContentsText(QFileInfo(chosen.path).fileName(), extension.mid(1), *bytes);
    bytes->clear();
    QTextDocument* document = buildOutputDocument(shown, chosen.look);
    ui::runOnUiThread(QCoreApplication::instance(), [document] { showOutputDocument(document); });
    return;
  }
  analyseStoredImage(chosen.path.toStdString(), *bytes, chosen.client, chosen.note);
}

struct SavedCode {
  QString name; // proposed in the save dialog
  std::string text;
};

// What "Save File" writes: the last code block of the answer on screen, under a name for its
// language, or the sample program when no answer holds code.
SavedCode codeToSave(std::string_view answer) {
  const formatting::ParsedContent parsed = formatting::ParseAIResponse(answer);
  if (parsed.CodeBlocks.empty()) {
    return {QStringLiteral("example.go"), std::string(kSampleFile)};
  }
  const formatting::CodeBlock& last = parsed.CodeBlocks.back();
  std::string text = last.Code;
  if (!text.empty() && !text.ends_with('\n')) {
    text += '\n'; // a source file's last line ends like the others
  }
  return {QString::fromStdString(formatting::CodeFileName(last.Language)), std::move(text)};
}

// Runs in a request task.
void saveText(const QPointer<QWidget>& parent, const QString& path, const std::string& text) {
  if (auto failed = platform::WriteFileAtomically(localPath(path), text, kSavedFileMode)) {
    showErrorLater(parent, *failed);
    return;
  }
  ui::runOnUiThread(QCoreApplication::instance(), [parent] {
    showInformationDialog(parent.data(), toQString(questions_texts::kSavedTitle),
                          toQString(questions_texts::kSavedMessage));
  });
}

} // namespace

void openFile(QWidget* window) {
  const QPointer<QWidget> parent(window);
  showOpenFileDialog(window, {openFilter()},
                     [parent](const QString& path) { openChosenPath(parent.data(), path); });
}

void openChosenPath(QWidget* window, const QString& path) {
  openChosenPath(window, path, {});
}

void openChosenPath(QWidget* window, const QString& path, const std::string& note) {
  // Read here, on the UI thread: the client is set once at start-up, and the panel's look
  // belongs to its widget.
  ChosenFile chosen{QPointer<QWidget>(window), path, currentModelServer(), outputDocumentLook(),
                    note};
  startRequestTask([chosen = std::move(chosen)] { loadChosenFile(chosen); });
}

bool opensAsFile(const QString& path) {
  const std::string extension = fileExtension(path).toStdString();
  return std::ranges::any_of(kOpenExtensions,
                             [&](const char* listed) { return extension == listed; });
}

void analyseImageBytes(const std::string& shownName, std::string bytes,
                       const capture_tasks::Services& services) {
  constexpr std::size_t kEnd = 4096;
  const std::string_view all(bytes);
  if (auto refused = platform::CheckImageBytes(shownName, all.substr(0, kEnd),
                                               all.substr(all.size() - std::min(all.size(), kEnd)),
                                               static_cast<std::int64_t>(bytes.size()))) {
    ui::runOnUiThread(QCoreApplication::instance(),
                      [text = toQString(fillTemplate(questions_texts::kImageRefused, {*refused}))] {
                        renderOutput(text);
                      });
    return;
  }
  analyseStoredImage(shownName, bytes, services.client, {}, &services);
}

void saveFile(QWidget* window) {
  // Read now: the code the user was looking at, even if another answer arrives meanwhile.
  SavedCode saved = codeToSave(state().read(&SharedFields::lastAIResponse));
  const QPointer<QWidget> parent(window);
  showSaveFileDialog(window, saved.name,
                     [parent, text = std::move(saved.text)](const QString& path) {
                       startRequestTask([parent, path, text] { saveText(parent, path, text); });
                     });
}

void saveAnswer(QWidget* window) {
  // The answer the user was looking at when asking to save it, even if another one arrives
  // while the dialog is open.
  std::string answer = state().read(&SharedFields::lastAIResponse);
  if (answer.empty()) {
    return;
  }
  const QPointer<QWidget> parent(window);
  showSaveFileDialog(window, QStringLiteral("answer.md"),
                     [parent, answer = std::move(answer)](const QString& path) {
                       startRequestTask([parent, path, answer] { saveText(parent, path, answer); });
                     });
}

void offerAnswerSaving(QAction* item, QMenu* fileMenu) {
  state().saveAnswerItem = item;
  QObject::connect(fileMenu, &QMenu::aboutToShow, item, [] { answerChanged(); });
  answerChanged();
}

} // namespace app
