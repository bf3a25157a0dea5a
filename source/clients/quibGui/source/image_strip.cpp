// Image strips, the glass painter and the strip frame painter.
#include "image_strip.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QtMath>

#include "gui_util.h"

// Cuts strip images into pixmaps and paints stretchable surfaces from them. ImageStrip holds the
// frames and their common size, and its scaling replaces the frames in place. GlassPainter loads
// three strips, scales them once by the DPI factor, and then draws the same state's frame from
// each: left end, repeated middle, right end. DrawStripFrame builds a border from a single
// eight-frame strip at whatever size the strip already has. Load must succeed before GlassPainter
// draws anything.
ImageStrip::ImageStrip(const QString& path, int frameCount) { Load(path, frameCount); }

bool ImageStrip::Load(const QString& path, int frameCount) {
  // The image and frames are built in locals and stored only at the end, so a failed reload leaves
  // the previous frames and size as they were.
  QPixmap image;
  if (!image.load(path)) return false;
  int count = frameCount;
  if (count == 0) {
    // The height is tested first because it is the divisor. A 160x32 image gives five frames;
    // 100x32 is refused because 4 columns are left over.
    if (image.height() <= 0 || image.width() % image.height() != 0) return false;
    count = image.width() / image.height();
  }
  // Also stops a negative count before it is used as a divisor.
  if (count < 2) return false;
  const QSize frameSize(image.width() / count, image.height());
  QVector<QPixmap> frames;
  frames.reserve(count);
  for (int i = 0; i < count; ++i) {
    frames.append(image.copy(QRect(QPoint(i * frameSize.width(), 0), frameSize)));
  }
  m_frames = frames;
  m_frameSize = frameSize;
  return true;
}

QPixmap ImageStrip::Frame(int index) const {
  // An index of -1, which FrameForState gives without an option, ends here as a null pixmap.
  if (index < 0 || index >= Count()) return {};
  return m_frames[index];
}

void ImageStrip::SetScale(double factor) {
  // At 96 DPI the factor is 1 and the frames stay untouched. Otherwise scaling starts from the
  // current frames, so repeated calls multiply their factors.
  if (style_util::IsOne(factor)) return;
  ScaleTo(QSize(static_cast<int>(m_frameSize.width() * factor),
                static_cast<int>(m_frameSize.height() * factor)));
}

void ImageStrip::ResizeFrames(const QSize& size) {
  // An empty strip still has the size -1 x -1, from which no meaningful ratio could be formed.
  if (m_frames.isEmpty()) return;
  const double rw = static_cast<double>(size.width()) / m_frameSize.width();
  const double rh = static_cast<double>(size.height()) / m_frameSize.height();
  if (style_util::IsOne(rw) || style_util::IsOne(rh)) return;
  ScaleTo(size);
}

