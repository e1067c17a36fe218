/*
 * Shows kept conversations in a dialog and opens, deletes, exports or clears them. Widgets are
 * touched on the UI thread, while store calls and file reads and writes run as jobs on the history
 * thread, which post their results back. A user action therefore reads the selection or search
 * text first, queues a job, and finishes in a second step on the UI thread. The view's state is
 * shared by the signal handlers and the search jobs, and a generation counter in it discards
 * outdated searches. Opening a conversation also replaces the shared answer, context and
 * remembered exchanges.
 */
#include "app/history/history_view.h"

#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/text_templates.h"
#include "app/common/toggle_checks.h"
#include "app/history/history_recording.h"
#include "app/history/history_texts.h"
#include "app/history/remembered_conversation.h"
#include "formatting/markdown_escape.h"
#include "history/markdown_export.h"
#include "history/store.h"
#include "llm/request_body.h"
#include "platform/files.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

namespace texts = history_texts;

// More than anyone scrolls through; a search narrows the rest.
constexpr int kListedConversations = 500;
// Each row carries its conversation id under this role, so a selection leads to the id without
// parsing the row's text.
constexpr int kIdRole = Qt::UserRole;
// Beyond any screen's capture; such a file is not sent again.
constexpr std::int64_t kLargestImage = std::int64_t{256} << 20;

// The stored milliseconds are turned into local time, to the minute.
QString listText(const history::ConversationSummary& summary) {
  const QString when = QDateTime::fromMSecsSinceEpoch(summary.updatedMs)
                           .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  return when + QStringLiteral("  ·  ") + QString::fromStdString(summary.model) +
         QStringLiteral("  ·  ") + QString::fromStdString(summary.firstLine);
}

