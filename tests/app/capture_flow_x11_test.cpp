// The full-screen capture and the export on a real X server: the buttons and menu items the user
// presses, the BMP they write, what reaches the model and what the panel shows.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <thread>

#include "app/capture/analysis.h"
#include "app/capture/prompts.h"
#include "app/capture/window_hiding.h"
#include "app/shell/quick_actions.h"
#include "capture_flow_fixture.h"
#include "formatting/markdown_escape.h"
#include "llm/request_body.h"
#include "program_helpers.h"
#include "screenshot/pattern_window.h"
#include "support/temp_home.h"

namespace capture_flow_test {
namespace {

using screenshot_test::PatternAt;
using screenshot_test::PatternWindow;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::FindButton;
using testing_support::FindMenuAction;
using testing_support::FindTopLevel;

// Captures a real 1920 by 1080 X display through the app's own button, menu item and export, and
// compares the written picture, the model requests, the panel texts and the saved state with what
// was put on the screen. Windows of separate X connections supply known pixels or readable code,
// so the picture can be checked point by point or by its recognised text. A typical run calls
// recordCalls() to set the answer, then pressFullScreen(), and reads calls_ and the capture file
// once the task has ended. Other tests follow our own window through hiding, overlapping captures
// and its return, and drive failures by changing PATH, the server or the working directory.
const QString kFullScreen = QStringLiteral("🖥️ Full Screen");
const std::string kTakingScreenshot =
    "## 📸 Taking Screenshot...\n\n🔄 Capturing screen and preparing for AI analysis...";
const std::string kAnalyzingScreenshot =
    "## 🤖 Analyzing Screenshot...\n\n⚡ Sending to AI vision model for analysis...";
const std::string kOllamaNotRunning = "## ⚠️ Ollama Not Running\n\nPlease start Ollama "
                                      "manually:\n\n```bash\nollama serve\n```\n\n"
                                      "Or restart the app to auto-detect when it's running.";
// An uncompressed 24-bit BMP of the whole display: 1920 * 1080 * 3 = 6,220,800 bytes of pixels
// plus 54 bytes of headers. A row is 5,760 bytes, already a multiple of four, so no padding is
// added.
constexpr std::uint64_t kFullHdBmpSize = 6'220'854;

class CaptureFlowX11Test : public CaptureFlowTest {
protected:
  void SetUp() override {
    CaptureFlowTest::SetUp();
    // A fatal failure in the base SetUp() returns from that function alone, so it has to be asked
    // for here before the window is used.
    if (HasFatalFailure()) {
      return;
    }
    // The window must really be on the display before a test moves it, hides it or looks for it in
    // a picture.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
  }

  // Presses the real button and waits for the task to end.
  void pressFullScreen() {
    QAbstractButton* button = FindButton(app_->window(), kFullScreen);
    ASSERT_NE(button, nullptr);
    button->click();
    // The start of the capture is waited for first, and the end of the task after it, so that the
    // results are not read before the capture has begun.
    waitForCaptureStart();
    finishTasks();
  }

