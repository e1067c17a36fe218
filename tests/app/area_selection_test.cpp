// Area selection through the main window with stand-ins for the `screencapture` command (the
// real command is exercised under X11): the warning dialog, the hidden and returning window,
// both analysis modes with their prompts and texts, cancellation and failures.

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <gmock/gmock.h>

#include "app/capture/analysis.h"
#include "app/capture/area_selection.h"
#include "app/capture/capture_texts.h"
#include "app/capture/prompts.h"
#include "app/common/preferences_in_force.h"
#include "app/common/text_templates.h"
#include "area_selection_fixture.h"
#include "config/preferences.h"
#include "support/stdout_capture.h"
#include "support/temp_home.h"
#include "ui/button_importance.h"

namespace area_selection_test {
namespace {

using app::fillTemplate;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::FindButton;
using testing_support::FindTopLevel;
using testing_support::ReadFileOrEmpty;

// Copied into std::string once because rendered() is handed strings, and these three texts are
// compared in several tests.
const std::string kSelectionCancelled(app::capture_texts::kSelectionCancelled);
const std::string kSelectionActive(app::capture_texts::kSelectionActive);
const std::string kAreaCaptured(app::capture_texts::kAreaCaptured);

// Runs the whole selection flow against a shell script named screencapture in the tool directory
// that the base fixture puts first on PATH. Nothing is installed by default: a test calls
// installCommand() before it starts a selection, and one that leaves this out exercises the
// missing command. The script's exit status and whether it delivers a file are set separately,
// because the program treats them as separate facts.
class StandInSelectionTest : public AreaSelectionTest {
protected:
  // A `screencapture` that records its arguments, copies `picture` (if any) to the file it is
  // given, and exits with `status`.
  void installCommand(const QString& picture, int status) {
    const QString path = toolDirectory() + "/screencapture";
    // printf repeats its format for each argument, so every one is followed by a space and a run
    // leaves "-i -s latest_screenshot.bmp " in the record. The redirection overwrites, so after
    // several selections the record holds just the last run.
    std::string script = "#!/bin/sh\nprintf '%s ' \"$@\" > '" + record() + "'\n";
    if (!picture.isEmpty()) {
      // The output file is the third argument, after -i and -s. Its name is relative, so the copy
      // lands in the directory the command is run in; a change to the order of the arguments has
      // to be matched here.
      script += "cp '" + picture.toStdString() + "' \"$3\"\n";
    }
    // Stated explicitly so that the script's status is the one asked for and not that of printf or
    // cp before it.
    script += "exit " + std::to_string(status) + "\n";
    testing_support::WriteFile(path.toStdString(), script);
    // Comes after the write because the file has to exist first. Without the execute bit the
    // script could not be started as a command.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // Written by the script itself, so the existence of this file proves that the command ran, and
  // its absence that it did not.
  std::string record() const { return toolDirectory().toStdString() + "/record"; }

  // A picture for the stand-in to deliver, kept outside the working directory.
  QString picture(const QImage& image) {
    // The counter gives each picture of a test its own file, selection1.bmp, then selection2.bmp,
    // so a test can prepare several before installing any of them.
    const QString path = pictures_.filePath(QStringLiteral("selection%1.bmp").arg(++pictureCount_));
    EXPECT_TRUE(image.save(path, "BMP"));
    return path;
  }

  // Runs a selection to its end; the log lines it wrote.
  std::string selectAndFinish() {
    // Capturing starts before the click and stops after finishTasks(), so lines written at either
    // end of the selection are included. The checks in between are EXPECT and not ASSERT because a
    // function that returns a value cannot use the fatal kind.
    testing_support::StdoutCapture output;
    startSelection();
    EXPECT_FALSE(app_->window()->isVisible()) << "the window stays up while the user selects";
    finishTasks();
    EXPECT_TRUE(app_->window()->isVisible()) << "the window never came back";
    return output.stop();
  }

  // Holds the source pictures for as long as the fixture lives, since the script copies from them
  // when it runs, not when it is installed.
  QTemporaryDir pictures_;
  int pictureCount_ = 0;
};

// One way out (Cancel, or Escape), beside the one way on: no second dismiss button.
TEST_F(StandInSelectionTest, WarningDialogExplainsAndCancelOrEscapeChangeNothing) {
  // The command delivers nothing here; it is installed so that an unwanted run would leave its
  // record behind.
  installCommand({}, 0);
  // A marker for the capture file: a selection that really started and was cancelled would remove
  // it, so finding it intact shows that dismissing the dialog stopped short of that.
  testing_support::WriteFile(capturePath(), "previous capture");
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Escape" : "Cancel");
    const QString panelBefore = testing_support::OutputPlainText();
    QWidget* dialog = openWarning();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), app_->window());
    // The size is tested first so that front() is not called on an empty list.
    EXPECT_TRUE(dialog->findChildren<QTextBrowser*>().size() == 1 &&
                dialog->findChildren<QTextBrowser*>().front()->toPlainText() ==
                    rendered(std::string(app::capture_texts::kAreaWarning)));
    EXPECT_THAT(rendered(std::string(app::capture_texts::kAreaWarning)).toStdString(),
                HasSubstr("Click \"👻 Start Invisible Selection\" below"));
    // The cast gives null both when no button has the text and when the match is not a
    // QPushButton, so the assertion below covers the two cases.
    auto* start = qobject_cast<QPushButton*>(
        FindButton(dialog, app::toQString(app::capture_texts::kAreaStartButton)));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(ui::buttonImportance(start), ui::Importance::High);
    EXPECT_TRUE(start->icon().isNull()) << "its emoji is its one symbol";
    ASSERT_NE(FindButton(dialog, QStringLiteral("Cancel")), nullptr);
    EXPECT_FALSE(FindButton(dialog, QStringLiteral("Cancel"))->icon().isNull());
    EXPECT_EQ(FindButton(dialog, QStringLiteral("Close")), nullptr);
    // A QCheckBox is a QAbstractButton too, which is why the opt-out counts as the third.
    EXPECT_EQ(dialog->findChildren<QAbstractButton*>().size(), 3) << "start, cancel, opt-out";

