#pragma once

// The languages text recognition reads with, kept in the preferences file.

#include <optional>
#include <string>

namespace app {

// The chosen languages as tesseract's -l takes them ("eng", "deu+eng"): the latest choice of
// this run, else the preferences file's, else "eng". May read the file: call it from a
// background task.
std::string chosenOcrLanguages();

// Makes `languages` ("+"-joined) the choice every later recognition uses, at once; nothing is
// written. Any thread.
void chooseOcrLanguages(const std::string& languages);

// Keeps the latest choice in the preferences file, the other preferences unchanged; returns the
// error text, or nothing. Saves running at once write the latest choice, whatever their order.
// Writes a file: call it from a background task.
std::optional<std::string> saveChosenOcrLanguages();

// The command that installs the chosen languages tesseract lacks ("sudo apt-get install
// tesseract-ocr-deu"); empty when none is missing. Runs tesseract: call it from a background
// task.
std::string missingOcrLanguagesInstallCommand();

} // namespace app
