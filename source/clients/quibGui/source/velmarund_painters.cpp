// The widget style's painters: glass buttons and tool-button panels, drop-downs, check and radio
// indicators, tree branches, green frames, tabs, button labels, and the progress bars with the
// busy bar's animation.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOption>
#include <QTimerEvent>
#include <QWidget>
#include <algorithm>

#include "StyledDlg.h"
#include "gui_util.h"
#include "velmarund_style.h"

namespace {

// Text flags of a button label: centred, mnemonics shown or hidden as the style hint says.
int LabelFlags(const QStyle* style, const QStyleOption* option, const QWidget* widget) {
  int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
  // The hiding flag is added to the showing one and does not replace it: the "&" is still taken
  // out of the text and only the underline goes. With neither flag the "&" itself would be
  // painted.
  if (!style->styleHint(QStyle::SH_UnderlineShortcut, option, widget))
    flags |= Qt::TextHideMnemonic;
  return flags;
}

// False without a widget, which is how a style may be asked to paint, and also when the property
// was never set.
bool PropertyTrue(const QWidget* widget, const char* name) {
  return widget != nullptr && widget->property(name).toBool();
}

// A glass of the three five-frame strips <prefix>l.png, <prefix>m.png and <prefix>r.png.
GlassPainter LoadedGlass(const char* prefix) {
  const QString base = QLatin1String(prefix);
  GlassPainter glass;
  // The prefix ends where the part letter begins: ":/images/btnglass_g" loads btnglass_gl.png,
  // btnglass_gm.png and btnglass_gr.png.
  glass.Load(base + QStringLiteral("l.png"), base + QStringLiteral("m.png"),
             base + QStringLiteral("r.png"), 5);
  return glass;
}

constexpr int kHighlightWidth = 120;
constexpr int kHighlightHeight = 14;
// How far a sweep runs on past the bar's width, in pixels. The highlight is out of sight after its
// own 120, so the other 120, at 4 ms each, give a pause of about half a second between two sweeps.
constexpr int kSweepTail = 240;

}  // namespace

// Chooses one of three glasses: the green one by property whatever the height, the large one above
// 50 scaled pixels, else the ordinary one. The first two are loaded anew for each paint.
void VelmarundStyle::DrawGlassButton(const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
  if (option == nullptr || painter == nullptr) return;
  if (PropertyTrue(widget, "greenButton")) {
    LoadedGlass(":/images/btnglass_g").Draw(option, painter);
  } else if (option->rect.height() > style_util::DpiScaled(50)) {
    LoadedGlass(":/images/btnglass_x").Draw(option, painter);
  } else {
    // The ordinary glass is kept; a failed load is tried again at the next paint.
    if (!m_buttonGlass.IsLoaded()) m_buttonGlass = LoadedGlass(":/images/btnglass_");
    m_buttonGlass.Draw(option, painter);
  }
}

void VelmarundStyle::DrawDropDown(const QStyleOption* option, QPainter* painter) const {
  if (option == nullptr) return;
  // The glass gets a plain button option with only the caller's state, rectangle and palette, so
  // nothing specific to the calling control reaches it.
  QStyleOptionButton button;
  button.state = option->state;
  button.rect = option->rect;
  button.palette = option->palette;
  LoadedGlass(":/images/dropdown_").Draw(&button, painter);
}

// The strip holds three groups of five frames: unchecked from 0, checked from 5 and partly checked
// from 10. The state picks the frame within a group, so frame 2 becomes 7 when checked and 12 when
// partly checked. At a scale other than 1 the larger picture is used, and drawing fits it into the
// rectangle.
void VelmarundStyle::DrawCheckGlass(const QStyleOption* option, QPainter* painter) const {
  if (option == nullptr || painter == nullptr) return;
  const ImageStrip strip(style_util::IsOne(style_util::DpiScaled(1.0))
                             ? QStringLiteral(":/images/checkglass.png")
                             : QStringLiteral(":/images/checkglass@x2.png"),
                         15);
  int frame = GlassPainter::FrameForState(option);
  if (option->state & State_On) {
    frame += 5;
  } else if (option->state & State_NoChange) {
    frame += 10;
  }
  painter->drawPixmap(option->rect, strip.Frame(frame));
}