    if (byKey) {
      QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
      FindButton(dialog, QStringLiteral("Cancel"))->click();
    }
    testing_support::DrainQueuedCalls();
    EXPECT_EQ(FindTopLevel(app::toQString(app::capture_texts::kAreaDialogTitle)), nullptr);
    EXPECT_TRUE(app_->window()->isVisible());
    EXPECT_EQ(testing_support::OutputPlainText(), panelBefore);
    EXPECT_EQ(ReadFileOrEmpty(capturePath()), "previous capture");
  }
  // Background work is finished before looking for the record; a command started by mistake could
  // otherwise still be on its way when the check is made.
  finishTasks();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(record()))) << "the command was run";
}

// "Don't show this again" is kept in preferences.json at once: the next Select Area starts the
// selection straight away.
TEST_F(StandInSelectionTest, DontShowThisAgainStartsLaterSelectionsAtOnce) {
  installCommand({}, 0);
  QWidget* dialog = openWarning();
  ASSERT_NE(dialog, nullptr);
  QCheckBox* optOut = nullptr;
  // Goes through all check boxes and keeps the one whose text matches; optOut stays null if none
  // does, which the assertion after the loop reports.
  for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
    optOut = box->text() == QStringLiteral("Don't show this again") ? box : optOut;
  }
  ASSERT_NE(optOut, nullptr);
  optOut->click();
  // Waits for the pending save, so the file read next holds the new value. The dialog is still
  // open at this point, which shows that the choice is stored without starting a selection.
  app::finishPreferenceSaves();
  EXPECT_THAT(ReadFileOrEmpty(config::GetPreferencesPath()),
              HasSubstr("\"area_selection_warning\": false"));
  FindButton(dialog, QStringLiteral("Cancel"))->click();
  testing_support::DrainQueuedCalls();

  testing_support::StdoutCapture output;
  // openWarning() clicks the button and then looks for the dialog. Null therefore means that no
  // warning came up, while the click has already started the selection that finishTasks()
  // completes.
  EXPECT_EQ(openWarning(), nullptr);
  finishTasks();
  EXPECT_TRUE(QFile::exists(QString::fromStdString(record()))) << "the command never ran";
  // The script exits with 0 but leaves no file, and that counts as a cancelled selection.
  EXPECT_EQ(testing_support::OutputPlainText(), rendered(kSelectionCancelled));
  EXPECT_TRUE(app_->window()->isVisible());
}

