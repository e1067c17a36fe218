// The capture flows that need no screen: re-analysis of the capture file, the analysis of an
// opened image, the OCR mode switch, and what capturing does without an X display.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <gmock/gmock.h>
#include <thread>

#include "app/capture/analysis.h"
#include "app/capture/opened_image.h"
#include "app/capture/prompts.h"
#include "app/questions/file_commands.h"
#include "capture_flow_fixture.h"
#include "formatting/markdown_escape.h"
#include "support/temp_home.h"

namespace capture_flow_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::FindButton;
using testing_support::FindMenuAction;
using testing_support::FindTopLevel;

// Drives the app through its real buttons, menu items and file functions against a fake model
// server, then compares three things: the panel texts, the requests the server received and the
// conversation state. A test first puts a file at capturePath() or sets the mode and model in
// app::state(), because the flows read these when they run. It then clicks, waits with
// waitForPanel() or finishTasks() while the work runs in a background task, and looks at the
// recorded calls last. Failures are compared by the text they leave in the panel or dialog.
const QString kAnalyzeLast = QStringLiteral("🔄 Analyze Last");
const QString kFullScreen = QStringLiteral("🖥️ Full Screen");

// Encodes a small picture in memory, so the caller holds the exact bytes and can compare them one
// for one with what the model server receives.
std::string pngBytes() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  renderCode({QStringLiteral("x = 1")}, {120, 80}).save(&buffer, "PNG");
  return bytes.toStdString();
}

TEST_F(CaptureFlowTest, AnalyzeLastWithoutACaptureSaysSoAndStartsNothing) {
  FindButton(app_->window(), kAnalyzeLast)->click();
  EXPECT_TRUE(
      waitForPanel(QStringLiteral("## ⚠️ No Screenshot Found\n\nPlease take a screenshot "
                                  "first using the '🖥️ Full Screen' or '📸 Select Area' "
                                  "button.")));
  // Waits out any task the click may have started; without this the check for no requests could
  // run before a late request arrives.
  finishTasks();
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CaptureFlowTest, AnalyzeLastSendsAnOpenedImageWithTheCaptureVisionPrompt) {
  const std::string image = pngBytes();
  // PNG bytes go into the file that the result panel names latest_screenshot.bmp, so this also
  // covers a capture file whose content does not match its extension.
  testing_support::WriteFile(capturePath(), image);
  seedConversationState();
  std::vector<testing_support::GenerateCall> calls;
  // The responder writes into the local vector while the flow runs, so the vector is read further
  // down only after finishTasks() has returned.
  fake_.setResponder([&](const testing_support::GenerateCall& call) {
    calls.push_back(call);
    return std::string("It is **code**.");
  });

  FindButton(app_->window(), kAnalyzeLast)->click();
  const std::string result =
      "## 🤖 Vision Re-Analysis Results\n\n**Mode:** Direct Image Analysis 📸\n**Model:** "
      "llava:7b\n**Screenshot:** latest_screenshot.bmp\n\n---\n\nIt is **code**.";
  ASSERT_TRUE(waitForPanel(result));
  finishTasks();

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].prompt, app::prompts::kCaptureVisionPrompt);
  EXPECT_THAT(calls[0].prompt, StartsWith("You are a helpful coding assistant. Analyze this "
                                          "screenshot and describe what you see."));
  ASSERT_EQ(calls[0].images.size(), 1u);
  // Equality with the PNG bytes shows that the file was passed on as it is: a conversion to BMP or
  // a second encoding on the way would fail here.
  EXPECT_EQ(calls[0].images[0], image);
  // The whole history of panels is compared, in order, so a missing progress text or an extra one
  // fails as well as a wrong result.
  EXPECT_EQ(panels(), (QStringList{rendered("## 🔍 Re-analyzing Last Screenshot...\n\n⚡ Processing "
                                            "previous screenshot with AI vision..."),
                                   rendered(result)}));
  // The file is read, never rewritten, and the follow-up context still names the last capture.
  EXPECT_EQ(testing_support::ReadFileOrEmpty(capturePath()), image);
  expectConversationStateUnchanged();
}

