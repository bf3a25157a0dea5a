// Draws the interface module's images from the resource table and writes the bundle's .qrc, which
// also names the texts, the faces, the catalogue and the empty qt.conf:
//   quibgui_resgen <resources folder> <bundle folder>
// Every picture is drawn here, with QPainter or as our own SVG text, at the table's size.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// ---- palette ---------------------------------------------------------------------------------
const QColor kInk(0x37, 0x47, 0x4f);
const QColor kBlue(0x2f, 0x6f, 0xa8);
const QColor kGreen(0x3a, 0x9a, 0x77);
// The same colour is written out again as 106, 183, 155 with an alpha in FrameStrip and Line, and
// as #6ab79b in SvgText; change them together.
const QColor kAccent(106, 183, 155);
const QColor kAccentDark(0x2e, 0x7d, 0x64);
const QColor kAmber(0xe0, 0x9a, 0x22);
const QColor kRed(0xcc, 0x45, 0x3f);
const QColor kPurple(0x7a, 0x55, 0xa8);
const QColor kGrey(0x8a, 0x96, 0x9c);
const QColor kWhite(0xff, 0xff, 0xff);
const QColor kHeaderTop(0x2a, 0x5a, 0x70);
const QColor kHeaderBottom(0x17, 0x3a, 0x4a);

// Main is the dark frame, Big and Dialog are light. Big takes its measures from the same row of
// GeometryOf as Main.
enum class Look { Main, Big, Dialog };
// The twelve pieces around a window. The doubled letters, Tll, Trr, Bll and Brr, are the tall side
// columns at the corners; Tl, Tr, Bl and Br lie between those columns.
enum class Piece { Tl, Tc, Tr, Tll, Trr, Ml, Mr, Bl, Bc, Br, Bll, Brr };
enum class Corner { LeftTop, RightTop, LeftBottom, RightBottom };
enum class FrameLook { Green, GreenInner, Rect, Round, Shadow };
enum class SysGlyph { Close, Maximize, Hide, Restore };
enum class GlassLook { Plain, Green, Large, DropDown, Field };
// The order matters: Glass multiplies the enumerator's value, 0, 1 or 2, by the frame width to
// find where to cut.
enum class Third { L, M, R };
enum class Glyph {
  Info,
  Warning,
  Check,
  Cross,
  Plus,
  Minus,
  Folder,
  FolderOpen,
  File,
  Box,
  Grid,
  Magnifier,
  Lines,
  Report,
  Skip,
  Undo,
  Save,
  Pen,
  Eye,
  Penguin,
  Fruit,
  Tiles,
  Bell,
  Play,
  Stop,
  Gear,
  Wrench,
  Shield
};
enum class Svgs { MainIcon, Velmarund, Quarantine, Report, Settings, Tools, SystemAnalyzer };

// The five states of every state strip, in frame order.
enum State { kNormal, kHover, kSelected, kPressed, kDisabled };

using Paint = std::function<void(QPainter&, QSize)>;

// Where one entry of the bundle comes from.
struct Art {
  // The kind decides which other field counts: paint for kImage, svg for kSvg, file for
  // kSourceFile and kBuiltFile, none for kEmptyFile. As kImage is the default, an Art left at it
  // must have a paint, or the call in main throws.
  enum Kind { kImage, kSvg, kSourceFile, kBuiltFile, kEmptyFile } kind = kImage;
  Paint paint;
  QByteArray svg;
  QString file;
};

// Only stores the painter function; the drawing happens later, when main has made an image of the
// row's size.
Art Image(Paint paint) {
  Art s;
  s.paint = std::move(paint);
  return s;
}

// Draws `frames` equal frames side by side; surplus columns stay transparent.
Art Strip(int frames, const std::function<void(QPainter&, QSize, int)>& frame) {
  // The frame function is captured by copy, because it is called long after Strip has returned and
  // the caller's object is gone.
  return Image([frames, frame](QPainter& p, QSize size) {
    // Whole pixels only: 67 columns in 5 frames give 13 each, with 2 left over at the right.
    const int fw = size.width() / frames;
    for (int i = 0; i < frames; ++i) {
      // Each frame gets its own origin and clip, so a drawing can neither spill into its neighbour
      // nor pass on its pen, brush or transform.
      p.save();
      p.translate(i * fw, 0);
      p.setClipRect(0, 0, fw, size.height());
      frame(p, QSize(fw, size.height()), i);
      p.restore();
    }
  });
}

