// Horizontal image strips cut into equal frames, the three-strip glass painter that stretches a
// glass surface to any width, and the eight-frame strip frame painter. Qt thread only.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>
#include <Qt>

class QPainter;
class QStyleOption;

// One strip image cut into frames of equal width (surplus columns on the right are ignored).
class ImageStrip {
 public:
  ImageStrip() = default;
  // Loads the strip; a failed load leaves it empty.
  ImageStrip(const QString& path, int frameCount);

  // frameCount 0 means square frames; a strip has at least two frames.
  bool Load(const QString& path, int frameCount);
  // A copy of the frame, or a null pixmap outside 0 .. Count() - 1.
  QPixmap Frame(int index) const;
  int Count() const { return static_cast<int>(m_frames.size()); }
  QSize FrameSize() const { return m_frameSize; }
  // Scales every frame by the factor (nothing when it is 1).
  void SetScale(double factor);
  // Scales every frame to the size (nothing when either ratio is 1).
  void ResizeFrames(const QSize& size);

 private:
  void ScaleTo(const QSize& size);

  QVector<QPixmap> m_frames;
  QSize m_frameSize{-1, -1};
};

// A glass surface of three five-state strips: the ends keep their width, the middle repeats.
class GlassPainter {
 public:
  GlassPainter() = default;

  bool Load(const QString& left, const QString& middle, const QString& right, int frameCount);
  bool IsLoaded() const { return !m_empty; }
  // The frame of a style option's state: 4 disabled, 3 pressed or on, 1 hovered, 2 selected,
  // 0 normal; -1 without an option.
  static int FrameForState(const QStyleOption* option);
  void Draw(const QStyleOption* option, QPainter* painter) const;

 private:
  bool m_empty = true;
  QSize m_leftSize;
  QSize m_middleSize;
  QSize m_rightSize;
  ImageStrip m_left;
  ImageStrip m_middle;
  ImageStrip m_right;
};

namespace style_util {

// Paints an eight-frame strip (corners and edges clockwise from the top-left) as a frame around
// the rectangle, with the inside filled.
void DrawStripFrame(const QRect& rect, QPainter* painter, const ImageStrip& strip,
                    Qt::GlobalColor fill);

// Qt's fuzzy test of a factor against 1.
bool IsOne(double factor);

}  // namespace style_util