// Paints full circles from the outside in, each covering the middle of the one before, so that
// only thin rings remain. The two outer circles are painted twice with different clips to get a
// dark upper left and a light lower right half, which makes the indicator look sunken.
void VelmarundStyle::DrawRadioIndicator(const QStyleOption* option, QPainter* painter) const {
  if (option == nullptr || painter == nullptr) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect r = option->rect;
  const int w = r.width();
  const QPointF c = QPointF(r.center()) + QPointF(1, 1);
  // Widths of 12 and 13 both give 6. The radii are then 5, 4.25 and about 3.61, and the dot's is
  // about 1.81.
  const int half = (w + (w + 1) % 2) / 2;  // whole pixels, as the classic indicator has it
  const double outer = half - 1;
  const double second = 0.85 * outer;
  const double third = 0.85 * second;
  const double dot = third / 2;
  const QPalette& pal = option->palette;
  const auto circle = [&](double radius, QPalette::ColorRole role) {
    painter->setPen(pal.color(role));
    painter->setBrush(pal.color(role));
    painter->drawEllipse(c, radius, radius);
  };
  // The upper left triangle, cut along the diagonal from the lower left to the upper right corner;
  // the second clip below is its counterpart.
  painter->setClipRegion(QRegion(
      QPolygon({QPoint(r.x(), r.y()), QPoint(r.x(), r.bottom() + 1), QPoint(r.x() + w, r.y())})));
  circle(outer, QPalette::Dark);
  circle(second, QPalette::Shadow);
  painter->setClipRegion(
      QRegion(QPolygon({QPoint(r.x(), r.bottom() + 1), QPoint(r.x() + w, r.bottom() + 1),
                        QPoint(r.x() + w, r.y())})));
  circle(outer, QPalette::Light);
  circle(second, QPalette::Midlight);
  // The face and the dot lie across the diagonal, so the clip has to go first or only their lower
  // right half would appear. The final restore brings back the clip the painter came with.
  painter->setClipping(false);
  // A disabled or pressed indicator gets the button colour as its face instead of the white or
  // other base colour.
  const bool plain = (option->state & State_Enabled) && !(option->state & State_Sunken);
  circle(third, plain ? QPalette::Base : QPalette::Button);
  if (option->state & State_On) circle(dot, QPalette::Text);
  painter->restore();
}

void VelmarundStyle::DrawTreeBranch(const QStyleOption* option, QPainter* painter) const {
  if (option == nullptr || painter == nullptr) return;
  // A row without children gets no fold mark.
  if (!(option->state & State_Children)) return;
  ImageStrip strip((option->state & State_Open)
                       ? QStringLiteral(":/images/tree_images/fold_off.png")
                       : QStringLiteral(":/images/tree_images/fold_on.png"),
                   5);
  strip.ResizeFrames(style_util::DpiScaledSize(QSize(11, 11)));
  const QRect r = option->rect;
  const int s = strip.FrameSize().width();
  // Centres the square mark with whole pixels: in a rectangle 20 wide at x 0, a mark of 11 starts
  // at 10 - 5 = 5.
  painter->drawPixmap(QRect(r.x() + r.width() / 2 - s / 2, r.y() + r.height() / 2 - s / 2, s, s),
                      strip.Frame(GlassPainter::FrameForState(option)));
}

// Answers whether the frame was painted; false means nothing was drawn, for want of an option, a
// painter or the eight frames of the strip.
bool VelmarundStyle::DrawGreenFrame(const QStyleOption* option, QPainter* painter) const {
  if (option == nullptr || painter == nullptr) return false;
  const ImageStrip strip(QStringLiteral(":/images/internal_corners.png"), 8);
  if (strip.Count() != 8) return false;
  const QRect r = option->rect;
  // When the tab bar overlaps the frame by a pixel or more, the frame starts one pixel lower and
  // leaves that row to the tabs.
  const int top = pixelMetric(PM_TabBarBaseOverlap, nullptr, nullptr) >= 1 ? r.top() + 1 : r.top();
  style_util::DrawStripFrame(QRect(QPoint(r.left(), top), r.bottomRight()), painter, strip,
                             Qt::white);
  return true;
}

