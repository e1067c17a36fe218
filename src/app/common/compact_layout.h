#pragma once

// The main window's compact layout, for Privacy Mode's small window: every control keeps its
// place and its accessible name, but the buttons show only their emoji (the full text becomes
// their tool tip), the quick actions share the capture buttons' row, and the title card is left
// out (it would give the disguise away, and takes height the answer needs).

class QPushButton;
class QString;
class QWidget;

namespace app {

// UI thread, while the window is built. `button`'s text is its full text: its accessible name
// in both layouts; `compactText` is what it shows in the compact one.
void giveCompactText(QPushButton* button, const char* compactText);
// For a button whose text changes later (a quick action switched on or off): its new full text
// and what it shows of it in the compact layout, applied in the layout its window has now.
void setButtonTexts(QPushButton* button, const QString& fullText, const QString& compactText);
// `widget` is not shown in the compact layout.
void leaveOutWhenCompact(QWidget* widget);
// `rows` lies top to bottom normally and side by side in the compact layout.
void sideBySideWhenCompact(QWidget* rows);

// UI thread. Switches the layout of `window` (the main window) between the two.
void setCompactLayout(QWidget* window, bool compact);

} // namespace app
