// colour_card COLOUR TEXT: another program's window, filled with COLOUR (#rrggbb) and showing
// TEXT large and dark in its middle, so a capture can be checked by pixel and by text
// recognition. On sway it tiles on the focused output, alone on it once our windows hide.

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QWidget>

namespace {

class Card : public QWidget {
public:
  Card(QColor colour, QString text) : colour_(colour), text_(std::move(text)) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), colour_);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(64);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter, text_);
  }

private:
  QColor colour_;
  QString text_;
};

} // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 3) {
    return 2;
  }
  Card card(QColor(QString::fromLocal8Bit(argv[1])), QString::fromLocal8Bit(argv[2]));
  card.setWindowTitle(QStringLiteral("colour card"));
  card.show();
  return QApplication::exec();
}