  // Makes the fake server give this answer and note its calls in a fresh list, which the tests
  // read through calls_. The responder holds its own share of the list and a copy of the answer,
  // so neither depends on the caller's variables.
  std::vector<testing_support::GenerateCall> recordCalls(const std::string& answer) {
    calls_ = std::make_shared<std::vector<testing_support::GenerateCall>>();
    fake_.setResponder([calls = calls_, answer](const testing_support::GenerateCall& call) {
      calls->push_back(call);
      return answer;
    });
    return {};
  }
  // Replaced by every recordCalls(), so counts start from zero there; between two presses without
  // a new recordCalls() the list keeps growing.
  std::shared_ptr<std::vector<testing_support::GenerateCall>> calls_;
};

// A window of another client showing `image`, above everything else.
class XCard {
public:
  // Puts the picture on the display as the background of an unmanaged window at the given place.
  // When the connection fails it returns early with ready_ still false, so callers check ready()
  // before relying on the card.
  XCard(const QImage& picture, int left, int top) {
    // A null name means the display given by DISPLAY, the same one the app uses, but over a
    // connection that is not Qt's: to the app this is another program's window.
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    // This format takes four bytes per pixel without padding between rows, which is what the width
    // * 4 bytes given for a row below rely on.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const auto width = static_cast<std::uint16_t>(image.width());
    const auto height = static_cast<std::uint16_t>(image.height());
    // The picture lives in a pixmap on the server and becomes the window's background, so the
    // server paints it by itself and this client needs no event loop to answer expose events.
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 24, pixmap, screen->root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
    // Row by row: a request's size is limited.
    for (int y = 0; y < image.height(); ++y) {
      // One row of a 1000 pixel wide card is 4,000 bytes, while the whole 1000 by 200 picture
      // would be 800,000, more than the 262,140 bytes that a core X request can hold.
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, 1, 0,
                    static_cast<std::int16_t>(y), 0, 24, static_cast<std::uint32_t>(width * 4),
                    image.constScanLine(y));
    }
    const xcb_window_t window = xcb_generate_id(connection_);
    // The values must come in the order of their mask bits: the background pixmap first, then
    // override-redirect. With the latter set to 1 the window manager neither moves nor frames the
    // window, so it stands exactly at left and top.
    const std::uint32_t values[] = {pixmap, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), width,
                      height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    // Asking for a reply sends the queued requests and waits until the server has handled them, so
    // the window is mapped when the constructor returns. The answer itself is of no interest; xcb
    // leaves it to the caller to free.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    ready_ = true;
  }
  // Closing the connection also removes the window and its pixmap from the server, so a card stays
  // on the screen exactly as long as its object lives. xcb wants this call for a connection that
  // failed, too.
  ~XCard() { xcb_disconnect(connection_); }
  XCard(const XCard&) = delete;
  XCard& operator=(const XCard&) = delete;
  bool ready() const { return ready_; }

private:
  xcb_connection_t* connection_ = nullptr;
  bool ready_ = false;
};

// Another program's window that shows code in a large monospace font above everything else.
std::unique_ptr<XCard> showCode(const QStringList& lines) {
  // Placed at 20, 800 with a size of 1000 by 200, the card ends at 1020, 1000 and so lies wholly
  // within the 1920 by 1080 display. The caller has to keep the returned pointer through the
  // capture, because the window goes away with it; null means no connection.
  auto card = std::make_unique<XCard>(renderCode(lines, {1000, 200}), 20, 800);
  if (!card->ready()) {
    return nullptr;
  }
  // Leaves time for the card to be painted before a capture is taken.
  QTest::qWait(300);
  return card;
}

TEST_F(CaptureFlowX11Test, FullScreenInVisionModeSendsTheWholeDisplayAsBmp) {
  PatternWindow pattern;
  ASSERT_TRUE(pattern.ready());
  seedConversationState();
  recordCalls("I see a **test pattern**.");

  pressFullScreen();
  const std::string result =
      "## 🤖 Vision Analysis Results\n\n**Mode:** Direct Image Analysis 📸\n**Model:** "
      "llava:7b\n**Screenshot:** latest_screenshot.bmp\n\n---\n\nI see a **test pattern**.";
  // The full list in order: both progress texts appear before the answer, and nothing else does.
  EXPECT_EQ(panels(), (QStringList{rendered(kTakingScreenshot), rendered(kAnalyzingScreenshot),
                                   rendered(result)}));

  const std::string file = testing_support::ReadFileOrEmpty(capturePath());
  ASSERT_EQ(file.size(), kFullHdBmpSize);
  const QImage decoded(QString::fromStdString(capturePath()), "BMP");
  ASSERT_EQ(decoded.size(), QSize(1920, 1080));
  // Compares every third pixel in both directions, which still notices a shifted, mirrored or
  // recoloured picture. The picture begins at the display's origin, so the window's position is
  // added to the pattern's coordinates.
  for (int y = 0; y < screenshot_test::kWindowHeight; y += 3) {
    for (int x = 0; x < screenshot_test::kWindowWidth; x += 3) {
      ASSERT_EQ(screenshot_test::PixelAt(decoded, pattern.left() + x, pattern.top() + y),
                PatternAt(x, y));
    }
  }

  ASSERT_EQ(calls_->size(), 1u);
  EXPECT_EQ(calls_->at(0).prompt, app::prompts::kCaptureVisionPrompt);
  ASSERT_EQ(calls_->at(0).images.size(), 1u);
  // The model gets the same bytes as the file holds, so a later Analyze Last works on what was
  // analysed now.
  EXPECT_EQ(calls_->at(0).images[0], file);
  // In vision mode the answer and a general context are saved, while the stored screenshot content
  // keeps its earlier value, since no text was recognised that could replace it.
  EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), "I see a **test pattern**.");
  EXPECT_EQ(app::state().read(&app::SharedFields::currentContext),
            "A screenshot containing code or technical content");
  EXPECT_EQ(app::state().read(&app::SharedFields::lastScreenshotContent), "earlier capture");
}

