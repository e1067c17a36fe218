/*
 * Draws push buttons, line edits, combo boxes, text views, menus and the title card in the theme's
 * colours, and hands whatever it does not recognise to the base style. Measuring and painting work
 * in pairs: sizeFromContents adds the room that subElementRect and subControlRect take away again,
 * so the two sides must change together. The draw helpers that return bool say whether they
 * painted; false sends the call on to IndicatorStyle. A button's bevel and label go back through
 * proxy() and arrive here as calls of their own. The drawing shares one colour set, which must be
 * given before the first paint.
 */
#include "app/display/theme_style.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOption>
#include <QTextEdit>

#include "ui/button_importance.h"
#include "ui/layout_helpers.h"

namespace app {
namespace {

constexpr qreal kCornerRadius = 4;
constexpr qreal kCardRadius = 6;
// Room the drop-down arrow of a combo box takes beside its text.
constexpr int kDropDownWidth = 16;
// A button keeps the theme's padding beside its text and half of it above and below.
constexpr int kButtonPadX = ui::kThemePadding;
// The division drops the half pixel of an odd padding.
constexpr int kButtonPadY = ui::kThemePadding / 2;

// Null both for no widget and for a widget of another class, so callers need one test before they
// fall back to the base style.
const QPushButton* pushButton(const QWidget* widget) {
  return qobject_cast<const QPushButton*>(widget);
}

// The answer panel's "close": text drawn as a link, with no box around it.
bool isLink(const QWidget* widget) {
  return widget != nullptr && widget->objectName() == QLatin1String("closeLink");
}

// A line edit that wears the input box itself: one inside a combo box or a spin box lies inside
// its owner's box.
bool isStandaloneLineEdit(const QWidget* widget) {
  const auto* edit = qobject_cast<const QLineEdit*>(widget);
  if (edit == nullptr) {
    return false;
  }
  // Only the direct parent counts. An edit with no parent is standalone, since both casts of a
  // null owner give null.
  const QWidget* owner = edit->parentWidget();
  return qobject_cast<const QComboBox*>(owner) == nullptr &&
         qobject_cast<const QAbstractSpinBox*>(owner) == nullptr;
}

bool isTextEdit(const QWidget* widget) {
  return qobject_cast<const QTextEdit*>(widget) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

// The cast comes first because it also rules out a null widget before the name is read.
bool isTitleCard(const QWidget* widget) {
  return qobject_cast<const QFrame*>(widget) != nullptr &&
         widget->objectName() == QLatin1String("titleCard");
}

// A box with rounded corners: `ground` filling it, a 1 px `edge` inside its rectangle.
void paintBox(QPainter* painter, const QRect& rect, qreal radius, const QColor& ground,
              const QColor& edge) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // A fully transparent ground or edge is left out, which is how links and low-importance buttons
  // at rest go without a box.
  if (ground.alpha() > 0) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    painter->fillPath(path, ground);
  }
  if (edge.alpha() > 0) {
    // A pen is centred on its path, so the path moves in by half the pen's width to keep the whole
    // line inside `rect`. With a 1 px edge and a radius of 4, the outline runs 0.5 px in with a
    // radius of 3.5, which keeps its corners concentric with the filled ground.
    const qreal half = kEdgeWidth / 2.0;
    painter->setPen(QPen(edge, kEdgeWidth));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect).adjusted(half, half, -half, -half), radius - half,
                             radius - half);
  }
  painter->restore();
}

// What paintBox and the label need for one button; transparent means that part is not painted.
struct ButtonLook {
  QColor ground;
  QColor edge;
  QColor text;
};

// Being a link is decided before importance, so a link gets no box whatever its importance.
// Pressing changes only the medium look; high and low answer to the mouse being over them. The
// disabled state comes last and replaces the text colour alone, so a disabled high-importance
// button keeps its accent ground.
ButtonLook buttonLook(const ThemeColours& colours, const QStyleOption& option,
                      const QWidget* widget) {
  const bool hover = (option.state & QStyle::State_MouseOver) != 0;
  const bool pressed = (option.state & QStyle::State_Sunken) != 0;
  ButtonLook look;
  if (isLink(widget)) {
    look = {Qt::transparent, Qt::transparent, colours.link};
  } else {
    const QPushButton* button = pushButton(widget);
    switch (button != nullptr ? ui::buttonImportance(button) : ui::Importance::Medium) {
    case ui::Importance::High:
      look = {hover ? colours.accentHover : colours.accent, colours.accent, Qt::white};
      break;
    case ui::Importance::Low:
      look = {hover ? colours.lowHover : QColor(Qt::transparent), Qt::transparent, colours.text};
      break;
    case ui::Importance::Medium:
      look = {hover || pressed ? colours.buttonActive : colours.buttonGround, colours.buttonEdge,
              colours.text};
      break;
    }
  }
  // What cannot be used now looks it, whatever its importance.
  if ((option.state & QStyle::State_Enabled) == 0) {
    look.text = colours.disabledText;
  }
  return look;
}

