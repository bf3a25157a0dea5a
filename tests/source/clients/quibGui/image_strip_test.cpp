// Image strips, the glass painter and the strip frame painter, on strips with one flat colour per
// frame, so that a pixel read names the frame drawn.
#include <QStyle>
#include <QStyleOption>

#include "gui_test_support.h"

namespace {

using quibgui_test::Hue;
using quibgui_test::WriteStrip;

// Each test gets a fixture of its own, and with it a fresh temporary folder, so strips of one name
// in different tests never meet. QTemporaryDir deletes the folder when the fixture goes.
class ImageStripTest : public quibgui_test::GuiTest {
 protected:
  QTemporaryDir dir_;
};

// A count of 0 makes Load work out square frames from the height: 100 / 20 gives 5. A given count
// divides the width instead, rounding down: 100 / 3 gives 33. Either way a single frame is
// refused, and a refused strip reports 0 frames and the invalid size -1 x -1.
TEST_F(ImageStripTest, LoadCutsFrames) {
  const struct {
    int width;
    int height;
    int count;
    bool loads;
    int frames;
    QSize frameSize;
  } cases[] = {
      {100, 20, 0, true, 5, {20, 20}},   // square frames
      {100, 30, 0, false, 0, {-1, -1}},  // 100 is no multiple of 30
      {20, 20, 0, false, 0, {-1, -1}},   // one frame only
      {100, 20, 3, true, 3, {33, 20}},   // the last column is ignored
      {100, 20, 1, false, 0, {-1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " count " << c.count);
    // The name holds only the width and height, so the three 100 x 20 cases write the same file.
    // That works because each pass writes its strip just before loading it.
    const QString path =
        WriteStrip(dir_, QStringLiteral("s%1x%2.png").arg(c.width).arg(c.height), c.width, c.height,
                   c.count == 0 ? c.height : c.width / std::max(c.count, 1));
    ImageStrip strip;
    EXPECT_EQ(strip.Load(path, c.count), c.loads);
    EXPECT_EQ(strip.Count(), c.frames);
    EXPECT_EQ(strip.FrameSize(), c.frameSize);
  }
  // An explicit count needs no square frames, so here only the absent file can make Load fail.
  ImageStrip missing;
  EXPECT_FALSE(missing.Load(dir_.filePath(QStringLiteral("none.png")), 2));
}

TEST_F(ImageStripTest, FramesAreTheStripsColumns) {
  const ImageStrip strip(WriteStrip(dir_, QStringLiteral("five.png"), 100, 20, 20), 0);
  ASSERT_EQ(strip.Count(), 5);
  for (int i = 0; i < strip.Count(); ++i) {
    SCOPED_TRACE(i);
    // Frames are 20 pixels wide and high, so (10, 10) is the middle of each, well away from a
    // neighbour's colour.
    EXPECT_EQ(strip.Frame(i).toImage().pixelColor(10, 10), Hue(i));
  }
  // Count() is the first index past the end; an index outside the strip on either side gives a
  // null pixmap.
  EXPECT_TRUE(strip.Frame(strip.Count()).isNull());
  EXPECT_TRUE(strip.Frame(-1).isNull());
}

TEST_F(ImageStripTest, ScaleAndResize) {
  const QString path = WriteStrip(dir_, QStringLiteral("sq.png"), 40, 20, 20);
  const struct {
    double scale;
    // A factor that differs from 1 only by rounding noise must leave the frames at 20 x 20, while
    // 1.25 gives 25.
    QSize expected;
  } scales[] = {{1.0, {20, 20}}, {1.0000000000001, {20, 20}}, {1.25, {25, 25}}};
  for (const auto& c : scales) {
    SCOPED_TRACE(c.scale);
    // A new strip for every factor, because SetScale builds on the size the strip already has.
    ImageStrip strip(path, 0);
    strip.SetScale(c.scale);
    EXPECT_EQ(strip.FrameSize(), c.expected);
    EXPECT_EQ(strip.Frame(1).size(), c.expected);
  }
  // Factors multiply: 20 becomes 30, then 45. Setting the same scale again is therefore not a
  // no-op.
  ImageStrip twice(path, 0);
  twice.SetScale(1.5);
  twice.SetScale(1.5);
  EXPECT_EQ(twice.FrameSize(), QSize(45, 45));

  ImageStrip small(WriteStrip(dir_, QStringLiteral("11.png"), 22, 11, 11), 0);
  // The width alone sets the factor: 11 / 11 leaves the frame as it is although twice the height
  // is asked for, and 22 / 11 below doubles both sides.
  small.ResizeFrames(QSize(11, 22));  // the width ratio is 1
  EXPECT_EQ(small.FrameSize(), QSize(11, 11));
  small.ResizeFrames(QSize(22, 22));
  EXPECT_EQ(small.FrameSize(), QSize(22, 22));
  EXPECT_EQ(small.Frame(0).size(), QSize(22, 22));
}

TEST_F(ImageStripTest, FrameForState) {
  using S = QStyle::StateFlag;
  // The rows fix the precedence: not enabled gives 4 whatever else is set, then sunken or on gives
  // 3, hover gives 1 even when selected, selected gives 2, and plain enabled gives 0.
  const struct {
    QStyle::State state;
    int frame;
  } cases[] = {
      {S::State_None, 4},
      {S::State_Sunken | S::State_MouseOver, 4},
      {S::State_Enabled, 0},
      {S::State_Enabled | S::State_Sunken | S::State_MouseOver, 3},
      {S::State_Enabled | S::State_On, 3},
      {S::State_Enabled | S::State_MouseOver | S::State_Selected, 1},
      {S::State_Enabled | S::State_Selected, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    QStyleOption option;
    option.state = c.state;
    EXPECT_EQ(GlassPainter::FrameForState(&option), c.frame);
  }
  // Without an option there is no state to go by; -1 is an index for which a strip returns a null
  // pixmap.
  EXPECT_EQ(GlassPainter::FrameForState(nullptr), -1);
}

TEST_F(ImageStripTest, GlassStretchesTheMiddle) {
  // Five frames of 4 x 10 in each strip; the three strips differ by their colour offset.
  GlassPainter glass;
  EXPECT_FALSE(glass.IsLoaded());
  ASSERT_TRUE(glass.Load(WriteStrip(dir_, QStringLiteral("l.png"), 20, 10, 4),
                         WriteStrip(dir_, QStringLiteral("m.png"), 20, 10, 4),
                         WriteStrip(dir_, QStringLiteral("r.png"), 20, 10, 4), 5));
  QStyleOption option;
  option.state = QStyle::State_Enabled | QStyle::State_MouseOver;
  option.rect = QRect(0, 0, 30, 20);
  QImage canvas = quibgui_test::Canvas(30, 20);
  QPainter painter(&canvas);
  glass.Draw(&option, &painter);
  painter.end();
  // Columns 0 and 3 lie in the left end, 4 to 25 in the middle and 28 in the right end. Row 15 is
  // below the 10 pixels of an unstretched frame, so it has colour only if all three parts grow to
  // the full height.
  for (int x : {0, 3, 4, 20, 25, 28}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(canvas.pixelColor(x, 15), Hue(1));  // the hovered frame, stretched to 20 pixels
  }

  // A glass narrower than its two ends: no middle, the right end overlaps the left one.
  option.state = QStyle::State_Enabled;
  // The ends need 4 + 4 columns and only 6 are there. The left end covers columns 0 to 3, so the
  // colour at column 4 must come from the right end.
  option.rect = QRect(0, 0, 6, 10);
  QImage narrow = quibgui_test::Canvas(10, 10);
  QPainter p2(&narrow);
  glass.Draw(&option, &p2);
  p2.end();
  EXPECT_EQ(narrow.pixelColor(1, 5), Hue(0));
  EXPECT_EQ(narrow.pixelColor(4, 5), Hue(0));
  EXPECT_EQ(narrow.pixelColor(5, 5).alpha(), 0);  // the right end stops before the last column

  GlassPainter broken;
  // The middle and right strips exist from the load above; the missing left one alone is enough to
  // fail the whole load.
  EXPECT_FALSE(broken.Load(dir_.filePath(QStringLiteral("none.png")),
                           dir_.filePath(QStringLiteral("m.png")),
                           dir_.filePath(QStringLiteral("r.png")), 5));
  EXPECT_FALSE(broken.IsLoaded());
}

TEST_F(ImageStripTest, StripFrameDrawsCornersEdgesAndFill) {
  const ImageStrip strip(WriteStrip(dir_, QStringLiteral("eight.png"), 56, 7, 7), 8);
  ASSERT_EQ(strip.Count(), 8);
  QImage canvas = quibgui_test::Canvas(60, 40);
  QPainter painter(&canvas);
  // The frame begins one pixel left of and above the rectangle, so this one paints columns 0 to 50
  // and rows 0 to 30.
  style_util::DrawStripFrame(QRect(1, 1, 50, 30), &painter, strip, Qt::white);
  painter.end();
  // Frames run clockwise from the top left corner: even numbers are corners, odd ones the edges
  // between them.
  const struct {
    QPoint at;
    int frame;  // -1: the fill
  } cases[] = {{{0, 0}, 0},   {{25, 0}, 1}, {{50, 0}, 2}, {{50, 15}, 3}, {{50, 30}, 4},
               {{25, 30}, 5}, {{0, 30}, 6}, {{0, 15}, 7}, {{25, 15}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
    EXPECT_EQ(canvas.pixelColor(c.at), c.frame < 0 ? QColor(Qt::white) : Hue(c.frame));
  }
  EXPECT_EQ(canvas.pixelColor(51, 15).alpha(), 0);  // nothing beyond the last column

  // A strip without exactly these eight frames, here 35 / 7 = 5, draws nothing at all, not even
  // the white fill.
  ImageStrip five(WriteStrip(dir_, QStringLiteral("five8.png"), 35, 7, 7), 5);
  QImage untouched = quibgui_test::Canvas(20, 20);
  QPainter p2(&untouched);
  style_util::DrawStripFrame(QRect(0, 0, 20, 20), &p2, five, Qt::white);
  p2.end();
  EXPECT_EQ(untouched, quibgui_test::Canvas(20, 20));
}

// Most of these frames are not square, so the count has to be given. The @x2 strip keeps the 15
// frames of its smaller twin at twice the size, so the same frame index fits both.
TEST_F(ImageStripTest, BundleStripsHaveTheirFrames) {
  const struct {
    const char* path;
    int count;
    QSize frame;
  } cases[] = {
      {":/images/checkglass.png", 15, {13, 13}},
      {":/images/checkglass@x2.png", 15, {26, 26}},
      {":/images/tabctrl_images/tabs.png", 6, {17, 24}},
      {":/images/window_close.png", 5, {48, 28}},
      {":/images/window_hide_black.png", 5, {48, 28}},
      {":/images/internal_corners.png", 8, {7, 7}},
      {":/images/internal_corners_i.png", 8, {7, 7}},
      {":/images/tree_images/fold_off.png", 5, {11, 11}},
      {":/images/btnglass_gm.png", 5, {5, 24}},
      {":/images/btnglass_xl.png", 5, {3, 69}},
      {":/images/dropdown_r.png", 5, {15, 24}},
      {":/images/progressbar.png", 6, {5, 34}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ImageStrip strip;
    // A strip that fails to load ends the test here, and the rows after it go unchecked.
    ASSERT_TRUE(strip.Load(QString::fromLatin1(c.path), c.count));
    EXPECT_EQ(strip.Count(), c.count);
    EXPECT_EQ(strip.FrameSize(), c.frame);
  }
}

}  // namespace
