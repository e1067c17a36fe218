#pragma once

// Buttons come in three emphasis levels that the application's widget style draws differently.

class QPushButton;

namespace ui {

enum class Importance { High, Medium, Low };

// The dynamic property the widget style reads ("high", "medium" or "low").
inline constexpr const char* kImportanceProperty = "importance";

void setButtonImportance(QPushButton* button, Importance importance);
Importance buttonImportance(const QPushButton* button);

} // namespace ui
