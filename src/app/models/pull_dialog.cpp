/*
 * Runs a model download on a worker thread while a dialog shows its progress and takes the user's
 * commands. The controller checks the field and the server kind, then creates one PullRun, whose
 * thread posts progress and finally one outcome back to the UI thread. Widgets are touched on the
 * UI thread only; the threads share just the cancel handle and a mutex-guarded slot for the newest
 * progress. Ownership sets the lifetime: the dialog owns the controller, the controller owns the
 * run, and destroying the run cancels and joins its thread.
 */
#include "app/models/pull_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/common/log.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "app/models/model_vision.h"
#include "app/models/pull_texts.h"
#include "llm/model_pull.h"
#include "llm/ollama_client.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

// The progress bar counts in thousandths: byte counts overflow its int range.
constexpr int kBarSteps = 1000;

// Copied from the worker to the UI thread. The failure has meaning only while pulled is false.
struct PullOutcome {
  bool pulled = false;
  llm::PullFailure failure;
};

// One pull on a thread of its own, handing its progress to the UI thread at most one update at
// a time (the server reports far more often than anyone can read). Destroying it stops the
// transfer and waits for the thread, which ends as soon as its connection is closed.
class PullRun {
public:
  PullRun(llm::ClientOptions options, std::string model, QPointer<QObject> receiver,
          std::function<void(const llm::PullProgress&)> showProgress,
          std::function<void(const PullOutcome&)> finish)
      : cancel_(std::make_shared<platform::HttpCancel>()), pending_(std::make_shared<Pending>()) {
    // Started in the constructor body, once cancel_ and pending_ exist. The thread captures copies
    // and shared pointers, never this, so a callback still queued after the PullRun is gone finds
    // its Pending alive.
    thread_ = std::thread([options = std::move(options), model = std::move(model), receiver,
                           cancel = cancel_, pending = pending_,
                           showProgress = std::move(showProgress), finish = std::move(finish)] {
      const auto client = llm::NewOllamaClient(model, options);
      const auto onProgress = [&](const llm::PullProgress& progress) {
        std::lock_guard lock(pending->mutex);
        // A filled slot means a callback is already queued and will pick up whatever is newest. If
        // reports of 10, 20 and 30 percent arrive before the UI thread gets to run, the first one
        // posts, the other two overwrite the slot, and 30 is shown once.
        const bool posted = pending->latest.has_value();
        pending->latest = progress;
        if (!posted) {
          ui::runOnUiThread(receiver, [pending, showProgress] {
            std::optional<llm::PullProgress> latest;
            {
              std::lock_guard lock(pending->mutex);
              // Emptying the slot makes the next report post again. The lock ends before
              // showProgress, so the worker never waits on widget work.
              latest = std::exchange(pending->latest, std::nullopt);
            }
            if (latest) {
              showProgress(*latest);
            }
          });
        }
      };
      PullOutcome outcome;
      auto pulled = llm::PullModel(*client, model, {cancel, onProgress});
      outcome.pulled = pulled.has_value();
      if (!pulled) {
        outcome.failure = std::move(pulled.error());
      }
      // After a cancel the question is skipped, since the destructor may be waiting for this
      // thread to end.
      if (pulled && !cancel->Cancelled()) {
        // What the new model can do, so Select Model lists it rightly at once.
        learnVision(*client, {model});
      }
      // Comes after learnVision, so the answer is already known when the dialog tells its caller
      // about the model. Nothing follows it in the thread, which keeps the join started by
      // finish() short.
      ui::runOnUiThread(receiver, [finish, outcome] { finish(outcome); });
    });
  }
  ~PullRun() {
    // Cancelling has to come first: join() alone would hold the UI thread until the whole download
    // was over. The join cannot be dropped either, as destroying a joinable std::thread ends the
    // program.
    cancel_->Cancel();
    thread_.join();
  }
  PullRun(const PullRun&) = delete;
  PullRun& operator=(const PullRun&) = delete;

  // Only asks for the stop. The run lives on until its outcome has reached the controller.
  void cancel() { cancel_->Cancel(); }

private:
  struct Pending {
    std::mutex mutex;
    // Set by the worker, taken by the queued callback; empty means that no callback is waiting.
    std::optional<llm::PullProgress> latest;
  };
  std::shared_ptr<platform::HttpCancel> cancel_;
  std::shared_ptr<Pending> pending_;
  std::thread thread_;
};