// A capture looks at the model list once (while the screen is captured), then sends; the
// picture it leaves for Analyze Last is the one that was sent.
TEST_F(CaptureFlowX11Test, FullScreenAsksForTheModelListOnceThenSends) {
  recordCalls("Seen.");
  // The second press shows that the list is asked for again by a new capture and not kept from the
  // one before.
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    fake_.clearRequests();
    pressFullScreen();
    std::vector<std::string> paths;
    for (const auto& request : fake_.requests()) {
      paths.push_back(request.path);
    }
    // The exact order matters as well as the number: one look at the models, then one analysis.
    // The requests were cleared before the press, so this list belongs to it alone, while calls_
    // runs on over both presses.
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/tags", "/api/generate"}));
    ASSERT_EQ(calls_->size(), static_cast<std::size_t>(press + 1));
    EXPECT_EQ(calls_->back().images.at(0), testing_support::ReadFileOrEmpty(capturePath()));
  }
}

TEST_F(CaptureFlowX11Test, FullScreenInOcrModeWithCSendsTheLanguagePromptAndRecognisedText) {
  const auto code =
      showCode({QStringLiteral("int fibonacci(int n) {"),
                QStringLiteral("    return n < 2 ? n : fibonacci(n - 1);"), QStringLiteral("}")});
  ASSERT_NE(code, nullptr);
  app::state().write(&app::SharedFields::useOCRMode, true);
  // Chooses the language the way the quick actions do, so the selection itself is part of the flow
  // and is not just written into the state.
  app::toggleAction("C");
  const std::string answer = "Use a loop:\n\n```c\nint fib(int n) {\n  return n;\n}\n```";
  recordCalls(answer);

  pressFullScreen();
  ASSERT_EQ(calls_->size(), 1u);
  const std::string header = app::prompts::languageTextPrompt("C") + "\n\nText to analyze:\n";
  ASSERT_THAT(calls_->at(0).prompt, StartsWith(header));
  EXPECT_THAT(calls_->at(0).prompt, HasSubstr("You are a C expert."));
  EXPECT_TRUE(calls_->at(0).images.empty());
  // The recognised text is taken from the prompt and then used for the length in the panel, the
  // stored content and the context below, so all of these must agree with what the model was sent,
  // whatever tesseract read exactly.
  const std::string recognised = calls_->at(0).prompt.substr(header.size());
  EXPECT_THAT(recognised, HasSubstr("int fibonacci(int n)"));

  const std::string result =
      "## 🤖 Analysis Results\n\n**Mode:** OCR Text Extraction ⚡\n**Model:** llava:7b\n"
      "**Screenshot:** latest_screenshot.bmp\n\n" +
      app::formatCodeResponse(answer);
  EXPECT_EQ(
      panels(),
      (QStringList{rendered(kTakingScreenshot),
                   rendered("## 🔍 Extracting Text with OCR...\n\n⚡ Using Tesseract to extract text "
                            "from screenshot..."),
                   rendered("## ✅ Text Extracted!\n\n**OCR Confidence:** 85%\n**Text Length:** " +
                            std::to_string(recognised.size()) +
                            " characters\n\n🤖 Analyzing extracted text with AI..."),
                   rendered(result)}));
  // Unlike in vision mode, the stored content is replaced here: it joins the recognised text and
  // the answer, and the context becomes the recognised text alone.
  EXPECT_EQ(app::state().read(&app::SharedFields::lastScreenshotContent),
            "Extracted Text: " + recognised + "\n\nAI Analysis: " + answer);
  EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), answer);
  EXPECT_EQ(app::state().read(&app::SharedFields::currentContext), recognised);
}