// Takes off on each side what sizeFromContents adds for a push button. A link gets no room there,
// so it must lose none here.
QRect buttonContents(const QRect& rect, const QWidget* widget) {
  if (isLink(widget)) {
    return rect;
  }
  const int x = kEdgeWidth + kButtonPadX;
  const int y = kEdgeWidth + kButtonPadY;
  return rect.adjusted(x, y, -x, -y);
}

// 1 px of edge and 4 px of padding make 5 px on each side.
constexpr int kInputInset = kEdgeWidth + kInputPadding;

// A 100 x 30 rectangle leaves 90 x 20 for the contents, starting 5 px in from the left and top.
QRect inputContents(const QRect& rect) {
  return rect.adjusted(kInputInset, kInputInset, -kInputInset, -kInputInset);
}

// The painting code picks the colour group from the widget's state, so the colour is set in all
// three groups to hold whichever is picked.
void setTextColour(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, role, colour);
  }
}

} // namespace

ThemeStyle::ThemeStyle(QStyle* base) : IndicatorStyle(base) {}

// Only stores the colours. installOn calls this before it gives a new style to the application, so
// nothing is drawn from an empty set.
void ThemeStyle::setColours(const ThemeColours& colours) {
  colours_ = colours;
}

void ThemeStyle::polish(QWidget* widget) {
  IndicatorStyle::polish(widget);
  // Emphasis shows in the text too: high-importance buttons are bold, the link is underlined.
  // Set on the button itself, so that its size hint measures the text as drawn.
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    // Both flags are worked out afresh, so a button that is no longer of high importance loses its
    // bold at the next polish. buttonLook reads the importance at every paint, but the font
    // follows only here: a button whose importance changes must be polished again.
    const bool bold = ui::buttonImportance(button) == ui::Importance::High;
    const bool underline = isLink(button);
    QFont font = button->font();
    if (font.bold() != bold || font.underline() != underline) {
      font.setBold(bold);
      font.setUnderline(underline);
      button->setFont(font);
    }
  }
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                            const QWidget* widget) const {
  // Other widgets that ask for this metric keep the base style's size.
  if (metric == PM_ButtonIconSize && pushButton(widget) != nullptr) {
    return kButtonIconSize;
  }
  return IndicatorStyle::pixelMetric(metric, option, widget);
}

// Turns the size of the contents into the size of the whole widget. A line edit with 80 x 20 of
// contents becomes 90 x 30, and inputContents gives the 80 x 20 back. A link's size is returned as
// it came.
QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
  switch (type) {
  case CT_PushButton:
    if (pushButton(widget) != nullptr) {
      return isLink(widget)
                 ? size
                 : size + QSize(2 * (kEdgeWidth + kButtonPadX), 2 * (kEdgeWidth + kButtonPadY));
    }
    break;
  case CT_LineEdit:
    if (isStandaloneLineEdit(widget)) {
      return size + QSize(2 * kInputInset, 2 * kInputInset);
    }
    break;
  case CT_ComboBox:
    if (qobject_cast<const QComboBox*>(widget) != nullptr) {
      // Room for a pixel each side of the current text.
      return size + QSize(2 * kInputInset + kDropDownWidth + 2, 2 * kInputInset);
    }
    break;
  default:
    break;
  }
  return IndicatorStyle::sizeFromContents(type, option, size, widget);
}