// The dialog's controls and its running pull; a child of the dialog, so closing the dialog
// stops the pull with it.
class PullController : public QObject {
public:
  PullController(QDialog* dialog, std::function<void(const std::string&)> onPulled)
      : QObject(dialog), onPulled_(std::move(onPulled)) {
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(toQString(pull_texts::kNameLabel), dialog);
    name_ = new QComboBox(dialog);
    name_->setObjectName(QStringLiteral("pullModelName"));
    name_->setEditable(true);
    // Typed names are accepted, but pressing Enter does not add them to the suggestions.
    name_->setInsertPolicy(QComboBox::NoInsert);
    name_->setAccessibleName(toQString(pull_texts::kNameLabel));
    name_->lineEdit()->setAccessibleName(toQString(pull_texts::kNameLabel));
    for (const auto& suggested : llm::SuggestModelDownload()) {
      name_->addItem(QString::fromStdString(suggested));
    }
    label->setBuddy(name_);
    layout->addWidget(label);
    layout->addWidget(name_);

    bar_ = new QProgressBar(dialog);
    bar_->setObjectName(QStringLiteral("pullProgress"));
    bar_->setAccessibleName(toQString(pull_texts::kProgressName));
    bar_->setRange(0, kBarSteps);
    bar_->setValue(0);
    layout->addWidget(bar_);
    sizes_ = plainLabel(dialog, "pullSizes");
    layout->addWidget(sizes_);
    status_ = plainLabel(dialog, "pullStatus");
    status_->setWordWrap(true);
    status_->setMinimumWidth(420);
    layout->addWidget(status_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    pull_ = new QPushButton(toQString(pull_texts::kPullButton), dialog);
    pull_->setDefault(true);
    cancel_ = new QPushButton(toQString(pull_texts::kCancelButton), dialog);
    // Buttons in a QDialog are auto-default unless told otherwise, and would then answer Enter
    // while focused. Turning this off here and on Close leaves Enter to Pull.
    cancel_->setAutoDefault(false);
    cancel_->setEnabled(false);
    auto* close = new QPushButton(toQString(pull_texts::kCloseButton), dialog);
    close->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(pull_);
    buttons->addWidget(cancel_);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(pull_, &QPushButton::clicked, this, [this] { start(); });
    // The default button answers Enter as well, so one key press could reach start() twice; its
    // check of run_ turns the second call away.
    connect(name_->lineEdit(), &QLineEdit::returnPressed, this, [this] { start(); });
    // The controls stay in their running state after the click, until finish() arrives with the
    // stopped outcome.
    connect(cancel_, &QPushButton::clicked, this, [this] {
      if (run_) {
        run_->cancel();
      }
    });
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // Quitting with a pull running ends its thread before the program goes.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { run_.reset(); });
  }

  // An empty name leaves the first suggestion standing. Any other name is put in the field whether
  // or not the list has it.
  void setName(const std::string& name) {
    if (!name.empty()) {
      name_->setCurrentText(QString::fromStdString(name));
    }
  }

  void start() {
    if (run_) {
      return;
    }
    const std::string model = name_->currentText().trimmed().toStdString();
    if (model.empty()) {
      status_->setText(toQString(pull_texts::kNoName));
      return;
    }
    // Read anew for each pull, so a server chosen since the last one is used. The kind is checked
    // before anything changes in the dialog, so a refusal leaves the controls usable.
    const llm::ClientOptions options = modelServerOptions();
    if (options.kind != llm::ServerKind::Ollama) {
      status_->setText(toQString(pull_texts::kOnlyOllamaPulls));
      return;
    }
    model_ = model;
    setRunning(true);
    bar_->setRange(0, 0); // busy until the first layer's size is known
    sizes_->clear();
    status_->setText(toQString(fillTemplate(pull_texts::kStarting, {model})));
    // The callbacks below hold a bare this. The receiver is the same object as a QPointer, which
    // turns null when the controller is destroyed.
    const QPointer<QObject> receiver(this);
    run_ = std::make_unique<PullRun>(
        options, model, receiver, [this](const llm::PullProgress& p) { showProgress(p); },
        [this](const PullOutcome& outcome) { finish(outcome); });
  }

private:
  static QLabel* plainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // The server's words are data, never markup.
    label->setTextFormat(Qt::PlainText);
    return label;
  }

