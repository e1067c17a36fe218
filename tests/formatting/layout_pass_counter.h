#pragma once

#include <QObject>
#include <QPainter>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextObjectInterface>
#include <vector>

// Records the widths a document is laid out at: the layout asks an inline object for its size in
// every pass, and the width it lays out at is the document's page width at that moment.
class LayoutPassCounter : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

public:
  static constexpr int kType = QTextFormat::UserObject + 1;

  QSizeF intrinsicSize(QTextDocument* document, int /*position*/,
                       const QTextFormat& /*format*/) override {
    widths.push_back(document->pageSize().width());
    return {8, 8};
  }
  void drawObject(QPainter* /*painter*/, const QRectF& /*rect*/, QTextDocument* /*document*/,
                  int /*position*/, const QTextFormat& /*format*/) override {}

  std::vector<qreal> widths;
};