// A straight blend of all four channels, alpha included: t of 0 gives a, 1 gives b. Keep t within
// 0 ... 1, as the result must stay in the range fromRgbF accepts.
QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(
      a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
      a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Round caps reach half the width past the end points, so a line of width 2 from 3 to 13 covers 2
// to 14. The glyph coordinates leave room for that.
QPen Pen(const QColor& c, double w) {
  return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// ---- glyphs, drawn on a 16 x 16 design grid --------------------------------------------------
void DrawGlyph(QPainter& p, Glyph g, const QRectF& box, const QColor& c) {
  // Paired with the restore at the end, so the caller gets its painter back unchanged. PaintMark
  // relies on this when it draws three glyphs in a row, and the Gear case when it changes the
  // composition mode.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  // The scale applies to pen widths too: in a 32 x 32 box a 2.0 pen draws 4 pixels wide. A box
  // that is not square stretches the glyph.
  p.scale(box.width() / 16.0, box.height() / 16.0);
  const QPen line = Pen(c, 2.0);
  const QColor light = Mix(c, kWhite, 0.55);
  p.setPen(line);
  p.setBrush(Qt::NoBrush);
  switch (g) {
    case Glyph::Info:
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(8, 3.8), 1.5, 1.5);
      p.drawRoundedRect(QRectF(6.8, 6.3, 2.4, 7.5), 0.8, 0.8);
      break;
    case Glyph::Warning:
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      // Info turned over: the bar runs from 2.5 to 10 and the dot sits below it at 12.6, where
      // Info has the dot above the bar.
      p.drawRoundedRect(QRectF(6.8, 2.5, 2.4, 7.5), 0.8, 0.8);
      p.drawEllipse(QPointF(8, 12.6), 1.5, 1.5);
      break;
    case Glyph::Check:
      p.drawPolyline(QPolygonF({{3, 8.5}, {6.5, 12}, {13, 4.5}}));
      break;
    case Glyph::Cross:
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case Glyph::Plus:
      p.drawLine(QPointF(8, 3), QPointF(8, 13));
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case Glyph::Minus:
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case Glyph::Folder:
    case Glyph::FolderOpen: {
      p.setPen(Pen(c.darker(130), 1.0));
      p.setBrush(light);
      p.drawPolygon(
          QPolygonF({{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {14.5, 5}, {14.5, 13.5}, {1.5, 13.5}}));
      p.setBrush(c);
      // Both folders share the back drawn above; only the front differs, upright when closed and
      // slanted to the right when open.
      if (g == Glyph::Folder) {
        p.drawRect(QRectF(1.5, 6.5, 13, 7));
      } else {
        p.drawPolygon(QPolygonF({{3.5, 7}, {15.5, 7}, {13.5, 13.5}, {1.5, 13.5}}));
      }
      break;
    }
    case Glyph::File:
    case Glyph::Report:
      p.setPen(Pen(c, 1.0));
      p.setBrush(kWhite);
      p.drawPolygon(QPolygonF({{3.5, 1.5}, {10, 1.5}, {12.5, 4}, {12.5, 14.5}, {3.5, 14.5}}));
      p.drawPolyline(QPolygonF({{10, 1.5}, {10, 4}, {12.5, 4}}));
      // A report is the File sheet with three text lines added, so a change to the sheet's outline
      // shows in both glyphs.
      if (g == Glyph::Report) {
        for (double y : {6.5, 9.0, 11.5}) p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
      }
      break;
    case Glyph::Box:
      p.setPen(Pen(c.darker(140), 1.0));
      p.setBrush(c);
      p.drawRect(QRectF(2.5, 6, 11, 8));
      p.setBrush(c.lighter(120));
      p.drawRect(QRectF(1.5, 3, 13, 3));
      p.setPen(Qt::NoPen);
      p.setBrush(Mix(c, kWhite, 0.7));
      p.drawRect(QRectF(7, 3, 2, 11));
      break;
    case Glyph::Grid:
      p.setPen(Qt::NoPen);
      // Walks a 3 x 3 chessboard by cell number: cell 5 is column 2, row 1, an odd sum, so it is
      // light and starts at 10.4, 6.2. The corners and the centre get the full colour.
      for (int cell = 0; cell < 9; ++cell) {
        const int x = cell % 3;
        const int y = cell / 3;
        p.setBrush((x + y) % 2 == 0 ? c : light);
        p.drawRect(QRectF(2 + x * 4.2, 2 + y * 4.2, 3.4, 3.4));
      }
      break;
    case Glyph::Magnifier:
      p.drawEllipse(QPointF(6.5, 6.5), 4.2, 4.2);
      p.setPen(Pen(c, 2.8));
      p.drawLine(QPointF(9.7, 9.7), QPointF(14, 14));
      break;
    case Glyph::Lines:
      // The last line stops at 9 instead of 13.5, like the end of a paragraph. The comparison with
      // 12 is exact, since the value comes straight from the list.
      for (double y : {4.0, 8.0, 12.0}) p.drawLine(QPointF(2.5, y), QPointF(y == 12 ? 9 : 13.5, y));
      break;
    case Glyph::Skip:
      p.drawPolyline(QPolygonF({{3, 4}, {7.5, 8}, {3, 12}}));
      p.drawPolyline(QPolygonF({{8.5, 4}, {13, 8}, {8.5, 12}}));
      break;
    case Glyph::Undo: {
      QPainterPath arc;
      arc.moveTo(4, 6);
      arc.cubicTo(6, 2.5, 13.5, 3, 13.5, 9);
      arc.cubicTo(13.5, 12.5, 10, 14, 7, 13);
      p.drawPath(arc);
      p.drawPolyline(QPolygonF({{3, 2.5}, {4, 6.5}, {8, 6}}));
      break;
    }
    case Glyph::Save:
      p.setPen(Pen(c.darker(130), 1.0));
      p.setBrush(c);
      p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
      p.setBrush(kWhite);
      p.drawRect(QRectF(4, 1.5, 8, 5));
      p.drawRect(QRectF(3.5, 9, 9, 5.5));
      break;
    case Glyph::Pen:
      p.setPen(Pen(c.darker(130), 1.0));
      p.setBrush(c);
      p.drawPolygon(QPolygonF({{11, 2}, {14, 5}, {6, 13}, {2, 14}, {3, 10}}));
      break;
    case Glyph::Eye:
      p.setPen(Pen(c, 1.6));
      p.drawEllipse(QRectF(1.5, 4.5, 13, 7));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(8, 8), 2.6, 2.6);
      break;
    case Glyph::Penguin:
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QRectF(3.5, 1, 9, 14.5));
      p.setBrush(kWhite);
      p.drawEllipse(QRectF(5, 5.5, 6, 9.5));
      p.drawEllipse(QPointF(6.6, 3.8), 1.1, 1.1);
      p.drawEllipse(QPointF(9.4, 3.8), 1.1, 1.1);
      p.setBrush(kAmber);
      p.drawPolygon(QPolygonF({{6.8, 5.2}, {9.2, 5.2}, {8, 6.8}}));
      p.drawEllipse(QRectF(3, 14, 4, 2));
      p.drawEllipse(QRectF(9, 14, 4, 2));
      break;
    case Glyph::Fruit:
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QRectF(2, 4.5, 6.5, 10.5));
      p.drawEllipse(QRectF(7.5, 4.5, 6.5, 10.5));
      p.setBrush(kGreen);
      p.drawEllipse(QRectF(8, 0.5, 4.5, 3));
      break;
    case Glyph::Tiles:
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRect(QRectF(1.5, 1.5, 6, 6));
      p.drawRect(QRectF(8.5, 1.5, 6, 6));
      p.drawRect(QRectF(1.5, 8.5, 6, 6));
      p.drawRect(QRectF(8.5, 8.5, 6, 6));
      break;
    case Glyph::Bell: {
      p.setPen(Pen(c.darker(130), 1.0));
      p.setBrush(c);
      QPainterPath bell;
      bell.moveTo(3, 12);
      bell.cubicTo(4.5, 10, 4, 3, 8, 2.5);
      bell.cubicTo(12, 3, 11.5, 10, 13, 12);
      bell.closeSubpath();
      p.drawPath(bell);
      p.drawEllipse(QPointF(8, 13.5), 1.6, 1.6);
      break;
    }
    case Glyph::Play:
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawPolygon(QPolygonF({{4.5, 2.5}, {13.5, 8}, {4.5, 13.5}}));
      break;
    case Glyph::Stop:
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1, 1);
      break;
    case Glyph::Gear: {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      // Eight teeth, 45 degrees apart, each drawn upwards from the centre between 3.5 and 7.5
      // units out. The disc of radius 5.2 that follows covers their inner ends, so no gap shows.
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(8, 8);
        p.rotate(i * 45.0);
        p.drawRect(QRectF(-1.4, -7.5, 2.8, 4));
        p.restore();
      }
      p.drawEllipse(QPointF(8, 8), 5.2, 5.2);
      // Clear erases to transparent whatever the brush is, and that includes anything the gear was
      // painted over. It must follow the disc, and the final restore brings the normal mode back.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
      break;
    }
    case Glyph::Wrench: {
      p.setPen(Pen(c, 3.0));
      p.drawLine(QPointF(4, 12), QPointF(10, 6));
      p.setPen(Pen(c, 2.0));
      // Angles are in sixteenths of a degree, counted counter-clockwise from three o'clock. The
      // arc runs from 200 to 450 degrees, that is to the top, which leaves the jaw open at the
      // upper left.
      p.drawArc(QRectF(8, 1.5, 7, 7), 200 * 16, 250 * 16);
      break;
    }
    case Glyph::Shield: {
      QPainterPath shield;
      shield.moveTo(8, 1);
      shield.lineTo(14, 3.5);
      shield.cubicTo(14, 9, 12, 13, 8, 15);
      shield.cubicTo(4, 13, 2, 9, 2, 3.5);
      shield.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawPath(shield);
      break;
    }
  }
  p.restore();
}

