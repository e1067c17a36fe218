#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // X11-labelled tests get "xcb" from CTest; everything else draws nowhere.
  setenv("QT_QPA_PLATFORM", OFFSCREEN_PLATFORM, /*overwrite=*/0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
