#include "app/updates/update_dialogs.h"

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

#include "app/common/dialogs.h"
#include "ui/layout_helpers.h"
#include "app/shell/output_panel.h"
#include "app/display/theme.h"
#include "ui/ui_thread.h"
#include "app/updates/update_texts.h"

namespace app {
namespace {

namespace texts = update_texts;

QString fromUtf8(const std::string& text) {
  return QString::fromStdString(text);
}

// Qt lays out long Markdown lists in worse than linear time: a megabyte of release notes froze
// the window for minutes, 40 000 characters take a tenth of a second. Nobody reads more than
// that in a dialog, so longer notes are cut at a line end.
constexpr qsizetype kMaxNotesShown = 40'000;

QString notesForDisplay(const std::string& notes) {
  const QString text = fromUtf8(notes);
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
  QWidget* view = createMarkdownView(markdown);
  view->setObjectName(QStringLiteral("updateMessage"));
  // The exact text shown, for anyone who needs more than the rendering (tests, say).
  view->setProperty("markdownSource", markdown);
  return view;
}

void showCheckFailed(QWidget* window, const std::string& error) {
  const QString message =
      texts::kCheckFailedDialog.arg(fromUtf8(error), QString::fromLatin1(update::kCurrentVersion));
  showCustomDialog(window, QStringLiteral("Update Check Failed"), QStringLiteral("Close"),
                   markdownView(message));
  renderOutput(texts::kCheckFailedPanel);
}

void showUpToDate(QWidget* window, const update::UpdateInfo& info) {
  const QString message =
      texts::kUpToDateDialog.arg(fromUtf8(info.CurrentVersion), fromUtf8(info.LatestVersion));
  showCustomDialog(window, QStringLiteral("No Updates Available"), QStringLiteral("Close"),
                   markdownView(message));
  renderOutput(texts::kUpToDatePanel);
}

// The widgets a running download reports to. The dialog may be closed (and deleted) while the
// download goes on, so every use checks that they still exist.
struct ProgressWidgets {
  QPointer<QLabel> status;
  QPointer<QProgressBar> bar;
  QPointer<QPushButton> button;
};

void setStatus(const ProgressWidgets& widgets, const QString& text) {
  if (widgets.status) {
    widgets.status->setText(text);
  }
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
      runOnUiThread([widgets, percent] {
        if (widgets.bar) {
          // The bar spans 0 to 100; a download longer than stated simply fills it.
          widgets.bar->setValue(static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)));
        }
        setStatus(widgets, texts::kDownloadingPercent.arg(percent));
      });
    };
    const auto error = update::DownloadAndInstall(info, onProgress, options.update);
    if (error) {
      runOnUiThread([widgets, message = fromUtf8(*error)] {
        setStatus(widgets, texts::kFailedStatus.arg(message));
        if (widgets.button) {
          widgets.button->setText(texts::kFailedButton);
        }
      });
      return;
    }
    runOnUiThread([widgets] { setStatus(widgets, texts::kRestarting); });
    std::this_thread::sleep_for(options.restartDelay);
    if (options.restart) {
      options.restart();
    } else {
      // Returns only when the executable cannot be found; the dialog then stays as it is.
      update::RestartApplication(options.update);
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
  layout->addWidget(markdownView(texts::kOffer.arg(
                        fromUtf8(info.CurrentVersion), fromUtf8(info.LatestVersion),
                        formatFileSize(info.Size), notesForDisplay(info.ReleaseNotes))),
                    1);
  layout->addWidget(separator());
  auto* status = new QLabel;
  status->setObjectName(QStringLiteral("updateStatus"));
  status->setWordWrap(true);
  status->hide();
  layout->addWidget(status);
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("updateProgress"));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->hide();
  layout->addWidget(bar);
  layout->addWidget(separator());
  auto* buttons = new QGridLayout;
  auto* updateNow = new QPushButton(texts::kUpdateNow);
  updateNow->setObjectName(QStringLiteral("updateNowButton"));
  setButtonImportance(updateNow, Importance::High);
  auto* later = new QPushButton(texts::kLater);
  later->setObjectName(QStringLiteral("updateLaterButton"));
  setButtonImportance(later, Importance::Medium);
  buttons->addWidget(updateNow, 0, 0);
  buttons->addWidget(later, 0, 1);
  layout->addLayout(buttons);

  if (!update::CanUpdate(options.update)) {
    updateNow->setEnabled(false);
    updateNow->setText(texts::kNoWritePermission);
    status->setText(texts::kNoWritePermissionStatus);
    status->show();
  }

  const ProgressWidgets widgets{status, bar, updateNow};
  QObject::connect(updateNow, &QPushButton::clicked, updateNow, [widgets, info, options] {
    widgets.button->setEnabled(false);
    widgets.bar->show();
    widgets.status->show();
    setStatus(widgets, texts::kDownloading);
    startInstallation(widgets, info, options);
  });
  QObject::connect(later, &QPushButton::clicked, later, [version = fromUtf8(info.LatestVersion)] {
    renderOutput(texts::kReminder.arg(version));
  });

  return showCustomDialog(window, QStringLiteral("Update Available"), QStringLiteral("Close"),
                          content);
}

void checkForUpdates(QWidget* window) {
  checkForUpdates(window, UpdateDialogOptions{});
}

void checkForUpdates(QWidget* window, const UpdateDialogOptions& options) {
  renderOutput(texts::kChecking);
  QPointer<QWidget> parent(window);
  QThreadPool::globalInstance()->start([parent, options] {
    const update::CheckResult result = update::CheckForUpdates(options.update);
    runOnUiThread([parent, options, result] {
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