// Without its helper, Select Area says what is missing and how to get it: not a cancel, and the
// previous capture stays.
TEST_F(StandInSelectionTest, AMissingHelperIsNamedWithHowToGetIt) {
  // No installCommand() call precedes this, so the tool directory has no screencapture in it. The
  // marker must survive, unlike after a cancel, where the old capture is removed.
  testing_support::WriteFile(capturePath(), "previous capture");
  // selectAndFinish() would also demand that the window is hidden right after the click, which
  // this test makes no claim about.
  startSelection();
  finishTasks();
  EXPECT_TRUE(app_->window()->isVisible());
  const QString shown = testing_support::OutputPlainText();
  EXPECT_EQ(shown, rendered(std::string(app::capture_texts::kAreaHelperMissing)));
  // Comparing with the constant alone would still pass if its wording lost the command's name or
  // the way to build it, so the words that matter are checked on their own.
  EXPECT_THAT(shown.toStdString(), HasSubstr("screencapture"));
  EXPECT_THAT(shown.toStdString(), HasSubstr("make run"));
  EXPECT_THAT(shown.toStdString(), Not(HasSubstr("ESC")));
  EXPECT_EQ(ReadFileOrEmpty(capturePath()), "previous capture");
}

// Follows one picture from the command to the model and back: the panel texts in order, the
// command's arguments, the request's prompt and image bytes, and the shared fields left behind for
// later questions.
TEST_F(StandInSelectionTest, VisionSendsTheSelectionRawUnderItsHeader) {
  const QString selection = picture(capture_flow_test::renderCode({"int x;"}, {200, 90}));
  installCommand(selection, 0);
  seedConversationState();
  // The responder stored in fake_ refers to this local vector, so it is read after
  // selectAndFinish() has waited for the request to end.
  std::vector<testing_support::GenerateCall> calls;
  const std::string answer = "Declares **x**.\n\n```c\nint x;\n```";
  fake_.setResponder([&](const testing_support::GenerateCall& call) {
    calls.push_back(call);
    return answer;
  });

  const std::string log = selectAndFinish();

  // The result is built from the same template the program uses, so the literal text below pins
  // the template itself; otherwise a slip in it would appear on both sides and go unnoticed.
  const std::string result =
      fillTemplate(app::capture_texts::kSelectedAreaVisionAnalysis, {"llava:7b", answer});
  EXPECT_THAT(result, StartsWith("## 🤖 Selected Area Vision Analysis\n\n**Mode:** Direct Image "
                                 "Analysis 📸\n**Model:** llava:7b\n**Capture:** Interactive "
                                 "selection\n\n---\n\nDeclares"));
  // The whole list is compared, so a missing, extra or reordered panel text fails, not just a
  // wrong final one.
  EXPECT_EQ(panels(),
            (QStringList{rendered(kSelectionActive), rendered(kAreaCaptured), rendered(result)}));
  EXPECT_EQ(ReadFileOrEmpty(record()), "-i -s latest_screenshot.bmp ");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].prompt, app::prompts::kCaptureVisionPrompt);
  ASSERT_EQ(calls[0].images.size(), 1u);
  // Equal to the bytes of the source file: the picture reaches the model without being scaled or
  // encoded again.
  EXPECT_EQ(calls[0].images[0], ReadFileOrEmpty(selection.toStdString()));
  // The bare answer is stored, without the header that the panel shows above it.
  EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), answer);
  EXPECT_EQ(app::state().read(&app::SharedFields::currentContext),
            "A selected area from a screenshot containing code or technical content");
  // Vision mode recognises no text, so the field keeps its seeded value.
  EXPECT_EQ(app::state().read(&app::SharedFields::lastScreenshotContent), "earlier capture");
  EXPECT_THAT(log, EndsWith("\nInvisible screenshot captured: latest_screenshot.bmp\n"));
}

