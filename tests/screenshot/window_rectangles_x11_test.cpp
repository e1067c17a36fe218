// Our windows' places as the window system reports them at capture time, on a real X server
// with a window manager that frames them.
#include "screenshot/capture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace {

screenshot::Rectangle toRectangle(const QRect& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}

TEST(ViewableWindowRectangles, FramedShownWindowsOnlyWhereTheyAreNow) {
  QWidget shown;
  shown.setWindowTitle(QStringLiteral("Tarnwhistle"));
  shown.resize(320, 200);
  shown.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
  shown.move(150, 120);
  QWidget hidden;
  hidden.resize(100, 100);
  hidden.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
  hidden.hide();
  // The window manager answers the move and sets the frame extents asynchronously.
  QTRY_COMPARE_WITH_TIMEOUT(shown.frameGeometry().topLeft(), QPoint(150, 120), 5000);
  QTest::qWait(100);
  ASSERT_GT(shown.frameGeometry().height(), shown.geometry().height()) << "no window frame";

  const std::uint32_t unknown = 0x3fffff;
  auto rectangles =
      screenshot::ViewableWindowRectangles({static_cast<std::uint32_t>(shown.winId()),
                                            static_cast<std::uint32_t>(hidden.winId()), unknown});
  ASSERT_TRUE(rectangles.has_value()) << rectangles.error();
  ASSERT_EQ(rectangles->size(), 1u);
  EXPECT_EQ(rectangles->front(), toRectangle(shown.frameGeometry()));

  EXPECT_FALSE(screenshot::ViewableWindowRectangles({}, ":4711").has_value());
}

} // namespace
