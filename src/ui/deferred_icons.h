#pragma once

// Icons made when first painted rather than when a widget is given one. Finding a theme icon
// parses the theme's index, the first decode of a standard icon scans and loads every
// image-format plugin, and many icons asked for at start are never shown (the menu bar's
// overflow arrow, a theme icon's fallback); none of that should hold back a window's first frame.

#include <QAbstractButton>
#include <QIcon>
#include <QProxyStyle>
#include <functional>

namespace ui {

// An icon that calls `make` the first time its pixels or sizes are needed, and is that icon
// from then on. `make` runs on the UI thread.
QIcon deferredIcon(std::function<QIcon()> make);

// Gives `button` `icon` just after the button is first drawn, holding the icon's room until then,
// so that the button's size never changes. A theme icon is found by parsing the theme's index and
// probing its folders, tens of milliseconds with a large theme that the window's first frame
// should not wait for. An icon given to the button meanwhile is kept.
void setIconAfterFirstPaint(QAbstractButton* button, const QIcon& icon);

// `icon` for a button reading `text`, or no icon when the text begins with a symbol of its own
// (an emoji such as "📸"): a theme icon beside it would show the button's meaning twice.
QIcon iconBesideText(const QString& text, const QIcon& icon);

// A style whose standard icons are deferred icons.
class DeferredIconStyle : public QProxyStyle {
public:
  // Takes ownership of `base`.
  explicit DeferredIconStyle(QStyle* base);

  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

} // namespace ui