// What the question box holds when Full Screen is pressed is the question sent with the picture,
// byte for byte in place of the capture's prompt; the box empties and the question shows above the
// answer. The next capture, with the box empty, asks exactly what it always has.
TEST_F(CaptureFlowX11Test, TheQuestionInTheBoxGoesWithTheCaptureInPlaceOfItsPrompt) {
  const auto code = showCode({QStringLiteral("int main() { return *(int*)0; }")});
  ASSERT_NE(code, nullptr);
  // Chosen to break on careless handling: Markdown stars, quotes that JSON must escape, a line
  // break and a no-break space. QPlainTextEdit's toPlainText() turns a no-break space into an
  // ordinary one, so a question read that way would not match byte for byte.
  const std::string question = "Why does *this* crash?\n\"segfault\" at\u00a0line 1";
  auto* entry = app_->window()->findChild<QPlainTextEdit*>(QStringLiteral("aiEntry"));
  ASSERT_NE(entry, nullptr);
  // Returns the raw bodies of the analysis requests and leaves out the look at the model list, so
  // that index 0 is the analysis.
  const auto generateBodies = [this] {
    std::vector<std::string> bodies;
    for (const auto& request : fake_.requests()) {
      if (request.path == "/api/generate") {
        bodies.push_back(request.body);
      }
    }
    return bodies;
  };
  for (const bool ocr : {false, true}) {
    SCOPED_TRACE(ocr ? "OCR" : "vision");
    app::state().write(&app::SharedFields::useOCRMode, ocr);
    fake_.clearRequests();
    recordCalls("It reads address 0.");
    // Filled again for each mode, because a capture takes the question out of the box.
    entry->setPlainText(QString::fromStdString(question));

    pressFullScreen();
    EXPECT_TRUE(entry->toPlainText().isEmpty());
    ASSERT_EQ(calls_->size(), 1u);
    const std::vector<std::string> bodies = generateBodies();
    ASSERT_EQ(bodies.size(), 1u);
    // Shown as written: its Markdown characters and its line break as they were typed.
    const std::string shownQuestion =
        "**Question:** " + formatting::escapeMarkdown(question) + "\n\n";
    if (ocr) {
      // The question stands where the language or general prompt would be; the marker line and the
      // recognised text after it stay the same as without a question.
      const std::string header = question + "\n\nText to analyze:\n";
      ASSERT_THAT(calls_->at(0).prompt, StartsWith(header));
      const std::string recognised = calls_->at(0).prompt.substr(header.size());
      EXPECT_THAT(recognised, HasSubstr("int main()"));
      // The expected body is rebuilt from its parts and compared as a whole, so an altered
      // character in the question or an extra field in the request is noticed.
      EXPECT_EQ(bodies[0], llm::BuildTextRequestBody("llava:7b", header + recognised));
      EXPECT_EQ(
          testing_support::OutputPlainText().toStdString(),
          rendered(
              "## 🤖 Analysis Results\n\n**Mode:** OCR Text Extraction ⚡\n**Model:** llava:7b\n"
              "**Screenshot:** latest_screenshot.bmp\n\n" +
              shownQuestion + app::formatCodeResponse("It reads address 0."))
              .toStdString());
    } else {
      const std::string file = testing_support::ReadFileOrEmpty(capturePath());
      // The question is the complete prompt here, and the picture is the one in the capture file.
      EXPECT_EQ(bodies[0], llm::BuildVisionRequestBody("llava:7b", question, file));
      EXPECT_EQ(
          testing_support::OutputPlainText().toStdString(),
          rendered(
              "## 🤖 Vision Analysis Results\n\n**Mode:** Direct Image Analysis 📸\n**Model:** "
              "llava:7b\n**Screenshot:** latest_screenshot.bmp\n\n---\n\n" +
              shownQuestion + "It reads address 0.")
              .toStdString());
    }
  }

  // An empty box, or one with only blank space (left where it is), asks what a capture always has.
  entry->setPlainText(QStringLiteral("  \n "));
  app::state().write(&app::SharedFields::useOCRMode, false);
  fake_.clearRequests();
  recordCalls("A crash.");
  pressFullScreen();
  // Blank space does not count as a question, so it is neither sent nor cleared away.
  EXPECT_EQ(entry->toPlainText(), QStringLiteral("  \n "));
  const std::string file = testing_support::ReadFileOrEmpty(capturePath());
  const std::vector<std::string> bodies = generateBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0],
            llm::BuildVisionRequestBody("llava:7b", app::prompts::kCaptureVisionPrompt, file));
}

