// The styled dialog base.
#include "StyledDlg.h"

#include <QApplication>
#include <QBitmap>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QVariant>
#include <cstdio>

#include "guiManager.h"
#include "gui_util.h"
#include "velmarund_style.h"

namespace {

// Draws and runs a frameless dialog with its own border pictures, caption buttons, rounded
// corners, dragging and maximizing. The constructor makes the buttons and corner regions; the rest
// waits for RunInit, which runs once, on the first user event or on show, and reads the object
// name and dynamic properties, so these must be set by then. UpdateTitleArea derives the client
// rectangle, drag area and button places from the frame pieces, and runs again after each resize.
// The mouse handlers depend on that drag area, and painting on that client rectangle. The helpers
// at the top build button icons and scale layouts by the screen factor.
constexpr int kNoLimit = QWIDGETSIZE_MAX;
constexpr char kSheet[] =
    "QToolButton[systemType=\"true\"] {text-decoration: none;border: none;}"
    "QToolButton[linkType=\"true\"]:hover {text-decoration: underline;border: none;}";

// The icon of a five-frame system-button strip: normal, hovered, on and disabled frames.
QIcon StripIcon(const ImageStrip& strip) {
  QIcon icon;
  icon.addPixmap(strip.Frame(0), QIcon::Normal, QIcon::Off);
  icon.addPixmap(strip.Frame(1), QIcon::Active, QIcon::Off);
  // Frame 2 of the strip is not used; the On state takes frame 3.
  icon.addPixmap(strip.Frame(3), QIcon::Normal, QIcon::On);
  icon.addPixmap(strip.Frame(4), QIcon::Disabled, QIcon::Off);
  return icon;
}

ImageStrip SystemStrip(const QString& path) {
  ImageStrip strip(path, 5);
  strip.SetScale(style_util::DpiScaled(1.0));
  return strip;
}

void ApplyStrip(QToolButton* button, const ImageStrip& strip) {
  button->setIcon(StripIcon(strip));
  // The button takes exactly the size of one frame, so applying another strip can change its width
  // and UpdateTitleArea must place the buttons anew.
  button->setFixedSize(strip.FrameSize());
  button->setIconSize(strip.FrameSize());
}

QToolButton* SystemButton(QWidget* parent, const QString& path) {
  auto* button = new QToolButton(parent);
  ApplyStrip(button, SystemStrip(path));
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // Makes Qt repaint the button when the pointer enters or leaves, so that the hovered frame can
  // show.
  button->setAttribute(Qt::WA_Hover);
  button->setFocusPolicy(Qt::NoFocus);
  // Matches the systemType selector in kSheet, which removes the button's border.
  button->setProperty("systemType", true);
  return button;
}

// A size scaled by the factor, keeping 0 and "no limit".
int ScaledExtent(int value, float factor) {
  // Scaling QWIDGETSIZE_MAX would turn "no limit" into a real limit. Other values are cut to whole
  // pixels: 101 at 1.25 gives 126.25 and so 126.
  if (value == 0 || value == kNoLimit) return value;
  return static_cast<int>(static_cast<float>(value) * factor);
}

QSize ScaledSize(const QSize& size, float factor) {
  return {ScaledExtent(size.width(), factor), ScaledExtent(size.height(), factor)};
}

void ScaleWidgetSizes(QWidget* widget, float factor) {
  // When growing, the maximum has to rise before the resize, or the new size would be clamped to
  // the old maximum. With a maximum of 100 and a factor of 1.5, a widget 100 wide could otherwise
  // not reach 150.
  widget->setMaximumSize(ScaledSize(widget->maximumSize(), factor));
  widget->resize(ScaledSize(widget->size(), factor));
  widget->setMinimumSize(ScaledSize(widget->minimumSize(), factor));
}

int ScaledInt(int value, float factor) {
  return static_cast<int>(static_cast<float>(value) * factor);
}

void ScaleLayoutItems(QLayout* layout, float factor) {
  if (layout == nullptr) return;
  // A form layout has two spacings, and its spacing() gives -1 when they differ, so each is scaled
  // by itself.
  if (auto* form = qobject_cast<QFormLayout*>(layout)) {
    if (form->horizontalSpacing() > 0)
      form->setHorizontalSpacing(ScaledInt(form->horizontalSpacing(), factor));
    if (form->verticalSpacing() > 0)
      form->setVerticalSpacing(ScaledInt(form->verticalSpacing(), factor));
  } else if (layout->spacing() > 0) {
    layout->setSpacing(ScaledInt(layout->spacing(), factor));
  }
  const QMargins m = layout->contentsMargins();
  layout->setContentsMargins(ScaledInt(m.left(), factor), ScaledInt(m.top(), factor),
                             ScaledInt(m.right(), factor), ScaledInt(m.bottom(), factor));
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QSpacerItem* spacer = item->spacerItem()) {
      const QSize hint = spacer->sizeHint();
      // changeSize resets the size policies to its defaults unless they are passed, so the present
      // ones are handed back.
      spacer->changeSize(ScaledInt(hint.width(), factor), ScaledInt(hint.height(), factor),
                         spacer->sizePolicy().horizontalPolicy(),
                         spacer->sizePolicy().verticalPolicy());
    } else if (QWidget* widget = item->widget()) {
      ScaleWidgetSizes(widget, factor);
      // Children of a stack's pages and of frames are scaled too; a page without a layout is
      // covered by the null check at the top. Any other widget in the layout has its own sizes
      // scaled, but its inner layout is not entered.
      if (auto* stack = qobject_cast<QStackedWidget*>(widget)) {
        for (int page = 0; page < stack->count(); ++page)
          ScaleLayoutItems(stack->widget(page)->layout(), factor);
      }
      if (auto* frame = qobject_cast<QFrame*>(widget)) ScaleLayoutItems(frame->layout(), factor);
    } else if (QLayout* nested = item->layout()) {
      ScaleLayoutItems(nested, factor);
    }
  }
}

