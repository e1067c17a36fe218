#pragma once

// The view of an opened text file in the output panel, built off the UI thread.

#include <QString>
#include <string>

#include "formatting/safe_document.h"

class QTextDocument;

namespace app {

// The extension of the file a path names, dot included and letter case kept, as the path spells
// it: "notes.md" → ".md", "photo.PNG" → ".PNG", "Makefile" → "".
QString fileExtension(const QString& path);

// The File Contents text that shows an opened file's bytes as a code block tagged with its type.
// The fence is made longer than any run of backticks in the content, so a file that itself holds
// a fence stays one code block instead of spilling Markdown into the panel. The name and type
// show as written, never as Markdown.
QString fileContentsText(const QString& fileName, const QString& fileType,
                         const std::string& content);

// Rendering Markdown straight into the visible panel lays the document out again after every
// inserted line, which takes seconds for a file of a few hundred kilobytes. A file's view is
// therefore built as a detached document in a background task and handed to the panel, which
// takes it over in pieces so that no single step holds the UI thread for long.

// How the panel's document is set up, copied onto a document built elsewhere. UI thread only.
using DocumentLook = formatting::DocumentLook;
DocumentLook outputDocumentLook();

// Any thread. Built as every view of outside text is (raw HTML shown as text, nothing loaded).
// The document belongs to the UI thread when this returns; give it to
// showOutputDocument, which takes it over.
QTextDocument* buildOutputDocument(const QString& markdown, const DocumentLook& look);

// UI thread: shows `document` in the output panel without touching the welcome state, like the
// panel's direct rendering. Deletes the document when there is no panel.
void showOutputDocument(QTextDocument* document);

} // namespace app
