// A second baseline for the start-up benchmark: the least a Qt Widgets program does to show a
// window with a line of text. Any text makes a start read fontconfig's configuration and load a
// font face before the window can be laid out, which the bare window never does.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Minimal Qt Text Window"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("A window with one line of text"), &window));
  window.resize(800, 700);
  window.show();
  return application.exec();
}
