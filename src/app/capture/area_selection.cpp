#include "app/capture/area_selection.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QIcon>
#include <QMainWindow>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/capture/analysis.h"
#include "app/capture/area_overlay.h"
#include "app/capture/capture_file_memory.h"
#include "app/capture/capture_texts.h"
#include "app/capture/desktop_picture.h"
#include "app/capture/prompts.h"
#include "app/capture/task_wait.h"
#include "app/capture/window_hiding.h"
#include "app/common/common_texts.h"
#include "app/common/dialogs.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/shell/app_state.h"
#include "app/shell/output_panel.h"
#include "llm/model_server.h"
#include "screenshot/area_selector.h"
#include "ui/button_importance.h"
#include "ui/layout_helpers.h"
#include "ui/ui_thread.h"
#include "ui/window_system.h"

namespace app {
namespace {

using namespace capture_tasks;
namespace texts = capture_texts;

static_assert(std::string_view(screenshot::kSelectionFileName) == llm::kCaptureFileName,
              "the selection must land in the file the analysis reads");

QIcon standardIcon(QWidget* widget, const char* themeName, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(QString::fromLatin1(themeName), widget->style()->standardIcon(fallback));
}

} // namespace

void takeInteractiveScreenshot(QWidget* window) {
  if (ui::onWayland()) {
    startDesktopAreaSelection();
    return;
  }
  QWidget* mainWindow = state().mainWindow;
  showInvisibleSelectionWarning(mainWindow != nullptr ? mainWindow : window);
}

QDialog* showInvisibleSelectionWarning(QWidget* window) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(createMarkdownView(toQString(texts::kAreaWarning), content), 1);

  column->addWidget(ui::separator());

  auto* grid = new QGridLayout;
  auto* start = new QPushButton(standardIcon(content, "dialog-ok", QStyle::SP_DialogOkButton),
                                toQString(texts::kAreaStartButton), content);
  start->setObjectName(QStringLiteral("startInvisibleSelectionButton"));
  ui::setButtonImportance(start, ui::Importance::High);
  auto* cancel =
      new QPushButton(standardIcon(content, "dialog-cancel", QStyle::SP_DialogCancelButton),
                      toQString(texts::kAreaCancelButton), content);
  cancel->setObjectName(QStringLiteral("cancelSelectionButton"));
  grid->addWidget(start, 0, 0);
  grid->addWidget(cancel, 0, 1);
  column->addLayout(grid);

  QDialog* dialog = showCustomDialog(window, toQString(texts::kAreaDialogTitle),
                                     toQString(texts::kAreaDismissText), content);
  dialog->setObjectName(QStringLiteral("areaSelectionWarningDialog"));
  dialog->resize(560, 620);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(start, &QPushButton::clicked, dialog, [dialog] {
    dialog->reject();
    startInvisibleSelection();
  });
  return dialog;
}

void startInvisibleSelection() {
  updateOutputContent(toQString(texts::kSelectionActive));
  auto hidden = std::make_shared<const std::vector<HiddenWindow>>(hideOurWindows());
  // One of the user's own requests: that pool has room for a task that waits on the user for as
  // long as they take, without holding back the global pool's work.
  startOwnedRequest(captureRequest(common_texts::kAreaCapture),
                    std::string(common_texts::kAreaCapture),
                    [services = servicesForTask(), hidden = std::move(hidden)] {
                      screenshot::RunInvisibleAreaSelection(
                          [&services, &hidden] { completeInvisibleSelection(services, hidden); });
                    });
}

namespace {

// In the capture task: the area the user drags over `picture`, nothing when they cancel or the
// request is stopped.
std::optional<QRect> chooseArea(const QImage& picture, const OutputPlace& place) {
  struct Pending {
    AwaitedAnswer<std::optional<QRect>> answer;
    std::shared_ptr<AreaOverlay> overlay; // UI thread only
  };
  auto pending = std::make_shared<Pending>();
  ui::runOnUiThread(QCoreApplication::instance(), [pending, picture, place] {
    pending->overlay = showAreaOverlay(
        picture, place, [pending](std::optional<QRect> area) { pending->answer.give(area); });
  });
  // As long as the user takes: only they, or Stop, end it.
  if (pending->answer.wait(std::chrono::hours(24)) !=
      AwaitedAnswer<std::optional<QRect>>::End::Given) {
    ui::runOnUiThread(QCoreApplication::instance(), [pending] {
      if (pending->overlay) {
        closeAreaOverlay(*pending->overlay);
      }
    });
    return std::nullopt;
  }
  return pending->answer.take();
}

void showAgain(std::shared_ptr<const std::vector<HiddenWindow>> hidden) {
  ui::runOnUiThread(QCoreApplication::instance(),
                    [hidden = std::move(hidden)] { showOurWindows(*hidden); });
}

} // namespace

void startDesktopAreaSelection() {
  auto hidden = std::make_shared<const std::vector<HiddenWindow>>(hideOurWindows());
  QTimer::singleShot(kCompositorHideDelayMs, QCoreApplication::instance(), [hidden] {
    startOwnedRequest(captureRequest(common_texts::kAreaCapture),
                      std::string(common_texts::kAreaCapture),
                      [services = servicesForTask(), place = currentOutputPlace(), hidden] {
                        showFirstProgress(std::string(texts::kAskingDesktop));
                        auto picture = takeDesktopPicture();
                        if (!picture) {
                          showAgain(hidden);
                          if (!picture.error().panel.empty()) {
                            showResult(picture.error().panel);
                          }
                          return;
                        }
                        setPanel(std::string(texts::kWaylandSelectionActive));
                        const std::optional<QRect> area = chooseArea(*picture, place);
                        showAgain(hidden);
                        if (!area) {
                          if (threadRequestIsCurrent()) {
                            showResult(std::string(texts::kWaylandSelectionCancelled));
                          }
                          return;
                        }
                        if (auto stored = storeDesktopPicture(*picture, *area); !stored) {
                          showResult(stored.error());
                          return;
                        }
                        processSelectedAreaScreenshot(services);
                      });
  });
}

void completeInvisibleSelection(const Services& services,
                                std::shared_ptr<const std::vector<HiddenWindow>> hidden) {
  ui::runOnUiThread(QCoreApplication::instance(), [hidden = std::move(hidden)] {
    if (hidden) {
      showOurWindows(*hidden);
    }
  });
  std::error_code error;
  if (!std::filesystem::exists(llm::kCaptureFileName, error)) {
    showResult(std::string(texts::kSelectionCancelled));
    return;
  }
  processSelectedAreaScreenshot(services);
}

void processSelectedAreaScreenshot(const Services& services) {
  rememberCaptureFile({ocr::PageKind::Region, {}});
  setPanel(std::string(texts::kAreaCaptured));
  // No installed-or-running check here: the client probes and starts the server itself.
  runAnalysis(kAreaSelectionAnalysis, chosenAnalysisMode(), services);
}

std::string areaTextPrompt(const std::vector<std::string>& selectedActions) {
  return prompts::textPromptFor(selectedActions, prompts::kAreaLanguagePrompt,
                                prompts::kAreaGeneralPrompt);
}

} // namespace app
