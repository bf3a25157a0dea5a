// The widget style: which request reaches which painter, the metrics and hints, the
// sub-element rectangles and the item-view layout; the rest falls through to the fallback.
#include "velmarund_style.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include "gui_util.h"

// Answers Qt's paint, metric and geometry requests for widgets, taking over chosen cases and
// passing the others to the style held in m_fallback, or to QCommonStyle when that pointer is
// null. Composite controls such as push buttons, progress bars and tool buttons are split into
// parts and sent back through proxy(), so each part goes through the same switches and can reach
// this class's own painters. Item views are measured by viewItemSize and placed by viewItemLayout,
// which subElementRect calls for decoration and text. The flag m_scaledMetrics decides whether
// layout margins and spacing follow the DPI.
VelmarundStyle::VelmarundStyle()
    : VelmarundStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

// Takes ownership of the fallback, which the destructor deletes, so the same style object must not
// be shared with another owner. Null is accepted: the forwarding methods test for it and use
// QCommonStyle instead.
VelmarundStyle::VelmarundStyle(QStyle* fallback) : m_fallback(fallback) {}

VelmarundStyle::~VelmarundStyle() {
  qDeleteAll(m_animations);
  m_animations.clear();
  delete m_fallback;
  if (m_animationTimer.isActive()) m_animationTimer.stop();
}

// Returns the former setting, so a caller can switch scaling for a while and then put the old
// value back. Only LayoutMargin and LayoutSpacing read the flag; the scroll bar metrics and the
// tab text inset are DPI scaled regardless.
bool VelmarundStyle::SetScaledMetrics(bool on) { return std::exchange(m_scaledMetrics, on); }

void VelmarundStyle::polish(QWidget* widget) {
  if (m_fallback != nullptr) {
    m_fallback->polish(widget);
  } else {
    QCommonStyle::polish(widget);
  }
  // A style can only set up the widget after the base polish has run. With this attribute Qt has
  // the style paint the dialog's background.
  if (qobject_cast<QDialog*>(widget) != nullptr) widget->setAttribute(Qt::WA_StyledBackground);
  if (qobject_cast<QPushButton*>(widget) != nullptr ||
      qobject_cast<QToolButton*>(widget) != nullptr) {
    // Hover tracking makes Qt repaint the button when the pointer enters or leaves. Without it the
    // State_MouseOver tests in the tool button drawing would often work on a stale picture.
    widget->setAttribute(Qt::WA_Hover);
  }
}

// Mirrors polish: the same style that polished the widget unpolishes it, and the attributes set
// there are cleared, so a style installed later doesn't inherit them. An attribute added to polish
// needs its counterpart here.
void VelmarundStyle::unpolish(QWidget* widget) {
  if (m_fallback != nullptr) {
    m_fallback->unpolish(widget);
  } else {
    QCommonStyle::unpolish(widget);
  }
  if (qobject_cast<QDialog*>(widget) != nullptr) {
    widget->setAttribute(Qt::WA_StyledBackground, false);
  }
  if (qobject_cast<QPushButton*>(widget) != nullptr ||
      qobject_cast<QToolButton*>(widget) != nullptr) {
    widget->setAttribute(Qt::WA_Hover, false);
  }
}

// Windows get 11 pixels and nested layouts 9, before any DPI scaling.
int VelmarundStyle::LayoutMargin(bool window) const {
  if (window) return m_scaledMetrics ? style_util::DpiScaledInt(11) : 11;
  return m_scaledMetrics ? style_util::DpiScaledInt(9) : 9;
}

int VelmarundStyle::LayoutSpacing() const {
  return m_scaledMetrics ? style_util::DpiScaledInt(6) : 6;
}

int VelmarundStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return style_util::DpiScaledInt(17);
    case PM_ScrollBarSliderMin:
      return style_util::DpiScaledInt(18);
    case PM_LayoutLeftMargin:
    case PM_LayoutTopMargin:
    case PM_LayoutRightMargin:
    case PM_LayoutBottomMargin: {
      // The option's State_Window flag wins over the widget when both are given. With neither, the
      // layout counts as nested and gets the smaller margin of 9.
      bool window = false;
      if (option != nullptr) {
        window = (option->state & State_Window) != 0;
      } else if (widget != nullptr) {
        window = widget->isWindow();
      }
      return LayoutMargin(window);
    }
    case PM_LayoutHorizontalSpacing:
    case PM_LayoutVerticalSpacing:
      return LayoutSpacing();
    default:
      break;
  }
  return m_fallback != nullptr ? m_fallback->pixelMetric(metric, option, widget)
                               : QCommonStyle::pixelMetric(metric, option, widget);
}

int VelmarundStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returnData) const {
  // Answered before the fallback is asked, so arrow keys can step into child items in item views
  // whatever the fallback prefers.
  if (hint == SH_ItemView_ArrowKeysNavigateIntoChildren) return 1;
  return m_fallback != nullptr ? m_fallback->styleHint(hint, option, widget, returnData)
                               : QCommonStyle::styleHint(hint, option, widget, returnData);
}

QRect VelmarundStyle::subElementRect(SubElement element, const QStyleOption* option,
                                     const QWidget* widget) const {
  switch (element) {
    case SE_ItemViewItemFocusRect:
      // In icon mode the focus rectangle covers the whole item, icon and text together. Other
      // views and list modes leave the switch and use the fallback's rectangle.
      if (const auto* list = qobject_cast<const QListWidget*>(widget);
          list != nullptr && list->viewMode() == QListView::IconMode && option != nullptr) {
        return option->rect;
      }
      break;
    case SE_TabBarTabText:
      if (option != nullptr) {
        // The inset is taken from both sides: a tab 100 pixels wide, at a scale of 1, leaves 76
        // for its text.
        const int inset = style_util::DpiScaledInt(12);
        return option->rect.adjusted(inset, 0, -inset, 0);
      }
      break;
    case SE_ItemViewItemDecoration:
    case SE_ItemViewItemText:
      if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
        QRect check;
        QRect decoration;
        QRect text;
        // The layout computes all three rectangles in one pass, because the decoration's place
        // depends on the check indicator and the text's on both. The caller then gets the one it
        // asked for.
        viewItemLayout(item, &check, &decoration, &text);
        return element == SE_ItemViewItemDecoration ? decoration : text;
      }
      break;
    default:
      break;
  }
  return m_fallback != nullptr ? m_fallback->subElementRect(element, option, widget)
                               : QCommonStyle::subElementRect(element, option, widget);
}

QRect VelmarundStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                     SubControl sub, const QWidget* widget) const {
  // Scroll bar geometry has to come from the same class that paints it: drawComplexControl also
  // sends CC_ScrollBar to QCommonStyle. Called on this object, that code reads the extent and
  // minimum slider length from this class's pixelMetric, which a separate fallback object would
  // not.
  if (control == CC_ScrollBar || m_fallback == nullptr) {
    return QCommonStyle::subControlRect(control, option, sub, widget);
  }
  return m_fallback->subControlRect(control, option, sub, widget);
}

QSize VelmarundStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                       const QSize& size, const QWidget* widget) const {
  return m_fallback != nullptr ? m_fallback->sizeFromContents(type, option, size, widget)
                               : QCommonStyle::sizeFromContents(type, option, size, widget);
}

void VelmarundStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
  switch (element) {
    case PE_Frame:
    case PE_FrameGroupBox:
    case PE_FrameTabWidget:
      // The green frame is opt-in through the widget's dynamic property "frameType". If
      // DrawGreenFrame returns false, the request still goes on to the fallback, so the frame
      // isn't lost.
      if (widget != nullptr && widget->property("frameType").toString() == QLatin1String("green") &&
          DrawGreenFrame(option, painter)) {
        return;
      }
      break;
    case PE_PanelButtonTool:
      // A panel appears only for auto-raise buttons that are hovered or checked. In the other
      // cases nothing is painted and the fallback isn't asked, so flat buttons stay flat.
      if (option != nullptr && (option->state & State_AutoRaise) &&
          (option->state & (State_MouseOver | State_On))) {
        // The glass painter gets a fresh button option holding just the state and rectangle; its
        // other fields, such as text and icon, keep their defaults.
        QStyleOptionButton button;
        button.state = option->state;
        button.rect = option->rect;
        DrawGlassButton(&button, painter, widget);
      }
      return;
    case PE_IndicatorBranch:
      DrawTreeBranch(option, painter);
      return;
    case PE_IndicatorItemViewItemCheck:
    case PE_IndicatorCheckBox:
      DrawCheckGlass(option, painter);
      return;
    case PE_IndicatorRadioButton:
      DrawRadioIndicator(option, painter);
      return;
    default:
      break;
  }
  if (m_fallback != nullptr) {
    m_fallback->drawPrimitive(element, option, painter, widget);
  } else {
    QCommonStyle::drawPrimitive(element, option, painter, widget);
  }
}