// Paints the tab from three pieces and then tells the dialog around it where the tab lies. The
// strip pairs its frames, even ones for the selected tab and odd ones for the others: 0 and 1
// left, 2 and 3 middle, 4 and 5 right. It is loaded at the first paint and tried again while it
// holds no frames.
void VelmarundStyle::DrawTabShape(const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
  if (option == nullptr || painter == nullptr) return;
  if (m_tabStrip.Count() == 0)
    m_tabStrip.Load(QStringLiteral(":/images/tabctrl_images/tabs.png"), 6);
  const int fw = m_tabStrip.FrameSize().width();
  const QRect r = option->rect;
  const int h = r.height();
  const bool selected = (option->state & State_Selected) != 0;
  const int left = selected ? 0 : 1;
  const int middle = selected ? 2 : 3;
  const int right = selected ? 4 : 5;
  if (fw > 0) {
    painter->drawPixmap(QRect(r.x(), r.y(), fw, h), m_tabStrip.Frame(left));
    int x = r.x() + fw;
    const QPixmap mid = m_tabStrip.Frame(middle);
    // Whole middle pieces are laid while more than two frame widths are left, then one piece is
    // squeezed into the rest. With frames of 5 and a tab from 0 to 59, pieces start at 5 to 45,
    // the last one is 4 wide at 50, and the right end starts at 54.
    while (x < r.right() - 2 * fw) {
      painter->drawPixmap(QRect(x, r.y(), fw, h), mid);
      x += fw;
    }
    painter->drawPixmap(QRect(x, r.y(), r.right() - fw - x, h), mid);
    painter->drawPixmap(QRect(r.right() - fw, r.y(), fw, h), m_tabStrip.Frame(right));
  }
  // Tabs in a dialog's header must not start a window drag. The rectangle is taken into the
  // dialog's coordinates, the tab bar's own position included.
  if (widget == nullptr) return;
  QRect carved = r.translated(widget->geometry().topLeft());
  // Each step adds the position of the ancestor in its own parent: a tab at 10 in a bar at 5, on a
  // page at 20 in the dialog, ends at 35. The dialog returns before its own position is added,
  // since that is relative to the screen or its parent.
  for (QWidget* ancestor = widget->parentWidget(); ancestor != nullptr;
       ancestor = ancestor->parentWidget()) {
    if (auto* dialog = qobject_cast<StyledDlg*>(ancestor)) {
      dialog->ExcludeFromDragArea(carved);
      return;
    }
    carved.translate(ancestor->geometry().topLeft());
  }
}

void VelmarundStyle::DrawPushButtonLabel(const QStyleOption* option, QPainter* painter,
                                         const QWidget* widget) const {
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (button == nullptr || painter == nullptr) return;
  QRect r = button->rect;
  // A pressed or checked button moves its text by the style's shift, so that it seems to go down
  // with the glass.
  if (button->state & (State_Sunken | State_On)) {
    r.translate(proxy()->pixelMetric(PM_ButtonShiftHorizontal, option, widget),
                proxy()->pixelMetric(PM_ButtonShiftVertical, option, widget));
  }
  // Keeps the text off the menu arrow, which sits on the side where the line ends: an arrow of 12
  // leaves 88 of 100 pixels, and the text is centred in those.
  if (button->features & QStyleOptionButton::HasMenu) {
    const int indicator = proxy()->pixelMetric(PM_MenuButtonIndicator, option, widget);
    if (button->direction == Qt::RightToLeft) {
      r.adjust(indicator, 0, 0, 0);
    } else {
      r.adjust(0, 0, -indicator, 0);
    }
  }
  proxy()->drawItemText(painter, r, LabelFlags(proxy(), option, widget), button->palette,
                        (button->state & State_Enabled) != 0, button->text, QPalette::ButtonText);
}