// The glyph in its colour on a transparent ground.
Art Icon(Glyph g, const QColor& c) {
  return Image([g, c](QPainter& p, QSize s) { DrawGlyph(p, g, QRectF(QPointF(0, 0), s), c); });
}

// A round badge of the colour with the glyph in white.
Art Badge(Glyph g, const QColor& c) {
  return Image([g, c](QPainter& p, QSize s) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(QPointF(0, 0), s).adjusted(0.5, 0.5, -0.5, -0.5);
    // The light's centre is moved up and left of the middle to make the badge look domed. At 32 x
    // 32 the circle's box is 31 wide, so the light sits at 9.8, 8.25 with a radius of 24.8.
    QRadialGradient fill(r.center() - QPointF(r.width() * 0.2, r.height() * 0.25), r.width() * 0.8);
    fill.setColorAt(0, c.lighter(135));
    fill.setColorAt(1, c.darker(110));
    // The rim grows with the badge but does not fall below one pixel: 1 at 16 pixels, 1.5 at 48.
    p.setPen(Pen(c.darker(135), std::max(1.0, s.width() / 32.0)));
    p.setBrush(fill);
    p.drawEllipse(r);
    // A fifth is taken off every side, so the glyph fills the middle 60 percent and stays off the
    // rim.
    DrawGlyph(p, g,
              r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2),
              kWhite);
  });
}

// The product's mark: a green shield with a white check.
void PaintMark(QPainter& p, const QRectF& r) {
  // The layers go from back to front. The lighter shield is inset by 8 percent on each side, and
  // what remains visible of the dark one becomes the outline.
  DrawGlyph(p, Glyph::Shield, r, kAccentDark);
  DrawGlyph(p, Glyph::Shield,
            r.adjusted(r.width() * 0.08, r.height() * 0.08, -r.width() * 0.08, -r.height() * 0.08),
            kAccent);
  DrawGlyph(p, Glyph::Check,
            r.adjusted(r.width() * 0.22, r.height() * 0.18, -r.width() * 0.22, -r.height() * 0.26),
            kWhite);
}

Art ProductMark() {
  return Image([](QPainter& p, QSize s) { PaintMark(p, QRectF(QPointF(0, 0), s)); });
}

// A row of 16 x 16 icons (times scale).
struct RowIcon {
  Glyph glyph;
  QColor colour;
};
// An icon's place in the list is its frame number, counted from 0. Add new ones at the end: an
// insertion further up would shift the frames that users address by number.
const std::vector<RowIcon>& AllIcons() {
  // The frames their users name: 3 a disinfection done, 4 OK, 5 a detection or corrupted
  // databases, 6 a warning, 7 an error, 8 copied to quarantine, 10 a new version.
  static const std::vector<RowIcon> icons = {
      {Glyph::Info, kBlue},     {Glyph::File, kInk},    {Glyph::Folder, kAmber},
      {Glyph::Cross, kGreen},   {Glyph::Check, kGreen}, {Glyph::Warning, kRed},
      {Glyph::Warning, kAmber}, {Glyph::Cross, kRed},   {Glyph::Box, kGreen},
      {Glyph::Report, kInk},    {Glyph::Skip, kBlue},   {Glyph::Gear, kInk}};
  return icons;
}
// Position is the frame number here as well; the eight icons take 128 columns at scale 1.
const std::vector<RowIcon>& ModuleIcons() {
  static const std::vector<RowIcon> icons = {{Glyph::Eye, kGreen},     {Glyph::Grid, kBlue},
                                             {Glyph::Save, kInk},      {Glyph::Folder, kAmber},
                                             {Glyph::Shield, kAccent}, {Glyph::Tiles, kBlue},
                                             {Glyph::Penguin, kInk},   {Glyph::File, kInk}};
  return icons;
}

Art IconRow(const std::vector<RowIcon>& icons, int scale) {
  // The image size is ignored: frames are placed by scale alone, so at scale 2 icon 3 starts at
  // column 96. The table's width must be the icon count times 16 times the scale, or the last
  // icons are cut off.
  return Image([icons, scale](QPainter& p, QSize) {
    for (std::size_t i = 0; i < icons.size(); ++i) {
      DrawGlyph(p, icons[i].glyph,
                QRectF(static_cast<double>(i) * 16 * scale, 0, 16.0 * scale, 16.0 * scale),
                icons[i].colour);
    }
  });
}

// ---- glass -----------------------------------------------------------------------------------
struct GlassColours {
  QColor top, middle, bottom, border;
};

// Works in two steps: the look picks the base colours, then the state changes them. Large and
// DropDown have no branch of their own and use the plain set. The disabled state replaces all four
// colours, so every look is the same grey there.
GlassColours ColoursFor(GlassLook look, int state) {
  GlassColours c{QColor(0xff, 0xff, 0xff), QColor(0xee, 0xf1, 0xf3), QColor(0xd6, 0xdd, 0xe1),
                 QColor(0x8e, 0x9b, 0xa3)};
  if (look == GlassLook::Green) {
    c = {QColor(0xb4, 0xe6, 0xd1), QColor(0x82, 0xca, 0xad), QColor(0x55, 0xa8, 0x88),
         QColor(0x3b, 0x8a, 0x6b)};
  } else if (look == GlassLook::Field) {
    c = {kWhite, kWhite, QColor(0xf6, 0xf8, 0xf9), QColor(0xa3, 0xaf, 0xb5)};
  }
  switch (state) {
    case kHover:
      c.top = Mix(c.top, QColor(0xe6, 0xf6, 0xef), 0.6);
      c.middle = Mix(c.middle, QColor(0xd2, 0xee, 0xe2), 0.6);
      c.border = kAccentDark;
      break;
    case kSelected:
      c.border = kAccent;
      break;
    case kPressed:
      // Turning the gradient upside down makes the glass look pushed in; the middle and the border
      // are darkened on top of that.
      std::swap(c.top, c.bottom);
      c.middle = c.middle.darker(108);
      c.border = c.border.darker(120);
      break;
    case kDisabled:
      c = {QColor(0xf3, 0xf4, 0xf5), QColor(0xee, 0xef, 0xf0), QColor(0xe8, 0xea, 0xeb),
           QColor(0xc5, 0xcb, 0xce)};
      break;
    default:
      break;
  }
  return c;
}