TEST_F(CaptureFlowX11Test, FullScreenOcrReadsTheCardBesideOurWindowsAndNoneOfTheirTexts) {
  // Our windows stay on screen for the capture, as they do with the hiding turned off.
  app::setHideWindowWhileCapturing(app_->window(), false);
  // Our window and one of our dialogs on the right, a card of code on the left.
  app_->window()->move(1000, 100);
  // The words are unusual on purpose: if one of them turns up in the recognised text, it can only
  // have come from this dialog.
  QMessageBox dialog(QMessageBox::Information, QStringLiteral("Keep Going"),
                     QStringLiteral("Stationery hedgehog marmalade"), QMessageBox::Ok,
                     app_->window());
  // A modal dialog would block input to the main window, and the capture button there still has to
  // work while the dialog is open.
  dialog.setModal(false);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The card covers x from 40 to 840, while our window and the dialog are placed from x = 1000 and
  // 1100 on. The card is therefore not covered, and what is missing from the recognised text is
  // missing because it was left out.
  dialog.move(1100, 850);
  QTest::qWait(300);
  // Another program's window: drawn through a connection of its own, not one of ours.
  const XCard card(
      renderCode({QStringLiteral("def fibonacci(n):"), QStringLiteral("    return n")}, {800, 160}),
      40, 300);
  ASSERT_TRUE(card.ready());
  QTest::qWait(300);
  app::state().write(&app::SharedFields::useOCRMode, true);
  recordCalls("Fine.");

  pressFullScreen();
  ASSERT_EQ(calls_->size(), 1u);
  const std::string& prompt = calls_->at(0).prompt;
  // The text is found by its marker line, as the instruction before it does not matter here.
  const std::string marker = "Text to analyze:\n";
  ASSERT_NE(prompt.find(marker), std::string::npos);
  const std::string recognised = prompt.substr(prompt.find(marker) + marker.size());
  EXPECT_THAT(recognised, HasSubstr("def fibonacci(n):"));
  // Samples from the window's buttons, menu and panel texts as well as from the dialog's title and
  // message.
  for (const char* ours :
       {"Tarnwhistle", "Taking Screenshot", "Capturing", "Full Screen", "Analyze Last",
        "Select Area", "Settings", "Ollama", "hedgehog", "marmalade", "Keep Going"}) {
    EXPECT_THAT(recognised, Not(HasSubstr(ours)));
  }
  // The capture file itself still shows our window.
  const QImage decoded(QString::fromStdString(capturePath()), "BMP");
  ASSERT_EQ(decoded.size(), QSize(1920, 1080));
  const QRect frame = app_->window()->frameGeometry();
  // Samples one column down the middle of our window, beginning 40 pixels below the top of its
  // frame. More than two different colours means that its content is in the file and not a plain
  // area painted over it: the windows are left out for the recognition, not for the saved picture.
  QSet<QRgb> colours;
  for (int y = frame.top() + 40; y < frame.bottom(); y += 7) {
    colours.insert(decoded.pixel(frame.center().x(), y));
  }
  EXPECT_GT(colours.size(), 2);
}

// How many sample points of `frame` show our window's ground colour in `capture`.
int ownGroundSamples(const QImage& capture, const QRect& frame) {
  const QRgb ground = qRgb(26, 27, 35); // the dark palette's background
  int count = 0;
  // Walks a grid of 9 pixel steps, starting 40 pixels down and 5 in from the left of the frame.
  // Only exact matches count, so text and buttons add nothing and the result is a measure, not an
  // area. The picture must begin at the display's origin, because the frame's coordinates are used
  // directly.
  for (int y = frame.top() + 40; y < frame.bottom(); y += 9) {
    for (int x = frame.left() + 5; x < frame.right(); x += 9) {
      count += capture.pixel(x, y) == ground ? 1 : 0;
    }
  }
  return count;
}

// With "Hide Window While Capturing" on (the default) the capture shows what is under our window,
// and the window comes back exactly where it was, capture after capture; off, it stays on screen.
TEST_F(CaptureFlowX11Test, FullScreenLeavesOurWindowOutAndPutsItBackWhereItWas) {
  EXPECT_TRUE(app::hideWindowWhileCapturing());
  app_->window()->move(600, 150);
  QTest::qWait(300);
  // The frame with its decorations is kept, as an error by the size of the border would not show
  // in the inner geometry's size.
  const QRect before = app_->window()->frameGeometry();
  // Several rounds against the same starting place: a window that came back a few pixels off would
  // drift further with each capture.
  for (int round = 0; round < 3; ++round) {
    pressFullScreen();
    // The window manager puts the window back in its own time, so the place is polled for up to
    // three seconds.
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return app_->window()->isVisible() && app_->window()->frameGeometry() == before; },
        3s))
        << round << ": at " << app_->window()->frameGeometry().x() << ","
        << app_->window()->frameGeometry().y();
  }
  // Judges the picture of the last round. Not one sample may have our background colour where the
  // window stands.
  EXPECT_EQ(ownGroundSamples(QImage(QString::fromStdString(capturePath()), "BMP"), before), 0);

  FindMenuAction(app_->window(), "Settings", "Hide Window While Capturing")->trigger();
  EXPECT_FALSE(app::hideWindowWhileCapturing());
  pressFullScreen();
  // The window has not moved since, so the same frame is sampled. A count above 20 is enough to
  // tell that the window is there without depending on how much of it is covered by text.
  EXPECT_GT(ownGroundSamples(QImage(QString::fromStdString(capturePath()), "BMP"), before), 20);
}