// Decides in a fixed order: an arrow goes to the other style, then text alone, icon alone, text
// under the icon, and last text beside the icon. Each of the first three returns, so the code
// after them can count on an icon being part of the label.
void VelmarundStyle::DrawToolButtonLabel(const QStyleOption* option, QPainter* painter,
                                         const QWidget* widget) const {
  const auto* source = qstyleoption_cast<const QStyleOptionToolButton*>(option);
  if (source == nullptr || painter == nullptr) return;
  // A copy, because the caller's option is const and the state is changed here.
  QStyleOptionToolButton tool(*source);
  if (PropertyTrue(widget, "disable")) tool.state &= State_Enabled;
  if (tool.features & QStyleOptionToolButton::Arrow) {
    if (m_fallback != nullptr) {
      m_fallback->drawControl(CE_ToolButtonLabel, &tool, painter, widget);
    } else {
      QCommonStyle::drawControl(CE_ToolButtonLabel, &tool, painter, widget);
    }
    return;
  }
  const QRect rect = tool.rect;
  const bool down = (tool.state & (State_Sunken | State_On)) != 0;
  const QPoint shift = down ? QPoint(proxy()->pixelMetric(PM_ButtonShiftHorizontal, &tool, widget),
                                     proxy()->pixelMetric(PM_ButtonShiftVertical, &tool, widget))
                            : QPoint(0, 0);
  int flags = LabelFlags(proxy(), &tool, widget);
  // Without an icon the text is drawn alone whatever the button style asks for, so an icon-only
  // button with nothing but a text does not stay blank.
  if ((tool.icon.isNull() && !tool.text.isEmpty()) ||
      tool.toolButtonStyle == Qt::ToolButtonTextOnly) {
    painter->setFont(tool.font);
    proxy()->drawItemText(painter, rect.translated(shift), flags, tool.palette,
                          (tool.state & State_Enabled) != 0, tool.text, QPalette::ButtonText);
    return;
  }
  const QIcon::State iconState = down ? QIcon::On : QIcon::Off;
  QIcon::Mode mode = QIcon::Normal;
  // Being disabled outweighs hover, and hover outweighs focus. Hover and focus change the icon
  // only on auto-raise buttons, which have no raised frame at rest to show them.
  if (!(tool.state & State_Enabled)) {
    mode = QIcon::Disabled;
  } else if ((tool.state & State_MouseOver) && (tool.state & State_AutoRaise)) {
    mode = QIcon::Active;
  } else if ((tool.state & State_HasFocus) && (tool.state & State_AutoRaise) &&
             !PropertyTrue(widget, "disableFocusHighlighting")) {
    mode = QIcon::Selected;
  }
  const QPixmap pixmap =
      tool.icon.pixmap(tool.rect.size().boundedTo(tool.iconSize), mode, iconState);
  // The pixmap counts device pixels; the layout below needs logical ones, or on a dense screen the
  // icon would take twice its room.
  const QSize pixmapSize = pixmap.size() / pixmap.devicePixelRatio();
  if (tool.toolButtonStyle == Qt::ToolButtonIconOnly) {
    proxy()->drawItemPixmap(painter, rect.translated(shift), Qt::AlignCenter, pixmap);
    return;
  }
  QRect pixmapRect;
  QRect textRect = rect;
  painter->setFont(tool.font);
  if (tool.toolButtonStyle == Qt::ToolButtonTextUnderIcon) {
    const int ph = qRound(pixmap.height() / pixmap.devicePixelRatio());
    // At a scale of 1 an icon 24 high gets a band of 30. In a button 60 high the text then has the
    // rows from 29 to 57, one row shared with the band and two left free at the bottom.
    const int height = static_cast<int>(style_util::DpiScaled(6) + ph);
    pixmapRect = QRect(rect.x(), rect.y(), rect.width(), height);
    textRect.adjust(0, static_cast<int>(height - style_util::DpiScaled(1)), 0,
                    -style_util::DpiScaledInt(2));
    proxy()->drawItemPixmap(painter, pixmapRect.translated(shift), Qt::AlignCenter, pixmap);
  } else {
    const int gap = style_util::DpiScaledInt(4);
    // Icon, gap and text are centred as one group. Left to right in 100 pixels, an icon of 16 and
    // a text of 40 make 60: the icon covers 20 to 35 and the text starts at 40. Without a text the
    // gap is left out too, and the icon stands in the middle.
    int contentWidth = pixmapSize.width();
    if (!tool.text.isEmpty()) {
      contentWidth += gap + painter->fontMetrics().boundingRect(rect, flags, tool.text).width();
    }
    pixmapRect = QRect(QPoint(rect.x() + (rect.width() - contentWidth) / 2,
                              rect.y() + (rect.height() - pixmapSize.height()) / 2),
                       pixmapSize);
    pixmapRect = QStyle::visualRect(tool.direction, rect, pixmapRect);
    if (tool.direction == Qt::RightToLeft) {
      textRect.setRight(pixmapRect.left() - gap);
    } else {
      textRect.setLeft(pixmapRect.right() + gap + 1);
    }
    proxy()->drawItemPixmap(painter, pixmapRect.translated(shift), Qt::AlignCenter, pixmap);
    // The text rectangle now begins right beside the icon, so the text is set to its left edge;
    // centred in it, the text would drift away from the icon.
    flags = (flags & ~Qt::AlignHorizontal_Mask & ~Qt::AlignVertical_Mask) | Qt::AlignLeft |
            Qt::AlignVCenter;
  }
  textRect.translate(shift);
  proxy()->drawItemText(painter, QStyle::visualRect(tool.direction, rect, textRect), flags,
                        tool.palette, (tool.state & State_Enabled) != 0, tool.text,
                        QPalette::ButtonText);
}