  void setRunning(bool running) {
    pull_->setEnabled(!running);
    name_->setEnabled(!running);
    cancel_->setEnabled(running);
  }

  void showProgress(const llm::PullProgress& progress) {
    // Without a total there is nothing to divide by: the bar keeps its present state and only the
    // status text moves on.
    if (progress.total > 0) {
      bar_->setRange(0, kBarSteps);
      // Multiplying first keeps the fraction in integer arithmetic: 1,200,000,000 of 4,700,000,000
      // gives 255 of 1000 steps, where dividing first would give 0.
      bar_->setValue(static_cast<int>(progress.completed * kBarSteps / progress.total));
      sizes_->setText(toQString(pullSizeText(progress.completed, progress.total)));
    }
    status_->setText(QString::fromStdString(progress.status));
  }

  void finish(const PullOutcome& outcome) {
    // Joins the worker, then frees the slot for another pull. The queued callback owns its copies
    // of the function and the outcome, so they outlast the run destroyed here.
    run_.reset();
    setRunning(false);
    // A maximum of 0 is the busy state, which would go on moving after the end. A pull that failed
    // with sizes known keeps the bar where it stopped.
    if (bar_->maximum() == 0) {
      bar_->setRange(0, kBarSteps);
      bar_->setValue(0);
    }
    if (outcome.pulled) {
      bar_->setValue(kBarSteps);
      status_->setText(toQString(
          fillTemplate(onPulled_ ? pull_texts::kPulledListed : pull_texts::kPulled, {model_})));
      logLine(fillTemplate(pull_texts::kPulledLog, {model_}));
      if (onPulled_) {
        onPulled_(model_);
      }
      return;
    }
    const llm::PullFailure& failure = outcome.failure;
    // Checked first, so that a stop the user asked for is not shown as an error. The server's own
    // words come next, and the general message is what remains.
    if (failure.stopped) {
      status_->setText(toQString(fillTemplate(pull_texts::kCancelled, {model_})));
    } else if (!failure.serverMessage.empty()) {
      status_->setText(
          toQString(fillTemplate(pull_texts::kServerRefused, {failure.serverMessage})));
    } else {
      status_->setText(toQString(fillTemplate(pull_texts::kFailed, {failure.message})));
    }
  }

  std::function<void(const std::string&)> onPulled_;
  QComboBox* name_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* sizes_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* pull_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::string model_;
  // Last: destroyed first, so the thread has ended before the controls go.
  std::unique_ptr<PullRun> run_;
};

// Takes the largest unit that fits: 4,700,000,000 becomes "4.7 GB" and 999 stays "999 B". The unit
// is picked before rounding, so 999,999,999 reads "1000.0 MB".
std::string decimalSize(std::int64_t bytes) {
  static constexpr std::pair<std::int64_t, const char*> kUnits[] = {
      {1'000'000'000, "GB"}, {1'000'000, "MB"}, {1'000, "kB"}};
  for (const auto& [unit, name] : kUnits) {
    if (bytes >= unit) {
      // Room enough for the largest 64-bit count, "9223372036.9 GB", at 15 characters and the
      // terminator.
      char text[32];
      std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / unit, name);
      return text;
    }
  }
  return std::to_string(bytes) + " B";
}

} // namespace

// Each size picks its own unit, so a pull can read "850.0 MB of 4.7 GB".
std::string pullSizeText(std::int64_t completed, std::int64_t total) {
  return fillTemplate(pull_texts::kSizeOfTotal, {decimalSize(completed), decimalSize(total)});
}

QDialog* showPullDialog(QWidget* parent, const std::string& name, bool start,
                        std::function<void(const std::string& model)> onPulled) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("pullModelDialog"));
  dialog->setWindowTitle(toQString(pull_texts::kPullTitle));
  // The dialog deletes itself once closed, so a caller that keeps the returned pointer needs a
  // QPointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* controller = new PullController(dialog, std::move(onPulled));
  // Has to precede start(), which reads the name back from the field.
  controller->setName(name);
  dialog->open();
  if (start) {
    controller->start();
  }
  return dialog;
}

} // namespace app