void VelmarundStyle::drawControl(ControlElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
  switch (element) {
    case CE_PushButton:
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
          button != nullptr && widget != nullptr) {
        // The order matters: bevel first, then label, then focus frame, each painted over the one
        // before. Going through proxy() lets a wrapping style replace single parts, and otherwise
        // leads back to the bevel and label cases below.
        proxy()->drawControl(CE_PushButtonBevel, button, painter, widget);
        QStyleOptionButton label(*button);
        // The label sits one pixel higher than the contents rectangle.
        label.rect = subElementRect(SE_PushButtonContents, button, widget).translated(0, -1);
        proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
        if ((button->state & State_HasFocus) &&
            !widget->property("disableFocusHighlighting").toBool()) {
          QStyleOptionFocusRect focus;
          // Assigns only the base-class part, which carries common fields such as state and
          // palette into an option of a different type. The rectangle copied with it is replaced
          // on the next line.
          focus.QStyleOption::operator=(*button);
          focus.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
          proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
        }
        return;
      }
      break;
    case CE_PushButtonBevel:
      if (qstyleoption_cast<const QStyleOptionButton*>(option) != nullptr && widget != nullptr) {
        DrawGlassButton(option, painter, widget);
        return;
      }
      break;
    case CE_PushButtonLabel:
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
          button != nullptr && button->icon.isNull()) {
        DrawPushButtonLabel(option, painter, widget);
        return;
      }
      break;
    case CE_CheckBox:
    case CE_RadioButton:
    case CE_ItemViewItem:
    // A tab drawn by the fallback would paint its shape itself; drawn here, its shape comes back
    // to this style's tab painter.
    case CE_TabBarTab:
      QCommonStyle::drawControl(element, option, painter, widget);
      return;
    case CE_TabBarTabShape:
      if (qstyleoption_cast<const QStyleOptionTab*>(option) != nullptr) {
        DrawTabShape(option, painter, widget);
        return;
      }
      break;
    case CE_ProgressBar:
      if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
        // The groove step receives the full progress option and runs DrawProgressBar, while the
        // contents step paints nothing in this class. The bar's fill therefore has to be drawn
        // with the groove, and the text comes last so that it stays on top.
        proxy()->drawControl(CE_ProgressBarGroove, bar, painter, widget);
        QStyleOptionProgressBar part(*bar);
        part.rect = subElementRect(SE_ProgressBarContents, bar, widget);
        proxy()->drawControl(CE_ProgressBarContents, &part, painter, widget);
        if (bar->textVisible) {
          part.rect = subElementRect(SE_ProgressBarLabel, bar, widget);
          proxy()->drawControl(CE_ProgressBarLabel, &part, painter, widget);
        }
        return;
      }
      break;
    case CE_ProgressBarGroove:
      if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
        DrawProgressBar(bar, painter, widget);
        return;
      }
      break;
    case CE_ProgressBarContents:
    case CE_SizeGrip:
      // Returning here, rather than breaking out, keeps the fallback from drawing its own progress
      // chunks or size grip.
      return;
    case CE_ToolButtonLabel:
      if (qstyleoption_cast<const QStyleOptionToolButton*>(option) != nullptr) {
        DrawToolButtonLabel(option, painter, widget);
        return;
      }
      break;
    default:
      break;
  }
  if (m_fallback != nullptr) {
    m_fallback->drawControl(element, option, painter, widget);
  } else {
    QCommonStyle::drawControl(element, option, painter, widget);
  }
}

void VelmarundStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const {
  switch (control) {
    case CC_ScrollBar:
      if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
        // A scroll bar with nothing to scroll looks disabled.
        QStyleOptionSlider copy(*slider);
        // Works on a copy because the incoming option is const. A range of 0 to 0, for example,
        // loses State_Enabled for this paint only; the widget itself stays enabled.
        if (copy.minimum == copy.maximum) copy.state &= ~State_Enabled;
        QCommonStyle::drawComplexControl(control, &copy, painter, widget);
        return;
      }
      break;
    case CC_ComboBox:
      if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
          combo != nullptr && !combo->editable && (combo->subControls & SC_ComboBoxFrame)) {
        DrawDropDown(option, painter);
        return;
      }
      break;
    case CC_ToolButton:
      // Handles only tool buttons without a separate menu part or a menu indicator; those with
      // either go to the fallback as a whole.
      if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
          tool != nullptr && !(tool->subControls & SC_ToolButtonMenu) &&
          !(tool->features & QStyleOptionToolButton::HasMenu)) {
        const QRect button = subControlRect(control, tool, SC_ToolButton, widget);
        // Sunken is removed first and restored below only if the button part itself is the active
        // sub-control. Raised is dropped for an auto-raise button unless it is both hovered and
        // enabled, so an idle one that is neither checked nor pressed asks for no panel.
        State flags = tool->state & ~State_Sunken;
        if ((tool->state & State_AutoRaise) &&
            !((tool->state & State_MouseOver) && (tool->state & State_Enabled))) {
          flags &= ~State_Raised;
        }
        if ((tool->state & State_Sunken) && (tool->activeSubControls & SC_ToolButton)) {
          flags |= State_Sunken;
        }
        if ((tool->subControls & SC_ToolButton) &&
            (flags & (State_Sunken | State_On | State_Raised))) {
          QStyleOption panel(*tool);
          panel.rect = button;
          panel.state = flags;
          proxy()->drawPrimitive(PE_PanelButtonTool, &panel, painter, widget);
        }
        if (tool->state & State_HasFocus) {
          QStyleOptionFocusRect focus;
          focus.QStyleOption::operator=(*tool);
          focus.rect.adjust(3, 3, -3, -3);
          // When a menu button shares the rectangle, the focus frame stops short of it by the
          // indicator's width.
          if (tool->features & QStyleOptionToolButton::MenuButtonPopup) {
            focus.rect.adjust(0, 0, -proxy()->pixelMetric(PM_MenuButtonIndicator, tool, widget), 0);
          }
          proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
        }
        QStyleOptionToolButton label(*tool);
        // The label gets the same adjusted flags as the panel, so both agree on whether the button
        // looks pressed.
        label.state = flags;
        const int frame = proxy()->pixelMetric(PM_DefaultFrameWidth, tool, widget);
        label.rect = button.adjusted(frame, frame, -frame, -frame);
        proxy()->drawControl(CE_ToolButtonLabel, &label, painter, widget);
        return;
      }
      break;
    default:
      break;
  }
  if (m_fallback != nullptr) {
    m_fallback->drawComplexControl(control, option, painter, widget);
  } else {
    QCommonStyle::drawComplexControl(control, option, painter, widget);
  }
}

// ---- item-view layout ------------------------------------------------------------------------
// The rules of Qt 5's item views: the check indicator, the decoration and the text side by side
// (or stacked) as the decoration position asks, measured with this style's metrics.
QSize VelmarundStyle::viewItemSize(const QStyleOptionViewItem* option, int role) const {
  // Gives the natural size of one part of an item. A part whose feature flag is missing yields a
  // default QSize, which is invalid (-1 by -1), and viewItemLayout relies on that to tell an
  // absent part from a present one.
  const QStyleOptionViewItem::ViewItemFeatures features = option->features;
  switch (role) {
    case Qt::CheckStateRole:
      if (features & QStyleOptionViewItem::HasCheckIndicator) {
        return {proxy()->pixelMetric(PM_IndicatorWidth, option, option->widget),
                proxy()->pixelMetric(PM_IndicatorHeight, option, option->widget)};
      }
      return {};
    case Qt::DecorationRole:
      if (features & QStyleOptionViewItem::HasDecoration) return option->decorationSize;
      return {};
    case Qt::DisplayRole:
      if (features & QStyleOptionViewItem::HasDisplay) {
        const int margin = proxy()->pixelMetric(PM_FocusFrameHMargin, option, option->widget) + 1;
        // The huge bounding rectangle means the width practically never limits the text, so even
        // with word wrap on this measures its unwrapped extent. The margin is added on both sides:
        // with a margin of 3, text 50 pixels wide gives 56.
        const QRect bounds = option->fontMetrics.boundingRect(
            QRect(0, 0, 0x7ffffff, 0x7ffffff),
            static_cast<int>(option->displayAlignment) |
                ((features & QStyleOptionViewItem::WrapText) ? Qt::TextWordWrap : 0),
            option->text);
        return {bounds.width() + 2 * margin, bounds.height()};
      }
      return {};
    default:
      return {};
  }
}

