/*
 * Puts off the making of icons with two icon engines: one calls a maker function when its pixels,
 * sizes or name are first asked for and keeps the result, the other only takes up room. A button
 * can wear the blank icon until its first paint event, after which a queued call swaps in the real
 * one. The proxy style wraps standard icon lookups in the deferring engine unless they come with a
 * style option.
 */
#include "ui/deferred_icons.h"

#include <QEvent>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

namespace ui {
namespace {

// Stands in for an icon that is made on first use; every question about pixels goes to it.
class DeferredIconEngine : public QIconEngine {
public:
  explicit DeferredIconEngine(std::function<QIcon()> make) : make_(std::move(make)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    // Dividing by the scale gives the logical size that QIcon::pixmap expects beside a pixel
    // ratio: 48x48 at scale 2 becomes 24x24 at ratio 2.
    return icon().pixmap(size / scale, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QString iconName() override { return icon().name(); }
  // Answers without making the icon, so even a maker that returns a null icon is reported as not
  // null.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("tarnwhistle.deferred"); }
  // A copy takes along an icon already made; one copied earlier has only the maker and will call
  // it for itself.
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
  QIcon& icon() {
    if (!made_) {
      made_ = make_();
    }
    return *made_;
  }

  std::function<QIcon()> make_;
  std::optional<QIcon> made_;
};

// An icon's room with nothing in it.
class BlankIconEngine : public QIconEngine {
public:
  void paint(QPainter* /*painter*/, const QRect& /*rect*/, QIcon::Mode /*mode*/,
             QIcon::State /*state*/) override {}
  QPixmap pixmap(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    // A new QPixmap starts with undefined content, so without the fill the held room could show
    // garbage.
    QPixmap blank(size);
    blank.fill(Qt::transparent);
    return blank;
  }
  QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    return size;
  }
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("tarnwhistle.blank"); }
  QIconEngine* clone() const override { return new BlankIconEngine; }
};

// Lives as the button's child, so it goes with the button.
class IconAfterFirstPaint : public QObject {
public:
  IconAfterFirstPaint(QAbstractButton* button, QIcon icon)
      : QObject(button), icon_(std::move(icon)), blank_(new BlankIconEngine) {
    button->setIcon(blank_);
    button->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      // Without this, a second paint arriving before the timer fires would queue a second swap.
      watched->removeEventFilter(this);
      // Behind the rest of the frame this paint belongs to.
      QTimer::singleShot(0, this, [this] {
        auto* button = static_cast<QAbstractButton*>(parent());
        // Copies of a QIcon share its cache key, so a match means the blank is still in place; a
        // different key means another icon was set meanwhile, and that one stays.
        if (button->icon().cacheKey() == blank_.cacheKey()) {
          button->setIcon(icon_);
        }
        deleteLater();
      });
    }
    return false;
  }

private:
  QIcon icon_;
  QIcon blank_;
};

} // namespace

void setIconAfterFirstPaint(QAbstractButton* button, const QIcon& icon) {
  if (icon.isNull()) {
    button->setIcon(icon);
    return;
  }
  new IconAfterFirstPaint(button, icon);
}

QIcon deferredIcon(std::function<QIcon()> make) {
  return QIcon(new DeferredIconEngine(std::move(make)));
}

QIcon iconBesideText(const QString& text, const QIcon& icon) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    return icon;
  }
  // An emoji outside the basic plane takes two UTF-16 units, so the pair is joined into one code
  // point before its category is looked up.
  const char32_t first = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1
                             ? QChar::surrogateToUcs4(trimmed.at(0), trimmed.at(1))
                             : trimmed.at(0).unicode();
  return QChar::category(first) == QChar::Symbol_Other ? QIcon() : icon;
}

DeferredIconStyle::DeferredIconStyle(QStyle* base) : QProxyStyle(base) {}

QIcon DeferredIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                      const QWidget* widget) const {
  // An option describes the asking widget's state at this moment, so such icons are made now.
  if (option != nullptr) {
    return QProxyStyle::standardIcon(icon, option, widget);
  }
  // The maker may run long after this call, when the style or the widget is already deleted; the
  // guarded pointers are null by then, and a lost style yields an empty icon.
  QPointer<QStyle> base(baseStyle());
  QPointer<QWidget> asking(const_cast<QWidget*>(widget)); // only read
  return deferredIcon([base, asking, icon] {
    return base ? base->standardIcon(icon, nullptr, asking.data()) : QIcon();
  });
}

} // namespace ui