void PaintGlass(QPainter& p, const QRectF& r, GlassLook look, int state) {
  const GlassColours c = ColoursFor(look, state);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, c.top);
  // The two stops close to the middle make an abrupt step instead of a smooth fade, which gives
  // the glass its reflection. On a glass 25 pixels high the step falls between 12 and 13.
  fill.setColorAt(0.48, c.middle);
  fill.setColorAt(0.52, Mix(c.middle, c.bottom, 0.35));
  fill.setColorAt(1, c.bottom);
  const double radius = look == GlassLook::Large ? 2.5 : 3.0;
  p.setPen(QPen(c.border, 1.0));
  p.setBrush(fill);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  // The bright line under the upper edge suits raised glass only, so pressed and disabled go
  // without. It starts and ends one radius in, clear of the rounded corners.
  if (state != kDisabled && state != kPressed) {
    p.setPen(QPen(QColor(255, 255, 255, 170), 1.0));
    p.drawLine(QPointF(r.left() + radius, r.top() + 1.5),
               QPointF(r.right() - radius, r.top() + 1.5));
  }
  if (look == GlassLook::DropDown) {
    // The arrow and its separator stay inside the right end, so that the middle repeats cleanly.
    const QRectF arrow(r.left() + r.width() * 2 / 3, r.top(), r.width() / 3, r.height());
    p.setPen(QPen(Mix(c.border, kWhite, 0.4), 1.0));
    p.drawLine(QPointF(arrow.left() + 1.5, r.top() + 4),
               QPointF(arrow.left() + 1.5, r.bottom() - 4));
    p.setPen(Qt::NoPen);
    p.setBrush(state == kDisabled ? QColor(0xb5, 0xbe, 0xc2) : kInk);
    // Moved one pixel to the right to make up for the separator at the left of the arrow's third.
    const QPointF m = arrow.center() + QPointF(1, 0);
    p.drawPolygon(
        QPolygonF({m + QPointF(-3.5, -1.5), m + QPointF(3.5, -1.5), m + QPointF(0, 2.5)}));
  }
}

// One third (left end, middle, right end) of a glass, cut from a whole glass three frames wide.
Art Glass(GlassLook look, Third third) {
  // Painting the whole glass and cutting it makes the thirds fit: the gradient and border meet
  // exactly, and only L and R carry round corners.
  return Strip(5, [look, third](QPainter& p, QSize fs, int state) {
    QImage whole(fs.width() * 3, fs.height(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    {
      // This painter has its own block so that it has finished with the image before the image is
      // drawn from below.
      QPainter wp(&whole);
      PaintGlass(wp, QRectF(0, 0, whole.width(), whole.height()), look, state);
    }
    // With frames 5 wide the whole is 15 wide, and R copies columns 10 to 14.
    const int x = static_cast<int>(third) * fs.width();
    p.drawImage(QPoint(0, 0), whole, QRect(x, 0, fs.width(), fs.height()));
  });
}

Art ListArrow() {
  return Image([](QPainter& p, QSize s) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // The triangle spans the whole image and points down, so its proportions are those given in
    // the table.
    p.drawPolygon(QPolygonF({{0, 0},
                             {static_cast<double>(s.width()), 0},
                             {s.width() / 2.0, static_cast<double>(s.height())}}));
  });
}

Art CheckGlass(int scale) {
  // Fifteen frames are three groups of the five states: empty, checked, and filled with a square.
  // Frame 7 is state 2 in group 1, a selected box with a check.
  return Strip(15, [scale](QPainter& p, QSize fs, int i) {
    const int state = i % 5;
    const int group = i / 5;
    const QRectF r(0, 0, fs.width(), fs.height());
    PaintGlass(p, r, GlassLook::Field, state);
    const QColor mark = state == kDisabled ? QColor(0xa9, 0xb3, 0xb8) : kAccentDark;
    if (group == 1) {
      p.setPen(Pen(mark, 1.8 * scale));
      // The marks use fixed coordinates times scale and do not look at the frame size, so the
      // table's size has to grow with the scale. The square below runs from 3.5 to 9.5, centred on
      // 6.5.
      p.drawPolyline(QPolygonF(
          {QPointF(3.0, 6.5) * scale, QPointF(5.5, 9.2) * scale, QPointF(10.0, 3.6) * scale}));
    } else if (group == 2) {
      p.setPen(Qt::NoPen);
      p.setBrush(mark);
      p.drawRect(QRectF(3.5 * scale, 3.5 * scale, 6.0 * scale, 6.0 * scale));
    }
  });
}

Art Fold(bool open) {
  return Strip(5, [open](QPainter& p, QSize fs, int state) {
    // Indexed by state, so the five colours must stay in the order of the State enumerators.
    const QColor colours[] = {QColor(0x6b, 0x7a, 0x82), kAccent, kAccentDark,
                              QColor(0x1f, 0x5a, 0x48), QColor(0xc0, 0xc7, 0xcb)};
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colours[state]);
    // The width serves for both directions, so the frames are taken to be square. At 13 the open
    // triangle has its corners at 1.5, 3 and 11.5, 3 and its tip at 6.5, 10.5.
    const double w = fs.width();
    if (open) {
      p.drawPolygon(QPolygonF({{1.5, 3}, {w - 1.5, 3}, {w / 2, w - 2.5}}));
    } else {
      p.drawPolygon(QPolygonF({{3, 1.5}, {w - 2.5, w / 2}, {3, w - 1.5}}));
    }
  });
}