// ---- progress bars ---------------------------------------------------------------------------

void VelmarundStyle::DrawProgressBar(const QStyleOptionProgressBar* option, QPainter* painter,
                                     const QWidget* widget) const {
  if (option == nullptr || painter == nullptr) return;
  if (m_progressStrip.Count() == 0)
    m_progressStrip.Load(QStringLiteral(":/images/progressbar.png"), 6);
  if (option->orientation == Qt::Vertical) {
    if (m_fallback != nullptr) {
      m_fallback->drawControl(CE_ProgressBarContents, option, painter, widget);
    } else {
      QCommonStyle::drawControl(CE_ProgressBarContents, option, painter, widget);
    }
    return;
  }
  // Qt's sign for a bar without a known length: both limits are 0, and a moving highlight takes
  // the place of the filled part.
  if (option->minimum == 0 && option->maximum == 0) {
    DrawBusyBar(option, painter, widget);
    return;
  }
  // The product below is taken in 64 bits: a width of 400 times a progress of 10,000,000 is
  // 4,000,000,000, too much for an int.
  const qint64 width = option->rect.width();
  // At least 1, so that equal limits other than 0 do not divide by zero.
  const qint64 range = std::max<qint64>(static_cast<qint64>(option->maximum) - option->minimum, 1);
  const qint64 progress =
      std::max(option->progress, option->minimum) - static_cast<qint64>(option->minimum);
  const qint64 filled = std::max<qint64>(width * progress / range, 0);
  DrawProgressStrip(painter, option->rect, static_cast<int>(filled));
}

// Frames 0 to 2 are the left end, middle and right end of an empty bar, and 3 to 5 those of a
// filled one. The fill grows by whole pieces: with frames of 10, a width of 300 and 75 filled,
// filled pieces start at 0 to 60 and empty ones at 70 to 290. A fill of 0 gives the empty track
// that the busy bar is painted on.
void VelmarundStyle::DrawProgressStrip(QPainter* painter, const QRect& r, int filled) const {
  const int fw = m_progressStrip.FrameSize().width();
  // A strip that failed to load has no width, and the loops below would then never advance.
  if (painter == nullptr || fw <= 0) return;
  const int h = r.height();
  const auto piece = [&](int x, int frame) {
    painter->drawPixmap(QRect(x, r.y(), fw, h), m_progressStrip.Frame(frame));
  };
  piece(r.x(), filled != 0 ? 3 : 0);
  // The bounds are lengths from the bar's left edge, as the bar's own rectangle starts at 0.
  int x = r.x() + fw;
  while (x < filled - fw) {
    piece(x, 4);
    x += fw;
  }
  while (x < r.width() - fw) {
    piece(x, 1);
    x += fw;
  }
  // The right end is filled only when the fill equals the width, so a bar just short of its end
  // still looks unfinished.
  piece(r.width() - fw, filled == r.width() ? 5 : 2);
}