QRect ThemeStyle::subElementRect(SubElement element, const QStyleOption* option,
                                 const QWidget* widget) const {
  switch (element) {
  case SE_PushButtonContents:
    if (pushButton(widget) != nullptr) {
      return buttonContents(option->rect, widget);
    }
    break;
  case SE_PushButtonFocusRect:
    if (pushButton(widget) != nullptr) {
      // The focus frame goes round the whole button, not just its contents.
      return option->rect;
    }
    break;
  case SE_LineEditContents:
    if (isStandaloneLineEdit(widget)) {
      return inputContents(option->rect);
    }
    break;
  case SE_ShapedFrameContents:
  case SE_FrameContents:
    // Text views wear the input box whatever their frame shape says, the answer panel too.
    if (isTextEdit(widget)) {
      return inputContents(option->rect);
    }
    break;
  default:
    break;
  }
  return IndicatorStyle::subElementRect(element, option, widget);
}

// In a combo box 100 px wide starting at x = 0, the text field covers columns 5 to 78 and the
// arrow 83 to 98, leaving column 99 to the edge. The field is 26 px narrower than the box while
// sizeFromContents adds 28, which leaves the text its spare pixel on each side.
QRect ThemeStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                 SubControl subControl, const QWidget* widget) const {
  if (control == CC_ComboBox && qobject_cast<const QComboBox*>(widget) != nullptr) {
    const QRect& rect = option->rect;
    switch (subControl) {
    case SC_ComboBoxFrame:
    case SC_ComboBoxListBoxPopup:
      return rect;
    case SC_ComboBoxEditField:
      return inputContents(rect).adjusted(0, 0, -kDropDownWidth, 0);
    case SC_ComboBoxArrow:
      // QRect::right() is the last column inside the rectangle, hence the + 1 when counting the
      // arrow's width back from it.
      return {rect.right() - kEdgeWidth - kDropDownWidth + 1, rect.top() + kEdgeWidth,
              kDropDownWidth, rect.height() - 2 * kEdgeWidth};
    default:
      break;
    }
  }
  return IndicatorStyle::subControlRect(control, option, subControl, widget);
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  switch (element) {
  case PE_PanelLineEdit:
    if (isStandaloneLineEdit(widget)) {
      const bool focus = (option->state & State_HasFocus) != 0;
      paintBox(painter, option->rect, kCornerRadius, colours_.inputGround,
               focus ? colours_.accent : colours_.inputEdge);
      return;
    }
    break;
  case PE_PanelMenu:
    if (qobject_cast<const QMenu*>(widget) != nullptr) {
      // The ground comes from the palette, not from colours_: setClassPalettes gives menus and
      // tooltips palettes with grounds of their own.
      painter->fillRect(option->rect, option->palette.window());
      return;
    }
    break;
  case PE_PanelTipLabel:
    painter->fillRect(option->rect, option->palette.toolTipBase());
    return;
  default:
    break;
  }
  IndicatorStyle::drawPrimitive(element, option, painter, widget);
}

