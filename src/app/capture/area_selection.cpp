#include "app/capture/area_selection.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QMainWindow>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/shell/app_state.h"
#include "app/capture/area_selection_texts.h"
#include "app/capture/prompts.h"
#include "app/capture/capture_texts.h"
#include "app/display/display_options.h"
#include "app/common/dialogs.h"
#include "app/shell/output_panel.h"
#include "app/common/request_tasks.h"
#include "app/display/theme.h"
#include "ui/ui_thread.h"
#include "llm/ollama_client.h"
#include "ocr/text_extractor.h"
#include "screenshot/area_selector.h"

namespace app {
namespace {

using capture_texts::fillTemplate;
using namespace capture_tasks;

static_assert(std::string_view(screenshot::kSelectionFileName) == llm::kCaptureFileName,
              "the selection must land in the file the analysis reads");

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QIcon standardIcon(QWidget* widget, const char* themeName, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(QString::fromLatin1(themeName), widget->style()->standardIcon(fallback));
}

void analyseAsText(const Services& services) {
  setPanel(std::string(area_texts::kExtractingFromSelection));
  auto extracted = services.extractor->ExtractFromFile(llm::kCaptureFileName);
  if (!extracted) {
    setPanel(fillTemplate(area_texts::kAreaOcrFailed, {extracted.error()}));
    return;
  }
  const std::string& recognised = extracted->Text;
  setPanel(fillTemplate(area_texts::kTextExtractedFromSelection,
                        {wholePercent(extracted->Confidence), std::to_string(recognised.size())}));
  const std::string prompt = areaTextPrompt(state().read(&SharedFields::selectedActions));
  auto answer = services.client->ProcessTextOnly(prompt, recognised);
  if (!answer) {
    setPanel(fillTemplate(area_texts::kAreaAiAnalysisFailed, {answer.error()}));
    return;
  }
  std::string result = fillTemplate(area_texts::kSelectedAreaAnalysis,
                                    {currentModel(), formatCodeResponse(*answer)});
  state().update([&](SharedFields& shared) {
    shared.lastAIResponse = *answer;
    shared.currentContext = recognised;
  });
  showResult(std::move(result));
}

void analyseAsImage(const Services& services) {
  auto answer = services.client->ProcessScreenshot(std::string(prompts::kCaptureVisionPrompt));
  if (!answer) {
    setPanel(fillTemplate(area_texts::kAreaAiAnalysisFailed, {answer.error()}));
    return;
  }
  std::string result =
      fillTemplate(area_texts::kSelectedAreaVisionAnalysis, {currentModel(), *answer});
  state().update([&](SharedFields& shared) {
    shared.lastAIResponse = *answer;
    shared.currentContext = area_texts::kSelectedAreaContext;
  });
  showResult(std::move(result));
}

} // namespace

void takeInteractiveScreenshot(QWidget* window) {
  QWidget* mainWindow = state().mainWindow;
  showInvisibleSelectionWarning(mainWindow != nullptr ? mainWindow : window);
}

QDialog* showInvisibleSelectionWarning(QWidget* window) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(createMarkdownView(text(area_texts::kWarning), content), 1);

  auto* line = new QFrame(content);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  column->addWidget(line);

  auto* grid = new QGridLayout;
  auto* start = new QPushButton(standardIcon(content, "dialog-ok", QStyle::SP_DialogOkButton),
                                text(area_texts::kStartButton), content);
  start->setObjectName(QStringLiteral("startInvisibleSelectionButton"));
  setButtonImportance(start, Importance::High);
  auto* cancel =
      new QPushButton(standardIcon(content, "dialog-cancel", QStyle::SP_DialogCancelButton),
                      text(area_texts::kCancelButton), content);
  cancel->setObjectName(QStringLiteral("cancelSelectionButton"));
  grid->addWidget(start, 0, 0);
  grid->addWidget(cancel, 0, 1);
  column->addLayout(grid);

  QDialog* dialog = showCustomDialog(window, text(area_texts::kDialogTitle),
                                     text(area_texts::kDismissText), content);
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
  updateOutputContent(text(area_texts::kSelectionActive));
  if (QMainWindow* window = state().mainWindow) {
    window->hide();
  }
  // One of the user's own requests: that pool has room for a task that waits on the user for as
  // long as they take, without holding back the global pool's work.
  startRequestTask([services = servicesForTask()] {
    screenshot::RunInvisibleAreaSelection([&services] { completeInvisibleSelection(services); });
  });
}

void completeInvisibleSelection(const Services& services) {
  runOnUiThread([] {
    if (QMainWindow* window = state().mainWindow) {
      window->show();
    }
  });
  std::error_code error;
  if (!std::filesystem::exists(llm::kCaptureFileName, error)) {
    showResult(std::string(area_texts::kSelectionCancelled));
    return;
  }
  processSelectedAreaScreenshot(services);
}

void processSelectedAreaScreenshot(const Services& services) {
  setPanel(std::string(area_texts::kAreaCaptured));
  // No installed-or-running check here: the client probes and starts the server itself.
  if (state().read(&SharedFields::useOCRMode)) {
    analyseAsText(services);
  } else {
    analyseAsImage(services);
  }
}

std::string areaTextPrompt(const std::vector<std::string>& selectedActions) {
  if (const auto language = prompts::selectedLanguage(selectedActions)) {
    const std::string_view name = *language;
    return fillTemplate(area_texts::kAreaLanguagePrompt, {name, name, name, name, name, name});
  }
  return std::string(area_texts::kAreaGeneralPrompt);
}

} // namespace app
