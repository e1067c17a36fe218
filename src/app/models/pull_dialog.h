#pragma once

// "Pull Model": fetches a model onto the Ollama server with its progress, stoppable, the
// transfer off the UI thread.

#include <cstdint>
#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace app {

// Opens the dialog over `parent` with `name` in its field (empty: the first recommended model),
// pulling at once when `start`. `onPulled` runs on the UI thread with each model pulled, while
// the dialog is open. Closing the dialog, or quitting, stops a pull still running.
QDialog* showPullDialog(QWidget* parent, const std::string& name, bool start,
                        std::function<void(const std::string& model)> onPulled = {});

// "1.2 GB of 4.7 GB": sizes in the server's decimal units.
std::string pullSizeText(std::int64_t completed, std::int64_t total);

} // namespace app
