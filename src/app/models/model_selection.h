#pragma once

// Choosing the model: Settings ▸ "Select Model", the model label and the server the clients use.

#include <QString>
#include <chrono>
#include <memory>
#include <string>

#include "llm/model_server.h"

class QWidget;

namespace app {

// Where every model client the program makes connects. The product's defaults (the local
// server, 120-second time-out) unless set; tests point it at a server of their own before
// start-up.
void setModelServerOptions(const llm::ClientOptions& options);
llm::ClientOptions modelServerOptions();

// Start-up: creates the one model client for the current model.
void createModelClient();
// The model server every request talks to, whichever kind it is: the one client, made for the
// current model on first use. UI thread.
std::shared_ptr<llm::ModelServer> currentModelServer();
// Start-up: asks the server for its models and picks a suitable one (blocks; see start-up).
void autoDetectModel();
// Waits until the start-up model list has been read (the choice it makes then follows as a
// queued call). For tests.
bool waitForStartupModelList(std::chrono::milliseconds timeout);
// Start-up, and the model found then: OCR mode exactly when the model has no vision.
void applyModeForCurrentModel();
// Settings ▸ "Select Model". The model list is fetched in the background; the dialog (or the
// reason there is none) opens when it arrives.
void selectModel(QWidget* window);
void browseForModel(QWidget* window);
void updateModelLabel();
QString getModeText();

// What choosing `model` in the selection dialog does: switches model and mode, updates the
// label, says so in a dialog over `parent` and in the output panel.
void chooseModel(QWidget* parent, const std::string& model);

} // namespace app