// Scales a layout by the screen factor; the style's own layout metrics, already DPI-scaled, are
// switched off meanwhile so that nothing is scaled twice.
void ScaleLayout(QLayout* layout) {
  const float factor = guiManager::ScreenScaleFactor();
  if (style_util::IsOne(factor)) return;
  auto* style = qobject_cast<VelmarundStyle*>(QApplication::style());
  // Margins and spacings that were not set explicitly are read from the style, so its scaling must
  // be off before the walk starts. The earlier setting is put back afterwards, not simply switched
  // on.
  const bool previous = style != nullptr ? style->SetScaledMetrics(false) : false;
  ScaleLayoutItems(layout, factor);
  if (style != nullptr) style->SetScaledMetrics(previous);
}

QRegion CornerRegion(const QString& path, int size) {
  const QRegion square(0, 0, size, size);
  QPixmap mask(path);
  mask = mask.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  // The bitmap's region holds the pixels that stay visible. XOR with the full square of the same
  // size leaves the others, which resizeEvent cuts from the window: if 13 of 16 pixels are set,
  // the result is the remaining 3.
  return square.xored(QRegion(QBitmap(mask)));
}

}  // namespace

// The drag area starts empty, since a rectangle from y 0 to y -1 has height 0, and the header
// height starts at 0. Real values come with the first UpdateTitleArea.
StyledDlg::StyledDlg(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint | Qt::CustomizeWindowHint),
      m_clientRect(rect()),
      m_dragArea(QRect(QPoint(0, 0), QPoint(rect().width() - 1, -1))),
      m_headerHeight(m_clientRect.top()),
      m_restoreGeometry(geometry()) {
  m_closeButton = SystemButton(this, QStringLiteral(":/images/window_close_black.png"));
  connect(m_closeButton, &QToolButton::clicked, this, &QWidget::close);
  m_maxButton = SystemButton(this, QStringLiteral(":/images/window_maximize_black.png"));
  connect(m_maxButton, &QToolButton::clicked, this, &StyledDlg::toggleMaximize);
  m_minButton = SystemButton(this, QStringLiteral(":/images/window_hide_black.png"));
  connect(m_minButton, &QToolButton::clicked, this, &StyledDlg::toggleMinimize);

  m_greenFrame.Load(QStringLiteral(":/images/internal_corners_i.png"), 8);
  m_greenFrame.SetScale(style_util::DpiScaled(1.0));

  // The same 4 scaled pixels are used in resizeEvent to move these regions to their corners; the
  // two must change together.
  const int s = style_util::DpiScaledInt(4.0);
  m_leftBottom = CornerRegion(QStringLiteral(":/images/wnd_rgn_left_bottom.png"), s);
  m_leftTop = CornerRegion(QStringLiteral(":/images/wnd_rgn_left_top.png"), s);
  m_rightBottom = CornerRegion(QStringLiteral(":/images/wnd_rgn_right_bottom.png"), s);
  m_rightTop = CornerRegion(QStringLiteral(":/images/wnd_rgn_right_top.png"), s);

  QIcon icon;
  icon.addFile(QStringLiteral(":/images/MainIcon.svg"), QSize(), QIcon::Normal, QIcon::Off);
  setWindowIcon(icon);
  m_restoreGeometry = geometry();
}

