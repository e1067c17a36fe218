#pragma once

// Pictures and files that come from other programs: File ▸ "Paste Image" (Ctrl+V, also in the
// question box when the clipboard holds a picture rather than text) and files dropped on the
// window. An image is analysed as an opened image is, a text or code file is shown as "Open File"
// shows it. Only files on this computer are opened: a URL is refused, nothing is downloaded.

class QMimeData;
class QWidget;

namespace app {

// UI thread. Analyses the picture on the clipboard, or says there is none.
void pasteImage(QWidget* window);

// Files and pictures dropped anywhere on `window` are opened (openDropped), always as a copy: the
// program they come from keeps them.
void takeDrops(QWidget* window);

// Whether a drag carrying `data` is one the window takes (it names files or holds a picture).
bool isDroppable(const QMimeData& data);
// UI thread. Opens the first dropped file (saying that the rest were left) or the dropped picture.
void openDropped(QWidget* window, const QMimeData& data);

// Whether pasting `data` into the question box means the picture rather than text: it holds no
// text but a picture or an image file.
bool pastesAsPicture(const QMimeData& data);

} // namespace app