TEST_F(CaptureFlowTest, AnalyzeLastInOcrModeSendsTheCurrentLanguagePromptAndRecognisedText) {
  renderCode({QStringLiteral("def fibonacci(n):"), QStringLiteral("    return n")})
      .save(QString::fromStdString(capturePath()), "BMP");
  const std::string answer = "Here:\n\n```c\nint fib(int n) { return n; }\n```\n\nDone.";
  struct Case {
    std::vector<std::string> selection;
    std::string expectedPrompt;
  };
  // The first selected action decides. With C before Python the C prompt is expected, not a mix of
  // both; with Rust first, and python in lower case after it, no language prompt applies and the
  // general one is sent.
  const std::vector<Case> cases = {
      {{"C", "Python"}, app::prompts::languageTextPrompt("C")},
      {{"Rust", "python"}, std::string(app::prompts::kReanalysisGeneralPrompt)},
  };
  // A model and mode chosen after the capture are the ones used.
  app::state().modelServer->SetModel("llama3.2:3b");
  // The model name is held twice, in the client and in the shared field, so both are set to the
  // same value before the press.
  app::state().write(&app::SharedFields::currentModel, std::string("llama3.2:3b"));
  app::state().write(&app::SharedFields::useOCRMode, true);
  for (const auto& [selection, expectedPrompt] : cases) {
    SCOPED_TRACE(selection.front());
    app::state().write(&app::SharedFields::selectedActions, selection);
    // A new list for each selection, so that a count of one means one request for this press and
    // not a total over the loop.
    std::vector<testing_support::GenerateCall> calls;
    fake_.setResponder([&](const testing_support::GenerateCall& call) {
      calls.push_back(call);
      return answer;
    });
    FindButton(app_->window(), kAnalyzeLast)->click();
    // The expected text goes through the app's own formatter. This checks that the answer is
    // formatted before it is shown, while the formatter's own output is not judged here.
    const std::string result =
        "## 🤖 Re-Analysis Results\n\n**Mode:** OCR Text Extraction ⚡\n**Model:** "
        "llama3.2:3b\n**Screenshot:** latest_screenshot.bmp\n\n" +
        app::formatCodeResponse(answer);
    ASSERT_TRUE(waitForPanel(result));
    finishTasks();

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].model, "llama3.2:3b");
    EXPECT_TRUE(calls[0].images.empty());
    // The prompt is made of the instruction, a blank line, a marker line and then the recognised
    // text. Once the start is known to match, cutting off header.size() bytes leaves exactly what
    // tesseract read; the match must be asserted first, since substr() throws when the prompt is
    // shorter than the header.
    const std::string header = expectedPrompt + "\n\nText to analyze:\n";
    ASSERT_THAT(calls[0].prompt, StartsWith(header));
    const std::string recognised = calls[0].prompt.substr(header.size());
    EXPECT_THAT(recognised, HasSubstr("def fibonacci(n):"));
    // The length shown is the byte count of the text cut out of the prompt, which ties the number
    // in the panel to what was really sent.
    EXPECT_THAT(panels(), ::testing::Contains(rendered(
                              "## ✅ Text Re-extracted!\n\n**OCR Confidence:** 85%\n**Text "
                              "Length:** " +
                              std::to_string(recognised.size()) +
                              " characters\n\n🤖 Re-analyzing extracted text with AI...")));
  }
  EXPECT_THAT(app::prompts::languageTextPrompt("C"),
              StartsWith("You are a C expert. The user has selected C programming language."));
}