Art Tabs() {
  // Frames: selected left, other left, selected middle, other middle, selected right, other right.
  return Strip(6, [](QPainter& p, QSize fs, int i) {
    // Even frames are selected, and each pair shares a third: frame 3 is the middle of a tab that
    // is not selected.
    const bool selected = i % 2 == 0;
    const int third = i / 2;
    QImage whole(fs.width() * 3, fs.height(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    {
      QPainter wp(&whole);
      wp.setRenderHint(QPainter::Antialiasing);
      const double top = selected ? 0.5 : 2.5;
      // The shape reaches 4 pixels, the corner radius, past the lower edge. Its bottom corners
      // fall outside the image, and the tab runs open into the page below it.
      const QRectF r(0.5, top, whole.width() - 1.0, whole.height() + 4.0);
      QLinearGradient fill(0, top, 0, whole.height());
      fill.setColorAt(0, selected ? kWhite : QColor(0xf1, 0xf4, 0xf5));
      fill.setColorAt(1, selected ? kWhite : QColor(0xd9, 0xe0, 0xe3));
      wp.setPen(QPen(QColor(0x9a, 0xa7, 0xad), 1.0));
      wp.setBrush(fill);
      wp.drawRoundedRect(r, 4, 4);
      if (selected) {
        wp.setPen(QPen(kAccent, 2.0));
        wp.drawLine(QPointF(4, top + 1), QPointF(whole.width() - 4.0, top + 1));
      } else {
        wp.setPen(QPen(QColor(0x9a, 0xa7, 0xad), 1.0));
        // Only a tab that is not selected gets a line along the bottom; the selected one has none
        // and so looks joined to its page.
        wp.drawLine(QPointF(0, whole.height() - 0.5), QPointF(whole.width(), whole.height() - 0.5));
      }
    }
    p.drawImage(QPoint(0, 0), whole, QRect(third * fs.width(), 0, fs.width(), fs.height()));
  });
}

Art ProgressStrip() {
  // Frames: empty left, middle, right; filled left, middle, right.
  return Strip(6, [](QPainter& p, QSize fs, int i) {
    // The first three frames are the empty bar and the next three the filled one, so frame 4 is
    // the filled middle.
    const bool filled = i >= 3;
    const int third = i % 3;
    QImage whole(fs.width() * 3, fs.height(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    {
      QPainter wp(&whole);
      wp.setRenderHint(QPainter::Antialiasing);
      // Leaves 2.5 pixels free above and below, so the bar is thinner than its frame.
      const QRectF r(0.5, 2.5, whole.width() - 1.0, whole.height() - 5.0);
      QLinearGradient fill(r.topLeft(), r.bottomLeft());
      if (filled) {
        fill.setColorAt(0, QColor(0xa8, 0xdf, 0xca));
        fill.setColorAt(0.5, kAccent);
        fill.setColorAt(1, QColor(0x4f, 0xa0, 0x82));
        wp.setPen(QPen(QColor(0x3f, 0x8f, 0x70), 1.0));
      } else {
        fill.setColorAt(0, QColor(0xdf, 0xe5, 0xe8));
        fill.setColorAt(1, QColor(0xf8, 0xfa, 0xfb));
        wp.setPen(QPen(QColor(0xa9, 0xb5, 0xba), 1.0));
      }
      wp.setBrush(fill);
      wp.drawRoundedRect(r, 3, 3);
    }
    p.drawImage(QPoint(0, 0), whole, QRect(third * fs.width(), 0, fs.width(), fs.height()));
  });
}

// Eight 7 x 7 tiles of a frame, clockwise from the top-left corner.
Art FrameStrip(FrameLook look) {
  return Strip(8, [look](QPainter& p, QSize fs, int i) {
    // Column and row of each tile in the 3 x 3 whole, in frame order: frame 3 is 2, 1, the middle
    // of the right side. The centre, 1, 1, is not in the list and so is not part of the strip.
    static const QPoint kTile[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    QImage whole(fs.width() * 3, fs.height() * 3, QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    {
      QPainter wp(&whole);
      wp.setRenderHint(QPainter::Antialiasing);
      const QRectF r(0.5, 0.5, whole.width() - 1.0, whole.height() - 1.0);
      switch (look) {
        case FrameLook::Green:
          wp.setPen(QPen(kAccent, 1.5));
          wp.setBrush(kWhite);
          wp.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
          break;
        case FrameLook::GreenInner:
          // No brush is set in this case, so the inside stays transparent, while the other looks
          // are filled with white.
          wp.setPen(QPen(kAccentDark, 1.0));
          wp.drawRoundedRect(r, 4, 4);
          wp.setPen(QPen(QColor(106, 183, 155, 90), 1.0));
          wp.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
          break;
        case FrameLook::Rect:
          wp.setPen(QPen(QColor(0xb7, 0xc1, 0xc6), 1.0));
          wp.setBrush(kWhite);
          wp.drawRect(r);
          break;
        case FrameLook::Round:
          wp.setPen(QPen(QColor(0xb7, 0xc1, 0xc6), 1.0));
          wp.setBrush(kWhite);
          wp.drawRoundedRect(r, 5, 5);
          break;
        case FrameLook::Shadow:
          wp.setPen(Qt::NoPen);
          // The shadow goes first, two pixels in from the top and left. The white plate stops two
          // pixels short at the right and bottom, so the shadow shows on those two sides only.
          wp.setBrush(QColor(0, 0, 0, 40));
          wp.drawRect(r.adjusted(2, 2, 0, 0));
          wp.setPen(QPen(QColor(0xb7, 0xc1, 0xc6), 1.0));
          wp.setBrush(kWhite);
          wp.drawRect(r.adjusted(0, 0, -2, -2));
          break;
      }
    }
    const QPoint t = kTile[i];
    p.drawImage(QPoint(0, 0), whole,
                QRect(t.x() * fs.width(), t.y() * fs.height(), fs.width(), fs.height()));
  });
}

Art StaticHeader() {
  return Image([](QPainter& p, QSize s) {
    QLinearGradient fill(0, 0, 0, s.height());
    fill.setColorAt(0, kWhite);
    fill.setColorAt(1, QColor(0xe1, 0xe8, 0xeb));
    p.fillRect(QRect(QPoint(0, 0), s), fill);
    // The bottom row is painted over the gradient, so the separator adds nothing to the header's
    // height.
    p.fillRect(QRect(0, s.height() - 1, s.width(), 1), QColor(0xb7, 0xc1, 0xc6));
  });
}

Art Line() {
  return Image([](QPainter& p, QSize s) {
    QLinearGradient fill(0, 0, s.width(), 0);
    // The ends are the accent colour with alpha 0, so the line fades in and out without an edge.
    fill.setColorAt(0, QColor(106, 183, 155, 0));
    fill.setColorAt(0.5, kAccent);
    fill.setColorAt(1, QColor(106, 183, 155, 0));
    p.fillRect(QRect(QPoint(0, 0), s), fill);
  });
}

Art InfoLink() {
  return Image([](QPainter& p, QSize s) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBlue, 1.0, Qt::DotLine));
    // The glyph is placed from the left edge and the arrow from the right, with the dotted line
    // between; only the line grows when the table gives a greater width.
    p.drawLine(QPointF(14, s.height() - 1.5), QPointF(s.width() - 1.0, s.height() - 1.5));
    DrawGlyph(p, Glyph::Info, QRectF(1, 0, s.height(), s.height()), kBlue);
    p.setPen(Pen(kBlue, 1.5));
    p.drawPolyline(QPolygonF({{s.width() - 7.0, 2}, {s.width() - 3.0, 5.5}, {s.width() - 7.0, 9}}));
  });
}

Art SizeGrip() {
  return Image([](QPainter& p, QSize) {
    // Rows of one, two and three dots fill the lower right triangle. With a step of 3 and dots of
    // 2 pixels the drawing needs 8 x 8.
    const QPoint dots[] = {{6, 0}, {3, 3}, {6, 3}, {0, 6}, {3, 6}, {6, 6}};
    for (const QPoint& d : dots) {
      p.fillRect(QRect(d, QSize(2, 2)), QColor(0x9a, 0xa7, 0xad));
    }
  });
}

Art CornerMask(Corner corner) {
  return Image([corner](QPainter& p, QSize s) {
    // Black keeps a pixel, white cuts it: a rounding of radius 4 at the corner.
    for (int y = 0; y < s.height(); ++y) {
      for (int x = 0; x < s.width(); ++x) {
        const bool right = corner == Corner::RightTop || corner == Corner::RightBottom;
        const bool bottom = corner == Corner::LeftBottom || corner == Corner::RightBottom;
        // Distances run from the pixel's centre to the circle's centre, which is the corner of the
        // image opposite the rounded one. For LeftTop at 4 x 4, pixel 0, 0 is 3.5 away in both
        // directions.
        const double cx = right ? x + 0.5 : s.width() - x - 0.5;
        const double cy = bottom ? y + 0.5 : s.height() - y - 0.5;
        // The radius is the image's width. At 4, pixel 0, 0 lies at 4.95 and is cut, 1, 0 at 4.30
        // is cut too, and 2, 0 at 3.81 stays: three pixels go in all.
        const bool cut = std::hypot(cx, cy) > s.width();
        p.fillRect(QRect(x, y, 1, 1), cut ? Qt::white : Qt::black);
      }
    }
  });
}

Art SystemButton(SysGlyph glyph, bool onDark) {
  // The normal and selected states look alike, a bare symbol without ground. Hover and pressed add
  // a ground, red for Close and a translucent veil for the others, and disabled only fades the
  // symbol.
  return Strip(5, [glyph, onDark](QPainter& p, QSize fs, int state) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, fs.width(), fs.height());
    const bool close = glyph == SysGlyph::Close;
    QColor ink = onDark ? QColor(0xe8, 0xf0, 0xf3) : kInk;
    QColor ground = Qt::transparent;
    if (state == kHover || state == kPressed) {
      if (close) {
        ground = state == kHover ? QColor(0xd8, 0x50, 0x4d) : QColor(0xb3, 0x3f, 0x3c);
        ink = kWhite;
      } else if (onDark) {
        // A white veil lightens a dark title bar and the black one below darkens a light one; the
        // higher alpha marks the pressed state.
        ground = QColor(255, 255, 255, state == kHover ? 45 : 80);
      } else {
        ground = QColor(0, 0, 0, state == kHover ? 26 : 52);
      }
    } else if (state == kDisabled) {
      ink = onDark ? QColor(255, 255, 255, 90) : QColor(0xb5, 0xbe, 0xc2);
    }
    if (ground.alpha() != 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(ground);
      p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 3, 3);
    }
    const QPointF c = r.center();
    // Half the symbol's size, a fifth of the frame's shorter side: 20 pixels give 4, so the symbol
    // is 8 across.
    const double h = std::min(fs.height(), fs.width()) * 0.2;
    p.setPen(Pen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
      case SysGlyph::Close:
        p.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
        p.drawLine(c + QPointF(h, -h), c + QPointF(-h, h));
        break;
      case SysGlyph::Maximize:
        p.drawRect(QRectF(c - QPointF(h, h), c + QPointF(h, h)));
        break;
      case SysGlyph::Hide:
        p.drawLine(c + QPointF(-h, h), c + QPointF(h, h));
        break;
      case SysGlyph::Restore:
        p.drawRect(QRectF(c - QPointF(h, h * 0.5), c + QPointF(h * 0.5, h)));
        // Traces only the part of the rear window that the front one leaves uncovered, so no line
        // crosses the front rectangle.
        p.drawPolyline(QPolygonF({c + QPointF(-h * 0.5, -h * 0.5), c + QPointF(-h * 0.5, -h),
                                  c + QPointF(h, -h), c + QPointF(h, h * 0.5),
                                  c + QPointF(h * 0.5, h * 0.5)}));
        break;
    }
  });
}