// Captures that overlap (a shortcut pressed twice): our window stays hidden until the last one
// that hid it has its picture, then comes back where it was; a capture that hides nothing brings
// nothing back early.
TEST_F(CaptureFlowX11Test, OverlappingCapturesKeepOurWindowHiddenUntilTheLastEnds) {
  QMainWindow* window = app_->window();
  window->move(500, 120);
  QTest::qWait(300);
  const QRect before = window->frameGeometry();
  EXPECT_FALSE(app::captureRunning());

  // Three captures run at once: two that hide our windows and one that does not. The window may
  // return only when both hiding ones have ended.
  auto first = app::RunningCapture::start(/*hideOurWindows=*/true);
  EXPECT_FALSE(first->hiddenWindows().empty());
  auto second = app::RunningCapture::start(/*hideOurWindows=*/true);
  auto shown = app::RunningCapture::start(/*hideOurWindows=*/false);
  // The second waits for the same windows: they may not be off the screen yet.
  EXPECT_EQ(second->hiddenWindows(), first->hiddenWindows());
  EXPECT_TRUE(shown->hiddenWindows().empty());
  EXPECT_FALSE(window->isVisible());

  // One hiding capture and the one that hides nothing end here, which leaves the second as the
  // sole reason for the window to stay away.
  first->end();
  shown->end();
  // Runs whatever the two endings may have queued for this thread, and the wait after it gives a
  // window shown too early the time to appear; otherwise the check could pass too soon.
  testing_support::DrainQueuedCalls();
  QTest::qWait(200);
  EXPECT_FALSE(window->isVisible()) << "back while the second capture takes its picture";
  EXPECT_TRUE(app::captureRunning());

  // Ended from a capture task's thread, as the flows do.
  std::thread([capture = std::move(second)] { capture->end(); }).join();
  // The capture ended on another thread, but widgets belong to this one, so the window's return is
  // waited for here.
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return window->isVisible() && window->frameGeometry() == before; }, 3s));
  EXPECT_FALSE(app::captureRunning());
  EXPECT_FALSE(app::ownWindowsHiddenForCapture());
}

// With two monitors, Full Screen takes the one under the pointer, where the user is looking.
TEST_F(CaptureFlowX11Test, FullScreenTakesTheMonitorUnderThePointer) {
  using testing_support::RunTool;
  // Splits the one display into two logical monitors side by side. The geometry reads as width in
  // pixels/millimetres, x, height in the same way, then the offset: the second starts at x = 960.
  // None means that no physical output belongs to it.
  ASSERT_TRUE(RunTool("xrandr", {"--setmonitor", "left", "960/254x1080/286+0+0", "none"}));
  ASSERT_TRUE(RunTool("xrandr", {"--setmonitor", "right", "960/254x1080/286+960+0", "none"}));
  // At x = 1500 the pattern is on the right monitor, which reaches from 960 to 1919.
  PatternWindow pattern(1500, 600);
  ASSERT_TRUE(pattern.ready());
  for (const int pointerX : {1400, 100}) {
    SCOPED_TRACE(pointerX);
    RunTool("xdotool", {"mousemove", QString::number(pointerX), "500"});
    pressFullScreen();
    const QImage decoded(QString::fromStdString(capturePath()), "BMP");
    ASSERT_EQ(decoded.size(), QSize(960, 1080));
    // The picture's own origin is the monitor's corner, so the pattern's point 5, 7 is looked for
    // at 1500 - 960 + 5 = 545 and 607. In a picture of the left monitor the same spot shows
    // something else.
    const bool patternShown =
        screenshot_test::PixelAt(decoded, 1500 - 960 + 5, 600 + 7) == PatternAt(5, 7);
    EXPECT_EQ(patternShown, pointerX > 960);
  }
  // The monitors belong to the X server and not to this test, and other tests here count on a
  // picture of 1920 by 1080.
  RunTool("xrandr", {"--delmonitor", "left"});
  RunTool("xrandr", {"--delmonitor", "right"});
}