// Analyze Last reads the capture file as its capture was read the first time: an opened image
// (one block of text) with tesseract's single-block layout, a file from before as a display.
TEST_F(CaptureFlowTest, AnalyzeLastReadsTheCaptureAsItWasReadFirst) {
  testing_support::ToolDirectory tools;
  const QString log = tools.filePath(QStringLiteral("calls"));
  tools.addScript(QStringLiteral("tesseract"), "#!/bin/sh\necho \"$*\" >> '" + log.toUtf8() +
                                                   "'\ncat > /dev/null\necho 'int x = 1;'\n");
  app::state().modelServer->SetModel("llama3.2:3b");
  app::state().write(&app::SharedFields::currentModel, std::string("llama3.2:3b"));
  app::state().write(&app::SharedFields::useOCRMode, true);
  // Gives the arguments of the latest recognition. Recognitions are told from other calls to the
  // tool by the word stdin among their arguments, and since the log only grows, the last such line
  // belongs to the most recent one. It is an empty string when there is none.
  const auto lastRecognition = [&] {
    const QStringList calls =
        QString::fromStdString(testing_support::ReadFileOrEmpty(log.toStdString()))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .filter(QStringLiteral("stdin"));
    return calls.isEmpty() ? QString() : calls.last();
  };

  // The file is written here directly and not through the app, so the app has no note of how it
  // was first read and falls back to treating it as a picture of a display.
  renderCode({QStringLiteral("int x = 1;")}).save(QString::fromStdString(capturePath()), "BMP");
  FindButton(app_->window(), kAnalyzeLast)->click();
  finishTasks();
  EXPECT_FALSE(lastRecognition().contains(QStringLiteral("--psm 6")))
      << lastRecognition().toStdString();

  // Opening the picture through the app makes it the capture that the next press works on, now
  // remembered as an opened image. The same line of code as before is drawn, so the tesseract
  // option differs because of the origin and not the content.
  const QString opened = work_.filePath(QStringLiteral("crop.png"));
  renderCode({QStringLiteral("int x = 1;")}).save(opened, "PNG");
  app::openChosenPath(app_->window(), opened);
  finishTasks();
  FindButton(app_->window(), kAnalyzeLast)->click();
  finishTasks();
  EXPECT_TRUE(lastRecognition().contains(QStringLiteral("--psm 6")))
      << lastRecognition().toStdString();
}

TEST_F(CaptureFlowTest, AnalyzeLastFailuresEndWithTheirTextAndKeepTheState) {
  seedConversationState();
  // A row runs in a fixed order: arrange, the mode, the click, meanwhile, then the wait. Just the
  // beginning of the panel is compared, because the server's or the system's own wording of the
  // error follows it.
  struct Case {
    const char* name;
    bool ocrMode;
    std::function<void()> arrange;   // before the press
    std::function<void()> meanwhile; // right after the press
    std::string expectedPrefix;
  };
  const std::vector<Case> cases = {
      {"not an image, OCR", true,
       [&] { testing_support::WriteFile(capturePath(), "plain words, not a picture"); }, [] {},
       "## ❌ OCR Extraction Failed\n\n**Error:** tesseract failed: exit status 1"},
      {"not an image, vision", false,
       [&] { testing_support::WriteFile(capturePath(), "plain words, not a picture"); }, [] {},
       "## ❌ AI Analysis Failed\n\n**Error:** Ollama API error (status 500): "},
      {"capture deleted while the flow runs", false,
       [&] {
         // The picture itself is valid here. The slow server holds the flow up before it reads the
         // file, which gives the deletion right after the click time to come first; without the
         // delay the read could win and the analysis would succeed.
         testing_support::WriteFile(capturePath(), pngBytes());
         fake_.setDelay(800ms);
       },
       [&] { QFile::remove(QString::fromStdString(capturePath())); },
       "## ❌ AI Analysis Failed\n\n**Error:** failed to read screenshot file "
       "latest_screenshot.bmp: "},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // Set back before arrange() runs, since arrange() may choose a delay of its own and a delay
    // left from an earlier row would slow the next one.
    fake_.setDelay(0ms);
    item.arrange();
    app::state().write(&app::SharedFields::useOCRMode, item.ocrMode);
    FindButton(app_->window(), kAnalyzeLast)->click();
    item.meanwhile();
    finishTasks();
    EXPECT_THAT(testing_support::OutputPlainText().toStdString(),
                StartsWith(rendered(item.expectedPrefix).toStdString()));
    // The state was seeded once before the loop, so a change made by any row would show up in this
    // check.
    expectConversationStateUnchanged();
  }
}