// Runs the text route twice, once with no action chosen and once with several, to show how the
// chosen actions decide the instruction placed before the recognised text.
TEST_F(StandInSelectionTest, OcrSendsTheRecognisedTextWithTheAreaPromptAndFormatsTheAnswer) {
  installCommand(picture(capture_flow_test::renderCode(
                     {QStringLiteral("def add(a, b):"), QStringLiteral("    return a + b")})),
                 0);
  // The model is changed in the client and in the shared field together, so that the request and
  // the header in the panel name the same one.
  app::state().modelServer->SetModel("llama3.2:3b");
  app::state().write(&app::SharedFields::currentModel, std::string("llama3.2:3b"));
  app::state().write(&app::SharedFields::useOCRMode, true);
  const std::string answer =
      "Adds two numbers.\n\n```python\ndef add(a, b):\n    return a + b\n```";
  struct Case {
    std::vector<std::string> selection;
    std::string prompt;
  };
  // With nothing selected the general instruction is used. In the second case "Quick" is not a
  // language and is passed over, and JavaScript wins over C because it comes first, so the prompt
  // equals the one for JavaScript alone.
  const std::vector<Case> cases = {
      {{},
       "Analyze this text and provide a helpful solution with explanations and comments. If "
       "it contains code problems, solve them step by step."},
      {{"Quick", "JavaScript", "C"}, app::areaTextPrompt({"JavaScript"})},
  };
  // The second case above gets its expected value from areaTextPrompt() itself, so its wording is
  // pinned here with literals. C is chosen over Python by its place in the list.
  EXPECT_THAT(app::areaTextPrompt({"C", "Python"}),
              StartsWith("IMPORTANT: Respond in C programming language only.\n\nAnalyze this text "
                         "and provide a complete C solution"));
  EXPECT_THAT(app::areaTextPrompt({"C"}),
              HasSubstr("Provide a complete, production-ready C solution with thorough "
                        "documentation."));
  for (const auto& [selection, prompt] : cases) {
    SCOPED_TRACE(prompt.substr(0, 40));
    app::state().write(&app::SharedFields::selectedActions, selection);
    std::vector<testing_support::GenerateCall> calls;
    fake_.setResponder([&](const testing_support::GenerateCall& call) {
      calls.push_back(call);
      return answer;
    });

    const std::string log = selectAndFinish();

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].model, "llama3.2:3b");
    EXPECT_TRUE(calls[0].images.empty());
    const std::string header = prompt + "\n\nText to analyze:\n";
    ASSERT_THAT(calls[0].prompt, StartsWith(header));
    // What follows the header is taken as the recognised text and reused below for the length and
    // the stored context. The test thus needs one correctly read line, not a perfect reading of
    // the picture.
    const std::string recognised = calls[0].prompt.substr(header.size());
    EXPECT_THAT(recognised, HasSubstr("def add(a, b):"));

    const std::string result = fillTemplate(app::capture_texts::kSelectedAreaAnalysis,
                                            {"llama3.2:3b", app::formatCodeResponse(answer)});
    EXPECT_THAT(result, StartsWith("## 🤖 Selected Area Analysis\n\n**Mode:** OCR Text "
                                   "Extraction ⚡\n**Model:** llama3.2:3b\n\n"));
    // The panel list keeps growing across the rounds, so just the five texts of the current
    // selection are taken from its end. The length shown is the byte count of the recognised
    // std::string.
    EXPECT_EQ(panels().mid(panels().size() - 5),
              (QStringList{rendered(kSelectionActive), rendered(kAreaCaptured),
                           rendered(std::string(app::capture_texts::kExtractingFromSelection)),
                           rendered("## ✅ Text Extracted from Selection!\n\n**OCR Confidence:** "
                                    "85%\n**Text Length:** " +
                                    std::to_string(recognised.size()) +
                                    " characters\n\n🤖 Analyzing extracted text with AI..."),
                           rendered(result)}));
    EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), answer);
    EXPECT_EQ(app::state().read(&app::SharedFields::currentContext), recognised);
    // Compared whole, unlike in vision mode: the text route writes no other line to the log.
    EXPECT_EQ(log, "Invisible screenshot captured: latest_screenshot.bmp\n");
  }
}