StyledDlg::~StyledDlg() = default;

// The object name decides the frame set, the button pictures and whether a caption is painted, so
// it must be set before onInit runs.
bool StyledDlg::IsMainWindow() const { return objectName() == QLatin1String("MainDlg"); }

// The disabled button stops clicks and the Escape key, and closeEvent refuses every other close
// request while the lock is on.
void StyledDlg::LockWindow(bool bLock) {
  m_locked = bLock;
  m_closeButton->setEnabled(!bLock);
}

// The exclusion lasts until UpdateTitleArea next rebuilds the drag area, so it must be repeated
// after a resize. A known header height replaces the rectangle's bottom, which excludes the full
// depth of the header below its top edge.
void StyledDlg::ExcludeFromDragArea(QRect rect) {
  if (m_headerHeight != 0) rect.setBottom(m_headerHeight);
  m_dragArea -= QRegion(rect);
}

// Called after the white fill and before the frame, so the frame covers anything painted beneath
// it. The painter is not saved around the call: a clip or transform left on it would also affect
// the frame.
void StyledDlg::PaintBody(QPainter* /*painter*/, const QRect& /*clientRect*/) {}

void StyledDlg::onInit() {
  setStyleSheet(QString::fromLatin1(kSheet));
  const bool main = IsMainWindow();
  const QVariant bigWindow = property("bigWindow");
  const bool big = bigWindow.isValid() && bigWindow.toBool();
  LoadFrame(main, big);
  if (!main) {
    ApplyStrip(m_closeButton, SystemStrip(QStringLiteral(":/images/window_close.png")));
    ApplyStrip(m_maxButton, SystemStrip(QStringLiteral(":/images/window_maximize.png")));
    ApplyStrip(m_minButton, SystemStrip(QStringLiteral(":/images/window_hide.png")));
  }
  const QSizePolicy policy = sizePolicy();
  // A dialog fixed in both directions cannot grow, so it loses the maximize button.
  if (policy.horizontalPolicy() == QSizePolicy::Fixed &&
      policy.verticalPolicy() == QSizePolicy::Fixed && m_maxButton->isVisibleTo(this)) {
    m_maxButton->hide();
  }
  if (m_maxButton->isHidden()) {
    // Freezes the size the dialog has at this moment, so a dialog without a maximize button must
    // have its final size before initialization.
    setFixedSize(size());
  } else {
    setSizeGripEnabled(true);
  }
  const float factor = guiManager::ScreenScaleFactor();
  // Fonts are only scaled down here: a factor of 0.8 applies, while 1.25 or 0 changes nothing.
  if (factor > 0 && factor < 1) guiManager::ScaleAllFonts(factor);
  // LoadFrame has already done this, but since then the buttons may have changed size or the
  // maximize button may have been hidden, which would leave a gap in the row.
  UpdateTitleArea();
}

void StyledDlg::RunInit() {
  if (m_initDone) return;
  // Set before onInit so that a show or user event arriving during initialization does not start
  // it again.
  m_initDone = true;
  onInit();
}

