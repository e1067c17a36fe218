// Settings ▸ "OCR Language...": the languages tesseract reads with, chosen from the installed
// ones, kept across restarts, and passed to every recognition.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <gmock/gmock.h>

#include "app/capture/analyze_last.h"
#include "app/capture/ocr_language_choice.h"
#include "capture_flow_fixture.h"
#include "config/preferences.h"
#include "support/temp_home.h"

namespace capture_flow_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A tesseract that names three languages and otherwise records its arguments.
class OcrLanguageTest : public CaptureFlowTest {
protected:
  void SetUp() override {
    CaptureFlowTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be checked here
    // before its members are used.
    if (HasFatalFailure()) {
      return;
    }
    // Asked for its languages, the script prints a heading and three codes. Otherwise it reads its
    // input to the end, so a caller piping a picture in is not cut off, then appends its arguments
    // to the calls file and prints one line as the recognised text.
    tools_.addScript(QStringLiteral("tesseract"),
                     "#!/bin/sh\n"
                     "if [ \"$1\" = --list-langs ]; then\n"
                     "  echo 'List of available languages in \"/usr/share/tessdata/\" (3):'\n"
                     "  printf 'deu\\neng\\nosd\\n'\n"
                     "  exit 0\n"
                     "fi\n"
                     "cat > /dev/null\n"
                     "echo \"$@\" >> \"" +
                         tools_.filePath(QStringLiteral("calls")).toUtf8() +
                         "\"\n"
                         "echo 'print(1)'\n");
    // Tesseract is only asked to read a capture in OCR mode.
    app::state().write(&app::SharedFields::useOCRMode, true);
    // The picture can be blank, because the script prints the same text whatever it is given.
    QImage capture(200, 60, QImage::Format_RGB32);
    capture.fill(Qt::white);
    ASSERT_TRUE(capture.save(QString::fromStdString(capturePath()), "BMP"));
  }

  // The arguments of every recognition so far, one line each.
  std::string recognitionCalls() const {
    // The file only grows, so a match may come from an earlier call. It is empty before the first
    // one.
    return testing_support::ReadFileOrEmpty(tools_.filePath(QStringLiteral("calls")).toStdString());
  }

  // Waits for the tasks to finish, so the arguments are on file when this returns.
  void analyzeLast() {
    app::analyzeLastScreenshot(app_->window());
    finishTasks();
  }

  // Opens the dialog from the menu and waits until it lists the installed languages.
  QListWidget* openDialog() {
    QAction* item = testing_support::FindMenuAction(app_->window(), QStringLiteral("Settings"),
                                                    QStringLiteral("OCR Language..."));
    if (item == nullptr) {
      ADD_FAILURE() << "no menu item";
      return nullptr;
    }
    item->trigger();
    QListWidget* list = nullptr;
    // The list is looked up again on each try, since it may exist before its rows do. After a
    // timeout the result is null, which callers must check.
    const bool filled = testing_support::WaitUntil([&] {
      auto* dialog = app_->window()->findChild<QDialog*>(QStringLiteral("ocrLanguageDialog"));
      list = dialog ? dialog->findChild<QListWidget*>() : nullptr;
      return list != nullptr && list->count() > 0;
    });
    EXPECT_TRUE(filled);
    return filled ? list : nullptr;
  }

  static QStringList checked(const QListWidget* list) {
    QStringList names;
    for (int row = 0; row < list->count(); ++row) {
      if (list->item(row)->checkState() == Qt::Checked) {
        names << list->item(row)->text();
      }
    }
    return names;
  }

  static QPushButton* okButton(QListWidget* list) {
    // The list's window is the dialog that holds the buttons.
    return list->window()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  }

  testing_support::ToolDirectory tools_;
};