TEST_F(StandInSelectionTest, WithoutASelectionTheWindowReturnsWithTheCancellationText) {
  struct Case {
    const char* name;
    bool installed;
    int status;
    std::string log;
  };
  // Both cases leave no file and end the same way for the user; the exit status decides just the
  // wording of the log line.
  const std::vector<Case> cases = {
      {"cancelled with status 1", true, 1,
       "Invisible screenshot cancelled or failed: exit status 1\n"},
      {"cancelled with status 0", true, 0, "Invisible screenshot cancelled by user\n"},
  };
  seedConversationState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(toolDirectory() + "/screencapture");
    if (c.installed) {
      installCommand({}, c.status);
    }
    // Written again in each round because the cancelled selection removes it.
    testing_support::WriteFile(capturePath(), "previous capture");

    EXPECT_EQ(selectAndFinish(), c.log);
    EXPECT_EQ(testing_support::OutputPlainText(), rendered(kSelectionCancelled));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(capturePath())));
    expectConversationStateUnchanged();

    // Nothing is left to re-analyse.
    FindButton(app_->window(), QStringLiteral("🔄 Analyze Last"))->click();
    EXPECT_TRUE(waitForPanel(std::string(app::capture_texts::kNoScreenshotFound)));
  }
  // Checked after both rounds and both presses of Analyze Last, so neither a cancelled selection
  // nor a re-analysis without a picture may reach the model.
  finishTasks();
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(StandInSelectionTest, FailuresAfterASelectionEndWithTheirTextAndKeepTheState) {
  // A plain white picture is a valid capture with nothing to read, which makes recognition fail
  // and not the capture. The fill is needed because a new QImage starts with undefined pixels.
  const QString blank = picture([] {
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
  }());
  const QString code = picture(capture_flow_test::renderCode({"int x;"}, {200, 90}));
  // The expected text is a prefix so that the details after "Error:" stay open; arrange prepares
  // the server's failure just before the selection.
  struct Case {
    const char* name;
    bool ocrMode;
    QString picture;
    int status;
    std::function<void()> arrange;
    std::string expectedPrefix;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"an area without text", true, blank, 0, [] {},
       "## ❌ OCR Extraction Failed\n\n**Error:** no text found in image",
       "Invisible screenshot captured: latest_screenshot.bmp\n"},
      {"the model fails, vision", false, code, 0,
       [&] {
         fake_.setCannedAnswer("/api/generate", {{500, R"({"error":"model crashed"})"}});
       },
       "## ❌ AI Analysis Failed\n\n**Error:** ",
       "Invisible screenshot captured: latest_screenshot.bmp\n"},
      {"the model fails, OCR", true, code, 0,
       [&] {
         fake_.setCannedAnswer("/api/generate", {{500, R"({"error":"model crashed"})"}});
       },
       "## ❌ AI Analysis Failed\n\n**Error:** ",
       "Invisible screenshot captured: latest_screenshot.bmp\n"},
  };
  seedConversationState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the failure set by an earlier case, so that each case depends on its own arrange()
    // and not on its place in the list.
    fake_.setCannedAnswer("/api/generate", std::nullopt);
    installCommand(c.picture, c.status);
    app::state().write(&app::SharedFields::useOCRMode, c.ocrMode);
    c.arrange();

    EXPECT_THAT(selectAndFinish(), EndsWith(c.log));
    EXPECT_THAT(testing_support::OutputPlainText().toStdString(),
                StartsWith(rendered(c.expectedPrefix).toStdString()));
    expectConversationStateUnchanged();
  }
}

// The file decides, not the exit status: a command that ends with 3 but has written a picture
// still gets its analysis, and the failure shows up in the log alone.
TEST_F(StandInSelectionTest, ACommandThatFailsButLeavesAFileStillLeadsToAnAnalysisLoggedAfterIt) {
  installCommand(picture(capture_flow_test::renderCode({"int x;"}, {200, 90})), 3);
  // "An int." has 7 characters, the number expected in the model's log line below.
  fake_.setResponder([](const testing_support::GenerateCall&) { return std::string("An int."); });
  const std::string log = selectAndFinish();
  EXPECT_EQ(testing_support::OutputPlainText(),
            rendered(fillTemplate(app::capture_texts::kSelectedAreaVisionAnalysis,
                                  {"llava:7b", "An int."})));
  // The line about the command comes last, after everything the analysis logged.
  EXPECT_THAT(log, EndsWith("Model response received: 7 characters\nInvisible screenshot "
                            "cancelled or failed: exit status 3\n"));
}

} // namespace
} // namespace area_selection_test