// Returns false for anything but a QPushButton with a button option, and the base style then draws
// it. CE_PushButton paints nothing itself: it orders the bevel, then the label on top, then the
// focus frame when the button has the focus.
bool ThemeStyle::drawButton(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (button == nullptr || pushButton(widget) == nullptr) {
    return false;
  }
  switch (element) {
  case CE_PushButton: {
    proxy()->drawControl(CE_PushButtonBevel, button, painter, widget);
    QStyleOptionButton label = *button;
    // The label is confined to the contents rectangle, while the bevel keeps the full one.
    label.rect = subElementRect(SE_PushButtonContents, button, widget);
    proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
    if ((button->state & State_HasFocus) != 0) {
      QStyleOptionFocusRect focus;
      // Copies only the part common to all options, such as state and palette; the rectangle is
      // then replaced.
      focus.QStyleOption::operator=(*button);
      focus.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
      proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
    return true;
  }
  case CE_PushButtonBevel: {
    const ButtonLook look = buttonLook(colours_, *button, widget);
    paintBox(painter, button->rect, kCornerRadius, look.ground, look.edge);
    return true;
  }
  case CE_PushButtonLabel: {
    QStyleOptionButton label = *button;
    // The option is const, so the text colour goes into a copy's palette, and the base style then
    // lays out icon and text with it.
    setTextColour(label.palette, QPalette::ButtonText, buttonLook(colours_, *button, widget).text);
    IndicatorStyle::drawControl(element, &label, painter, widget);
    return true;
  }
  default:
    return false;
  }
}

// Separators and menu items that are not chosen return false and are left to the base style. Menu
// bar titles are drawn here in both states.
bool ThemeStyle::drawMenuItem(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (item == nullptr || item->menuItemType == QStyleOptionMenuItem::Separator) {
    return false;
  }
  const bool selected = (item->state & State_Selected) != 0;
  if (element == CE_MenuBarItem) {
    // The menu bar's titles sit centred in their item less its bottom two lines, chosen or not.
    painter->fillRect(item->rect, selected ? QBrush(colours_.lowHover) : item->palette.window());
    QStyleOptionMenuItem title = *item;
    title.rect.adjust(0, 0, 0, -2);
    setTextColour(title.palette, QPalette::ButtonText, colours_.text);
    // Calls the common style directly, past the base style, so that only the title is drawn over
    // the ground just filled.
    QCommonStyle::drawControl(element, &title, painter, widget);
    return true;
  }
  if (!selected) {
    return false;
  }
  // A chosen item is marked by a plain ground of its own, its text unchanged.
  painter->fillRect(item->rect, colours_.lowHover);
  QStyleOptionMenuItem plain = *item;
  // Without the selected state and with a transparent window brush, the base style draws the item
  // as an ordinary one and does not cover the ground painted above.
  plain.state &= ~State_Selected;
  plain.palette.setBrush(QPalette::Window, Qt::transparent);
  IndicatorStyle::drawControl(element, &plain, painter, widget);
  return true;
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  switch (element) {
  case CE_PushButton:
  case CE_PushButtonBevel:
  case CE_PushButtonLabel:
    if (drawButton(element, option, painter, widget)) {
      return;
    }
    break;
  case CE_MenuItem:
  case CE_MenuBarItem:
    if (drawMenuItem(element, option, painter, widget)) {
      return;
    }
    break;
  case CE_ComboBoxLabel:
    if (drawComboBoxText(option, painter, widget)) {
      return;
    }
    break;
  case CE_MenuBarEmptyArea:
    painter->fillRect(option->rect, option->palette.window());
    return;
  case CE_ShapedFrame:
    if (isTextEdit(widget)) {
      // Only a plain text edit shows the focus in its edge; a QTextEdit keeps the input edge.
      const bool focus = qobject_cast<const QPlainTextEdit*>(widget) != nullptr &&
                         (option->state & State_HasFocus) != 0;
      paintBox(painter, option->rect, kCornerRadius, colours_.inputGround,
               focus ? colours_.accent : colours_.inputEdge);
      return;
    }
    if (isTitleCard(widget)) {
      // There is no return here: the base style still draws the frame itself over the card's
      // ground.
      paintBox(painter, option->rect, kCardRadius, colours_.cardGround, Qt::transparent);
    }
    break;
  default:
    break;
  }
  IndicatorStyle::drawControl(element, option, painter, widget);
}

// Handles only a fixed text without an icon; an editable box or one with an icon returns false and
// goes to the base style.
bool ThemeStyle::drawComboBoxText(const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
  const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
  if (combo == nullptr || qobject_cast<const QComboBox*>(widget) == nullptr || combo->editable ||
      !combo->currentIcon.isNull()) {
    return false;
  }
  // The text fills its whole field, up to the drop-down arrow.
  const QRect field = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
  painter->save();
  // Text too long for the field is cut off before the arrow; restore() brings the earlier clip
  // back.
  painter->setClipRect(field);
  proxy()->drawItemText(painter, field, combo->textAlignment, combo->palette,
                        (combo->state & State_Enabled) != 0, combo->currentText, QPalette::Text);
  painter->restore();
  return true;
}

void ThemeStyle::drawComboBox(const QStyleOptionComplex* option, QPainter* painter,
                              const QWidget* widget) const {
  paintBox(painter, option->rect, kCornerRadius, colours_.inputGround, colours_.inputEdge);
  const QRect arrowArea = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
  painter->save();
  // A line down the arrow area's left side parts it from the text.
  painter->setPen(colours_.inputGround.lighter(115));
  painter->drawLine(arrowArea.topLeft(), arrowArea.bottomLeft());
  painter->restore();
  QStyleOption arrow = *option;
  arrow.rect = arrowArea;
  // The arrow is given the theme's text colour in every group, so it looks the same when the box
  // is disabled.
  setTextColour(arrow.palette, QPalette::ButtonText, colours_.text);
  proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
  if (control == CC_ComboBox && qobject_cast<const QComboBox*>(widget) != nullptr) {
    drawComboBox(option, painter, widget);
    return;
  }
  IndicatorStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace app
