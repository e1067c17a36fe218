#pragma once

#include <functional>
#include <memory>

#include "formatting/smart_layout.h"

class QCheckBox;
class QComboBox;
class QWidget;

namespace formatting {

// Controls bound to a SmartLayout. Each keeps the record alive for as long as it exists and
// writes the user's changes into it; setting a control's initial state never runs a callback.

// A selector with "Single Column", "Split View", "Tabbed" and "Collapsible", showing the
// current Mode. Picking another label sets Mode and then calls `onModeChange` (may be empty).
QComboBox* CreateLayoutModeSelector(const std::shared_ptr<SmartLayout>& layout,
                                    std::function<void(LayoutMode)> onModeChange,
                                    QWidget* parent = nullptr);

// The "Dark Theme" check box. Toggling it sets DarkTheme and then calls `onThemeChange`.
QCheckBox* CreateThemeToggle(const std::shared_ptr<SmartLayout>& layout,
                             std::function<void(bool dark)> onThemeChange,
                             QWidget* parent = nullptr);

// "🎨 Display Options" in bold above the "Line Numbers", "Copy Buttons" and "Export Buttons"
// check boxes, bound to the three Show* fields. Toggling "Copy Buttons" then calls
// `onCopyButtonsChange` (may be empty).
QWidget* CreateFormattingOptions(const std::shared_ptr<SmartLayout>& layout,
                                 std::function<void(bool shown)> onCopyButtonsChange = {},
                                 QWidget* parent = nullptr);

} // namespace formatting
