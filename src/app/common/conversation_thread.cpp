#include "app/common/conversation_thread.h"

#include <QAbstractSlider>
#include <QPointer>
#include <QScrollBar>
#include <QTextBrowser>
#include <vector>

#include "app/common/app_state.h"
#include "app/common/output_panel.h"

namespace app::conversation_thread {
namespace {

struct Thread {
  std::weak_ptr<ConversationHandle> of;
  std::vector<QString> turns;
};

Thread& shown() {
  static Thread record;
  return record;
}

// Keeps the newest text of the panel in sight while the user has not scrolled away from it, and
// the place they scrolled to while they have: every new text replaces the panel's document,
// which would otherwise start again at the top.
class Follower : public QObject {
public:
  explicit Follower(QScrollBar* bar) : QObject(bar), bar_(bar) {
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] {
      // Emitted before the value moves: the position is already where the user takes it.
      following_ = bar_->sliderPosition() >= bar_->maximum() - kAtBottom;
      kept_ = bar_->sliderPosition();
    });
    connect(bar, &QAbstractSlider::rangeChanged, this, [this] { keepInSight(); });
  }

  void setOn(bool on) {
    if (on && !on_) {
      following_ = true;
    }
    on_ = on;
    keepInSight();
  }

  void keepInSight() {
    if (on_) {
      bar_->setValue(following_ ? bar_->maximum() : kept_);
    }
  }

private:
  // A few pixels short of the end still reads as "at the newest".
  static constexpr int kAtBottom = 8;
  QScrollBar* bar_;
  bool on_ = false;
  bool following_ = true;
  int kept_ = 0;
};

Follower* follower() {
  QTextBrowser* view = state().outputText;
  if (!view) {
    return nullptr;
  }
  QScrollBar* bar = view->verticalScrollBar();
  if (auto* existing = bar->findChild<Follower*>(QString(), Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  return new Follower(bar);
}

QString joined(const std::vector<QString>& turns) {
  QString text;
  for (const QString& turn : turns) {
    text += turn + QLatin1String(kTurnSeparator);
  }
  return text;
}

} // namespace

QString begin(const std::shared_ptr<ConversationHandle>& conversation, bool goesOn) {
  Thread& thread = shown();
  if (thread.of.lock() != conversation) {
    thread.of = conversation;
    thread.turns.clear();
    const QString result = lastResultShown();
    if (goesOn && !result.isEmpty()) {
      thread.turns.push_back(result);
    }
  }
  return joined(thread.turns);
}

void answered(const std::shared_ptr<ConversationHandle>& conversation, const QString& turn) {
  Thread& thread = shown();
  if (thread.of.lock() == conversation) {
    thread.turns.push_back(turn);
  }
}

void clear() {
  shown() = {};
}

void followNewest(bool on) {
  if (Follower* keeper = follower()) {
    keeper->setOn(on);
  }
}

} // namespace app::conversation_thread
