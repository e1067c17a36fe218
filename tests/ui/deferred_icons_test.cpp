/*
 * Checks icons whose pixels are produced late: on first use, just after a button's first paint, or
 * through a style that wraps another. A counter in the factory lambda shows when and how often an
 * icon is made, and rendered pixels are compared with those of an icon obtained directly from the
 * style. The buttons are painted with grab(), so no window has to be shown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QStyleFactory>
#include <memory>

#include "ui/deferred_icons.h"

namespace {

// Renders at one size and converts to one format, so that comparing two results judges the pixels
// and not how each icon stores them.
QImage pixels(const QIcon& icon) {
  return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(DeferredIcon, IsMadeWhenItsPixelsAreFirstNeededAndOnlyOnce) {
  int made = 0;
  const QIcon direct = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  QIcon icon = ui::deferredIcon([&] {
    ++made;
    return direct;
  });
  QPushButton button(QStringLiteral("Open"));
  button.setIcon(icon);
  button.sizeHint(); // laying a button out needs the icon's size, not its pixels
  EXPECT_FALSE(icon.isNull());
  EXPECT_EQ(made, 0);

  EXPECT_EQ(pixels(icon), pixels(direct));
  EXPECT_EQ(icon.availableSizes(), direct.availableSizes());
  EXPECT_EQ(pixels(button.icon()), pixels(direct)); // a copy shares the one made icon
  EXPECT_EQ(made, 1);
}

TEST(IconAfterFirstPaint, HoldsTheIconsRoomAndGivesTheIconJustAfterTheFirstPaint) {
  int made = 0;
  const QIcon direct = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  const QIcon icon = ui::deferredIcon([&] {
    ++made;
    return direct;
  });
  QPushButton withIcon(QStringLiteral("Send"));
  withIcon.setIcon(direct);
  QPushButton button(QStringLiteral("Send"));
  ui::setIconAfterFirstPaint(&button, icon);
  EXPECT_EQ(button.sizeHint(), withIcon.sizeHint()) << "nothing moves when the icon comes";

  // grab() renders the button and so counts as its first paint; the icon may come only with the
  // events processed afterwards.
  button.grab();
  EXPECT_EQ(made, 0) << "the first paint does not wait for the icon";
  QCoreApplication::processEvents();
  EXPECT_EQ(pixels(button.icon()), pixels(direct));
  EXPECT_EQ(made, 1);
}

TEST(IconAfterFirstPaint, AnIconGivenMeanwhileIsKept) {
  const QIcon later = QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
  QPushButton button(QStringLiteral("Send"));
  ui::setIconAfterFirstPaint(&button, QApplication::style()->standardIcon(QStyle::SP_FileIcon));
  // Set while the first icon is still waiting for the paint; when its turn comes, it must not
  // replace this one.
  button.setIcon(later);
  button.grab();
  QCoreApplication::processEvents();
  EXPECT_EQ(pixels(button.icon()), pixels(later));
}

TEST(DeferredIconStyle, GivesTheBaseStylesIconsUnchanged) {
  // Two separate Fusion instances: one stays bare as the reference, the other is wrapped.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  ui::DeferredIconStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
  for (const auto which : {QStyle::SP_FileIcon, QStyle::SP_BrowserReload, QStyle::SP_ArrowRight,
                           QStyle::SP_ToolBarHorizontalExtensionButton}) {
    EXPECT_EQ(pixels(style.standardIcon(which)), pixels(fusion->standardIcon(which))) << which;
  }
}