void ImageStrip::ScaleTo(const QSize& size) {
  m_frameSize = size;
  for (QPixmap& frame : m_frames) {
    frame = frame.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
}

bool GlassPainter::Load(const QString& left, const QString& middle, const QString& right,
                        int frameCount) {
  const double scale = style_util::DpiScaled(1.0);
  // Binds each path to the strip and size member it fills; the members are written through these
  // references although the array is const.
  const struct {
    const QString& path;
    ImageStrip& strip;
    QSize& size;
  } parts[] = {
      {left, m_left, m_leftSize}, {middle, m_middle, m_middleSize}, {right, m_right, m_rightSize}};
  for (const auto& part : parts) {
    if (!part.strip.Load(part.path, frameCount)) return false;
    part.strip.SetScale(scale);
    part.size = part.strip.FrameSize();
  }
  // Reached only when all three strips have loaded; until a first full load, Draw paints nothing.
  m_empty = false;
  return true;
}

int GlassPainter::FrameForState(const QStyleOption* option) {
  if (option == nullptr) return -1;
  const QStyle::State state = option->state;
  // The order sets the priority: disabled beats everything, pressed or on beats hovered, and
  // hovered beats selected.
  if (!(state & QStyle::State_Enabled)) return 4;
  if (state & (QStyle::State_Sunken | QStyle::State_On)) return 3;
  if (state & QStyle::State_MouseOver) return 1;
  if (state & QStyle::State_Selected) return 2;
  return 0;
}

void GlassPainter::Draw(const QStyleOption* option, QPainter* painter) const {
  if (option == nullptr || painter == nullptr || m_empty) return;
  const QRect r = option->rect;
  const int h = r.height();
  const int f = FrameForState(option);
  painter->drawPixmap(QRect(r.left(), r.top(), m_leftSize.width(), h), m_left.Frame(f));
  int x = r.left() + m_leftSize.width();
  const int end = r.right() - m_rightSize.width();
  const QPixmap middle = m_middle.Frame(f);
  // The width test prevents an endless loop, since a zero width would never advance x.
  while (x < end && m_middleSize.width() > 0) {
    painter->drawPixmap(QRect(x, r.top(), m_middleSize.width(), h), middle);
    x += m_middleSize.width();
  }
  // Drawn last to cover the middle's overrun. With left 0, right 100, ends of 10 and a middle of
  // 30, tiles start at 10, 40 and 70, and this end covers the last one from 90.
  painter->drawPixmap(QRect(end, r.top(), m_rightSize.width(), h), m_right.Frame(f));
}

namespace style_util {

bool IsOne(double factor) { return qFuzzyCompare(factor, 1.0); }

void DrawStripFrame(const QRect& rect, QPainter* painter, const ImageStrip& strip,
                    Qt::GlobalColor fill) {
  if (painter == nullptr || strip.Count() != 8) return;
  const int cw = strip.FrameSize().width();
  const int ch = strip.FrameSize().height();
  const int x1 = rect.left();
  const int y1 = rect.top();
  const int x2 = rect.right();
  const int y2 = rect.bottom();
  // A QRect made from two points includes both, so the fill's last column and row lie under the
  // right and bottom tiles, which therefore must be painted afterwards.
  painter->fillRect(QRect(QPoint(x1 - 1 + cw, y1 - 1 + ch), QPoint(x2 + 1 - cw, y2 + 1 - ch)),
                    fill);

  // Repeats a tile along one edge, squeezing the last copy into what is left.
  const auto horizontal = [&](int frame, int y) {
    const QPixmap tile = strip.Frame(frame);
    int x = x1 - 1 + cw;
    // Stops while at most one tile width is left. With x1 = 0, x2 = 100 and cw = 30, one full tile
    // goes at 29, then the last is squeezed to 12 pixels at 59, ending just before the corner at
    // 71.
    while (x < x2 + 1 - 2 * cw) {
      painter->drawPixmap(x, y, tile);
      x += cw;
    }
    painter->drawPixmap(QRect(x, y, x2 + 1 - cw - x, ch), tile);
  };
  const auto vertical = [&](int frame, int x) {
    const QPixmap tile = strip.Frame(frame);
    int y = y1 - 1 + ch;
    while (y < y2 + 1 - 2 * ch) {
      painter->drawPixmap(x, y, tile);
      y += ch;
    }
    painter->drawPixmap(QRect(x, y, cw, y2 + 1 - ch - y), tile);
  };

  // Even frames are corners, painted once at their own size; odd frames are edges, repeated
  // between them.
  painter->drawPixmap(x1 - 1, y1 - 1, strip.Frame(0));
  horizontal(1, y1 - 1);
  painter->drawPixmap(x2 + 1 - cw, y1 - 1, strip.Frame(2));
  vertical(7, x1 - 1);
  vertical(3, x2 + 1 - cw);
  painter->drawPixmap(x1 - 1, y2 + 1 - ch, strip.Frame(6));
  horizontal(5, y2 + 1 - ch);
  painter->drawPixmap(x2 + 1 - cw, y2 + 1 - ch, strip.Frame(4));
}

}  // namespace style_util