// Held by shared_ptr in the dialog's connections and in queued searches, so it can outlive the
// dialog. The raw widget pointers belong to the dialog and dangle once it is deleted; only the
// QPointer becomes null by itself. Use them on the UI thread while the dialog exists.
struct HistoryView {
  QPointer<QDialog> dialog;
  QLineEdit* search = nullptr;
  QListWidget* list = nullptr;
  QLabel* note = nullptr;
  QPushButton* open = nullptr;
  QPushButton* remove = nullptr;
  QPushButton* exportButton = nullptr;
  // Searches typed faster than they are answered: only the newest one runs.
  std::shared_ptr<std::atomic<std::uint64_t>> newestSearch =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Returns 0 when no row is current, which the callers take as nothing to do.
std::int64_t selectedId(const HistoryView& view) {
  const QListWidgetItem* item = view.list->currentItem();
  return item != nullptr ? item->data(kIdRole).toLongLong() : 0;
}

void showFound(HistoryView& view, const std::vector<history::ConversationSummary>& found) {
  view.list->clear();
  for (const auto& summary : found) {
    // Constructing the item with the list as parent already appends it, so rows keep the order of
    // the result.
    auto* item = new QListWidgetItem(listText(summary), view.list);
    // Stored explicitly as qlonglong to match toLongLong in selectedId; std::int64_t may be a
    // plain long, for which QVariant has no constructor.
    item->setData(kIdRole, QVariant::fromValue<qlonglong>(summary.id));
  }
  if (view.list->count() > 0) {
    // Selecting the first row lets Open, Delete and Export act without a click first.
    view.list->setCurrentRow(0);
  }
  // A search of spaces alone counts as blank when choosing the note.
  const bool searching = !view.search->text().trimmed().isEmpty();
  view.note->setText(found.empty()
                         ? toQString(searching ? texts::kNothingFound : texts::kNothingKept)
                         : QString());
  // A non-empty result also hides a note left by an earlier empty search or error.
  view.note->setVisible(found.empty());
}

// Returns true when history is known to be off, so the caller can skip the search. The rows
// already listed stay untouched.
bool showProblem(HistoryView& view) {
  auto problem = historyProblem();
  if (problem) {
    view.note->setText(QString::fromStdString(*problem));
    view.note->setVisible(true);
  }
  return problem.has_value();
}

void refresh(const std::shared_ptr<HistoryView>& view) {
  if (showProblem(*view)) {
    return;
  }
  // Each refresh takes the next number and outdates the ones before it. Typing "ab" queues
  // searches 1 and 2; if job 1 starts after the second key, it reads 2 and returns without
  // querying the store.
  const std::uint64_t generation = ++*view->newestSearch;
  runOnHistory(
      [view, generation, typed = view->search->text().toStdString()](history::Store* store) {
        if (*view->newestSearch != generation) {
          return;
        }
        if (store == nullptr) {
          // The view opened before the history thread had found the file unusable.
          ui::runOnUiThread(view->dialog, [view] { showProblem(*view); });
          return;
        }
        auto found = store->Find(typed, kListedConversations);
        ui::runOnUiThread(view->dialog, [view, generation, found = std::move(found)] {
          // Checked again because another key may have been typed while Find ran or while this
          // result waited for the UI thread.
          if (*view->newestSearch != generation) {
            return;
          }
          if (!found) {
            view->note->setText(QString::fromStdString(found.error()));
            view->note->setVisible(true);
            return;
          }
          showFound(*view, *found);
        });
      });
}

// The conversation in the answer panel, its last answer what Copy Answer copies, and later
// questions going on with it.
void openSelected(const std::shared_ptr<HistoryView>& view) {
  const std::int64_t id = selectedId(*view);
  if (id == 0) {
    return;
  }
  // The job takes the weak dialog pointer and not the view, so it depends on no widget still being
  // there.
  QPointer<QDialog> dialog = view->dialog;
  runOnHistory([id, dialog](history::Store* store) {
    if (store == nullptr) {
      return;
    }
    auto conversation = store->Load(id);
    // What a remembering follow-up sends again, each turn as it was sent: a picture only where
    // the picture went, read here off the UI thread.
    std::vector<Exchange> exchanges;
    if (conversation) {
      for (const history::Turn& turn : conversation->turns) {
        // Every kind other than "question" counts as a capture, which later decides where a
        // remembered conversation starts and what is kept when it is shortened.
        Exchange exchange{.answer = turn.answer, .capture = turn.kind != "question"};
        if (!exchange.capture) {
          exchange.sent.content = turn.question;
        } else if (turn.mode == "image") {
          // Image mode sent the prompt with the picture. If the file cannot be read or exceeds the
          // limit, the exchange keeps its prompt without a picture.
          exchange.sent.content = turn.prompt;
          if (turn.hasImage) {
            if (auto png = platform::ReadRegularFile(store->ImagePath(turn.id), kLargestImage)) {
              exchange.sent.images.push_back(std::move(*png));
            }
          }
        } else {
          // Otherwise the recognised text was sent, so prompt and text are joined again by the
          // request builder.
          exchange.sent.content = llm::BuildTextPrompt(turn.prompt, turn.ocrText);
        }
        exchanges.push_back(std::move(exchange));
      }
    }
    // Bound to the application object and not to the dialog, so closing the dialog meanwhile does
    // not tie the result to a deleted object. The lambda is mutable because it moves the exchanges
    // out.
    ui::runOnUiThread(QCoreApplication::instance(), [id, dialog,
                                                     conversation = std::move(conversation),
                                                     exchanges = std::move(exchanges)]() mutable {
      if (!conversation) {
        // The error needs a parent that still exists: the dialog if it is open, otherwise the main
        // window.
        QWidget* parent = dialog ? static_cast<QWidget*>(dialog.data())
                                 : static_cast<QWidget*>(state().mainWindow.data());
        showErrorDialog(parent, QString::fromStdString(conversation.error()));
        return;
      }
      std::string lastAnswer;
      std::string context;
      // Leaves the last answer and the text of the last capture. For capture A, a question,
      // capture B and a question, that is the final question's answer and B's text; without a
      // capture the context becomes empty.
      for (const history::Turn& turn : conversation->turns) {
        lastAnswer = turn.answer;
        if (turn.kind != "question") {
          context = turn.ocrText;
        }
      }
      state().update([&](SharedFields& shared) {
        shared.lastAIResponse = lastAnswer;
        shared.currentContext = context;
        // The context was just read from the store, so it counts as kept.
        shared.currentContextKept = true;
      });
      answerChanged();
      // New turns are written under this id, while the exchanges below are what follow-ups send.
      // Both must change together, or questions would be stored in one conversation and answered
      // from another.
      continueConversation(id);
      rememberedConversation().replace(std::move(exchanges));
      // The result a remembering question then goes on with, under its earlier turns.
      updateOutputContent(QString::fromStdString(history::ExportMarkdown(*conversation)));
      if (dialog) {
        dialog->accept();
      }
    });
  });
}

void deleteSelected(const std::shared_ptr<HistoryView>& view) {
  const std::int64_t id = selectedId(*view);
  if (id == 0) {
    return;
  }
  // The id was taken at the click, so moving the selection before the job runs does not change
  // what is deleted.
  runOnHistory([id](history::Store* store) {
    if (store != nullptr) {
      store->Delete(id);
    }
  });
  // Queued after the deletion, so the list no longer holds it.
  refresh(view);
}

void exportSelected(const std::shared_ptr<HistoryView>& view) {
  const std::int64_t id = selectedId(*view);
  if (id == 0) {
    return;
  }
  // The file dialog and the job both finish later, and this view may be closed by then.
  QPointer<QDialog> dialog = view->dialog;
  showSaveFileDialog(view->dialog, QStringLiteral("conversation.md"),
                     {QStringLiteral("Markdown (*.md)")}, [id, dialog](const QString& path) {
                       runOnHistory([id, dialog, path = path.toStdString()](history::Store* store) {
                         if (store == nullptr) {
                           return;
                         }
                         // Loaded after the path is chosen, so the export holds the conversation
                         // as it stands when the job runs.
                         auto conversation = store->Load(id);
                         // Folds a failed load and a failed write into one optional message; an
                         // empty one means the file was written, and nothing is shown.
                         std::optional<std::string> failed =
                             conversation ? platform::WriteFileAtomically(
                                                path, history::ExportMarkdown(*conversation), 0644)
                                          : std::optional<std::string>(conversation.error());
                         if (failed) {
                           ui::runOnUiThread(dialog, [dialog, failed = std::move(*failed)] {
                             showErrorDialog(dialog, QString::fromStdString(failed));
                           });
                         }
                       });
                     });
}

QPushButton* addButton(QHBoxLayout* row, std::string_view text) {
  auto* button = new QPushButton(toQString(text));
  // Push buttons in a QDialog are auto-default, so Enter in the search field would press one of
  // them. Enter is used there to move to the list.
  button->setAutoDefault(false);
  row->addWidget(button);
  return button;
}

} // namespace