// The first paint of a busy bar registers an animation, whose timer then asks for further paints.
// Each paint takes the position from the clock and not from a count of ticks, so late or extra
// paints do not change the speed.
void VelmarundStyle::DrawBusyBar(const QStyleOptionProgressBar* option, QPainter* painter,
                                 const QWidget* widget) const {
  auto* self = const_cast<VelmarundStyle*>(this);
  const qint64 now = gui_util::MonotonicMilliseconds();
  Animation* animation = FindAnimation(widget);
  if (animation == nullptr) {
    animation = new Animation;
    animation->start = now;
    animation->widget = const_cast<QWidget*>(widget);
    self->StartAnimation(animation);
  }
  const QRect r = option->rect;
  // One pixel for every 4 ms. A bar of 400 takes 640 steps or about 2.6 seconds for a sweep.
  const qint64 step = (now - animation->start) / 4;
  // Takes effect at the next paint. This one still uses the old step, at which the highlight is
  // already past the right end, so nothing jumps.
  if (step > r.width() + kSweepTail) animation->start = now;

  painter->save();
  DrawProgressStrip(painter, r, 0);
  // Keeps the highlight inside the track, off the painted edge of the strip.
  painter->setClipRect(
      QRect(QPoint(r.left() + 3, r.top() + 3), QPoint(r.right() - 5, r.bottom() - 3)));
  const QString key = QStringLiteral("qiprogress-%1-%2").arg(kHighlightWidth).arg(kHighlightHeight);
  QPixmap highlight;
  if (!QPixmapCache::find(key, &highlight)) {
    QImage image(kHighlightWidth, kHighlightHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, kHighlightWidth, 0);
    // The black only carries opacity, from 0 at both ends to 220 of 255 in the middle; the
    // SourceIn mode below keeps that opacity where it puts the colour.
    gradient.setColorAt(0.0, QColor(0, 0, 0, 0));
    gradient.setColorAt(0.5, QColor(0, 0, 0, 220));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.fillRect(image.rect(), gradient);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(r, QColor(106, 183, 155, 255));
    p.end();
    highlight = QPixmap::fromImage(image);
    QPixmapCache::insert(key, highlight);
  }
  // At step 0 the highlight lies wholly left of the bar, and at step 120 it has fully entered. Its
  // height is stretched to the bar's.
  painter->drawPixmap(QRect(static_cast<int>(r.left() + step - kHighlightWidth), r.top(),
                            kHighlightWidth, r.height()),
                      highlight);
  painter->restore();
}

// The list keeps ownership of what is returned, and the pointer is good only until the animation
// is stopped or dropped by the timer. An entry whose widget is gone has a null pointer and cannot
// match.
Animation* VelmarundStyle::FindAnimation(const QWidget* widget) const {
  if (widget == nullptr) return nullptr;
  for (Animation* animation : m_animations) {
    if (!animation->widget.isNull() && animation->widget == widget) return animation;
  }
  return nullptr;
}

// One removal is enough, because StartAnimation clears a widget's old entry before it adds a new
// one.
void VelmarundStyle::StopAnimation(const QWidget* widget) {
  if (widget == nullptr) return;
  for (int i = 0; i < m_animations.size(); ++i) {
    if (m_animations[i]->widget == widget) {
      delete m_animations.takeAt(i);
      return;
    }
  }
}

// Takes ownership of the animation and replaces the widget's earlier one. The argument must not be
// in the list already, since it would be deleted here before it is added. The timer is started
// only when idle; starting it again would put off its next tick.
void VelmarundStyle::StartAnimation(Animation* animation) {
  if (animation == nullptr) return;
  StopAnimation(animation->widget);
  m_animations.append(animation);
  if (!m_animations.isEmpty() && !m_animationTimer.isActive()) m_animationTimer.start(45, this);
}

// Asks for a repaint of each animated bar and drops those that are hidden or destroyed. A bar
// shown again registers itself at its next busy paint, so nothing has to be remembered for it.
void VelmarundStyle::timerEvent(QTimerEvent* /*event*/) {
  // The style has no other timer.
  for (int i = 0; i < m_animations.size();) {
    QWidget* widget = m_animations[i]->widget;
    if (widget != nullptr) widget->update();
    if (widget != nullptr && widget->isVisible()) {
      ++i;
    } else {
      // The index stays, because the next entry moves into this place.
      delete m_animations.takeAt(i);
    }
  }
  // Without bars to move, the style stops waking up; StartAnimation sets the timer going again.
  if (m_animations.isEmpty()) m_animationTimer.stop();
}
