// Pictures and files from other programs on a real X server: a picture another program put on
// the clipboard (xclip), and files dropped on the window. The drops here are synthetic QDropEvents
// delivered to the window as Qt's XDND handling would deliver them; no real XDND drag source runs.

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QUrl>
#include <gmock/gmock.h>

#include "app/capture/prompts.h"
#include "capture_flow_fixture.h"
#include "support/temp_home.h"

namespace capture_flow_test {
namespace {

using ::testing::HasSubstr;
using testing_support::FindMenuAction;

// Feeds pictures, files and links to the window through the X clipboard and through drop events,
// then checks the bytes the fake model was sent, the panel shown, and that refused input caused no
// request. The fixture's responder copies each generate call into calls_, and sentImage() waits
// for the tasks to end before it returns the single image found there. It accepts exactly one
// call, so a test that sends again clears calls_ first. A fatal assertion in putOnClipboard() or
// drop() ends that helper but not the test that called it.
const std::string kImageResultStart = "## 🤖 Image Analysis Results\n\n**Model:** llava:7b ⚡\n";

// The result serves both as the input and as the expected value, so the tests can compare byte for
// byte and notice any re-encoding.
std::string encoded(const char* format) {
  QImage image(80, 40, QImage::Format_RGB32);
  image.fill(Qt::darkMagenta);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

class OutsidePicturesTest : public CaptureFlowTest {
protected:
  void SetUp() override {
    CaptureFlowTest::SetUp();
    // A fatal assertion in the base SetUp() only returns from that function, so without this check
    // the code below would go on with a half-built fixture.
    if (HasFatalFailure()) {
      return;
    }
    calls_ = std::make_shared<std::vector<testing_support::GenerateCall>>();
    fake_.setResponder([calls = calls_](const testing_support::GenerateCall& call) {
      calls->push_back(call);
      return std::string("A magenta rectangle.");
    });
  }

  void TearDown() override {
    // Taking the clipboard back ends the xclip that was serving it.
    QApplication::clipboard()->clear();
    CaptureFlowTest::TearDown();
  }

  // Another program (xclip) owns the clipboard and offers `bytes` as `type`.
  static void putOnClipboard(const std::string& type, const std::string& bytes) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QString::fromStdString(type), QStringLiteral("-i")});
    ASSERT_TRUE(xclip.waitForStarted());
    xclip.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // xclip reads its input to the end before it takes the clipboard; with the channel left open
    // the wait below would run out.
    xclip.closeWriteChannel();
    // xclip goes on serving the clipboard in a child of its own.
    ASSERT_TRUE(xclip.waitForFinished(10000));
    // The end of xclip's first process does not mean that Qt has noticed the new owner, so the
    // clipboard is asked again until the format appears. Only the format is compared, so
    // successive calls within a test need different types for the wait to tell new content from
    // old.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
      const QMimeData* data = QApplication::clipboard()->mimeData();
      // Qt names the X text target by its MIME type.
      const QString seenAs =
          type == "UTF8_STRING" ? QStringLiteral("text/plain") : QString::fromStdString(type);
      return data != nullptr && data->hasFormat(seenAs);
    }));
  }

  // The image the model was sent, once the analysis has ended.
  std::string sentImage() {
    finishTasks();
    // Fatal assertions need a void function, so a wrong count is recorded with ADD_FAILURE() and
    // an empty string is returned, which also keeps at(0) within range.
    if (calls_->size() != 1 || calls_->at(0).images.size() != 1) {
      ADD_FAILURE() << calls_->size() << " requests";
      return {};
    }
    EXPECT_EQ(calls_->at(0).prompt, app::prompts::kImageFilePrompt);
    return calls_->at(0).images[0];
  }

  // The events only borrow `data`, so the caller deletes it afterwards. A null target means the
  // main window.
  void drop(QMimeData* data, QWidget* target = nullptr) {
    target = target != nullptr ? target : app_->window();
    const QPointF where(target->width() / 2.0, target->height() / 2.0);
    // Move is offered along with copy so that the window has a choice to make: accepting a move
    // would tell the source that it may remove its file.
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << "the other program keeps its file";
    QDropEvent dropped(where, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(dropped.dropAction(), Qt::CopyAction);
  }

  QString writeFile(const QString& name, const std::string& bytes) {
    const QString path = QDir(work_.path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // `file` is flushed and closed as it goes out of scope, so the caller gets the path of a
    // complete file.
    return path;
  }

  // The base class's fake_ outlives this member, so its responder holds a share of the vector and
  // never refers to a destroyed one.
  std::shared_ptr<std::vector<testing_support::GenerateCall>> calls_;
};

TEST_F(OutsidePicturesTest, PasteImageSendsThePictureOnTheClipboardInItsOwnFormat) {
  for (const auto& [type, format] : {std::pair{"image/png", "PNG"}, std::pair{"image/jpeg", "JPEG"},
                                     std::pair{"image/bmp", "BMP"}}) {
    SCOPED_TRACE(type);
    calls_->clear();
    const std::string picture = encoded(format);
    putOnClipboard(type, picture);
    FindMenuAction(app_->window(), "File", "Paste Image")->trigger();
    EXPECT_EQ(sentImage(), picture) << "sent as it came, not re-encoded";
    // Only the first 30 characters are compared, so the rest of the panel is free to differ.
    EXPECT_TRUE(
        testing_support::OutputPlainText().startsWith(rendered(kImageResultStart).left(30)));
    // Whatever the format, the file at capturePath() holds the pasted bytes unchanged.
    EXPECT_EQ(testing_support::ReadFileOrEmpty(capturePath()), picture);
  }
}

TEST_F(OutsidePicturesTest, CtrlVInTheQuestionBoxAnalysesAPictureAndStillPastesText) {
  auto* entry = app_->window()->findChild<QPlainTextEdit*>(QStringLiteral("aiEntry"));
  ASSERT_NE(entry, nullptr);
  app_->window()->activateWindow();
  entry->setFocus();
  const std::string picture = encoded("PNG");
  putOnClipboard("image/png", picture);
  QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(sentImage(), picture);
  EXPECT_TRUE(entry->toPlainText().isEmpty());

  calls_->clear();
  putOnClipboard("UTF8_STRING", "def f(): pass");
  QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(entry->toPlainText(), QStringLiteral("def f(): pass"));
  // Tasks are finished before the count is checked, so a request started by the text paste would
  // still be seen.
  finishTasks();
  EXPECT_TRUE(calls_->empty());
}

TEST_F(OutsidePicturesTest, ACopiedImageFileIsAnalysedAndAnythingElseIsRefused) {
  const std::string picture = encoded("PNG");
  const QString path = writeFile(QStringLiteral("copied shot.png"), picture);
  // A text/uri-list line ends in CR LF, and toEncoded() writes the space in "copied shot.png" as
  // %20. The name expected in the output has its space back, so the URL must have been decoded.
  putOnClipboard("text/uri-list", QUrl::fromLocalFile(path).toEncoded().toStdString() + "\r\n");
  FindMenuAction(app_->window(), "File", "Paste Image")->trigger();
  EXPECT_EQ(sentImage(), picture);
  EXPECT_THAT(testing_support::OutputPlainText().toStdString(), HasSubstr("copied shot.png"));

  struct Refused {
    const char* type;
    std::string bytes;
    std::string panel;
  };
  const std::string noPicture =
      "## ⚠️ No Picture to Paste\n\nThe clipboard holds no picture. Copy an image (PNG, JPEG "
      "or "
      "BMP) or an image file, then choose **File ▸ Paste Image** (Ctrl+V) again.";
  // The address is the fake's own, so an attempted download would appear in its recorded requests.
  const std::string remote = fake_.baseUrl() + "/cat.png";
  for (const Refused& refused :
       {Refused{"UTF8_STRING", "just words", noPicture},
        Refused{"image/png", "not a png at all",
                "## ❌ Not Analysed\n\nPasted image.png is not a complete PNG image (its content "
                "does not match the .png extension, or the file is cut short) and was not sent."},
        Refused{"text/uri-list", remote + "\r\n",
                "## ⚠️ Not Opened\n\nTarnwhistle opens only files on this computer: " + remote +
                    " was not downloaded."}}) {
    SCOPED_TRACE(refused.type);
    calls_->clear();
    // The analysis above already left requests in the list, so it is emptied for the check at the
    // end of each round.
    fake_.clearRequests();
    putOnClipboard(refused.type, refused.bytes);
    FindMenuAction(app_->window(), "File", "Paste Image")->trigger();
    EXPECT_TRUE(waitForPanel(refused.panel));
    finishTasks();
    EXPECT_TRUE(fake_.requests().empty()) << "nothing sent, nothing downloaded";
  }
  // Nobody owns the clipboard.
  QApplication::clipboard()->clear();
  FindMenuAction(app_->window(), "File", "Paste Image")->trigger();
  EXPECT_TRUE(waitForPanel(noPicture));
}

TEST_F(OutsidePicturesTest, ADroppedImageIsAnalysedAndATextFileShownLikeOpenFile) {
  const std::string picture = encoded("PNG");
  auto* image = new QMimeData;
  image->setUrls({QUrl::fromLocalFile(writeFile(QStringLiteral("dropped.png"), picture))});
  drop(image);
  EXPECT_EQ(sentImage(), picture);
  delete image;

  // Also when dropped on the question box, which would otherwise type the file's name.
  auto* entry = app_->window()->findChild<QPlainTextEdit*>(QStringLiteral("aiEntry"));
  auto* code = new QMimeData;
  code->setUrls({QUrl::fromLocalFile(writeFile(QStringLiteral("main.py"), "print('hi')\n"))});
  // In a QPlainTextEdit the viewport is the widget that receives drag and drop events, so the drop
  // is sent there and not to the entry.
  drop(code, entry->viewport());
  finishTasks();
  EXPECT_THAT(testing_support::OutputPlainText().toStdString(), HasSubstr("print('hi')"));
  EXPECT_TRUE(entry->toPlainText().isEmpty());
  delete code;
}

TEST_F(OutsidePicturesTest, SeveralDroppedFilesOpenTheFirstAndSayTheRestWereLeft) {
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(writeFile(QStringLiteral("first.txt"), "first file\n")),
                  QUrl::fromLocalFile(writeFile(QStringLiteral("second.txt"), "second\n")),
                  QUrl::fromLocalFile(writeFile(QStringLiteral("third.png"), encoded("PNG")))});
  drop(files);
  finishTasks();
  const std::string shown = testing_support::OutputPlainText().toStdString();
  EXPECT_THAT(shown, HasSubstr("Opened first.txt; the rest of the dropped files (2 more) were "
                               "left unopened: drop them one at a time."));
  EXPECT_THAT(shown, HasSubstr("first file"));
  // "second" is in both the name and the content of the second file, so the notice may count the
  // files left over, 3 - 1 = 2, but not name them.
  EXPECT_THAT(shown, ::testing::Not(HasSubstr("second")));
  // The third file is a picture, so an empty list shows that it was not analysed either.
  EXPECT_TRUE(calls_->empty());
  delete files;
}

TEST_F(OutsidePicturesTest, ADroppedUrlIsRefusedAndNothingIsDownloaded) {
  auto* link = new QMimeData;
  const std::string remote = fake_.baseUrl() + "/api/tags";
  link->setUrls({QUrl(QString::fromStdString(remote))});
  drop(link);
  EXPECT_TRUE(waitForPanel(
      "## ⚠️ Not Opened\n\nTarnwhistle opens only files on this computer: " + remote +
      " was not downloaded."));
  finishTasks();
  // The list is not cleared in this test, so the check also relies on the fixture's start leaving
  // no requests behind.
  EXPECT_TRUE(fake_.requests().empty());
  delete link;
}

} // namespace
} // namespace capture_flow_test
