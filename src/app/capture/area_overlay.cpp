#include "app/capture/area_overlay.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "screenshot/portal/portal_picture.h"

namespace app {

// What every output's window shares: the one answer, given once.
struct AreaOverlay {
  std::function<void(std::optional<QRect>)> chosen;
  std::vector<QPointer<QWidget>> windows;

  void finish(std::optional<QRect> area) {
    if (!chosen) {
      return;
    }
    auto answer = std::exchange(chosen, nullptr);
    close();
    answer(area);
  }
  void close() {
    chosen = nullptr;
    for (const QPointer<QWidget>& window : windows) {
      if (window) {
        window->close();
      }
    }
  }
};

namespace {

// Smaller than this is a click, not an area.
constexpr int kSmallestSide = 3;

// One output's part of the picture, dimmed but for the rectangle being dragged.
class OutputWindow : public QWidget {
public:
  OutputWindow(QImage part, QRect partInPicture, std::shared_ptr<AreaOverlay> selection)
      : part_(std::move(part)), partInPicture_(partInPicture), selection_(std::move(selection)) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // Our other windows are hidden meanwhile: the last one closing must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setObjectName(QStringLiteral("areaOverlay"));
    setAccessibleName(QStringLiteral("Area selection"));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(rect(), part_);
    const QRect dragged = draggedRect();
    // Dimmed all round, so the area chosen stands out as the picture it will be.
    QRegion dim(rect());
    if (!dragged.isEmpty()) {
      dim -= QRegion(dragged);
    }
    painter.setClipRegion(dim);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    painter.setClipping(false);
    if (dragged.isEmpty()) {
      return;
    }
    const QColor edge = palette().color(QPalette::Highlight);
    painter.setPen(QPen(edge, 2));
    painter.drawRect(dragged.adjusted(0, 0, -1, -1));
    const QRect inPicture = toPicture(dragged);
    const QString size = QStringLiteral("%1 × %2").arg(inPicture.width()).arg(inPicture.height());
    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);
    QRect label = painter.fontMetrics().boundingRect(size).adjusted(-6, -3, 6, 3);
    // Below the rectangle, or inside it at the bottom of the screen.
    label.moveTopLeft(dragged.bottomLeft() + QPoint(0, 4));
    if (label.bottom() > height()) {
      label.moveBottomLeft(dragged.bottomLeft() - QPoint(-4, 4));
    }
    painter.fillRect(label, edge);
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(label, Qt::AlignCenter, size);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) {
      selection_->finish(std::nullopt);
      return;
    }
    if (event->button() == Qt::LeftButton) {
      start_ = end_ = event->position().toPoint();
      dragging_ = true;
      update();
    }
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragging_) {
      end_ = event->position().toPoint();
      update();
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !dragging_) {
      return;
    }
    end_ = event->position().toPoint();
    dragging_ = false;
    accept();
  }
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
    case Qt::Key_Escape:
      selection_->finish(std::nullopt);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      accept();
      return;
    default:
      QWidget::keyPressEvent(event);
    }
  }
  void closeEvent(QCloseEvent* event) override {
    // Closed by the desktop (or Alt+F4): as good as Escape.
    selection_->finish(std::nullopt);
    QWidget::closeEvent(event);
  }

private:
  QRect draggedRect() const {
    // From the press to the pointer now, the pixel under the pointer not included: a drag of
    // 600 pixels selects 600.
    const QRect spanned(QPoint(std::min(start_.x(), end_.x()), std::min(start_.y(), end_.y())),
                        QSize(std::abs(end_.x() - start_.x()), std::abs(end_.y() - start_.y())));
    return spanned.intersected(rect());
  }
  QRect toPicture(const QRect& local) const {
    const double scaleX = double(partInPicture_.width()) / width();
    const double scaleY = double(partInPicture_.height()) / height();
    const QRect scaled(qRound(local.x() * scaleX), qRound(local.y() * scaleY),
                       qRound(local.width() * scaleX), qRound(local.height() * scaleY));
    return scaled.translated(partInPicture_.topLeft()).intersected(partInPicture_);
  }
  void accept() {
    const QRect area = toPicture(draggedRect());
    if (area.width() < kSmallestSide || area.height() < kSmallestSide) {
      start_ = end_ = {};
      update();
      return; // a click: the user still has to drag
    }
    selection_->finish(area);
  }

  QImage part_;
  QRect partInPicture_;
  std::shared_ptr<AreaOverlay> selection_;
  QPoint start_;
  QPoint end_;
  bool dragging_ = false;
};

} // namespace

std::shared_ptr<AreaOverlay> showAreaOverlay(const QImage& picture, const OutputPlace& place,
                                             std::function<void(std::optional<QRect>)> chosen) {
  auto selection = std::make_shared<AreaOverlay>();
  selection->chosen = std::move(chosen);
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (QScreen* screen : screens) {
    const QRect part =
        screenshot::portal::OutputInPicture(picture.size(), place.desktop, screen->geometry());
    auto* window = new OutputWindow(picture.copy(part), part, selection);
    window->setScreen(screen);
    window->setGeometry(screen->geometry());
    window->showFullScreen();
    selection->windows.emplace_back(window);
  }
  return selection;
}

void closeAreaOverlay(AreaOverlay& overlay) {
  overlay.close();
}

} // namespace app