// ---- window frames ---------------------------------------------------------------------------
struct FrameGeometry {
  // The names pair a piece with w or h for its width or height. side is the width of the two side
  // columns, and tallTop and tallBottom are the heights of their corner parts.
  int tlw, tlh, tcw, tch, trw, trh, side, tallTop, blw, blh, bcw, bch, brw, brh, tallBottom;
};

// The values are matched to the fields by position and are all int, so a swapped pair would
// compile without a word. Keep each row in the order of the declaration.
FrameGeometry GeometryOf(Look look) {
  if (look == Look::Dialog) return {156, 34, 4, 28, 124, 34, 8, 100, 156, 42, 4, 36, 124, 42, 98};
  return {288, 79, 5, 73, 192, 79, 8, 279, 288, 42, 5, 36, 192, 42, 131};
}

// A whole window frame; the pieces are cut from it, the body (left transparent) is painted white
// by the dialog itself.
QImage WholeFrame(Look look, int headerHeight, int footerHeight, QSize size, int side) {
  // Later fills cover earlier ones, so the order counts: sides over the full height, the footer
  // between them, the header across the full width, then the inner edges and the outer border on
  // top.
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  const bool dark = look == Look::Main;
  const QColor edge = dark ? QColor(0x10, 0x2a, 0x36) : QColor(0x8d, 0x9a, 0xa0);
  const QColor sideColour = dark ? kHeaderBottom : QColor(0xe4, 0xea, 0xec);
  // Sides and footer.
  p.fillRect(QRect(0, 0, side, size.height()), sideColour);
  p.fillRect(QRect(size.width() - side, 0, side, size.height()), sideColour);
  // The main window's footer carries white links: it is as dark as its header.
  QLinearGradient foot(0, size.height() - footerHeight, 0, size.height());
  foot.setColorAt(0, dark ? kHeaderTop : QColor(0xf3, 0xf6, 0xf7));
  foot.setColorAt(1, dark ? kHeaderBottom : QColor(0xe1, 0xe7, 0xea));
  // Starts and ends at the sides, so the side colour continues down to the bottom border, whereas
  // the header covers the sides at the top.
  p.fillRect(QRect(side, size.height() - footerHeight, size.width() - 2 * side, footerHeight),
             foot);
  p.fillRect(QRect(side, size.height() - footerHeight, size.width() - 2 * side, 1),
             dark ? kAccent : QColor(0xc9, 0xd2, 0xd6));
  // Header.
  QLinearGradient head(0, 0, 0, headerHeight);
  if (dark) {
    head.setColorAt(0, kHeaderTop);
    head.setColorAt(1, kHeaderBottom);
  } else {
    head.setColorAt(0, QColor(0xfa, 0xfb, 0xfc));
    head.setColorAt(1, QColor(0xe0, 0xe7, 0xea));
  }
  p.fillRect(QRect(0, 0, size.width(), headerHeight), head);
  // The accent line takes the header's last two rows and is not added below them, so headerHeight
  // remains the full height.
  if (look == Look::Big || look == Look::Main) {
    p.fillRect(QRect(side, headerHeight - 2, size.width() - 2 * side, 2), kAccent);
  } else {
    p.fillRect(QRect(side, headerHeight - 1, size.width() - 2 * side, 1), QColor(0xc9, 0xd2, 0xd6));
  }
  // Inner edge of the sides and the outer border.
  const QColor inner = dark ? QColor(0x3b, 0x6b, 0x80) : QColor(0xc9, 0xd2, 0xd6);
  // Drawn on the innermost column of each side, 7 and width - 8 for sides of 8, so the transparent
  // body loses no column.
  p.fillRect(QRect(side - 1, headerHeight, 1, size.height() - headerHeight - footerHeight), inner);
  p.fillRect(
      QRect(size.width() - side, headerHeight, 1, size.height() - headerHeight - footerHeight),
      inner);
  p.setPen(edge);
  p.setBrush(Qt::NoBrush);
  // A one-pixel outline reaches one pixel beyond the rectangle's size, hence the - 1: for a width
  // of 300 it covers columns 0 to 299.
  p.drawRect(QRect(0, 0, size.width() - 1, size.height() - 1));
  return img;
}

