/*
 * Keeps one process-wide record of the button, its callback and the offered model. Creating a
 * button replaces the first two, an offer fills in the model, and withdrawing empties it, which
 * also disarms the click handler.
 */
#include "app/common/pull_offer.h"

#include <QPointer>
#include <QPushButton>
#include <utility>

#include "app/common/request_error_texts.h"
#include "app/common/text_templates.h"

namespace app {
namespace {

struct Offer {
  // Turns null when Qt deletes the button, so later offers skip it.
  QPointer<QPushButton> button;
  std::function<void(const std::string&)> pull;
  std::string model;
};

Offer& offer() {
  static Offer record;
  return record;
}

} // namespace

QPushButton* createPullOfferButton(std::function<void(const std::string& model)> pull) {
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("pullOfferButton"));
  button->setVisible(false);
  QObject::connect(button, &QPushButton::clicked, button, [] {
    if (offer().pull && !offer().model.empty()) {
      offer().pull(offer().model);
    }
  });
  offer().button = button;
  offer().pull = std::move(pull);
  return button;
}

void offerPull(const std::string& model) {
  offer().model = model;
  if (offer().button) {
    const QString text = toQString(fillTemplate(request_error_texts::kPullOffer, {model}));
    offer().button->setText(text);
    offer().button->setAccessibleName(text);
    offer().button->setVisible(true);
  }
}

void withdrawPullOffer() {
  offer().model.clear();
  // isHidden() reads the button's own flag, so an offer in a window that is not on screen is
  // withdrawn too.
  if (offer().button && !offer().button->isHidden()) {
    offer().button->setVisible(false);
  }
}

} // namespace app
