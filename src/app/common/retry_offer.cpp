/*
 * Keeps one pending callback and a pointer to the newest button in a single static record that the
 * three public functions share. An offer stores the callback and shows the button, a click takes
 * the callback out and runs it, and a withdrawal drops it.
 */
#include "app/common/retry_offer.h"

#include <QPointer>
#include <QPushButton>
#include <utility>

#include "app/common/request_error_texts.h"
#include "app/common/text_templates.h"

namespace app {
namespace {

struct Offer {
  // Turns null when Qt deletes the button, so a later offer only stores its callback.
  QPointer<QPushButton> button;
  std::function<void()> again;
};

Offer& offer() {
  static Offer record;
  return record;
}

} // namespace

QPushButton* createRetryButton() {
  auto* button = new QPushButton(toQString(request_error_texts::kRetryButton));
  button->setObjectName(QStringLiteral("retryButton"));
  button->setAccessibleName(toQString(request_error_texts::kRetryButton));
  button->setVisible(false);
  QObject::connect(button, &QPushButton::clicked, button, [] {
    // Taken first: the request it starts shows its own texts, which withdraw the offer.
    if (auto again = std::exchange(offer().again, nullptr)) {
      again();
    }
  });
  offer().button = button;
  return button;
}

void offerRetry(std::function<void()> again) {
  offer().again = std::move(again);
  if (offer().button) {
    offer().button->setVisible(true);
  }
}

void withdrawRetry() {
  offer().again = nullptr;
  // isHidden() reads the button's own flag; isVisible() would also be false while just the window
  // is hidden, and the button would then reappear with it.
  if (offer().button && !offer().button->isHidden()) {
    offer().button->setVisible(false);
  }
}

} // namespace app