TEST_F(CaptureFlowTest, OpenedImageIsSentWithTheImageFilePromptEvenInOcrMode) {
  const std::string image = pngBytes();
  testing_support::WriteFile(capturePath(), image);
  seedConversationState();
  app::state().write(&app::SharedFields::useOCRMode, true);
  std::vector<testing_support::GenerateCall> calls;
  // OCR mode is on, yet the checks below want the picture itself in the request: an opened image
  // goes to the vision model whatever the mode says.
  fake_.setResponder([&](const testing_support::GenerateCall& call) {
    calls.push_back(call);
    return std::string("No coding content detected.");
  });

  // As the file commands do: the analysis runs in a background task.
  std::thread task([&] { app::enhancedImageProcessing("/home/user/Pictures/photo.png", image); });
  // The panel shows just the last part of the path, so /home/user/Pictures/photo.png becomes
  // photo.png, and the size is the number of encoded bytes, not of pixels.
  const std::string loaded = "## ✅ Image Loaded!\n\n**File:** photo.png\n**Size:** " +
                             std::to_string(image.size()) +
                             " bytes\n\n🤖 Starting AI analysis...";
  const std::string result = "## 🤖 Image Analysis Results\n\n**Model:** llava:7b ⚡\n**File:** "
                             "photo.png\n\n---\n\nNo coding content detected.";
  EXPECT_TRUE(waitForPanel(result));
  task.join();
  EXPECT_EQ(panels(), (QStringList{rendered(loaded), rendered(result)}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].prompt, app::prompts::kImageFilePrompt);
  EXPECT_THAT(calls[0].prompt, HasSubstr("just say \"No coding content detected.\""));
  ASSERT_EQ(calls[0].images.size(), 1u);
  EXPECT_EQ(calls[0].images[0], image);
  expectConversationStateUnchanged();

  // A model the server does not have.
  app::state().modelServer->SetModel("missing:1b");
  std::thread failing([&] { app::enhancedImageProcessing("photo.png", image); });
  // The thread has ended before the panel is looked at, so the failure text must reach the panel
  // without its task still being alive.
  failing.join();
  // The server's message, the model name and the address are escaped because they stand in
  // Markdown text. The name inside the bash block stays as it is, since it has to work as a
  // command when copied.
  EXPECT_TRUE(waitForPanel("## ❌ AI Analysis Failed\n\n**Error:** Ollama API error (status 404): "
                           "\"" +
                           formatting::escapeMarkdown("model 'missing:1b' not found") +
                           "\"\n\nThe model **" + formatting::escapeMarkdown("missing:1b") +
                           "** is not installed on the server at " +
                           formatting::escapeMarkdown(fake_.baseUrl()) +
                           ". Install it there with:\n\n```bash\nollama pull missing:1b\n```"));
  expectConversationStateUnchanged();
}