void StyledDlg::LoadFrame(bool main, bool big) {
  // The set goes into the resource name: "tll" becomes window_tll.png for the main window,
  // window_g_tll.png for a big one and window_s_tll.png otherwise. The main window ignores the big
  // setting.
  const QString set = main ? QString() : big ? QStringLiteral("g_") : QStringLiteral("s_");
  // The frame pieces in the order of their members, then the size-grip icon.
  static const struct {
    QPixmap StyledDlg::*member;
    const char* name;
  } kPieces[] = {{&StyledDlg::m_tll, "tll"}, {&StyledDlg::m_tl, "tl"},   {&StyledDlg::m_tc, "tc"},
                 {&StyledDlg::m_tr, "tr"},   {&StyledDlg::m_trr, "trr"}, {&StyledDlg::m_bll, "bll"},
                 {&StyledDlg::m_bl, "bl"},   {&StyledDlg::m_bc, "bc"},   {&StyledDlg::m_br, "br"},
                 {&StyledDlg::m_brr, "brr"}, {&StyledDlg::m_ml, "ml"},   {&StyledDlg::m_mr, "mr"}};
  for (const auto& piece : kPieces) {
    this->*piece.member =
        QPixmap(QStringLiteral(":/images/window_%1%2.png").arg(set, QLatin1String(piece.name)));
  }
  m_sizeGrip = QPixmap(QStringLiteral(":/images/sizeble_icon.png"));
  if (!style_util::IsOne(style_util::DpiScaled(1.0))) {
    const auto scale = [](QPixmap& p) {
      p = p.scaled(style_util::DpiScaledInt(p.width()), style_util::DpiScaledInt(p.height()),
                   Qt::IgnoreAspectRatio, Qt::FastTransformation);
    };
    for (const auto& piece : kPieces) scale(this->*piece.member);
    scale(m_sizeGrip);
  }
  // Must follow the scaling, because the client rectangle is computed from the sizes of the
  // pieces.
  UpdateTitleArea();
}

void StyledDlg::UpdateTitleArea() {
  updateGeometry();
  // The client area is what the frame leaves over. In a 400 by 300 dialog with sides 5 wide, a top
  // 30 high and a bottom 5 high it starts at (5, 30) and measures 390 by 265.
  m_clientRect = rect().adjusted(m_ml.width(), m_tc.height(), -m_mr.width(), -m_bc.height());
  m_headerHeight = m_clientRect.top();
  const QVariant header = property("headerHeight");
  // A headerHeight property overrides the height of the top frame piece, and so sets how deep the
  // drag area reaches.
  if (header.isValid()) m_headerHeight = header.toInt();
  m_dragArea = QRegion(QRect(QPoint(0, 0), QPoint(width() - 1, m_headerHeight - 1)));
  int x = width();
  // Buttons are placed from the right edge inwards and hidden ones take no room. At width 400 with
  // buttons 30 wide, close lands at 370, maximize at 340 and minimize at 310. isVisibleTo also
  // answers correctly before the dialog itself is shown.
  for (QToolButton* button : {m_closeButton, m_maxButton, m_minButton}) {
    if (!button->isVisibleTo(this)) continue;
    button->raise();
    x -= button->width();
    button->move(x, 0);
    m_dragArea -= QRegion(QRect(QPoint(x, 0), QPoint(x + width() - 1, m_headerHeight - 1)));
  }
}

bool StyledDlg::event(QEvent* event) {
  // A posted user event can initialize the dialog before it is shown. Once that is done, user
  // events go to QDialog like any other.
  if (event->type() == QEvent::User && !m_initDone) {
    RunInit();
    event->accept();
    return true;
  }
  return QDialog::event(event);
}

void StyledDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunInit();
}

bool StyledDlg::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  return QWidget::nativeEvent(eventType, message, result);
}

void StyledDlg::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  PaintBody(&painter, m_clientRect);
  PaintFrame(&painter);
  if (IsMainWindow()) return;
  const QIcon icon = windowIcon();
  if (!icon.isNull()) {
    const int side = style_util::DpiScaledInt(16);
    // The icon and title positions here and in DrawTitle are repeated in CaptionRect and
    // TitleRect, which must stay in step with them.
    m_iconRect = QRect(style_util::DpiScaledInt(10), style_util::DpiScaledInt(5), side, side);
    painter.drawPixmap(m_iconRect.topLeft(), icon.pixmap(side, side, QIcon::Normal, QIcon::Off));
  }
  if (!windowTitle().isEmpty()) DrawTitle(&painter, windowTitle());
}

