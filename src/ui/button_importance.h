#pragma once

// Buttons come in three emphasis levels that the application's style sheet draws differently.

class QPushButton;

namespace ui {

enum class Importance { High, Medium, Low };

// The dynamic property the style sheet selects on ("high", "medium" or "low").
inline constexpr const char* kImportanceProperty = "importance";

void setButtonImportance(QPushButton* button, Importance importance);
Importance buttonImportance(const QPushButton* button);

} // namespace ui
