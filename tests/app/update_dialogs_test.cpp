/*
 * Runs the update flow from the check through the offer, download and installation to the restart,
 * against a local FakeReleaseServer. The fixture writes an executable that reports 1.0.0 and
 * publishes 2.0.0. Tests change the server's answers or the shared options first, then call
 * checkForUpdates, find the dialog by its title and press its buttons. Results come back through
 * the event loop, so they are awaited with WaitUntil. What was installed is judged by running the
 * executable on disk, and the restart is replaced by a callback that sets a flag or returns an
 * error.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThreadPool>
#include <atomic>
#include <sys/stat.h>

#include "app/common/app_state.h"
#include "app/common/text_templates.h"
#include "app/updates/update_dialogs.h"
#include "app/updates/update_lifecycle.h"
#include "app/updates/update_texts.h"
#include "formatting/safe_markdown_view.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"
#include "update/support/fake_release.h"

namespace {

namespace texts = app::update_texts;
using testing_support::WaitUntil;
using update_testing::Answer;
using update_testing::FakeReleaseServer;
using update_testing::ReleaseJson;

// The asset name the Linux build looks for; a release that has only another platform's asset gives
// a failed check below.
constexpr const char* kAsset = "tarnwhistle-linux-amd64";

// The same Markdown rendered the way the output panel renders it, for an exact comparison.
QString rendered(const QString& markdown) {
  // A round trip through QTextDocument normalises the Markdown, so the source text cannot be
  // compared directly with the panel's toMarkdown().
  QTextDocument document;
  document.setMarkdown(markdown);
  return document.toMarkdown();
}

// Holds a complete update environment for one test: server, parent window, output panel, temporary
// directories and options. The options' callback captures this, so no background work may outlive
// the fixture.
class UpdateDialogsTest : public ::testing::Test {
protected:
  UpdateDialogsTest() {
    app::state().outputText = &output;
    testing_support::WriteFile(executable, update_testing::VersionScript("1.0.0"));
    ::chmod(executable.c_str(), 0755);
    server.publish("2.0.0", kAsset, newProgram);
    options.update = server.options();
    options.update.executablePath = executable;
    // Returning nullopt means that the restart worked; a string would be the error to show. The
    // flag takes the place of really replacing the test process.
    options.restart = [this]() -> std::optional<std::string> {
      restarted = true;
      return std::nullopt;
    };
    options.restartDelay = std::chrono::milliseconds(10);
  }

  // The order matters. Dialogs are closed first, then the thread pool runs dry, then the calls its
  // jobs queued for this thread are handled, while the panel and the options still exist. Only
  // after that is the panel's pointer withdrawn from the application state; the members are
  // destroyed after this body.
  ~UpdateDialogsTest() override {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(widget)) {
        dialog->close();
      }
    }
    QThreadPool::globalInstance()->waitForDone();
    testing_support::DrainQueuedCalls();
    app::state().outputText = nullptr;
  }

  // Hidden dialogs are skipped, so one that was closed but not yet deleted is not returned. With
  // two visible dialogs of the same title, the first in Qt's list wins.
  static QDialog* dialogTitled(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog && dialog->isVisible() && dialog->windowTitle() == title) {
        return dialog;
      }
    }
    return nullptr;
  }

  // The outcome of the wait is not passed on: after a timeout the second lookup returns null,
  // which callers have to check.
  static QDialog* waitForDialog(const QString& title) {
    WaitUntil([&] { return dialogTitled(title) != nullptr; });
    return dialogTitled(title);
  }

  // Reads the Markdown source kept as a property on the message view, so tests can compare the
  // exact text instead of its rendering. A dialog without such a view gives an empty string.
  static QString messageOf(QDialog* dialog) {
    auto* view = dialog->findChild<QWidget*>(QStringLiteral("updateMessage"));
    return view ? view->property("markdownSource").toString() : QString();
  }

  static QString dismissTextOf(QDialog* dialog) {
    auto* dismiss = dialog->findChild<QPushButton*>(QStringLiteral("dismissButton"));
    return dismiss ? dismiss->text() : QString();
  }

  // Uses the options and server answers as they stand at the call, so a test has to change them
  // beforehand. Returns null if no offer appears in time.
  QDialog* offer() {
    app::checkForUpdates(&window, options);
    return waitForDialog(QStringLiteral("Update Available"));
  }

  // Runs the file at the executable path, so the answer tells which version is really on disk.
  std::string runExecutable() const {
    return platform::RunProcess(executable, {}, 10000).standardOutput;
  }

  // Declaration order counts here: TMPDIR is pointed at tmp before bin is created, so bin ends up
  // inside tmp, and executable needs the path of bin. The quitting test relies on this when it
  // lists the contents of tmp.
  FakeReleaseServer server;
  QWidget window;
  formatting::SafeMarkdownView output;
  QTemporaryDir tmp;
  testing_support::ScopedEnv tmpdir{"TMPDIR", tmp.path().toStdString()};
  QTemporaryDir bin;
  std::string executable = bin.path().toStdString() + "/tarnwhistle";
  std::string newProgram = update_testing::VersionScript("2.0.0");
  app::UpdateDialogOptions options;
  // Atomic, so the callback may set it from another thread while the test polls it.
  std::atomic<bool> restarted{false};
};

// The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so it stays in KB and
// 1023.999 is printed as 1024.0. 1280 is exactly 1.25 KB and prints as 1.2. Negative sizes stay in
// bytes, and INT64_MAX, just under 2^63, comes to 8.0 EB.
TEST(FormatFileSize, MatchesTheDocumentedTable) {
  const std::pair<std::int64_t, const char*> table[] = {
      {0, "0 B"},       {1023, "1023 B"},       {1024, "1.0 KB"},      {1280, "1.2 KB"},
      {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},   {52428800, "50.0 MB"},
      {-5, "-5 B"},     {1LL << 60, "1.0 EB"},  {INT64_MAX, "8.0 EB"}, {3LL << 40, "3.0 TB"},
  };
  for (const auto& [bytes, text] : table) {
    EXPECT_EQ(app::formatFileSize(bytes), QString::fromUtf8(text)) << bytes;
  }
}

TEST_F(UpdateDialogsTest, SameVersionShowsUpToDate) {
  // The tag carries a "v", while the dialog's template is filled with "1.0.0"; the "v" in the text
  // checked below comes from the template.
  server.set("/api/check-updates", Answer{.body = ReleaseJson("v1.0.0", {})});
  app::checkForUpdates(&window, options);
  // The progress text stands before the background check has answered.
  EXPECT_EQ(output.toMarkdown(), rendered(app::toQString(texts::kChecking)));
  QDialog* dialog = waitForDialog(QStringLiteral("No Updates Available"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(messageOf(dialog),
            app::toQString(app::fillTemplate(texts::kUpToDateDialog, {"1.0.0", "1.0.0"})));
  EXPECT_TRUE(messageOf(dialog).contains("**Latest Version:** v1.0.0\n"));
  EXPECT_EQ(dismissTextOf(dialog), "Close");
  EXPECT_EQ(output.toMarkdown(), rendered(app::toQString(texts::kUpToDatePanel)));
}

TEST_F(UpdateDialogsTest, PreReleaseShowsALatestVersionOfJustV) {
  // 3.0.0-rc1 is higher than 1.0.0, yet no update is offered. No latest version is filled in, so
  // the "v" of the template stands alone before the line end.
  server.set("/api/check-updates", Answer{.body = ReleaseJson("v3.0.0-rc1", {}, "beta", true)});
  app::checkForUpdates(&window, options);
  QDialog* dialog = waitForDialog(QStringLiteral("No Updates Available"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(messageOf(dialog).contains("**Latest Version:** v\n"))
      << messageOf(dialog).toStdString();
}

TEST_F(UpdateDialogsTest, EveryCheckFailureShowsItsErrorAndTheConnectionText) {
  // One case for a refused request, one for an unreadable answer and one for a release without a
  // Linux asset.
  const std::pair<Answer, QString> cases[] = {
      {Answer{.status = 503, .body = "down"}, "update server returned status 503"},
      {Answer{.body = "{not json"}, "failed to parse update response: "},
      {Answer{.body = ReleaseJson("v2.0.0", {{"tarnwhistle-macos", "https://x/m", 1}})},
       "no download available for platform linux"},
  };
  for (const auto& [answer, error] : cases) {
    SCOPED_TRACE(error.toStdString());
    server.set("/api/check-updates", answer);
    app::checkForUpdates(&window, options);
    QDialog* dialog = waitForDialog(QStringLiteral("Update Check Failed"));
    ASSERT_NE(dialog, nullptr);
    const QString message = messageOf(dialog);
    // Only the beginning is compared, because the parse error goes on with details after its
    // colon.
    EXPECT_TRUE(message.startsWith("## ❌ Update Check Failed\n\n**Error:** " + error))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith("\n\n**Current Version:** Tarnwhistle v1.0.0"));
    EXPECT_EQ(dismissTextOf(dialog), "Close");
    EXPECT_EQ(output.toMarkdown(), rendered(app::toQString(texts::kCheckFailedPanel)));
    // The next case expects a dialog with the same title, so this one has to be gone before the
    // lookup or it would be found again.
    dialog->close();
    testing_support::DrainQueuedCalls();
  }
}

TEST_F(UpdateDialogsTest, OfferShowsVersionsSizeAndNotes) {
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  // The size is passed through the byte formatting: 300000 bytes, for example, are 292.97 KB and
  // read as 293.0 KB.
  EXPECT_EQ(messageOf(dialog),
            app::toQString(app::fillTemplate(
                texts::kOffer, {"1.0.0", "2.0.0", "293.0 KB", "### Fixed\n- Faster captures"})));
  auto* updateNow = dialog->findChild<QPushButton*>("updateNowButton");
  auto* later = dialog->findChild<QPushButton*>("updateLaterButton");
  ASSERT_TRUE(updateNow && later);
  EXPECT_EQ(updateNow->text(), "🚀 Update Now");
  EXPECT_TRUE(updateNow->isEnabled());
  EXPECT_EQ(later->text(), "⏰ Later");
  // The status line and the progress bar exist from the start but stay hidden until there is
  // something to report.
  EXPECT_FALSE(dialog->findChild<QLabel*>("updateStatus")->isVisible());
  EXPECT_FALSE(dialog->findChild<QProgressBar*>("updateProgress")->isVisible());
  EXPECT_EQ(dismissTextOf(dialog), "Close");
}

TEST_F(UpdateDialogsTest, HugeNotesAreCutSoTheOfferOpensPromptly) {
  std::string notes;
  // Each line contains the length reached so far, so no two lines are the same and a cut in the
  // wrong place cannot match by chance.
  while (notes.size() < 900'000) {
    notes += "- fixed **item** number " + std::to_string(notes.size()) + "\n";
  }
  server.set("/api/check-updates",
             Answer{.body = ReleaseJson("v2.0.0", {{kAsset, "https://x/t", 1}}, notes)});
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  const QString message = messageOf(dialog);
  // 16 is the length of the heading searched for, including its line end.
  const qsizetype notesStart = message.indexOf("### What's New:\n") + 16;
  const qsizetype notesEnd = message.indexOf("\n\n**Update Process:**");
  const QString shown = message.mid(notesStart, notesEnd - notesStart);
  // At most 40000 characters of notes plus the three of the ending: two line ends and the
  // ellipsis.
  EXPECT_LE(shown.size(), 40'003);
  EXPECT_TRUE(shown.endsWith("\n\n…"));
  // Cut at a line end, so the last list item shown is whole.
  EXPECT_TRUE(QString::fromStdString(notes).startsWith(shown.chopped(3) + "\n"));
}

TEST_F(UpdateDialogsTest, WithoutWritePermissionNothingCanBeInstalled) {
  // The directory "gone" does not exist, so the path cannot be written whichever user runs the
  // tests; permission bits alone would not stop root.
  options.update.executablePath = bin.path().toStdString() + "/gone/tarnwhistle";
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  auto* updateNow = dialog->findChild<QPushButton*>("updateNowButton");
  EXPECT_FALSE(updateNow->isEnabled());
  EXPECT_EQ(updateNow->text(), "❌ No Write Permission");
  auto* status = dialog->findChild<QLabel*>("updateStatus");
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text(), "Run as administrator to update, or update manually.");
}

TEST_F(UpdateDialogsTest, LaterOnlyLeavesAReminderInThePanel) {
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPushButton*>("updateLaterButton")->click();
  EXPECT_EQ(output.toMarkdown(),
            rendered(app::toQString(app::fillTemplate(texts::kReminder, {"2.0.0"}))));
  // Later leaves the dialog open, and the manifest has not been requested, so no installation was
  // begun.
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(server.requestsFor("/download/manifest.json"), 0);
}

// The size the release states for its asset, against a download that is the same in all cases, and
// whether percentages can be shown from it.
struct ProgressCase {
  const char* name;
  std::optional<std::int64_t> statedSize; // absent: the release does not state it
  bool expectPercentages;
};

class UpdateProgressTest : public UpdateDialogsTest,
                           public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(UpdateProgressTest, ShowsProgressThenRestartsIntoTheNewVersion) {
  const std::string manifestUrl = server.url("/download/manifest.json");
  // Replaces the release published by the fixture, so that the asset's stated size comes from the
  // case. The manifest and its signature are listed too, as the installation verifies the download
  // against them.
  server.set(
      "/api/check-updates",
      Answer{.body = ReleaseJson("v2.0.0", {{kAsset, server.url("/download/" + std::string(kAsset)),
                                             GetParam().statedSize},
                                            {"manifest.json", manifestUrl, 1},
                                            {"manifest.json.sig", manifestUrl + ".sig", 1}})});
  // Slow enough that the download is seen under way.
  server.set("/download/" + std::string(kAsset),
             Answer{.body = newProgram,
                    .chunkBytes = 30'000,
                    .chunkDelay = std::chrono::milliseconds(60)});
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  auto* updateNow = dialog->findChild<QPushButton*>("updateNowButton");
  auto* status = dialog->findChild<QLabel*>("updateStatus");
  auto* bar = dialog->findChild<QProgressBar*>("updateProgress");
  std::vector<int> barValues;
  // The signal fires on changes only, so the list stays empty if the bar never moves from its
  // first value.
  QObject::connect(bar, &QProgressBar::valueChanged,
                   [&](int value) { barValues.push_back(value); });

  // The checks that follow run without returning to the event loop, so the click itself must have
  // locked the button and shown the progress.
  updateNow->click();
  EXPECT_FALSE(updateNow->isEnabled());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text(), "Downloading update...");

  bool sawPercentage = false;
  // The label may go beyond 100%: 300000 bytes received of 100000 stated would be 300%. The bar
  // stops at 100, hence the std::min below.
  const QRegularExpression percentage(QStringLiteral("^Downloading\\.\\.\\. (\\d+)%$"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The label is sampled at each poll, so some percentages may be missed; the bar has to
        // agree with each one that is seen.
        const auto match = percentage.match(status->text());
        if (match.hasMatch()) {
          sawPercentage = true;
          EXPECT_EQ(bar->value(), std::min(match.captured(1).toInt(), 100));
        }
        return status->text() == "Update complete! Restarting...";
      },
      std::chrono::seconds(30)))
      << status->text().toStdString();
  // The closing text appears before the restart, which follows after restartDelay.
  ASSERT_TRUE(WaitUntil([&] { return restarted.load(); }));

  EXPECT_EQ(sawPercentage, GetParam().expectPercentages);
  if (GetParam().expectPercentages) {
    ASSERT_FALSE(barValues.empty());
    // Values must never go back during a download.
    EXPECT_TRUE(std::is_sorted(barValues.begin(), barValues.end()));
    EXPECT_EQ(barValues.back(), 100); // a download longer than stated fills the bar
  } else {
    // Without a stated size there is nothing to divide by, so the bar stays at 0 and the label
    // shows no percentage.
    EXPECT_TRUE(barValues.empty());
    EXPECT_EQ(bar->value(), 0);
  }
  EXPECT_EQ(runExecutable(), "Tarnwhistle 2.0.0\n");
}

// The case names become part of the test names, where googletest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, UpdateProgressTest,
                         ::testing::Values(ProgressCase{"Stated", 300'000, true},
                                           ProgressCase{"LargerThanStated", 100'000, true},
                                           ProgressCase{"Unstated", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateDialogsTest, FailedInstallationDisablesTheButtonUntilTheNextCheck) {
  // The signature is made with the server's own signer, but over other text, so it must be refused
  // because it does not fit this manifest.
  server.set("/download/manifest.json.sig",
             Answer{.body = server.signer().signBase64("another manifest")});
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  auto* updateNow = dialog->findChild<QPushButton*>("updateNowButton");
  auto* status = dialog->findChild<QLabel*>("updateStatus");
  updateNow->click();
  ASSERT_TRUE(WaitUntil([&] { return updateNow->text() == "❌ Update Failed"; }));
  EXPECT_EQ(status->text(), "Update failed: download failed verification: the manifest's "
                            "signature does not match a trusted release key");
  EXPECT_FALSE(updateNow->isEnabled());
  EXPECT_FALSE(restarted);
  // The refused update must leave the old executable in place.
  EXPECT_EQ(runExecutable(), "Tarnwhistle 1.0.0\n");

  // A new check opens a new offer that can be tried again.
  app::checkForUpdates(&window, options);
  // The failed dialog is still open under the same title, so waitForDialog could return it; this
  // search passes over it explicitly.
  ASSERT_TRUE(WaitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* other = qobject_cast<QDialog*>(widget);
      if (other && other != dialog && other->isVisible() &&
          other->windowTitle() == "Update Available") {
        return other->findChild<QPushButton*>("updateNowButton")->isEnabled();
      }
    }
    return false;
  }));
}

TEST_F(UpdateDialogsTest, ClosingTheDialogDoesNotStopAStartedInstallation) {
  server.set("/download/" + std::string(kAsset),
             Answer{.body = newProgram,
                    .chunkBytes = 30'000,
                    .chunkDelay = std::chrono::milliseconds(50)});
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  // Both clicks follow each other without a turn of the event loop, so the dialog is closed right
  // after the installation has been started. The pointer must not be used after the next call.
  dialog->findChild<QPushButton*>("updateNowButton")->click();
  dialog->findChild<QPushButton*>("dismissButton")->click();
  testing_support::DrainQueuedCalls(); // the dialog is deleted here
  ASSERT_TRUE(WaitUntil([&] { return restarted.load(); }, std::chrono::seconds(30)));
  EXPECT_EQ(runExecutable(), "Tarnwhistle 2.0.0\n");
}

// Release notes are outside text: an image they name is never read. Before, /dev/zero grew the
// memory without end and a FIFO blocked the window in the dialog's construction for good.
TEST_F(UpdateDialogsTest, NotesNamingUnreadableFilesOpenTheOfferAtOnce) {
  // Opening a FIFO for reading blocks until a writer comes, and none ever does here. If the image
  // were read, the offer would not appear.
  const QString fifo = tmp.path() + "/notes.fifo";
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const std::string notes[] = {"![x](/dev/zero)", "![y](" + fifo.toStdString() + ")",
                               "<img src=\"/dev/zero\"> <b>bold?</b>"};
  for (const std::string& note : notes) {
    SCOPED_TRACE(note);
    server.set("/api/check-updates",
               Answer{.body = ReleaseJson("v2.0.0", {{kAsset, "https://x/t", 1}}, note)});
    const auto started = std::chrono::steady_clock::now();
    QDialog* dialog = offer();
    ASSERT_NE(dialog, nullptr);
    // The time covers the check as well as the building of the dialog.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    auto* view = dialog->findChild<QTextBrowser*>(QStringLiteral("updateMessage"));
    ASSERT_NE(view, nullptr);
    // This sentence belongs to the message's own text, so the notes have not swallowed the rest of
    // the offer.
    EXPECT_TRUE(view->toPlainText().contains("Ready to update?"));
    if (note.starts_with("<img")) {
      EXPECT_TRUE(view->toPlainText().contains("<b>bold?</b>")) << "HTML shows as text";
    }
    dialog->close();
    testing_support::DrainQueuedCalls();
  }
}

// A build without self-update (a distribution package) never contacts the release server.
TEST_F(UpdateDialogsTest, PackagedBuildPointsAtThePackageManagerWithoutNetwork) {
  options.selfUpdate = false;
  // A marker: if the check wrote anything to the panel, this text would be gone at the end.
  output.setPlainText("before");
  app::checkForUpdates(&window, options);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* candidate = qobject_cast<QMessageBox*>(widget);
          candidate && candidate->isVisible()) {
        box = candidate;
      }
    }
    return box != nullptr;
  }));
  EXPECT_EQ(box->windowTitle(), "Check for Updates");
  EXPECT_EQ(box->text(), "This copy of Tarnwhistle is updated by your package manager; use it to "
                         "get new versions.");
  // Background work and its queued results are finished first; otherwise a request still on its
  // way would be missed by the count of 0.
  QThreadPool::globalInstance()->waitForDone();
  testing_support::DrainQueuedCalls();
  EXPECT_EQ(server.requestsFor("/api/check-updates"), 0);
  EXPECT_EQ(output.toPlainText(), "before");
  box->close();
}

// Refusals and errors are plain text: a server message that looks like markup stays as it is.
TEST_F(UpdateDialogsTest, ABuildWithoutReleaseKeyOffersButCannotInstall) {
  // The check itself needs no key, so the offer still appears; the installation is what gets
  // refused.
  options.update.publicKeys.clear();
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  auto* updateNow = dialog->findChild<QPushButton*>("updateNowButton");
  auto* status = dialog->findChild<QLabel*>("updateStatus");
  // The caption stays as usual, unlike the case without write permission; the reason is given in
  // the status line.
  EXPECT_EQ(updateNow->text(), "🚀 Update Now");
  EXPECT_FALSE(updateNow->isEnabled());
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->textFormat(), Qt::PlainText);
  EXPECT_EQ(status->text(), "This build has no release key, so updates cannot be verified; "
                            "download the new version yourself.");
  EXPECT_EQ(server.requestsFor("/download/manifest.json"), 0);
}

TEST_F(UpdateDialogsTest, AFailedRestartIsReportedAndTheOldVersionRuns) {
  // A returned string means that the restart failed. The "<b>" at its end has to reach the label
  // unchanged, which the comparison and the text format below confirm.
  options.restart = []() -> std::optional<std::string> {
    return "the new version ended before it started (exit status 1); the previous version was "
           "put back <b>";
  };
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  auto* updateNow = dialog->findChild<QPushButton*>("updateNowButton");
  auto* status = dialog->findChild<QLabel*>("updateStatus");
  updateNow->click();
  ASSERT_TRUE(
      WaitUntil([&] { return updateNow->text() == "❌ Update Failed"; }, std::chrono::seconds(30)));
  EXPECT_EQ(status->text(), "Update failed: the new version ended before it started (exit status "
                            "1); the previous version was put back <b>");
  EXPECT_EQ(status->textFormat(), Qt::PlainText);
  EXPECT_FALSE(updateNow->isEnabled());
}

// Quitting while the download runs: the installation is cancelled and removes what it wrote.
TEST_F(UpdateDialogsTest, QuittingMidDownloadLeavesNoFile) {
  // Connects running updates to the application's end; this has to happen before the signal is
  // sent below.
  app::watchUpdatesOverLifetime(QCoreApplication::instance());
  // Small, slow chunks keep the download running long enough to be interrupted: 300000 bytes would
  // take 74 chunks, over seven seconds.
  server.set(
      "/download/" + std::string(kAsset),
      Answer{.body = newProgram, .chunkBytes = 4096, .chunkDelay = std::chrono::milliseconds(100)});
  QDialog* dialog = offer();
  ASSERT_NE(dialog, nullptr);
  auto* status = dialog->findChild<QLabel*>("updateStatus");
  dialog->findChild<QPushButton*>("updateNowButton")->click();
  // A percentage in the label proves that data is arriving, so the quit falls into the download
  // and not before it.
  ASSERT_TRUE(WaitUntil([&] { return status->text().startsWith("Downloading... "); },
                        std::chrono::seconds(30)));
  // TMPDIR holds the fixture's executable directory and, while it runs, the download's own.
  const auto temporaryEntries = [this] {
    QStringList entries =
        QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The executable's directory lies in tmp as well and is no leftover of the download.
    entries.removeOne(QDir(bin.path()).dirName());
    return entries;
  };
  ASSERT_FALSE(temporaryEntries().isEmpty()) << "the download is under way";

  // Sends the signal without ending the test process. The direct call returns after the directly
  // connected handlers have run, so the files must be gone by the next line, with no waiting.
  QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
  EXPECT_EQ(temporaryEntries(), QStringList());
  EXPECT_EQ(QDir(bin.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"tarnwhistle"});
  // The label is updated through the event loop, so the message may come later than the cleanup.
  ASSERT_TRUE(WaitUntil([&] { return status->text() == "Update failed: update cancelled"; }));
  EXPECT_FALSE(restarted);
  EXPECT_EQ(runExecutable(), "Tarnwhistle 1.0.0\n");
}

// The real program answers --version exactly as an installation requires of a new version.
TEST(RealProgramVersion, PassesTheCheckAnInstallationMakes) {
  // The environment variable names the build directory; the program tested is the one built there.
  const std::string program =
      qEnvironmentVariable("TARNWHISTLE_BINARY_DIR").toStdString() + "/src/app/tarnwhistle";
  EXPECT_EQ(update::CheckProgramVersion(program, update::kCurrentVersion, 10'000), std::nullopt);
  // nullopt means accepted. Asking for 1.0.1 shows that the version is really compared and that
  // not just any answer passes.
  EXPECT_NE(update::CheckProgramVersion(program, "1.0.1", 10'000), std::nullopt);
}

} // namespace