Art FramePiece(Look look, Piece piece) {
  return Image([look, piece](QPainter& p, QSize) {
    // The smallest window that holds every piece once is drawn again for each piece, so
    // neighbouring pieces match at their seams. For Dialog it is 8 + 156 + 4 + 124 + 8 = 300 wide
    // and 100 + 5 + 98 = 203 high.
    const FrameGeometry g = GeometryOf(look);
    const int width = g.side + g.tlw + g.tcw + g.trw + g.side;
    const int height = g.tallTop + 5 + g.tallBottom;
    // Header and footer take the heights of the centre pieces. The corner pieces are 6 pixels
    // taller, 34 against 28 for Dialog, so they also take in a strip of the transparent body.
    const QImage whole = WholeFrame(look, g.tch, g.bch, QSize(width, height), g.side);
    QRect from;
    switch (piece) {
      case Piece::Tll:
        from = QRect(0, 0, g.side, g.tallTop);
        break;
      case Piece::Tl:
        from = QRect(g.side, 0, g.tlw, g.tlh);
        break;
      case Piece::Tc:
        from = QRect(g.side + g.tlw, 0, g.tcw, g.tch);
        break;
      case Piece::Tr:
        // Right-hand and bottom pieces are measured back from the far edge, so they end exactly at
        // the border.
        from = QRect(width - g.side - g.trw, 0, g.trw, g.trh);
        break;
      case Piece::Trr:
        from = QRect(width - g.side, 0, g.side, g.tallTop);
        break;
      case Piece::Ml:
        // The 5 rows between the tall corner columns; this number must match the 5 in the height
        // above.
        from = QRect(0, g.tallTop, g.side, 5);
        break;
      case Piece::Mr:
        from = QRect(width - g.side, g.tallTop, g.side, 5);
        break;
      case Piece::Bll:
        from = QRect(0, height - g.tallBottom, g.side, g.tallBottom);
        break;
      case Piece::Bl:
        from = QRect(g.side, height - g.blh, g.blw, g.blh);
        break;
      case Piece::Bc:
        from = QRect(g.side + g.blw, height - g.bch, g.bcw, g.bch);
        break;
      case Piece::Br:
        from = QRect(width - g.side - g.brw, height - g.brh, g.brw, g.brh);
        break;
      case Piece::Brr:
        from = QRect(width - g.side, height - g.tallBottom, g.side, g.tallBottom);
        break;
    }
    p.drawImage(QPoint(0, 0), whole, from);
  });
}

// The nine-part border image of the style sheets (30 8 40 8).
Art BorderImage(Look look) {
  return Image([look](QPainter& p, QSize s) {
    // The header, footer and side measures must equal the style sheet's four slices, or the parts
    // would be cut in the wrong places.
    p.drawImage(QPoint(0, 0), WholeFrame(look, 30, 40, s, 8));
    // Fills what the frame leaves open: 16 is both sides of 8, and 70 is the header's 30 plus the
    // footer's 40. The inner edge lines lie just outside it and stay visible.
    p.fillRect(QRect(8, 30, s.width() - 16, s.height() - 70), kWhite);
  });
}

// The round start, stop and restart button in two square frames: 0 normal, 1 mouse over. Each
// frame holds the whole button with a pixel of room on every side.
Art ActionPill(Glyph glyph) {
  return Strip(2, [glyph](QPainter& p, QSize fs, int state) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(QPointF(0, 0), fs).adjusted(1.5, 1.5, -1.5, -1.5);
    const bool stop = glyph == Glyph::Stop;
    // A factor of 100 leaves a colour as it is and 112 brightens it by 12 percent, so one set of
    // stops serves both frames.
    const int lift = state == kHover ? 112 : 100;
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, (stop ? QColor(0xf0, 0x9a, 0x8f) : QColor(0xa8, 0xdf, 0xca)).lighter(lift));
    fill.setColorAt(0.5, (stop ? QColor(0xd8, 0x5a, 0x4f) : kAccent).lighter(lift));
    fill.setColorAt(1, (stop ? QColor(0xb0, 0x3e, 0x36) : QColor(0x3f, 0x8f, 0x70)).lighter(lift));
    p.setPen(QPen(stop ? QColor(0x8e, 0x30, 0x2a) : kAccentDark, 1.0));
    p.setBrush(fill);
    p.drawEllipse(r);
    // The glyph's box is half the circle's height and centred on it, which leaves a quarter free
    // on every side.
    const double g = r.height() * 0.5;
    DrawGlyph(p, glyph, QRectF(r.center() - QPointF(g / 2, g / 2), QSizeF(g, g)), kWhite);
  });
}

Art Drive(const QColor& c) {
  return Image([c](QPainter& p, QSize s) {
    p.setRenderHint(QPainter::Antialiasing);
    // One unit is a sixteenth of the width, so the drawing scales with the image: at 32 pixels the
    // unit is 2 and the body is 28 x 18 at 2, 8. The height is not consulted.
    const double u = s.width() / 16.0;
    const QRectF body(1 * u, 4 * u, 14 * u, 9 * u);
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, QColor(0xf2, 0xf4, 0xf5));
    fill.setColorAt(1, QColor(0xb9, 0xc2, 0xc7));
    p.setPen(QPen(QColor(0x6b, 0x7a, 0x82), u * 0.4));
    p.setBrush(fill);
    p.drawRoundedRect(body, u, u);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(2.5 * u, 9.5 * u, 7 * u, 2 * u), 0.4 * u, 0.4 * u);
    p.setBrush(kAccent);
    p.drawEllipse(QPointF(12.5 * u, 10.5 * u), 0.8 * u, 0.8 * u);
  });
}

// ---- vector images ---------------------------------------------------------------------------
QByteArray SvgText(Svgs which) {
  // Drawn in a 64 x 64 space. The main icon uses it as it is, and the header image shrinks it.
  const char* shield =
      "<path d='M32 4 L58 14 C58 36 50 52 32 60 C14 52 6 36 6 14 Z' fill='#2e7d64'/>"
      "<path d='M32 9 L53 17 C53 35 46 48 32 55 C18 48 11 35 11 17 Z' fill='#6ab79b'/>"
      "<path d='M20 32 L29 41 L45 22' fill='none' stroke='#ffffff' stroke-width='6' "
      "stroke-linecap='round' stroke-linejoin='round'/>";
  QByteArray body;
  // The size of a drawing that sets no other. main compares it with the table's row, so a change
  // here needs the same change there.
  int w = 32;
  int h = 32;
  switch (which) {
    case Svgs::MainIcon:
      w = h = 64;
      body = shield;
      break;
    case Svgs::Velmarund:
      // The mark and the application's name, on the main window's dark header.
      w = 116;
      h = 23;
      // The factor 0.359 brings the 64 units down to 22.98, which fits the height of 23. The first
      // piece is wrapped in a QByteArray because two plain character pointers cannot be added. The
      // name is live text, so its look depends on the font being available to the renderer.
      body = QByteArray("<g transform='translate(1 0) scale(0.359)'>") + shield +
             "</g><text x='28' y='16.5' font-family='Velmarund Sans Text SemiBold' "
             "font-size='13.5' fill='#ffffff'>Velmarund</text>";
      break;
    case Svgs::Quarantine:
      body =
          "<rect x='5' y='12' width='22' height='16' fill='#3a9a77' stroke='#2e7d64'/>"
          "<rect x='3' y='6' width='26' height='6' fill='#6ab79b' stroke='#2e7d64'/>"
          "<rect x='14' y='6' width='4' height='22' fill='#dff2ea'/>";
      break;
    case Svgs::Report:
      body =
          "<path d='M7 3 H20 L25 8 V29 H7 Z' fill='#ffffff' stroke='#374750' stroke-width='2'/>"
          "<path d='M11 13 H21 M11 18 H21 M11 23 H18' stroke='#2f6fa8' stroke-width='2'/>";
      break;
    case Svgs::Settings:
      // The origin is moved to the middle of the 32 x 32 space, so the four teeth can be repeated
      // in a group turned by 45 degrees to make eight.
      body =
          "<g fill='#374750' transform='translate(16 16)'>"
          "<rect x='-3' y='-15' width='6' height='8'/><rect x='-3' y='7' width='6' height='8'/>"
          "<rect x='-15' y='-3' width='8' height='6'/><rect x='7' y='-3' width='8' height='6'/>"
          "<g transform='rotate(45)'><rect x='-3' y='-15' width='6' height='8'/>"
          "<rect x='-3' y='7' width='6' height='8'/><rect x='-15' y='-3' width='8' height='6'/>"
          "<rect x='7' y='-3' width='8' height='6'/></g>"
          "<circle r='10'/></g><circle cx='16' cy='16' r='4' fill='#ffffff'/>";
      break;
    case Svgs::Tools:
      body =
          "<path d='M8 24 L19 13' stroke='#374750' stroke-width='6' stroke-linecap='round'/>"
          "<path d='M17 9 A7 7 0 1 0 23 15' fill='none' stroke='#374750' stroke-width='4'/>";
      break;
    case Svgs::SystemAnalyzer:
      body =
          "<rect x='3' y='20' width='4' height='9' fill='#6ab79b'/>"
          "<rect x='9' y='14' width='4' height='15' fill='#6ab79b'/>"
          "<circle cx='19' cy='12' r='7' fill='none' stroke='#2f6fa8' stroke-width='3'/>"
          "<path d='M24 17 L30 23' stroke='#2f6fa8' stroke-width='4' stroke-linecap='round'/>";
      break;
  }
  // Width, height and viewBox carry the same numbers, so one drawing unit is one pixel at the
  // default size.
  return QByteArray(
             "<?xml version='1.0' encoding='UTF-8'?>\n<svg xmlns='http://www.w3.org/2000/svg' "
             "width='") +
         QByteArray::number(w) + "' height='" + QByteArray::number(h) + "' viewBox='0 0 " +
         QByteArray::number(w) + " " + QByteArray::number(h) + "'>" + body + "</svg>\n";
}