// Splits the item's rectangle from the leading edge: check indicator first, then the decoration on
// its side, and the text gets whatever remains. All three output pointers must be non-null, and
// each is written on every path.
void VelmarundStyle::viewItemLayout(const QStyleOptionViewItem* option, QRect* checkRect,
                                    QRect* pixmapRect, QRect* textRect) const {
  Q_ASSERT(checkRect && pixmapRect && textRect);
  const QRect r = option->rect;
  const int margin = proxy()->pixelMetric(PM_FocusFrameHMargin, option, option->widget) + 1;
  const QSize checkSize = viewItemSize(option, Qt::CheckStateRole);
  QSize pixmapSize = viewItemSize(option, Qt::DecorationRole);
  const QSize textSize = viewItemSize(option, Qt::DisplayRole);

  // The check indicator sits at the leading edge, vertically centred.
  int checkWidth = 0;
  if (checkSize.isValid() && !checkSize.isEmpty()) {
    // Reserves the indicator plus a margin on each side. With a 13 pixel indicator and a margin of
    // 3, that is 19, so a 200 pixel item starting at 0 leaves 181 pixels from x = 19.
    checkWidth = checkSize.width() + 2 * margin;
    *checkRect = QStyle::alignedRect(option->direction, Qt::AlignLeft | Qt::AlignVCenter, checkSize,
                                     QRect(r.x() + margin, r.y(), checkSize.width(), r.height()));
  } else {
    *checkRect = QRect();
  }
  QRect rest = r.adjusted(checkWidth, 0, 0, 0);
  // Right to left, the reserved strip moves to the right edge. QRect::right() is the last pixel
  // inside, hence the + 1: for the 200 pixel item the indicator starts at 199 - 3 - 13 + 1 = 184,
  // leaving 3 pixels after it.
  if (option->direction == Qt::RightToLeft && checkWidth > 0) {
    rest = r.adjusted(0, 0, -checkWidth, 0);
    checkRect->moveLeft(r.right() - margin - checkSize.width() + 1);
  }
  // An absent decoration becomes 0 by 0, since -1 would skew the sums below. It also gets no
  // margin, so the text starts directly at the edge of the remaining area.
  if (!pixmapSize.isValid()) pixmapSize = QSize(0, 0);
  const int pixmapMargin = pixmapSize.isEmpty() ? 0 : margin;
  switch (option->decorationPosition) {
    case QStyleOptionViewItem::Left:
    case QStyleOptionViewItem::Right: {
      // Left and Right mean leading and trailing: in a right-to-left layout, Left places the
      // decoration on the right.
      const bool left = (option->decorationPosition == QStyleOptionViewItem::Left) ==
                        (option->direction == Qt::LeftToRight);
      // Continuing the example left to right, a 16 pixel icon takes 16 + 2 * 3 = 22 pixels, so the
      // text starts at x = 41 and is 159 wide.
      const int w = pixmapSize.width() + 2 * pixmapMargin;
      QRect deco = left ? QRect(rest.x(), rest.y(), w, rest.height())
                        : QRect(rest.right() - w + 1, rest.y(), w, rest.height());
      *pixmapRect = QStyle::alignedRect(option->direction, option->decorationAlignment, pixmapSize,
                                        deco.adjusted(pixmapMargin, 0, -pixmapMargin, 0));
      *textRect = left ? rest.adjusted(w, 0, 0, 0) : rest.adjusted(0, 0, -w, 0);
      break;
    }
    case QStyleOptionViewItem::Top:
    case QStyleOptionViewItem::Bottom: {
      const bool top = option->decorationPosition == QStyleOptionViewItem::Top;
      // Stacked, only one margin is added, as the gap towards the text. A 32 pixel icon with a
      // margin of 3 takes 35 of a 60 pixel high item and leaves 25 for the text.
      const int h = pixmapSize.height() + (pixmapSize.isEmpty() ? 0 : margin);
      const QRect deco = top ? QRect(rest.x(), rest.y(), rest.width(), h)
                             : QRect(rest.x(), rest.bottom() - h + 1, rest.width(), h);
      *pixmapRect =
          QStyle::alignedRect(option->direction, option->decorationAlignment, pixmapSize, deco);
      *textRect = top ? rest.adjusted(0, h, 0, 0) : rest.adjusted(0, 0, 0, -h);
      break;
    }
    default:
      // An unknown position still fills both rectangles, so callers never read unset values; here
      // the text area overlaps the decoration.
      qWarning("doLayout: decoration position is invalid");
      *pixmapRect = QRect(rest.topLeft(), pixmapSize);
      *textRect = rest;
      break;
  }
  Q_UNUSED(textSize);
}
