/*
 * Switches the quick language buttons so that after a press at most one language of kLanguages is
 * selected. A press first changes the shared selectedActions list in one locked update, then sets
 * the looks of the buttons from its outcome. The table ties both halves together: its names are
 * the entries in the list and the keys of the button map, and its texts are what the buttons show.
 */
#include "app/shell/quick_actions.h"

#include <QPushButton>
#include <algorithm>
#include <array>

#include "app/common/app_state.h"
#include "app/common/compact_layout.h"
#include "app/common/log.h"
#include "ui/button_importance.h"

namespace app {
namespace {

// The name must match the button map's key and the caller's action exactly, including case; the
// other fields are only displayed.
struct LanguageLook {
  const char* name;
  const char* offText;
  const char* onText;
  const char* compactOffText; // in Privacy Mode's small window
  const char* compactOnText;
};

// The order in which the other languages are switched off; it matters only for the log.
constexpr std::array<LanguageLook, 3> kLanguages = {{
    {"Python", "🐍 Python", "✅ 🐍 Python", "🐍", "✅🐍"},
    {"JavaScript", "🟨 JavaScript", "✅ 🟨 JavaScript", "🟨", "✅🟨"},
    {"C", "⚙️ C", "✅ ⚙️ C", "⚙️", "✅⚙️"},
}};

// The result points into the constant table, so it stays valid; a name outside the table gives
// null.
const LanguageLook* lookOf(const std::string& action) {
  for (const LanguageLook& look : kLanguages) {
    if (action == look.name) {
      return &look;
    }
  }
  return nullptr;
}

void showButton(QPushButton* button, const LanguageLook& look, bool on) {
  setButtonTexts(button, QString::fromUtf8(on ? look.onText : look.offText),
                 QString::fromUtf8(on ? look.compactOnText : look.compactOffText));
  ui::setButtonImportance(button, on ? ui::Importance::High : ui::Importance::Low);
}

// Erases every copy of the name; a list without it stays as it is.
void removeName(std::vector<std::string>& names, const std::string& name) {
  std::erase(names, name);
}

} // namespace

void toggleAction(const std::string& action) {
  logLine("DEBUG: toggleAction called with action: " + action);
  AppState& s = state();
  const auto found = s.actionButtons.find(action);
  const LanguageLook* look = lookOf(action);
  // These checks come before the list is touched, so an unknown name or a button that no longer
  // exists leaves the selection unchanged.
  if (found == s.actionButtons.end() || found->second.isNull() || look == nullptr) {
    logLine("DEBUG: Button not found for action: " + action);
    return;
  }

  // One step under the lock, so a capture building its prompt sees the list either before or
  // after this press, never a half-done toggle.
  const bool nowSelected = s.update([&action](SharedFields& shared) {
    std::vector<std::string>& selected = shared.selectedActions;
    const bool wasSelected = std::ranges::find(selected, action) != selected.end();
    // With Python selected, pressing C removes Python here and appends C below; pressing C again
    // leaves neither. Entries that are not in the table are kept.
    for (const LanguageLook& other : kLanguages) {
      if (action != other.name) {
        removeName(selected, other.name);
      }
    }
    if (wasSelected) {
      removeName(selected, action);
      return false;
    }
    selected.push_back(action);
    return true;
  });

  // The others are drawn as off whether or not they were on. One without a button is skipped,
  // though its name has already left the list.
  for (const LanguageLook& other : kLanguages) {
    if (action == other.name) {
      continue;
    }
    if (const auto button = s.actionButtons.find(other.name);
        button != s.actionButtons.end() && !button->second.isNull()) {
      showButton(button->second, other, /*on=*/false);
    }
  }

  if (nowSelected) {
    showButton(found->second, *look, /*on=*/true);
    logLine("Selected: " + action);
  } else {
    showButton(found->second, *look, /*on=*/false);
    logLine("Deselected: " + action);
  }
}

} // namespace app
