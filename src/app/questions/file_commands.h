#pragma once

// File ▸ "Open File", "Save File" and "Save Answer...".

#include <memory>
#include <string>

#include "app/capture/capture_tasks.h"

class QAction;
class QMenu;
class QString;
class QWidget;

namespace llm {
class ModelServer;
}

namespace app {

void openFile(QWidget* window);
// What "Open File" does with the chosen file, for a path given another way (the command line).
void openChosenPath(QWidget* window, const QString& path);
// The same with `note` (Markdown) shown above the file or the image's answer.
void openChosenPath(QWidget* window, const QString& path, const std::string& note);
// Whether "Open File" offers the file at `path` (its extension is one the dialog lists).
bool opensAsFile(const QString& path);
// In a request task: `bytes` (an image from elsewhere than a file, named `shownName`) go through
// the opened image's analysis, or a refusal shows when they are no image the server takes.
void analyseImageBytes(const std::string& shownName, std::string bytes,
                       const capture_tasks::Services& services);
void saveFile(QWidget* window);
// The answer on screen as the model wrote it (Markdown), to a file the user picks.
void saveAnswer(QWidget* window);
// Makes `item` (the one that calls saveAnswer) enabled exactly while there is an answer: from
// now on, whenever the answer changes and whenever `fileMenu` is about to show.
void offerAnswerSaving(QAction* item, QMenu* fileMenu);

} // namespace app