TEST_F(CaptureFlowX11Test, EachFailureEndsWithItsTextAndLeavesTheStateAlone) {
  // Text for the recognition to find: our own windows are left out of it.
  const auto code = showCode({QStringLiteral("int answer = 42;")});
  ASSERT_NE(code, nullptr);
  QTemporaryDir tools;
  // This directory holds nothing but a link to tesseract. As the whole PATH it makes the ollama
  // command impossible to find while the OCR tool is still there.
  const QString tesseractLink = tools.filePath(QStringLiteral("tesseract"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/tesseract"), tesseractLink));
  QTemporaryDir blankTesseract;
  // A tesseract that succeeds but prints just blank space, which has to be treated as no text
  // found. It is put in front of the full PATH, so it is found before the real one.
  testing_support::WriteFile(blankTesseract.filePath("tesseract").toStdString(),
                             "#!/bin/sh\nprintf '\\n  \\n'\n");
  QFile::setPermissions(blankTesseract.filePath("tesseract"),
                        QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
  const std::string fullPath = testing_support::EnvironmentValue("PATH").value_or("");
  std::shared_ptr<llm::OllamaClient> stoppedServer;
  {
    // The fake server lives just long enough to give its address. After the block nothing listens
    // on that port, so the client made from it gets its connections refused.
    testing_support::FakeOllama stopped;
    stoppedServer = llm::NewOllamaClient("llava:7b", {.baseUrl = stopped.baseUrl()});
  }
  QTemporaryDir doomed;
  const std::string ollamaNotFound =
      "## ⚠️ Ollama Not Found\n\nOllama is not installed. Please install Ollama from "
      "https://ollama.com/download";

  // The PATH applies during the press alone, while arrange() runs before it with the usual one.
  // modelAsked tells whether an analysis request is expected to have reached the server.
  struct Case {
    const char* name;
    bool ocrMode;
    std::string path; // PATH for the run
    std::function<void()> arrange;
    std::string expected;
    bool modelAsked;
    bool wholeText = true; // else the panel starts with `expected` (the rest is curl's wording)
  };
  const std::vector<Case> cases = {
      // Not installed: no `ollama` command and no server answering.
      {"ollama not installed, vision", false, tools.path().toStdString(),
       [&] { app::state().modelServer = stoppedServer; },
       ollamaNotFound +
           "\n\n**Installation:**\n- macOS: Download from website\n- Windows: Download from "
           "website  \n- Linux: `curl -fsSL https://ollama.com/install.sh | sh`",
       false},
      {"ollama not installed, OCR", true, tools.path().toStdString(),
       [&] { app::state().modelServer = stoppedServer; }, ollamaNotFound, false},
      {"server not running", false, fullPath, [&] { app::state().modelServer = stoppedServer; },
       std::string(kOllamaNotRunning) + "\n\nNothing answered at " + stoppedServer->BaseURL +
           " (Failed to connect to 127.0.0.1 port ",
       false, false},
      {"vision request fails", false, fullPath,
       [&] {
         fake_.setCannedAnswer("/api/generate", testing_support::CannedAnswer{
                                                    .status = 500, .body = "{\"error\":\"boom\"}"});
       },
       "## ❌ AI Analysis Failed\n\n**Error:** Ollama API error (status 500): "
       "\"boom\"\n\n**Troubleshooting:**\n- Check if model 'llava:7b' is installed: "
       "`ollama list`\n- Download model: `ollama pull llava:7b`\n- Verify Ollama is running: "
       "`ollama serve`",
       true},
      {"no text on the screen", true, blankTesseract.path().toStdString() + ":" + fullPath, [] {},
       "## ❌ OCR Extraction Failed\n\n**Error:** no text found in image\n\n**Troubleshooting:**\n"
       "- Ensure Tesseract is installed and in PATH\n- Check if image file exists and is "
       "readable",
       false},
      {"working directory gone", false, fullPath,
       [&] {
         // On Linux a directory can be removed while a process is in it, and creating a file there
         // then fails with no such file or directory. The loop does not change back to an existing
         // directory, so this row has to stay the last one.
         ASSERT_TRUE(QDir::setCurrent(doomed.path()));
         ASSERT_TRUE(doomed.remove());
       },
       "## ❌ Error\n\nFile creation failed: open latest_screenshot.bmp: no such file or "
       "directory",
       false},
  };
  seedConversationState();
  // Kept so that the loop can put the working client back, as some rows replace it with the
  // stopped one.
  const auto client = app::state().modelServer;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    app::state().modelServer = client;
    // Removes the prepared error answer of an earlier row; like the other resets it comes before
    // arrange(), which may set a new one.
    fake_.setCannedAnswer("/api/generate", std::nullopt);
    fake_.clearRequests();
    app::state().write(&app::SharedFields::useOCRMode, item.ocrMode);
    item.arrange();
    {
      const testing_support::ScopedEnv path("PATH", item.path);
      pressFullScreen();
    }
    if (item.wholeText) {
      EXPECT_EQ(testing_support::OutputPlainText(), rendered(item.expected));
    } else {
      EXPECT_TRUE(testing_support::OutputPlainText().startsWith(rendered(item.expected)))
          << testing_support::OutputPlainText().toStdString();
    }
    // Counts the analysis requests alone, since a look at the model list may happen even where the
    // flow fails.
    EXPECT_EQ(fake_.requestCount("/api/generate"), item.modelAsked ? 1u : 0u);
    // Seeded once for all rows, so neither an error text nor a failed answer may end up in the
    // saved conversation.
    expectConversationStateUnchanged();
  }
}

TEST_F(CaptureFlowX11Test, WindowKeepsRespondingWhileTheModelThinks) {
  fake_.setDelay(2s);
  QElapsedTimer sinceTick;
  // The ticker fires every 10 ms on the UI thread, so the longest time between two ticks tells how
  // long that thread was blocked. The limit of 1500 ms lies below the server's delay of 2 s: a
  // single request made on the UI thread would exceed it.
  qint64 longestGap = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
  // Started before the ticker, because restart() in the first tick needs a running timer to
  // measure from.
  sinceTick.start();
  ticker.start();
  FindButton(app_->window(), kFullScreen)->click();
  ASSERT_TRUE(waitForPanel(
      "## 🤖 Vision Analysis Results\n\n**Mode:** Direct Image Analysis 📸\n**Model:** "
      "llava:7b\n**Screenshot:** latest_screenshot.bmp\n\n---\n\nAnswer from llava:7b."));
  ticker.stop();
  // The capture, the encoding and three server round trips of 2 s each all ran elsewhere.
  EXPECT_LT(longestGap, 1500);
}

TEST_F(CaptureFlowX11Test, ExportWritesAFreshCaptureWhereTheUserChose) {
  PatternWindow pattern(100, 900);
  ASSERT_TRUE(pattern.ready());
  const QString target = QDir(work_.path()).filePath(QStringLiteral("my capture.bmp"));
  QMessageBox* done = exportTo(target, QStringLiteral("Screenshot Exported"));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text(), QStringLiteral("Screenshot exported successfully!"));

  // The exact size shows a complete, uncompressed picture of the whole display under the chosen
  // name, which contains a space.
  EXPECT_EQ(QFileInfo(target).size(), static_cast<qint64>(kFullHdBmpSize));
  const QImage decoded(target, "BMP");
  ASSERT_EQ(decoded.size(), QSize(1920, 1080));
  EXPECT_EQ(screenshot_test::PixelAt(decoded, 100 + 5, 900 + 7), PatternAt(5, 7));
  // Neither read nor written: the capture file is the analysis flows' own.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(capturePath())));
  // An export is a picture for the user and nothing more: not even the model list is asked for.
  EXPECT_TRUE(fake_.requests().empty());
}

// Export leaves our window out of the picture as Full Screen does, and puts it back.
TEST_F(CaptureFlowX11Test, ExportLeavesOurWindowOutAndPutsItBack) {
  ASSERT_TRUE(app::hideWindowWhileCapturing());
  app_->window()->move(600, 150);
  QTest::qWait(300);
  const QRect before = app_->window()->frameGeometry();
  // PNG keeps colours exactly, which the sampling below depends on; JPEG could change the
  // background colour slightly and make the count zero even with our window in the picture.
  const QString target = QDir(work_.path()).filePath(QStringLiteral("behind.png"));
  QMessageBox* done = exportTo(target, QStringLiteral("Screenshot Exported"));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(ownGroundSamples(QImage(target), before), 0);
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return app_->window()->isVisible() && app_->window()->frameGeometry() == before; },
      3s));
}