QDialog* showHistoryView(QWidget* window) {
  // At most one view per window: a second request raises the open one. The name must match the
  // object name set below.
  if (auto* open = window->findChild<QDialog*>(QStringLiteral("historyView"))) {
    open->raise();
    open->activateWindow();
    return open;
  }
  auto view = std::make_shared<HistoryView>();
  auto* dialog = new QDialog(window);
  view->dialog = dialog;
  dialog->setObjectName(QStringLiteral("historyView"));
  dialog->setWindowTitle(toQString(texts::kHistoryTitle));
  // Deletes the dialog when closed, so the look-up above no longer finds it and the next request
  // builds a fresh view.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->resize(720, 480);

  auto* layout = new QVBoxLayout(dialog);
  view->search = new QLineEdit(dialog);
  view->search->setPlaceholderText(toQString(texts::kSearchPlaceholder));
  view->search->setAccessibleName(toQString(texts::kSearchPlaceholder));
  view->search->setClearButtonEnabled(true);
  layout->addWidget(view->search);

  view->note = new QLabel(dialog);
  // Error messages are shown literally, even if they contain something resembling markup.
  view->note->setTextFormat(Qt::PlainText);
  view->note->setWordWrap(true);
  view->note->setVisible(false);
  layout->addWidget(view->note);

  view->list = new QListWidget(dialog);
  view->list->setAccessibleName(toQString(texts::kHistoryTitle));
  // With one size for all rows, the list need not measure each of up to 500 items.
  view->list->setUniformItemSizes(true);
  // A long first line ends in "…" rather than making the list scroll sideways.
  view->list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->list->setTextElideMode(Qt::ElideRight);
  layout->addWidget(view->list, 1);

  auto* row = new QHBoxLayout;
  view->open = addButton(row, texts::kOpenButton);
  view->remove = addButton(row, texts::kDeleteButton);
  view->exportButton = addButton(row, texts::kExportButton);
  row->addStretch(1);
  QPushButton* close = addButton(row, texts::kCloseButton);
  layout->addLayout(row);

  // The dialog is the context of these connections, so they and their shared references to the
  // view go when it is destroyed. The view points back only weakly, so no ownership cycle arises.
  QObject::connect(view->search, &QLineEdit::textChanged, dialog, [view] { refresh(view); });
  QObject::connect(view->search, &QLineEdit::returnPressed, dialog,
                   [view] { view->list->setFocus(); });
  QObject::connect(view->list, &QListWidget::itemActivated, dialog, [view] { openSelected(view); });
  QObject::connect(view->open, &QPushButton::clicked, dialog, [view] { openSelected(view); });
  QObject::connect(view->remove, &QPushButton::clicked, dialog, [view] { deleteSelected(view); });
  QObject::connect(view->exportButton, &QPushButton::clicked, dialog,
                   [view] { exportSelected(view); });
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  auto enableActions = [view] {
    const bool chosen = view->list->currentItem() != nullptr;
    view->open->setEnabled(chosen);
    view->remove->setEnabled(chosen);
    view->exportButton->setEnabled(chosen);
  };
  QObject::connect(view->list, &QListWidget::currentItemChanged, dialog, enableActions);
  // The list is still empty and has signalled no change, so the buttons are disabled by this first
  // call.
  enableActions();

  refresh(view);
  // open() shows the dialog window-modal and returns at once; the rows arrive later through the
  // event loop.
  dialog->open();
  view->search->setFocus();
  return dialog;
}

void clearHistory(QWidget* window) {
  QPointer<QWidget> guard(window);
  askToConfirm(
      window, toQString(texts::kClearTitle), toQString(texts::kClearQuestion),
      toQString(texts::kClearButton), [] {
        // A conversation going on starts afresh, also in what follow-ups send: its rows are gone.
        // An answer still on its way belongs to it.
        noteHistoryCleared();
        startNewConversation();
        runOnHistory([](history::Store* store) {
          // Without a store the reason history is off is reported as the failure.
          auto failed = store != nullptr ? store->Clear() : historyProblem();
          ui::runOnUiThread(QCoreApplication::instance(), [failed = std::move(failed)] {
            renderOutput(toQString(
                failed ? fillTemplate(texts::kClearFailed, {formatting::escapeMarkdown(*failed)})
                       : std::string(texts::kCleared)));
          });
        });
      });
}

void toggleKeepHistory(QWidget* window) {
  setKeepHistory(window, !keepHistory());
  // Runs after the switch, so the check marks are refreshed with the new choice already in force.
  refreshToggleChecks();
}

} // namespace app
