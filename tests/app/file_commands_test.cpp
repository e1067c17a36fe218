/*
 * Drives the File menu's open and save commands through their dialogs, with a running app and a
 * fake model server behind them. A typical test writes its input into files_, triggers the menu
 * action, finds the dialog, enters a whole path and accepts it. It then waits for the request
 * tasks and drains the queued calls before it looks at the output, a message box or the disk,
 * because results arrive after the dialog has closed. The app runs with work_ as its current
 * directory, so the capture file lands there, and the fake server's request counts and bodies show
 * what was sent to the model.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/common/app_state.h"
#include "app/common/request_tasks.h"
#include "app/models/model_selection.h"
#include "app/questions/ai_query.h"
#include "app_test_helpers.h"
#include "support/dialog_driver.h"
#include "support/fake_ollama.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// What Save File is expected to write when no answer is on screen: 113 bytes, with no newline
// after the last brace.
const std::string kSample =
    "// Tarnwhistle generated file\npackage main\n\nimport \"fmt\"\n\nfunc main() {\n"
    "\tfmt.Println(\"Hello from Tarnwhistle!\")\n}";

// A whole 64 by 32 picture encoded in memory. Tests compare its bytes with what was stored, or cut
// it short to get a broken file.
std::string pngBytes() {
  QImage image(64, 32, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return encoded.toStdString();
}

std::string bmpBytes() {
  QImage image(64, 32, QImage::Format_RGB32);
  image.fill(Qt::darkYellow);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return encoded.toStdString();
}

// Builds the Markdown expected for a shown file; the type stands both as the label and as the tag
// of the code block. Callers render it before comparing. Bytes that are not UTF-8, as in
// latin1.txt, turn into replacement characters here, so the shown text has to have them too.
QString fileContents(const std::string& name, const std::string& type, const std::string& content) {
  return QString::fromStdString("## 📄 File Contents\n\n**File:** " + name + "\n\n**File Type:** " +
                                type + "\n\n### Content:\n\n```" + type + "\n" + content + "\n```");
}

// Polls for a top-level message box with this title. If none turns up before the wait gives up the
// result is null, so callers assert on it first.
QMessageBox* messageBox(const QString& title) {
  QMessageBox* found = nullptr;
  WaitUntil([&] {
    found = qobject_cast<QMessageBox*>(FindTopLevel(title));
    return found != nullptr;
  });
  return found;
}

// Enters the file's whole path in the dialog's own entry and presses its accept button, as a
// user does (without typing it key by key, whose completion pop-up would catch the click).
void acceptWithName(QFileDialog* dialog, const QString& directory, const QString& name) {
  // These object names belong to the widgets of Qt's own file dialog; a native dialog would not
  // have them.
  auto* entry = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(entry, nullptr);
  // The whole path makes the result independent of the directory the dialog happens to show.
  entry->setText(directory + QLatin1Char('/') + name);
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  ASSERT_NE(buttons, nullptr);
  // The accept button is a different standard button in each mode: Open for opening, Save for
  // saving.
  QPushButton* accept =
      buttons->button(dialog->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                      : QDialogButtonBox::Save);
  ASSERT_NE(accept, nullptr);
  // A click on a disabled button does nothing, and the failure would then show up only later, as a
  // wait that runs out.
  ASSERT_TRUE(accept->isEnabled());
  QTest::mouseClick(accept, Qt::LeftButton);
}

// The names the dialog's file list shows for `directory`.
QStringList listedNames(QFileDialog* dialog, const QString& directory) {
  dialog->setDirectory(directory);
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  QStringList names;
  // The dialog's model fills in the directory in the background, so the rows are read afresh on
  // each poll. After five seconds whatever is listed is returned, and the caller's comparison
  // fails on it.
  WaitUntil(
      [&] {
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
          names << view->model()->index(row, 0, root).data().toString();
        }
        // Four is the number of names the one caller expects; with "at least", a list that shows
        // too many also ends the wait and fails there.
        return names.size() >= 4;
      },
      5s);
  names.sort();
  return names;
}

// Walks the output's blocks and returns the language of the first one that carries a tag, or an
// empty string if there is none. The plain text of the output does not show this tag.
std::string codeLanguageShown() {
  const QTextDocument* document = app::state().outputText->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    const QString language = block.blockFormat().stringProperty(QTextFormat::BlockCodeLanguage);
    if (!language.isEmpty()) {
      return language.toStdString();
    }
  }
  return {};
}

// Gives each test its own current directory, file mask, fake server and running app. The
// directory, the mask and the server options belong to the whole process, so TearDown puts them
// back for the tests that follow.
class FileCommands : public ::testing::Test {
protected:
  void SetUp() override {
    previousDirectory_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_.path()));
    // A fixed, ordinary mask gives the permission test its meaning: a file created with 0666 would
    // come out as 0644, so 0600 has to come from the program itself.
    previousMask_ = ::umask(022);
    fake_.setModelNames({"llava:7b"});
    // Set before the app is created, so that it starts out with the fake server's address.
    app::setModelServerOptions({.baseUrl = fake_.baseUrl(), .timeout = 20s});
    running_ = std::make_unique<RunningApp>("\"selected_model\": \"llava:7b\"");
  }

  void TearDown() override {
    // Tasks have to end and their queued calls have to run while the app still exists; only then
    // is it destroyed.
    EXPECT_TRUE(app::waitForRequestTasks(60s));
    DrainQueuedCalls();
    running_.reset();
    app::setModelServerOptions({});
    ::umask(previousMask_);
    QDir::setCurrent(previousDirectory_);
  }

  QString filePath(const QString& name) const { return files_.filePath(name); }
  void writeFile(const QString& name, const std::string& content) const {
    WriteFile(filePath(name).toStdString(), content);
  }
  // Follows from SetUp, which made work_ the current directory of the process.
  std::string capturePath() const {
    return QDir(work_.path()).filePath("latest_screenshot.bmp").toStdString();
  }

  // File ▸ Open File, then the file chosen in the dialog, then everything it started.
  void openThroughMenu(const QString& name) {
    // The trigger returns with the dialog still open, which is why the lines below can look for it
    // and operate it.
    FindMenuAction(running_->window(), "File", "Open File")->trigger();
    QFileDialog* dialog = testing_support::WaitForTopLevel<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    acceptWithName(dialog, files_.path(), name);
    // The file is handled by tasks that outlast the dialog; the drain after this lets their last
    // updates reach the window.
    ASSERT_TRUE(app::waitForRequestTasks(60s));
    DrainQueuedCalls();
  }

  // Kept apart from files_, so the capture file never shows up in the dialog's list or in a check
  // that files_ is empty.
  QTemporaryDir work_;
  QTemporaryDir files_;
  FakeOllama fake_;
  // Declared after the fake server and the directories, so it would be destroyed before them even
  // if TearDown had not reset it.
  std::unique_ptr<RunningApp> running_;

private:
  QString previousDirectory_;
  // TearDown also runs when SetUp fails early, so the mask needs a usable value even if umask was
  // never called.
  mode_t previousMask_ = 022;
};

TEST_F(FileCommands, DialogOffersTheTwentyExtensionsInAnyLetterCase) {
  // Four of these match a pattern, three of them only if letter case is ignored; main.rs, README
  // and data.csv have to stay hidden.
  for (const char* name :
       {"notes.md", "script.PY", "photo.PNG", "clip.WebP", "main.rs", "README", "data.csv"}) {
    writeFile(name, "x");
  }
  FindMenuAction(running_->window(), "File", "Open File")->trigger();
  QFileDialog* dialog = testing_support::WaitForTopLevel<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  // The other tests find the dialog's entry and buttons as child widgets, which works only with
  // Qt's own dialog.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(QFileDialog::AcceptOpen, dialog->acceptMode());
  ASSERT_EQ(dialog->nameFilters().size(), 1);
  const QString filter = dialog->nameFilters().front();
  const qsizetype open = filter.indexOf('(');
  // Takes the text between the brackets. In "X (*.a)" the brackets are at 2 and 6, so three
  // characters from position 3 give "*.a".
  const QStringList patterns = filter.mid(open + 1, filter.indexOf(')') - open - 1).split(' ');
  EXPECT_EQ(patterns,
            QStringList({"*.txt",  "*.md",  "*.go",  "*.js",   "*.py",   "*.java", "*.cpp",
                         "*.c",    "*.h",   "*.css", "*.html", "*.xml",  "*.json", "*.jpg",
                         "*.jpeg", "*.png", "*.bmp", "*.gif",  "*.tiff", "*.webp"}));
  EXPECT_EQ(listedNames(dialog, files_.path()),
            QStringList({"clip.WebP", "notes.md", "photo.PNG", "script.PY"}));

  dialog->reject();
  DrainQueuedCalls();
  EXPECT_TRUE(app::state().showingWelcomeText) << "cancelling changes nothing";
}

TEST_F(FileCommands, TextFilesAreShownInACodeBlockTaggedWithTheirType) {
  const std::string png = pngBytes();
  struct Case {
    std::string name;
    std::string content;
    std::string type;
  };
  // The type is the file's extension in its own letter case, so photo.PNG gives "PNG". An empty
  // file still gets a tagged block.
  const std::vector<Case> cases = {
      {"notes.md", "# Notes\n\n- first *point*\n- second", "md"},
      {"main.go", "package main\n\nfunc main() {}\n", "go"},
      {"empty.txt", "", "txt"},
      {"latin1.txt", "caf\xe9 na\xefve", "txt"},
      // Image types the analysis does not take, and image names in capitals, are text too.
      {"photo.PNG", png, "PNG"},
      {"anim.gif", "GIF89a\x01\x00\x01\x00", "gif"},
      {"scan.tiff", std::string("II*\0\x08\0\0\0", 8), "tiff"},
      {"pic.webp", "RIFF\x1a\0\0\0WEBPVP8 ", "webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(QString::fromStdString(c.name), c.content);
    openThroughMenu(QString::fromStdString(c.name));
    // The expected Markdown goes through rendering as well, so plain text is compared with plain
    // text; the tag is lost on the way and is checked separately.
    EXPECT_EQ(OutputPlainText(), RenderedPlainText(fileContents(c.name, c.type, c.content)));
    EXPECT_EQ(codeLanguageShown(), c.type);
    EXPECT_TRUE(app::state().showingWelcomeText) << "shown by direct rendering";
  }
  // Checked after the loop, since neither the capture file nor the request count is reset between
  // the cases.
  EXPECT_EQ(ReadFileOrEmpty(capturePath()), "") << "no text file reaches the capture file";
  EXPECT_EQ(fake_.requestCount("/api/generate"), 0U);
}

TEST_F(FileCommands, AFileHoldingFencesStaysOneCodeBlock) {
  // A fence is closed by one at least as long. The content has fences of three and four backticks,
  // so a wrapper of either length would end early and the lines after it would be rendered as
  // Markdown.
  const std::string content = "Example:\n```\n# not a heading\n````\n**not bold**\n```";
  writeFile("fences.md", content);
  openThroughMenu("fences.md");
  const QString shown = OutputPlainText();
  // The marks themselves must still be there: rendered as a heading or as bold text, the lines
  // would have lost their # and **.
  EXPECT_TRUE(shown.endsWith(QString::fromStdString(content))) << shown.toStdString();
  EXPECT_EQ(codeLanguageShown(), "md");
}

TEST_F(FileCommands, AnOpenedPngIsCopiedUnchangedAndSentAsTheImage) {
  const std::string png = pngBytes();
  writeFile("diagram.png", png);
  openThroughMenu("diagram.png");

  // The stored file keeps the name latest_screenshot.bmp although its content is PNG.
  EXPECT_EQ(ReadFileOrEmpty(capturePath()), png) << "still PNG, not converted to BMP";
  struct stat info {};
  ASSERT_EQ(::stat(capturePath().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
  // so any extra bit fails the test.
  EXPECT_EQ(info.st_mode & 07777, 0600U) << "the capture file stays private";

  ASSERT_EQ(fake_.requestCount("/api/generate"), 1U);
  const auto requests = fake_.requests();
  // The server records requests to other paths too, so only the generate request is searched. The
  // picture travels in its body as base64, hence the encoding before the search.
  for (const RecordedRequest& request : requests) {
    if (request.path == "/api/generate") {
      EXPECT_NE(request.body.find(QByteArray::fromStdString(png).toBase64().toStdString()),
                std::string::npos);
    }
  }
  EXPECT_TRUE(OutputPlainText().contains("Image Analysis Results"))
      << OutputPlainText().toStdString();
  EXPECT_TRUE(OutputPlainText().contains("diagram.png"));
}

TEST_F(FileCommands, AnImageThatCannotBeStoredIsReportedAndNotSent) {
  // The bytes only begin like a JPEG and hold no picture, yet the run must get as far as storing
  // them, as the expected message is about saving.
  writeFile("diagram.jpg", "\xff\xd8\xff\xe0 jpeg bytes");
  // A directory under the capture file's name blocks the write even for root, whom read-only
  // permissions would not stop.
  ASSERT_TRUE(QDir(work_.path()).mkdir("latest_screenshot.bmp"));
  openThroughMenu("diagram.jpg");
  EXPECT_TRUE(OutputPlainText().startsWith("❌ Error\nFailed to save file: "))
      << OutputPlainText().toStdString();
  EXPECT_EQ(fake_.requestCount("/api/generate"), 0U);
}

// Neither shown nor sent: each gives its own error dialog, and no image reaches the model.
TEST_F(FileCommands, FilesThatCannotBeOpenedGiveAnErrorDialog) {
  ASSERT_EQ(::mkfifo(filePath("pipe.txt").toLocal8Bit().constData(), 0600), 0);
  // 20 << 20 is 20971520 bytes, which the message gives as 20.0 MB: its units are steps of 1024.
  WriteFile(filePath("huge.txt").toStdString(), std::string(20 << 20, 'x'));
  const std::string png = pngBytes();
  std::string bmp = bmpBytes();
  writeFile("empty.png", "");
  // Half a PNG keeps its signature but has lost its closing chunk, so a look at the first bytes
  // alone would accept it.
  writeFile("cut.png", png.substr(0, png.size() / 2));
  // Only pixel data at the end is missing; the header is whole and promises more bytes than the
  // file has.
  writeFile("cut.bmp", bmp.substr(0, bmp.size() - 100));
  writeFile("notes.png", "These are my notes, not a picture.\n");
  // Sparse, so it takes no room on disk; reading it whole would take 400 MiB of memory.
  writeFile("huge.png", png);
  // Extends the file with a hole to 419430400 bytes. It still starts with a whole PNG, so the size
  // is the reason to refuse it.
  ASSERT_EQ(::truncate(filePath("huge.png").toLocal8Bit().constData(), off_t{400} << 20), 0);
  // QString::arg fills the lowest-numbered marker present, so a single arg("png") replaces %2.
  const QString notWhole = " image (its content does not match the .%2 extension, or the file is "
                           "cut short) and was not sent.";
  struct Case {
    QString name;
    QString message;
  };
  const std::vector<Case> cases = {
      // A FIFO would block a plain read until some writer appeared.
      {"pipe.txt", "read " + filePath("pipe.txt") + ": not a regular file"},
      {"huge.txt", "huge.txt is too large to show (20.0 MB). Files up to 4.0 MB can be shown."},
      {"empty.png", "empty.png is empty (0 bytes) and cannot be sent as an image."},
      {"cut.png", "cut.png is not a complete PNG" + notWhole.arg("png")},
      {"cut.bmp", "cut.bmp is not a complete BMP" + notWhole.arg("bmp")},
      {"notes.png", "notes.png is not a complete PNG" + notWhole.arg("png")},
      {"huge.png", "huge.png is too large to send as an image (400.0 MB). Images up to 64.0 MB "
                   "can be sent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // A refused file must leave the output as it was, so the text is taken before each attempt.
    const QString before = OutputPlainText();
    openThroughMenu(c.name);
    QMessageBox* error = messageBox("Error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), c.message);
    EXPECT_EQ(OutputPlainText(), before);
    // The box has to be gone before the next case, or messageBox("Error") could find this one
    // again.
    QTest::mouseClick(error->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([] { return FindTopLevel("Error") == nullptr; }));
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(capturePath())));
  EXPECT_EQ(fake_.requestCount("/api/generate"), 0U);
}

// Qt's file dialog warns about a name it cannot find from inside its own accept(), in a nested
// event loop; the dialog's Cancel pressed meanwhile must not delete it out from under that loop.
TEST_F(FileCommands, CancellingTheFileDialogWhileItWarnsKeepsTheProgramRunning) {
  // The dialog reads a typed quote as the start of a quoted name, so `quote"s.txt` names s.txt;
  // that file is there while the name is typed and gone when it is accepted.
  writeFile("s.txt", "x");
  FindMenuAction(running_->window(), "File", "Open File")->trigger();
  // Becomes null when the dialog is deleted, which the timer below checks before using it and the
  // end of the test waits for.
  QPointer<QFileDialog> dialog = testing_support::WaitForTopLevel<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(files_.path());
  auto* entry = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(entry, nullptr);
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  ASSERT_NE(buttons, nullptr);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  ASSERT_NE(cancel, nullptr);
  // The completion pop-up would take the keys meant for the dialog.
  entry->setCompleter(nullptr);
  QTest::keyClicks(entry, QStringLiteral("quote\"s.txt"));
  ASSERT_TRUE(WaitUntil([&] { return buttons->button(QDialogButtonBox::Open)->isEnabled(); }));
  // Removed only after Open has become enabled, so the dialog accepts the click and finds the file
  // missing.
  ASSERT_TRUE(QFile::remove(filePath("s.txt")));
  // Nothing picked in the list: the typed name alone is what the dialog accepts.
  dialog->findChild<QListView*>(QStringLiteral("listView"))->clearSelection();

  QString warning;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QMessageBox* box = dialog ? dialog->findChild<QMessageBox*>() : nullptr;
    // Until the warning is on screen, each tick ends here and the next one tries again.
    if (box == nullptr || !box->isVisible()) {
      return;
    }
    // Stopped first, so that a later tick inside the warning's loop cannot press Cancel a second
    // time.
    poll.stop();
    warning = box->text();
    cancel->click();
    // The warning's loop turns a while with the dialog cancelled before it is answered.
    QPointer<QMessageBox> still(box);
    QTimer::singleShot(50, [still] {
      // The box may have gone within the 50 milliseconds, and the guarded pointer is then null.
      if (still) {
        still->button(QMessageBox::Ok)->click();
      }
    });
  });
  // Must be running before the click below, which does not return until the warning's nested loop
  // has ended.
  poll.start(20);
  QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
  poll.stop();
  // If no warning was ever seen, the string is still empty and this fails.
  EXPECT_TRUE(warning.contains("File not found")) << warning.toStdString();
  EXPECT_TRUE(WaitUntil([&] { return dialog.isNull(); })) << "deleted once it has finished";
  ASSERT_TRUE(app::waitForRequestTasks(10s));
  DrainQueuedCalls();
  EXPECT_EQ(FindTopLevel("Error"), nullptr);
  EXPECT_TRUE(app::state().showingWelcomeText) << "cancelling opens nothing";

  // The next File ▸ Open works as before.
  writeFile("after.txt", "still here");
  openThroughMenu("after.txt");
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(fileContents("after.txt", "txt", "still here")))
      << OutputPlainText().toStdString();
}

TEST_F(FileCommands, ALargeFileIsShownWithoutStallingTheWindow) {
  std::string content;
  // 3 << 20 is 3145728 bytes, passed by less than one line, which stays below the 4.0 MB that can
  // be shown.
  while (content.size() < (3U << 20)) {
    content += "int value = compute(a, b) + 42; // a line of a long generated file\n";
  }
  writeFile("generated.txt", content);
  FindMenuAction(running_->window(), "File", "Open File")->trigger();
  QFileDialog* dialog = testing_support::WaitForTopLevel<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  acceptWithName(dialog, files_.path(), "generated.txt");

  // The event loop keeps turning while the file is read and its view is built.
  QElapsedTimer sinceLastTurn;
  qint64 longestStall = 0;
  QTimer ticker;
  // Each tick records the time since the previous one and restarts the clock. If the event loop is
  // blocked for 300 ms, the next tick comes that much later and the gap becomes the longest stall.
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestStall = std::max(longestStall, sinceLastTurn.restart()); });
  sinceLastTurn.start();
  ticker.start(10);
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().startsWith("📄 File Contents"); }, 120s));
  ticker.stop();
  // The last 200 bytes prove that the view holds the file to its end, not just a first part.
  EXPECT_TRUE(
      OutputPlainText().endsWith(QString::fromStdString(content.substr(content.size() - 200))));
  EXPECT_LT(longestStall, 1500) << "milliseconds without a turn of the event loop";
  std::printf("longest stall while opening a %zu-byte file: %lld ms\n", content.size(),
              static_cast<long long>(longestStall));
}

TEST_F(FileCommands, SaveFileWritesTheSampleWhateverTheName) {
  // Longer than the 113 bytes of the sample, so a save that did not cut the old content off would
  // leave z's behind.
  writeFile("existing.txt", std::string(500, 'z'));
  // A name that links into another directory is written through: the link stays a link.
  QTemporaryDir elsewhere;
  const QString target = elsewhere.filePath("real.go");
  WriteFile(target.toStdString(), "old");
  ASSERT_TRUE(QFile::link(target, filePath("linked.go")));
  for (const QString name : {"example.go", "existing.txt", "linked.go"}) {
    SCOPED_TRACE(name.toStdString());
    FindMenuAction(running_->window(), "File", "Save File")->trigger();
    QFileDialog* dialog = testing_support::WaitForTopLevel<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog->nameFilters().isEmpty() ||
                dialog->nameFilters() == QStringList({QFileDialog::tr("All Files (*)")}));
    auto* entry = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(entry, nullptr);
    // Read before acceptWithName() replaces the entry's text with the path under test.
    EXPECT_EQ(entry->text(), "example.go") << "the proposed name";
    // True for existing.txt and for linked.go, whose target exists. The answer has to be scheduled
    // beforehand, because accepting the dialog blocks until the question is answered.
    if (QFile::exists(filePath(name))) {
      // Replacing an existing file asks first (in a loop of its own); say yes.
      QTimer::singleShot(200, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          auto* box = qobject_cast<QMessageBox*>(widget);
          // The question is recognised by its visible Yes button, so the test does not depend on
          // its title.
          if (box && box->isVisible() && box->button(QMessageBox::Yes)) {
            box->button(QMessageBox::Yes)->click();
          }
        }
      });
    }
    acceptWithName(dialog, files_.path(), name);
    QMessageBox* saved = messageBox("Saved");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->text(), "File saved successfully!");
    EXPECT_EQ(ReadFileOrEmpty(filePath(name).toStdString()), kSample);
    EXPECT_EQ(kSample.size(), 113U);
    QTest::mouseClick(saved->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([] { return FindTopLevel("Saved") == nullptr; }));
  }
  // Replacing the name with a new file would have turned the link into a plain file and left "old"
  // in the target.
  EXPECT_EQ(QFileInfo(filePath("linked.go")).symLinkTarget(), target);
  EXPECT_EQ(ReadFileOrEmpty(target.toStdString()), kSample);
}

// With code in the answer on screen, Save File offers that code (the last block) under a name of
// its language, not the sample.
TEST_F(FileCommands, SaveFileOffersTheLastCodeBlockOfTheAnswer) {
  struct Case {
    std::string answer;
    const char* name;
    std::string saved;
  };
  // The last block counts, so the second case saves the Rust code and not the Go code. The fence
  // lines are left out and the final newline is kept. A tag that is a path must not get into the
  // name, which becomes solution.txt.
  const Case cases[] = {
      {"Try:\n```python\ndef f():\n    return 1\n```\nDone.", "solution.py",
       "def f():\n    return 1\n"},
      {"```go\nfirst\n```\ntext\n~~~~rust\nfn main() {}\n~~~~\n", "solution.rs", "fn main() {}\n"},
      {"```../../etc/passwd\nx\n```", "solution.txt", "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds a reference to the current case; the request that uses it is waited for before the
    // loop moves on.
    fake_.setResponder([&c](const GenerateCall&) { return c.answer; });
    app::processAIQuery("Write it");
    ASSERT_TRUE(app::waitForRequestTasks(30s));
    DrainQueuedCalls();
    FindMenuAction(running_->window(), "File", "Save File")->trigger();
    QFileDialog* dialog = testing_support::WaitForTopLevel<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), c.name);
    acceptWithName(dialog, files_.path(), c.name);
    QMessageBox* saved = messageBox("Saved");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->text(), "File saved successfully!");
    EXPECT_EQ(ReadFileOrEmpty(filePath(c.name).toStdString()), c.saved);
    QTest::mouseClick(saved->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([] { return FindTopLevel("Saved") == nullptr; }));
  }
}

TEST_F(FileCommands, CancellingSaveWritesNothing) {
  FindMenuAction(running_->window(), "File", "Save File")->trigger();
  QFileDialog* dialog = testing_support::WaitForTopLevel<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  // A file saved by mistake under the proposed name would land here, where the check below looks.
  dialog->setDirectory(files_.path());
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  // Waiting first means that a late write would still be caught by the checks that follow.
  ASSERT_TRUE(app::waitForRequestTasks(10s));
  DrainQueuedCalls();
  EXPECT_TRUE(QDir(files_.path()).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(FindTopLevel("Saved"), nullptr);
}

// File ▸ "Save Answer..." is offered only while there is an answer, and keeps up without the
// menu being opened (a screen reader reads the item's state from outside); it writes the answer
// byte for byte as the model wrote it.
TEST_F(FileCommands, SaveAnswerWritesTheModelsMarkdownAndIsOfferedOnlyWithAnAnswer) {
  QAction* item = FindMenuAction(running_->window(), "File", "Save Answer...");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isEnabled()) << "no answer yet";
  // Trailing spaces, a tab, CRLF, raw HTML, characters outside ASCII and a missing final newline
  // are all things that a save from the rendered view or through text conversion would change.
  const std::string answer = "# Heading\n\n```python\nprint('x')  \n```\n\n| a | b |\n|---|---|\n"
                             "* ünïcödé 🐍 <b>raw</b>\r\n\ttrailing  ";
  fake_.setResponder([&answer](const GenerateCall&) { return answer; });
  app::processAIQuery("What is it?");
  ASSERT_TRUE(app::waitForRequestTasks(30s));
  DrainQueuedCalls();
  // Confirms that the answer was stored unchanged, so a difference in the file below must come
  // from saving.
  ASSERT_EQ(app::state().read(&app::SharedFields::lastAIResponse), answer);
  EXPECT_TRUE(item->isEnabled());

  item->trigger();
  QFileDialog* dialog = testing_support::WaitForTopLevel<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "answer.md");
  acceptWithName(dialog, files_.path(), "answer.md");
  QMessageBox* saved = messageBox("Saved");
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(ReadFileOrEmpty(filePath("answer.md").toStdString()), answer);
  QTest::mouseClick(saved->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([] { return FindTopLevel("Saved") == nullptr; }));

  // A place that cannot take the file: the error in a dialog.
  item->trigger();
  dialog = testing_support::WaitForTopLevel<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  // No new file can be created directly in /proc, not even by root, so this save fails for every
  // user.
  acceptWithName(dialog, QStringLiteral("/proc"), QStringLiteral("answer.md"));
  QMessageBox* error = messageBox("Error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text().contains("/proc/")) << error->text().toStdString();
  EXPECT_EQ(error->icon(), QMessageBox::Critical);
  QTest::mouseClick(error->button(QMessageBox::Ok), Qt::LeftButton);

  // Clearing the output must also disable the menu item, again without the menu being opened.
  FindMenuAction(running_->window(), "Settings", "Clear Output")->trigger();
  EXPECT_FALSE(item->isEnabled()) << "the answer is gone";
}

} // namespace
