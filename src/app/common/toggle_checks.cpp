#include "app/common/toggle_checks.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <utility>
#include <vector>

namespace app {
namespace {

struct ToggleItem {
  QPointer<QAction> action;
  std::function<bool()> isOn;
};

std::vector<ToggleItem>& toggleItems() {
  static std::vector<ToggleItem> items;
  return items;
}

} // namespace

QAction* addToggleItem(QMenu* menu, const char* text, std::function<bool()> isOn,
                       std::function<void()> action) {
  QAction* item = menu->addAction(QString::fromUtf8(text));
  item->setCheckable(true);
  item->setChecked(isOn());
  // The toolkit flips the mark before the switch runs; a refused or later switch must not leave
  // it showing the wish instead of the state.
  QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] {
    action();
    refreshToggleChecks();
  });
  // Windows built again (tests, the setup screen's restart) leave items of deleted menus behind.
  std::erase_if(toggleItems(), [](const ToggleItem& known) { return known.action.isNull(); });
  toggleItems().push_back({item, std::move(isOn)});
  return item;
}

void refreshToggleChecks() {
  for (const ToggleItem& item : toggleItems()) {
    if (item.action) {
      item.action->setChecked(item.isOn());
    }
  }
}

} // namespace app