// The text is made while the table is being built, unlike a painted image, whose drawing waits
// until main reaches the row.
Art Svg(Svgs which) {
  Art s;
  s.kind = Art::kSvg;
  s.svg = SvgText(which);
  return s;
}

// Stores a relative name only; main puts the resources folder or the bundle folder in front of it,
// depending on the kind.
Art SourceFile(const char* name, Art::Kind kind) {
  Art s;
  s.kind = kind;
  s.file = QString::fromUtf8(name);
  return s;
}
Art Source(const char* name) { return SourceFile(name, Art::kSourceFile); }
Art Built(const char* name) { return SourceFile(name, Art::kBuiltFile); }
Art Empty() {
  Art s;
  s.kind = Art::kEmptyFile;
  return s;
}

// The fields follow the order of the macro's arguments in Table. path is the alias inside the
// bundle and, for what is generated, also the file's place in the bundle folder. width and height
// are read for painted images and SVGs only.
struct Row {
  const char* path;
  int width;
  int height;
  Art source;
};

// Each entry of the included table expands to one braced Row in this list. The entries are
// compiled here, so a drawing function has to be defined above this point before the table can use
// it.
std::vector<Row> Table() {
  return {
#define QUIBGUI_RESOURCE(path, width, height, source) {path, width, height, source},
#include "resource_table.def"
#undef QUIBGUI_RESOURCE
  };
}

// Creates the parent folders first, because opening a file does not. A folder that could not be
// made shows up as a failed open, and a short write also returns false.
bool WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(data) == data.size();
}

}  // namespace

int main(int argc, char** argv) {
  // Exit codes: 2 for a wrong call, 1 for a row or list that could not be produced, 0 when all is
  // written.
  if (argc != 3) {
    std::fprintf(stderr, "usage: quibgui_resgen <resources folder> <bundle folder>\n");
    return 2;
  }
  // Fonts and the SVG renderer need an application; no screen is used.
  char app_name[] = "quibgui_resgen";
  // The application gets its own argument list, so it starts on the offscreen platform whatever
  // this tool was called with. The texts are arrays because Qt takes modifiable char pointers.
  char platform_flag[] = "-platform";
  char platform[] = "offscreen";
  char* app_argv[] = {app_name, platform_flag, platform, nullptr};
  // Qt keeps a reference to this count, so both it and the array must live as long as the
  // application object. It does not include the closing null.
  int app_argc = 3;
  QGuiApplication app(app_argc, app_argv);

  // The list names its files by absolute path, so it does not matter from which folder the tool
  // ran or the list is compiled.
  const QString sources = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const QString bundle = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  QString qrc = QStringLiteral("<RCC>\n  <qresource prefix=\"/\">\n");
  for (const Row& row : Table()) {
    const QString path = QString::fromUtf8(row.path);
    QString file = bundle + QLatin1Char('/') + path;
    switch (row.source.kind) {
      case Art::kImage: {
        QImage img(row.width, row.height, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds arbitrary pixels, and the drawings count on a transparent ground, so
        // it is cleared first.
        img.fill(Qt::transparent);
        {
          // The block ends the painter before the image is saved.
          QPainter p(&img);
          row.source.paint(p, img.size());
        }
        QDir().mkpath(QFileInfo(file).absolutePath());
        // The format is given outright, so the content is PNG whatever ending the path has.
        if (!img.save(file, "PNG")) {
          std::fprintf(stderr, "quibgui_resgen: cannot write %s\n", qPrintable(file));
          return 1;
        }
        break;
      }
      case Art::kSvg: {
        // The drawing is parsed before it is written. One that is malformed or whose size differs
        // from the table's stops the run with the row's path.
        QSvgRenderer check(row.source.svg);
        if (!check.isValid() || check.defaultSize() != QSize(row.width, row.height)) {
          std::fprintf(stderr, "quibgui_resgen: bad drawing %s\n", row.path);
          return 1;
        }
        if (!WriteFile(file, row.source.svg)) return 1;
        break;
      }
      // Nothing is copied or looked up for these two kinds: the list just points to the file,
      // which has to exist by the time the list is compiled.
      case Art::kSourceFile:
        file = sources + QLatin1Char('/') + row.source.file;
        break;
      case Art::kBuiltFile:
        file = bundle + QLatin1Char('/') + row.source.file;
        break;
      case Art::kEmptyFile:
        // The list can only name a file that exists, so even an entry without content is created
        // on disk.
        if (!WriteFile(file, QByteArray())) return 1;
        break;
    }
    // Both texts are escaped because a character such as & would break the XML. They go into one
    // arg call, which fills both places in one pass, so a %2 within a path is left alone.
    qrc += QStringLiteral("    <file alias=\"%1\">%2</file>\n")
               .arg(path.toHtmlEscaped(), file.toHtmlEscaped());
  }
  qrc += QStringLiteral("  </qresource>\n</RCC>\n");
  // The list is written last, after every row has succeeded; a run that fails earlier leaves any
  // list from a previous run as it was.
  return WriteFile(bundle + QStringLiteral("/quibgui.qrc"), qrc.toUtf8()) ? 0 : 1;
}