// The file holds the format its name says: PNG, JPEG, else BMP; private like every capture.
TEST_F(CaptureFlowX11Test, ExportWritesTheFormatItsNameSays) {
  PatternWindow pattern(100, 900);
  ASSERT_TRUE(pattern.ready());
  struct Case {
    const char* name;
    QByteArray magic;
  };
  // The expected bytes are the known beginnings of the formats. The upper-case JPEG shows that
  // case does not matter in the extension, and the tiff name, which is not among the supported
  // ones, gives a BMP.
  for (const Case& format :
       {Case{"shot.png", QByteArray("\x89PNG")}, Case{"shot.JPEG", QByteArray("\xff\xd8\xff")},
        Case{"shot.jpg", QByteArray("\xff\xd8\xff")}, Case{"shot.tiff", QByteArray("BM")}}) {
    SCOPED_TRACE(format.name);
    const QString target = QDir(work_.path()).filePath(QString::fromLatin1(format.name));
    QMessageBox* done = exportTo(target, QStringLiteral("Screenshot Exported"));
    ASSERT_NE(done, nullptr);
    // The next round waits for a box with the same title, so this one is closed and the queued
    // work done first; otherwise the old box could be taken for the new one.
    done->close();
    testing_support::DrainQueuedCalls();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(format.magic.size()) == format.magic);
    // Neither the group nor others may read the file, since a screenshot can show private things.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // No format is named, so Qt has to recognise the file by itself, and the size shows that it
    // decodes as a whole and does not just begin correctly.
    const QImage decoded(target);
    EXPECT_EQ(decoded.size(), QSize(1920, 1080));
  }
}

} // namespace
} // namespace capture_flow_test
