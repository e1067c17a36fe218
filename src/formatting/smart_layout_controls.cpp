/*
 * Builds the Qt widgets that edit a shared SmartLayout record. A control first takes the record's
 * current value and only then gets its signal connections, so setting it up writes nothing back.
 * On a user's change the field is written first and the caller's callback runs second, so a
 * callback that reads the record sees the new value. `layout` must not be null, as the builders
 * dereference it at once.
 */
#include "formatting/smart_layout_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace formatting {
namespace {

struct ModeLabel {
  LayoutMode mode;
  const char* label;
};

// The label is both the text shown and the key that leads back to the mode, so labels must be
// unique; their order here is their order in the list.
constexpr std::array<ModeLabel, 4> kModeLabels = {{
    {LayoutSingle, "Single Column"},
    {LayoutSplit, "Split View"},
    {LayoutTabbed, "Tabbed"},
    {LayoutCollapsible, "Collapsible"},
}};

// `field` is a pointer to member, so one function serves any bool of the record. The box is also
// the connection's context object: destroying it drops the lambda and with it the hold on the
// record.
QCheckBox* boundCheckBox(const QString& text, const std::shared_ptr<SmartLayout>& layout,
                         bool SmartLayout::*field, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setChecked((*layout).*field);
  QObject::connect(box, &QCheckBox::toggled, box,
                   [layout, field](bool checked) { (*layout).*field = checked; });
  return box;
}

} // namespace

QComboBox* CreateLayoutModeSelector(const std::shared_ptr<SmartLayout>& layout,
                                    std::function<void(LayoutMode)> onModeChange, QWidget* parent) {
  auto* selector = new QComboBox(parent);
  selector->setObjectName("layoutModeSelector");
  for (const ModeLabel& entry : kModeLabels) {
    selector->addItem(QString::fromUtf8(entry.label));
    // The item just added is the last one, so with Mode at LayoutTabbed the third pass selects
    // index 2. A Mode missing from the table leaves the first item showing and the record
    // unchanged.
    if (entry.mode == layout->Mode) {
      selector->setCurrentIndex(selector->count() - 1);
    }
  }
  // Connected after the initial selection, so only the user's picks reach the callback.
  QObject::connect(selector, &QComboBox::currentTextChanged, selector,
                   [layout, onModeChange = std::move(onModeChange)](const QString& text) {
                     for (const ModeLabel& entry : kModeLabels) {
                       if (text == QString::fromUtf8(entry.label)) {
                         layout->Mode = entry.mode;
                         if (onModeChange) {
                           onModeChange(entry.mode);
                         }
                         return;
                       }
                     }
                   });
  return selector;
}

QCheckBox* CreateThemeToggle(const std::shared_ptr<SmartLayout>& layout,
                             std::function<void(bool dark)> onThemeChange, QWidget* parent) {
  QCheckBox* toggle = boundCheckBox("Dark Theme", layout, &SmartLayout::DarkTheme, parent);
  toggle->setObjectName("darkThemeToggle");
  // Calling an empty std::function throws, so an empty callback is never connected.
  if (onThemeChange) {
    // Qt calls slots in connection order, so the field is already written when this runs.
    QObject::connect(
        toggle, &QCheckBox::toggled, toggle,
        [onThemeChange = std::move(onThemeChange)](bool dark) { onThemeChange(dark); });
  }
  return toggle;
}

QWidget* CreateFormattingOptions(const std::shared_ptr<SmartLayout>& layout,
                                 std::function<void(bool shown)> onCopyButtonsChange,
                                 QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("formattingOptions");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);

  auto* heading = new QLabel(QString::fromUtf8("🎨 Display Options"), box);
  // A widget's font is read-only in place, so the change is made on a copy and set back.
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  column->addWidget(heading);

  column->addWidget(boundCheckBox("Line Numbers", layout, &SmartLayout::ShowLineNumbers, box));
  QCheckBox* copyButtons =
      boundCheckBox("Copy Buttons", layout, &SmartLayout::ShowCopyButtons, box);
  if (onCopyButtonsChange) {
    QObject::connect(copyButtons, &QCheckBox::toggled, copyButtons,
                     [onCopyButtonsChange = std::move(onCopyButtonsChange)](bool shown) {
                       onCopyButtonsChange(shown);
                     });
  }
  column->addWidget(copyButtons);
  column->addWidget(boundCheckBox("Export Buttons", layout, &SmartLayout::ShowExportButtons, box));
  return box;
}

} // namespace formatting
