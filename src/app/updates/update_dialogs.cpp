#include "app/updates/update_dialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/text_templates.h"
#include "app/updates/update_texts.h"
#include "formatting/safe_markdown_view.h"
#include "ui/button_importance.h"
#include "ui/layout_helpers.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

namespace texts = update_texts;

// Qt lays out long Markdown lists in worse than linear time: a megabyte of release notes froze
// the window for minutes, 40 000 characters take a tenth of a second. Nobody reads more than
// that in a dialog, so longer notes are cut at a line end.
constexpr qsizetype kMaxNotesShown = 40'000;

QString notesForDisplay(const std::string& notes) {
  const QString text = QString::fromStdString(notes);
  if (text.size() <= kMaxNotesShown) {
    return text;
  }
  qsizetype cut = text.lastIndexOf(QLatin1Char('\n'), kMaxNotesShown);
  if (cut <= 0) {
    cut = kMaxNotesShown;
    if (text.at(cut - 1).isHighSurrogate()) {
      --cut;
    }
  }
  return text.left(cut) + QStringLiteral("\n\n…");
}

QWidget* markdownView(const QString& markdown) {
  // Release notes and error texts come from the server: no HTML, and nothing they name is ever
  // loaded (a FIFO would freeze the window, /dev/zero would fill the memory).
  auto* view = new formatting::SafeMarkdownView;
  view->setLineWrapMode(QTextEdit::WidgetWidth);
  view->setMinimumSize(360, 200);
  view->showMarkdownNow(markdown);
  view->setObjectName(QStringLiteral("updateMessage"));
  // The exact text shown, for anyone who needs more than the rendering (tests, say).
  view->setProperty("markdownSource", markdown);
  return view;
}

void showCheckFailed(QWidget* window, const std::string& error) {
  const QString message =
      toQString(fillTemplate(texts::kCheckFailedDialog, {error, update::kCurrentVersion}));
  showCustomDialog(window, QStringLiteral("Update Check Failed"), QStringLiteral("Close"),
                   markdownView(message));
  renderOutput(toQString(texts::kCheckFailedPanel));
}

void showUpToDate(QWidget* window, const update::UpdateInfo& info) {
  const QString message =
      toQString(fillTemplate(texts::kUpToDateDialog, {info.CurrentVersion, info.LatestVersion}));
  showCustomDialog(window, QStringLiteral("No Updates Available"), QStringLiteral("Close"),
                   markdownView(message));
  renderOutput(toQString(texts::kUpToDatePanel));
}

// The widgets a running download reports to. They are children of one dialog, which may be
// closed (and deleted) while the download goes on: hand-overs use `status` as their context, so
// they are dropped together with it.
struct ProgressWidgets {
  QPointer<QLabel> status;
  QPointer<QProgressBar> bar;
  QPointer<QPushButton> button;
};

void setStatus(const ProgressWidgets& widgets, const QString& text) {
  widgets.status->setText(text);
}

void showFailure(const ProgressWidgets& widgets, const std::string& error) {
  setStatus(widgets, toQString(fillTemplate(texts::kFailedStatus, {error})));
  widgets.button->setText(toQString(texts::kFailedButton));
}

void startInstallation(const ProgressWidgets& widgets, const update::UpdateInfo& info,
                       const UpdateDialogOptions& options) {
  QThreadPool::globalInstance()->start([widgets, info, options] {
    // Chunks arrive far more often than the percentage changes; only changes reach the screen.
    std::int64_t shown = -1;
    const auto onProgress = [&shown, widgets](std::int64_t percent) {
      if (percent == shown) {
        return;
      }
      shown = percent;
      ui::runOnUiThread(widgets.status, [widgets, percent] {
        // The bar spans 0 to 100; a download longer than stated simply fills it.
        widgets.bar->setValue(static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)));
        setStatus(widgets,
                  toQString(fillTemplate(texts::kDownloadingPercent, {std::to_string(percent)})));
      });
    };
    const auto error = update::DownloadAndInstall(info, onProgress, options.update);
    if (error) {
      ui::runOnUiThread(widgets.status,
                        [widgets, message = *error] { showFailure(widgets, message); });
      return;
    }
    ui::runOnUiThread(widgets.status,
                      [widgets] { setStatus(widgets, toQString(texts::kRestarting)); });
    std::this_thread::sleep_for(options.restartDelay);
    // Returns only when the new program did not confirm its start; the previous version is
    // then back in place and keeps running here.
    std::optional<std::string> restartError;
    if (options.restart) {
      restartError = options.restart();
    } else {
      // The new program must become the running copy: were the channel still held here, it
      // would hand its start over to this process and exit without ever confirming. Released
      // on the UI thread, where the channel lives, before the new program starts; after a
      // failed restart this copy goes on without it.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] { releaseRunningCopyChannel(); },
          Qt::BlockingQueuedConnection);
      restartError = update::RestartApplication(options.update);
    }
    if (restartError) {
      ui::runOnUiThread(widgets.status,
                        [widgets, message = *restartError] { showFailure(widgets, message); });
    }
  });
}

} // namespace

