#pragma once

class QDialog;
class QWidget;

namespace app {

// The History view: kept conversations newest first, a search over their questions and answers
// as the user types, and Open, Delete and "Export as Markdown..." for the selected one. Every
// look-up runs on the history thread; the list fills when the answer comes.
QDialog* showHistoryView(QWidget* window);

// File ▸ "Clear History...": asks, then deletes every conversation and image.
void clearHistory(QWidget* window);

// Settings ▸ "Keep History".
void toggleKeepHistory(QWidget* window);

} // namespace app