TEST_F(CaptureFlowTest, ToggleOcrModeSwitchesBothWaysAndRefusesWithoutTesseract) {
  QAction* toggle = FindMenuAction(app_->window(), "Settings", "Toggle OCR Mode");
  ASSERT_NE(toggle, nullptr);
  const QLabel* label = app::state().modelLabel;
  ASSERT_NE(label, nullptr);
  // Kept so that the label can be compared in full after switching there and back, and again after
  // the refused switch, not just searched for a word.
  const QString visionLabel = label->text();
  ASSERT_THAT(visionLabel.toStdString(), HasSubstr("Vision"));

  toggle->trigger();
  EXPECT_TRUE(app::state().read(&app::SharedFields::useOCRMode));
  EXPECT_THAT(label->text().toStdString(), HasSubstr("OCR"));
  EXPECT_TRUE(waitForPanel(
      QStringLiteral(
          "## 🔍 OCR Mode ENABLED\n\n**Text Extraction Active:**\n- Screenshots will be processed "
          "with "
          "Tesseract OCR first\n- Extracted text is sent to language models\n- Works with ANY text "
          "model (not just vision models)\n- Often faster processing for text-heavy content\n\n"
          "**Benefits:**\n- ✅ Works with llama3.2, codellama, mistral, etc.\n- ✅ Faster processing "
          "for text content\n- ✅ More accurate text recognition\n- ✅ Greater model "
          "compatibility\n\n"
          "**Model Recommendation:** Switch to a fast text model like llama3.2:3b for optimal "
          "performance!"),
      5s));

  toggle->trigger();
  EXPECT_FALSE(app::state().read(&app::SharedFields::useOCRMode));
  EXPECT_EQ(label->text(), visionLabel);
  EXPECT_TRUE(waitForPanel(
      QStringLiteral(
          "## 📸 Vision Mode ENABLED\n\n**Direct Image Analysis Active:**\n- Screenshots sent "
          "directly to vision-capable models\n- AI can see images, charts, diagrams, and visual "
          "content\n- Better for non-text content analysis\n\n**Requirements:**\n- ⚠️ Requires "
          "vision "
          "models (llava, llama3.2-vision)\n- ⚠️ Text-only models won't work in this "
          "mode\n\n**Model "
          "Recommendation:** Use llava:latest or llama3.2-vision for best results!"),
      5s));

  // Without tesseract on PATH the switch to OCR is refused with its dialog.
  const QString panelBefore = testing_support::OutputPlainText();
  {
    // PATH holds nothing but this empty directory until the block ends, so the lookup of tesseract
    // fails during the trigger and the tools are found again afterwards.
    const testing_support::ToolDirectory emptyTools(testing_support::ToolDirectory::Path::Only);
    toggle->trigger();
  }
  // A refused switch must leave no trace: the mode, the label and the panel are all compared with
  // what they were before.
  EXPECT_FALSE(app::state().read(&app::SharedFields::useOCRMode));
  EXPECT_EQ(label->text(), visionLabel);
  EXPECT_EQ(testing_support::OutputPlainText(), panelBefore);
  QWidget* dialog = FindTopLevel(QStringLiteral("OCR Mode Requires Tesseract"));
  ASSERT_NE(dialog, nullptr);
  QStringList texts;
  // The message may be spread over labels and text browsers, so the texts of both kinds are joined
  // and the checks do not depend on which widget carries which sentence.
  for (const QLabel* part : dialog->findChildren<QLabel*>()) {
    texts << part->text();
  }
  for (const QTextBrowser* part : dialog->findChildren<QTextBrowser*>()) {
    texts << part->toPlainText();
  }
  EXPECT_THAT(texts.join('\n').toStdString(), HasSubstr("Tesseract OCR Not Found"));
  EXPECT_THAT(texts.join('\n').toStdString(),
              HasSubstr("After installing Tesseract, try toggling OCR mode again."));
  QAbstractButton* close = FindButton(dialog, QStringLiteral("Close"));
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return !dialog->isVisible(); }, 5s));
}

// The offscreen platform has no X server behind it; this one does not exist either.
TEST_F(CaptureFlowTest, WithoutAnXDisplayCaptureAndExportReportTheFailure) {
  seedConversationState();
  // Held in an optional so that the variable can be put back in the middle of the test by reset(),
  // and not just at its end.
  std::optional<testing_support::ScopedEnv> display(std::in_place, "DISPLAY", ":4242");
  FindButton(app_->window(), kFullScreen)->click();
  waitForCaptureStart();
  finishTasks();
  const std::string failure =
      "## ❌ Error\n\nScreenshot capture failed: cannot open display \":4242\": connection "
      "refused or closed";
  // Two panels and no more: after the failed capture no analysis is announced.
  EXPECT_EQ(
      panels(),
      (QStringList{rendered("## 📸 Taking Screenshot...\n\n🔄 Capturing screen and preparing "
                            "for AI analysis..."),
                   rendered(failure)}));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(capturePath())));
  expectConversationStateUnchanged();

  const QString exported = QDir(work_.path()).filePath(QStringLiteral("exported.bmp"));
  QMessageBox* error = exportTo(exported, QStringLiteral("Error"));
  ASSERT_NE(error, nullptr);
  // The dialog is already there, so the export has made its attempt and no longer needs the false
  // display name.
  display.reset();
  EXPECT_EQ(error->text(),
            QStringLiteral("screenshot capture failed: cannot open display \":4242\": connection "
                           "refused or closed"));
  EXPECT_FALSE(QFile::exists(exported));
  // Covers both the button press and the export, as the requests are not cleared in between.
  EXPECT_TRUE(fake_.requests().empty());
}

} // namespace
} // namespace capture_flow_test