void StyledDlg::PaintFrame(QPainter* painter) {
  const int w = width();
  const int h = height();
  painter->drawPixmap(0, 0, m_tll);
  painter->drawPixmap(m_tll.width(), 0, m_tl);
  // A piece that did not load has width 0, and the loop would then never advance.
  if (m_tc.width() > 0) {
    for (int x = m_tll.width() + m_tl.width(); x < w - m_tr.width() - m_trr.width();
         x += m_tc.width()) {
      painter->drawPixmap(x, 0, m_tc);
    }
  }
  // Drawn after the tiles to cover the last one where it runs over. With 30 pixels of corner
  // pieces on either side, a width of 400 and tiles of 100, the tile at 330 reaches past 370,
  // where this piece begins.
  painter->drawPixmap(w - m_tr.width() - m_trr.width(), 0, m_tr);
  painter->drawPixmap(w - m_trr.width(), 0, m_trr);

  painter->drawPixmap(0, h - m_bll.height(), m_bll);
  painter->drawPixmap(m_bll.width(), h - m_bl.height(), m_bl);
  if (m_bc.width() > 0) {
    for (int x = m_bll.width() + m_bl.width(); x < w - m_br.width() - m_brr.width();
         x += m_bc.width()) {
      painter->drawPixmap(x, h - m_bc.height(), m_bc);
    }
  }
  painter->drawPixmap(w - m_br.width() - m_brr.width(), h - m_br.height(), m_br);
  painter->drawPixmap(w - m_brr.width(), h - m_brr.height(), m_brr);

  if (m_ml.height() > 0) {
    for (int y = m_tll.height(); y < h - m_bll.height(); y += m_ml.height())
      painter->drawPixmap(0, y, m_ml);
  }
  if (m_mr.height() > 0) {
    for (int y = m_trr.height(); y < h - m_brr.height(); y += m_mr.height()) {
      painter->drawPixmap(w - m_mr.width(), y, m_mr);
    }
  }
  // The grip is drawn only while the dialog can be resized by hand, that is with a maximize button
  // and not maximized.
  if (m_maxButton->isVisibleTo(this) && !m_maximized) {
    painter->drawPixmap(static_cast<int>(w - m_sizeGrip.width() - style_util::DpiScaled(1)),
                        static_cast<int>(h - m_sizeGrip.height() - style_util::DpiScaled(1)),
                        m_sizeGrip);
  }
}

void StyledDlg::DrawTitle(QPainter* painter, const QString& title) {
  painter->save();
  painter->setFont(font());
  painter->setPen(IsMainWindow() ? Qt::white : Qt::black);
  painter->drawText(QPoint(style_util::DpiScaledInt(40), style_util::DpiScaledInt(18)), title);
  painter->restore();
}

QRect StyledDlg::TitleRect(const QString& title) const {
  if (title.isEmpty()) return {};
  const QFontMetrics metrics(font());
  const int baseline = style_util::DpiScaledInt(18);
  // drawText places the baseline at 18, so the box starts one ascent above it: with an ascent of
  // 12 and a descent of 3 at scale 1, the top is 6 and the height 15.
  return {style_util::DpiScaledInt(40), baseline - metrics.ascent(),
          metrics.horizontalAdvance(title), metrics.ascent() + metrics.descent()};
}

QRect StyledDlg::CaptionRect() const {
  if (IsMainWindow()) return {};
  QRect caption = TitleRect(windowTitle());
  if (!windowIcon().isNull()) {
    const int side = style_util::DpiScaledInt(16);
    // Uniting with an empty title rectangle yields just the icon's rectangle.
    caption |= QRect(style_util::DpiScaledInt(10), style_util::DpiScaledInt(5), side, side);
  }
  return caption;
}

