#pragma once

// The "Pull NAME" button beside the output panel: after a request failed because the server
// lacks the model, it pulls that model. Whatever the panel shows next withdraws it. UI thread
// only.

#include <functional>
#include <string>

class QPushButton;

namespace app {

// The button, hidden until an offer; pressing it runs `pull` with the model offered. One per
// window; the newest one is used.
QPushButton* createPullOfferButton(std::function<void(const std::string& model)> pull);

// Right after the failure's text went into the panel: shows the button for `model`.
void offerPull(const std::string& model);

// The panel shows something else: the offer ends.
void withdrawPullOffer();

} // namespace app