TEST_F(OcrLanguageTest, EnglishUntilChosenThenTheChoiceReachesTesseractAndSurvivesARestart) {
  analyzeLast();
  EXPECT_THAT(recognitionCalls(), HasSubstr("-l eng"));

  QListWidget* list = openDialog();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->accessibleName(), QStringLiteral("Installed OCR languages"));
  ASSERT_EQ(list->count(), 2); // osd reads no text
  // Row 0 is deu and row 1 is eng, the order the script prints them in.
  EXPECT_EQ(checked(list), QStringList{QStringLiteral("eng")});
  // Nothing checked cannot be kept.
  list->item(1)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(okButton(list)->isEnabled());
  list->item(0)->setCheckState(Qt::Checked);
  list->item(1)->setCheckState(Qt::Checked);
  // Becomes null when the dialog is deleted, so the wait below proves that OK closed it and did
  // not merely hide it.
  QPointer<QDialog> dialog(qobject_cast<QDialog*>(list->window()));
  okButton(list)->click();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return dialog.isNull(); }));

  // In effect at once, and in the preferences file soon after.
  analyzeLast();
  // The codes are joined by a plus sign in list order. The earlier "-l eng" line cannot match
  // this.
  EXPECT_THAT(recognitionCalls(), HasSubstr("-l deu+eng"));
  std::string saved;
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    // The text is kept in memory so it can be written into the home of the next start.
    saved = testing_support::ReadFileOrEmpty(config::GetPreferencesPath());
    return saved.find("\"ocr_languages\": \"deu+eng\"") != std::string::npos;
  }));

  // A new start in a home holding that file.
  app_.reset();
  // Otherwise the "deu+eng" line from before the restart would satisfy the check after it.
  std::remove(tools_.filePath(QStringLiteral("calls")).toUtf8().constData());
  app_ = std::make_unique<testing_support::RunningApp>();
  // The new app needs the fake server and OCR mode set again, as the fixture did for the first
  // one.
  app::state().modelServer = llm::NewOllamaClient("llava:7b", {.baseUrl = fake_.baseUrl()});
  app::state().write(&app::SharedFields::useOCRMode, true);
  testing_support::WriteFile(config::GetPreferencesPath(), saved);
  EXPECT_EQ(app::chosenOcrLanguages(), "deu+eng");
  analyzeLast();
  EXPECT_THAT(recognitionCalls(), HasSubstr("-l deu+eng"));
  list = openDialog();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(checked(list), (QStringList{QStringLiteral("deu"), QStringLiteral("eng")}));
  list->window()->close();
}

TEST_F(OcrLanguageTest, CancelKeepsTheChoiceAndAHandEditedFileNeverBecomesAnOption) {
  // A value shaped like command-line options, which must not reach tesseract as such.
  testing_support::WriteFile(config::GetPreferencesPath(),
                             R"({"ocr_languages": "--psm 0 -c x=1"})");
  QListWidget* list = openDialog();
  ASSERT_NE(list, nullptr);
  // Checks deu and then cancels, so a choice kept by mistake would show up as "deu" in the next
  // call.
  list->item(0)->setCheckState(Qt::Checked);
  QPointer<QDialog> dialog(qobject_cast<QDialog*>(list->window()));
  list->window()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return dialog.isNull(); }));

  analyzeLast();
  // Neither the cancelled choice nor the text in the file is used; recognition falls back to
  // English.
  EXPECT_THAT(recognitionCalls(), HasSubstr("-l eng"));
  EXPECT_THAT(recognitionCalls(), Not(HasSubstr("-c")));
}

TEST_F(OcrLanguageTest, TheInstallHintNamesThePackagesOfChosenMissingLanguages) {
  // With nothing chosen the language is eng, which is installed, so there is nothing to suggest.
  EXPECT_EQ(app::missingOcrLanguagesInstallCommand(), "");
  // Of these four, deu and eng are installed, so only fra and chi_sim are named, in the chosen
  // order. The underscore becomes a hyphen in the package name: chi_sim gives
  // tesseract-ocr-chi-sim.
  app::chooseOcrLanguages("deu+fra+chi_sim+eng");
  EXPECT_EQ(app::missingOcrLanguagesInstallCommand(),
            "sudo apt-get install tesseract-ocr-fra tesseract-ocr-chi-sim");
}

} // namespace
} // namespace capture_flow_test