void StyledDlg::DrawGreenFrame(QPainter* painter, const QRect& rect) {
  if (!rect.isValid() || m_greenFrame.Count() != 8) return;
  // The cache is shared by the whole application and the key holds only the size, so the picture
  // must depend on nothing else. An evicted entry is simply drawn again.
  const QString key = QStringLiteral("qigreenframe-%1-%2").arg(rect.width()).arg(rect.height());
  QPixmap frame;
  if (!QPixmapCache::find(key, &frame)) {
    QImage image(rect.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is cleared before the frame is drawn on it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    style_util::DrawStripFrame(image.rect(), &p, m_greenFrame, Qt::transparent);
    p.end();
    frame = QPixmap::fromImage(image);
    QPixmapCache::insert(key, frame);
  }
  painter->drawPixmap(QRectF(rect.topLeft(), QSizeF(rect.size())), frame, QRectF(frame.rect()));
}

void StyledDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int w = width();
  const int h = height();
  QRegion mask(rect());
  mask -= m_leftTop;
  // The corner regions were made at the origin and are moved into place here: in a 400 by 300
  // window at scale 1, the right bottom one moves by (396, 296).
  mask -= m_leftBottom.translated(0, static_cast<int>(h - style_util::DpiScaled(4)));
  mask -= m_rightBottom.translated(static_cast<int>(w - style_util::DpiScaled(4)),
                                   static_cast<int>(h - style_util::DpiScaled(4)));
  mask -= m_rightTop.translated(static_cast<int>(w - style_util::DpiScaled(4)), 0);
  setMask(mask);
  UpdateTitleArea();
}

void StyledDlg::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  const QPoint at = event->localPos().toPoint();
  if (!m_maximized && m_dragArea.contains(at) && event->button() == Qt::LeftButton) {
    // Remembers the point of the dialog under the pointer; mouseMoveEvent keeps it there. Pressed
    // at (50, 10), with the pointer now at (650, 210) on the screen, the dialog moves to (600,
    // 200).
    m_dragOffset = at;
    m_dragging = true;
  }
}

void StyledDlg::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  if (m_dragging) move(event->globalPos() - m_dragOffset);
}

void StyledDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
  QWidget::mouseReleaseEvent(event);
}

void StyledDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // QDialog would answer Escape with reject(); going through close() puts the key under the lock
    // check in closeEvent. With the close button hidden or disabled the key is swallowed.
    if (m_closeButton->isVisible() && m_closeButton->isEnabled()) close();
    return;
  }
  QDialog::keyPressEvent(event);
}

void StyledDlg::closeEvent(QCloseEvent* event) {
  if (m_locked) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void StyledDlg::toggleMaximize() {
  if (m_maximized) {
    setGeometry(m_restoreGeometry);
    m_maximized = false;
  } else {
    // The maximized state is this class's own flag, not Qt's window state, so the geometry to
    // return to must be saved before it is replaced. The available geometry leaves out panels and
    // docks.
    m_restoreGeometry = geometry();
    setGeometry(screen()->availableGeometry());
    m_maximized = true;
  }
}

void StyledDlg::toggleMinimize() {
  if (parentWidget() != nullptr) {
    // A dialog with a parent minimizes the parent instead of itself.
    parentWidget()->showMinimized();
  } else {
    showMinimized();
  }
}

void StyledDlg::ScaleToDpi(QWidget* widget) {
  if (widget == nullptr) return;
  const float factor = guiManager::ScreenScaleFactor();
  // The widget's own sizes are only enlarged, while ScaleLayout also applies factors below 1.
  // Nothing records that a widget has been scaled, so a second call scales it again.
  if (factor > 1) ScaleWidgetSizes(widget, factor);
  ScaleLayout(widget->layout());
}

void StyledDlg::DumpLayout(QLayout* layout) {
  if (layout == nullptr) return;
  const QMargins m = layout->contentsMargins();
  std::printf("%s\n", layout->objectName().toLocal8Bit().constData());
  // The values are printed as unsigned, so a spacing of -1, which means none is set, appears as
  // 4294967295.
  std::printf("\t spacing: %u\n", static_cast<unsigned>(layout->spacing()));
  std::printf("\t left: %u\n", static_cast<unsigned>(m.left()));
  std::printf("\t top: %u\n", static_cast<unsigned>(m.top()));
  std::printf("\t right: %u\n", static_cast<unsigned>(m.right()));
  std::printf("\t bottom: %u\n", static_cast<unsigned>(m.bottom()));
  std::printf("\n");
}