QString formatFileSize(std::int64_t bytes) {
  constexpr std::int64_t kUnit = 1024;
  if (bytes < kUnit) {
    return QStringLiteral("%1 B").arg(bytes);
  }
  std::int64_t divisor = kUnit;
  int exponent = 0;
  for (std::int64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    divisor *= kUnit;
    ++exponent;
  }
  // printf rounds the exact binary value to nearest, ties to even, as the table expects.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %cB",
                static_cast<double>(bytes) / static_cast<double>(divisor), "KMGTPE"[exponent]);
  return QString::fromLatin1(text);
}

QDialog* showUpdateDialog(QWidget* window, const update::UpdateInfo& info,
                          const UpdateDialogOptions& options) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(markdownView(toQString(fillTemplate(
                        texts::kOffer, {info.CurrentVersion, info.LatestVersion,
                                        formatFileSize(info.Size).toStdString(),
                                        notesForDisplay(info.ReleaseNotes).toStdString()}))),
                    1);
  layout->addWidget(ui::separator());
  auto* status = new QLabel;
  status->setObjectName(QStringLiteral("updateStatus"));
  status->setTextFormat(Qt::PlainText); // it shows the server's error messages
  status->setWordWrap(true);
  status->hide();
  layout->addWidget(status);
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("updateProgress"));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->hide();
  layout->addWidget(bar);
  layout->addWidget(ui::separator());
  auto* buttons = new QGridLayout;
  auto* updateNow = new QPushButton(toQString(texts::kUpdateNow));
  updateNow->setObjectName(QStringLiteral("updateNowButton"));
  ui::setButtonImportance(updateNow, ui::Importance::High);
  auto* later = new QPushButton(toQString(texts::kLater));
  later->setObjectName(QStringLiteral("updateLaterButton"));
  ui::setButtonImportance(later, ui::Importance::Medium);
  buttons->addWidget(updateNow, 0, 0);
  buttons->addWidget(later, 0, 1);
  layout->addLayout(buttons);

  if (const auto refusal = update::InstallRefusal(options.update)) {
    updateNow->setEnabled(false);
    status->setText(toQString(*refusal));
    status->show();
  } else if (!update::CanUpdate(options.update)) {
    updateNow->setEnabled(false);
    updateNow->setText(toQString(texts::kNoWritePermission));
    status->setText(toQString(texts::kNoWritePermissionStatus));
    status->show();
  }

  const ProgressWidgets widgets{status, bar, updateNow};
  QObject::connect(updateNow, &QPushButton::clicked, updateNow, [widgets, info, options] {
    widgets.button->setEnabled(false);
    widgets.bar->show();
    widgets.status->show();
    setStatus(widgets, toQString(texts::kDownloading));
    startInstallation(widgets, info, options);
  });
  QObject::connect(later, &QPushButton::clicked, later, [version = info.LatestVersion] {
    renderOutput(toQString(fillTemplate(texts::kReminder, {version})));
  });

  return showCustomDialog(window, QStringLiteral("Update Available"), QStringLiteral("Close"),
                          content);
}

void checkForUpdates(QWidget* window) {
  checkForUpdates(window, UpdateDialogOptions{});
}

void checkForUpdates(QWidget* window, const UpdateDialogOptions& options) {
  if (!options.selfUpdate) {
    showInformationDialog(window, toQString(texts::kPackagedBuildTitle),
                          toQString(texts::kPackagedBuild));
    return;
  }
  renderOutput(toQString(texts::kChecking));
  QPointer<QWidget> parent(window);
  QThreadPool::globalInstance()->start([parent, options] {
    const update::CheckResult result = update::CheckForUpdates(options.update);
    ui::runOnUiThread(QCoreApplication::instance(), [parent, options, result] {
      if (result.error) {
        showCheckFailed(parent, *result.error);
      } else if (result.info.Available) {
        showUpdateDialog(parent, result.info, options);
      } else {
        showUpToDate(parent, result.info);
      }
    });
  });
}

} // namespace app
