// The widget style: metrics and hints, the painters (each drawing is matched against the bundle's
// strip frames, so a pixel read names the frame drawn) and the progress bar with its animation.
#include <QCommonStyle>
#include <QIcon>
#include <QPixmapCache>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "StyledDlg.h"
#include "gui_test_support.h"
#include "velmarund_style.h"

namespace {

using quibgui_test::Canvas;
using quibgui_test::MatchingFrame;
using S = QStyle::StateFlag;

// Draws straight into images through one style object, so that the expected result can be named as
// a strip frame or a second image.
class StyleTest : public quibgui_test::GuiTest {
 protected:
  // The primitive drawn for a state into a transparent square.
  QImage Primitive(QStyle::PrimitiveElement element, QStyle::State state, int side) {
    QStyleOptionButton option;
    // The state is given whole by the test; no widget takes part that could add focus or hover.
    option.state = state;
    option.rect = QRect(0, 0, side, side);
    QImage drawn = Canvas(side, side);
    QPainter painter(&drawn);
    style_.drawPrimitive(element, &option, &painter);
    return drawn;
  }
  VelmarundStyle style_;
};

TEST_F(StyleTest, MetricsAt96) {
  QWidget window;
  QWidget child(&window);
  // A top-level window gets a margin of 11, a child 9, and no widget at all counts like a child.
  const struct {
    QStyle::PixelMetric metric;
    const QWidget* widget;
    int value;
  } cases[] = {
      {QStyle::PM_ScrollBarExtent, nullptr, 17},
      {QStyle::PM_ScrollBarSliderMin, nullptr, 18},
      {QStyle::PM_LayoutLeftMargin, &window, 11},
      {QStyle::PM_LayoutBottomMargin, &window, 11},
      {QStyle::PM_LayoutTopMargin, &child, 9},
      {QStyle::PM_LayoutRightMargin, nullptr, 9},
      {QStyle::PM_LayoutHorizontalSpacing, nullptr, 6},
      {QStyle::PM_LayoutVerticalSpacing, &child, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.metric));
    EXPECT_EQ(style_.pixelMetric(c.metric, nullptr, c.widget), c.value);
  }
  QStyleOption windowOption;
  // The option's window flag outweighs the widget: the child, which gets 9 by itself, now gets 11.
  windowOption.state = QStyle::State_Window;
  EXPECT_EQ(style_.pixelMetric(QStyle::PM_LayoutLeftMargin, &windowOption, &child), 11);
  EXPECT_EQ(style_.styleHint(QStyle::SH_ItemView_ArrowKeysNavigateIntoChildren), 1);
}

TEST(StyleMetricsAtDpi192, ScaledAndUnscaled) {
  quibgui_test::EnsureApp();
  VelmarundStyle style;
  QWidget window;
  QWidget child(&window);
  // Twice the values of the test at 96: 17 becomes 34, 18 becomes 36, and the margins 11 and 9
  // become 22 and 18.
  EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollBarExtent), 34);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollBarSliderMin), 36);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &window), 22);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &child), 18);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 12);
  // The return value is the previous setting, true for a new style. With scaling off, margins and
  // spacing are back at 11, 9 and 6.
  EXPECT_TRUE(style.SetScaledMetrics(false));
  EXPECT_EQ(style.pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &window), 11);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &child), 9);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 6);
  // Returns false, the setting made by the call above, and switches scaling on again.
  EXPECT_FALSE(style.SetScaledMetrics(true));
}

TEST_F(StyleTest, WithoutFallbackQCommonStyleAnswers) {
  // Null says that there is no other style to pass questions on to, so metrics the style does not
  // define itself have to come from QCommonStyle.
  VelmarundStyle bare(nullptr);
  QCommonStyle common;
  for (QStyle::PixelMetric metric : {QStyle::PM_ButtonMargin, QStyle::PM_IndicatorWidth,
                                     QStyle::PM_DefaultFrameWidth, QStyle::PM_TabBarBaseOverlap}) {
    SCOPED_TRACE(static_cast<int>(metric));
    EXPECT_EQ(bare.pixelMetric(metric), common.pixelMetric(metric));
  }
  EXPECT_EQ(bare.styleHint(QStyle::SH_DialogButtonLayout),
            common.styleHint(QStyle::SH_DialogButtonLayout));
}

TEST_F(StyleTest, EmptyScrollBarLooksDisabled) {
  QStyleOptionSlider slider;
  slider.rect = QRect(0, 0, 17, 120);
  slider.orientation = Qt::Vertical;
  slider.state = S::State_Enabled;
  slider.subControls = QStyle::SC_All;
  // Minimum equals maximum, so there is nothing to scroll, although the state says enabled.
  slider.minimum = slider.maximum = 5;
  const auto paint = [this](const QStyleOptionSlider& option) {
    QImage canvas = Canvas(17, 120);
    QPainter painter(&canvas);
    style_.drawComplexControl(QStyle::CC_ScrollBar, &option, &painter);
    return canvas;
  };
  // Differs from slider in its state alone, so equal pictures mean that the empty range was drawn
  // as disabled.
  QStyleOptionSlider disabled = slider;
  disabled.state = S::State_None;
  QStyleOptionSlider ranged = slider;
  ranged.maximum = 50;
  EXPECT_EQ(paint(slider), paint(disabled));
  // The range is now 0 to 50. This last check guards the first: if enabled and disabled looked the
  // same anyway, the equality above would mean nothing.
  ranged.minimum = 0;
  EXPECT_NE(paint(ranged), paint(disabled));
}

// The glass a painter draws for the option, for comparing against the style's own drawing.
QImage Glass(const QString& prefix, const QStyleOption& option) {
  // The prefix names three pictures, for the left end, the middle and the right end; the painter
  // is the style's own class, loaded apart from the style.
  GlassPainter glass;
  glass.Load(prefix + QStringLiteral("l.png"), prefix + QStringLiteral("m.png"),
             prefix + QStringLiteral("r.png"), 5);
  QImage canvas = Canvas(option.rect.width(), option.rect.height());
  QPainter painter(&canvas);
  glass.Draw(&option, &painter);
  return canvas;
}

TEST_F(StyleTest, GlassButtonBySizeAndProperty) {
  QPushButton plain;
  QPushButton green;
  green.setProperty("greenButton", true);
  const QString ordinary = QStringLiteral(":/images/btnglass_");
  const QString large = QStringLiteral(":/images/btnglass_x");
  const QString greenGlass = QStringLiteral(":/images/btnglass_g");
  // Height 50 is the last to get the ordinary glass and 51 the first to get the large one. The
  // green property wins over the height: 24 and 60 both give the green glass.
  const struct {
    int height;
    const QPushButton* button;
    const QString& glass;
  } cases[] = {{50, &plain, ordinary},
               {51, &plain, large},
               {24, &green, greenGlass},
               {60, &green, greenGlass}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    QStyleOptionButton option;
    option.initFrom(c.button);
    // Replaces what initFrom took from the button, which is not shown, so the drawing does not
    // depend on its window.
    option.state = S::State_Enabled;
    option.rect = QRect(0, 0, 90, c.height);
    QImage drawn = Canvas(90, c.height);
    QPainter painter(&drawn);
    style_.drawControl(QStyle::CE_PushButtonBevel, &option, &painter, c.button);
    painter.end();
    EXPECT_EQ(drawn, Glass(c.glass, option));
    for (const QString* other : {&ordinary, &large, &greenGlass}) {
      // Compares addresses: each row holds a reference to one of the three strings, so this skips
      // exactly the glass that was expected.
      if (other != &c.glass) {
        EXPECT_NE(drawn, Glass(*other, option));
      }
    }
  }
}

TEST_F(StyleTest, CheckGlassFrames) {
  const ImageStrip strip(QStringLiteral(":/images/checkglass.png"), 15);
  ASSERT_EQ(strip.Count(), 15);
  // Checked looks the same with and without hovering, frame 8. Unchecked moves from 0 to 1 under
  // the mouse, and a missing enabled flag leads to the disabled frame.
  const struct {
    QStyle::State state;
    int frame;
  } cases[] = {
      {S::State_On, 9},                                                 // disabled, checked
      {S::State_Enabled | S::State_MouseOver | S::State_NoChange, 11},  // hovered, partial
      {S::State_Enabled | S::State_On, 8},                              // checked
      {S::State_Enabled | S::State_On | S::State_MouseOver, 8},
      {S::State_Enabled, 0},
      {S::State_Enabled | S::State_Off | S::State_MouseOver, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    EXPECT_EQ(MatchingFrame(Primitive(QStyle::PE_IndicatorCheckBox, c.state, 13), strip), c.frame);
  }
}

TEST_F(StyleTest, TreeBranchOnlyWithChildren) {
  const ImageStrip open(QStringLiteral(":/images/tree_images/fold_off.png"), 5);
  const ImageStrip closed(QStringLiteral(":/images/tree_images/fold_on.png"), 5);
  // An open branch uses fold_off and a closed one fold_on. Without the children flag nothing is
  // drawn, even if the branch is open.
  const struct {
    QStyle::State state;
    const ImageStrip* strip;  // null: nothing drawn
    int frame;
  } cases[] = {{S::State_Enabled | S::State_Open, nullptr, -1},
               {S::State_Enabled | S::State_Open | S::State_Children, &open, 0},
               {S::State_Enabled | S::State_Children, &closed, 0},
               {S::State_Enabled | S::State_Children | S::State_MouseOver, &closed, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    const QImage drawn = Primitive(QStyle::PE_IndicatorBranch, c.state, 21);
    if (c.strip == nullptr) {
      EXPECT_EQ(drawn, Canvas(21, 21));
    } else {
      // The picture sits in the middle of the square: (21 - 11) / 2 = 5 pixels in from the left
      // and the top.
      EXPECT_EQ(MatchingFrame(drawn.copy(5, 5, 11, 11), *c.strip), c.frame);
    }
  }
}

TEST_F(StyleTest, ToolButtonLabelWithDisableDrawsPlain) {
  // One flat colour per icon state: the pixel names the state drawn.
  const auto flat = [](Qt::GlobalColor colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return pixmap;
  };
  QIcon icon;
  icon.addPixmap(flat(Qt::green), QIcon::Normal, QIcon::Off);
  icon.addPixmap(flat(Qt::red), QIcon::Normal, QIcon::On);
  icon.addPixmap(flat(Qt::blue), QIcon::Active, QIcon::Off);
  icon.addPixmap(flat(Qt::blue), QIcon::Active, QIcon::On);
  QToolButton plain;
  QToolButton disabledLook;
  disabledLook.setProperty("disable", true);
  // Pressed picks the icon's On picture, red; hovering with auto-raise picks Active, blue. With
  // the property set, both are ignored and the plain green one is drawn.
  const struct {
    const QToolButton* button;
    QStyle::State state;
    QColor colour;
  } cases[] = {
      {&plain, S::State_Enabled | S::State_Sunken, Qt::red},
      {&plain, S::State_Enabled | S::State_MouseOver | S::State_AutoRaise, Qt::blue},
      {&disabledLook, S::State_Enabled | S::State_Sunken | S::State_MouseOver | S::State_AutoRaise,
       Qt::green},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour.name().toStdString());
    QStyleOptionToolButton option;
    option.state = c.state;
    option.rect = QRect(0, 0, 30, 30);
    option.icon = icon;
    option.iconSize = QSize(16, 16);
    option.toolButtonStyle = Qt::ToolButtonIconOnly;
    QImage drawn = Canvas(30, 30);
    QPainter painter(&drawn);
    style_.drawControl(QStyle::CE_ToolButtonLabel, &option, &painter, c.button);
    painter.end();
    // Pressed labels shift by the button shift; the centre is inside the icon either way.
    EXPECT_EQ(drawn.pixelColor(15, 15), c.colour);
  }
}

TEST_F(StyleTest, FocusRectangleUnlessDisabled) {
  QPushButton plain;
  QPushButton quiet;
  quiet.setProperty("disableFocusHighlighting", true);
  // The two drawings of a button differ in the focus flag and in nothing else, so any difference
  // between them is the focus rectangle.
  const auto paint = [this](const QPushButton& button, bool focus) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.state = S::State_Enabled | (focus ? S::State_HasFocus : S::State_None);
    option.rect = QRect(0, 0, 80, 24);
    option.text = QStringLiteral("OK");
    QImage canvas = Canvas(80, 24);
    QPainter painter(&canvas);
    style_.drawControl(QStyle::CE_PushButton, &option, &painter, &button);
    return canvas;
  };
  // Shows that the rectangle is visible at all; otherwise the equality for the second button would
  // hold without the property.
  EXPECT_NE(paint(plain, true), paint(plain, false));
  EXPECT_EQ(paint(quiet, true), paint(quiet, false));
}

class HeaderDlg : public StyledDlg {
 public:
  // A fixed size, because the test places tab bars and mouse points by number.
  HeaderDlg() { resize(400, 300); }
};

TEST_F(StyleTest, TabsInTheHeaderStartNoDrag) {
  HeaderDlg dialog;
  dialog.setStyle(&style_);
  auto* inHeader = new QTabBar(&dialog);
  inHeader->addTab(QStringLiteral("One"));
  inHeader->addTab(QStringLiteral("Two"));
  inHeader->setGeometry(60, 2, 160, 24);
  // A style set on a widget is not handed down to its children, so each tab bar is given it
  // separately.
  inHeader->setStyle(&style_);
  auto* below = new QTabBar(&dialog);
  below->addTab(QStringLiteral("Three"));
  below->setGeometry(60, 150, 160, 24);
  below->setStyle(&style_);
  dialog.show();
  // The drag area is changed by painting, so it may be read only after the window has been drawn.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Painting the tabs in the header took them out of the drag area, down to its last row.
  const QRegion area = dialog.DragArea();
  // The upper tab bar covers x 60 to 219 and y 2 to 25, so this point lies on it.
  EXPECT_FALSE(area.contains(QPoint(70, 10)));
  EXPECT_FALSE(area.contains(QPoint(70, 27)));
  EXPECT_TRUE(area.contains(QPoint(40, 10)));
  EXPECT_TRUE(area.contains(QPoint(40, 27)));
  // Row 27 is the last of the header. The point (70, 27) lies below the tab bar and is cut out all
  // the same, while x = 40, beside it, stays.
  EXPECT_EQ(area.boundingRect().bottom(), 27);
  below->repaint();  // a tab bar below the header changes nothing
  EXPECT_EQ(dialog.DragArea(), area);

  const QPoint start = dialog.pos();
  // The press falls on the part that was cut out, so the dialog stays where it is.
  quibgui_test::Drag(&dialog, QPoint(70, 10), QPoint(120, 60), Qt::LeftButton);
  EXPECT_EQ(dialog.pos(), start);
  // The same movement from beside the tabs does shift the dialog by (50, 50), which shows that the
  // drag itself works.
  quibgui_test::Drag(&dialog, QPoint(40, 10), QPoint(90, 60), Qt::LeftButton);
  EXPECT_EQ(dialog.pos(), start + QPoint(50, 50));
}

// ---- progress bars ---------------------------------------------------------------------------

class ProgressTest : public StyleTest {
 protected:
  QImage Paint(int minimum, int maximum, int progress, int width, const QWidget* widget = nullptr) {
    // With a null widget there is nothing to tie an animation to; the busy tests pass the bar for
    // that.
    QStyleOptionProgressBar option;
    option.rect = QRect(0, 0, width, 34);
    option.minimum = minimum;
    option.maximum = maximum;
    option.progress = progress;
    option.state = S::State_Enabled;
    QImage canvas = Canvas(width, 34);
    QPainter painter(&canvas);
    style_.drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, widget);
    return canvas;
  }
  // The strip frame painted at x (frames are 5 pixels wide).
  int FrameAt(const QImage& image, int x) { return MatchingFrame(image.copy(x, 0, 5, 34), strip_); }

  const ImageStrip strip_{QStringLiteral(":/images/progressbar.png"), 6};
};

TEST_F(ProgressTest, DeterminateFillsToTheProgress) {
  // The columns used below count on frames 5 pixels wide; with another size they would mix two
  // frames.
  ASSERT_EQ(strip_.FrameSize(), QSize(5, 34));
  // Frames 0, 1 and 2 are the empty left end, middle and right end; 3, 4 and 5 are the filled
  // ones. At 50 of 100 on 200 pixels the fill ends near 100, so column 40 is filled and 150 is
  // empty.
  const struct {
    int minimum, maximum, progress;
    int left, middleLeft, middleRight, right;
  } cases[] = {
      {0, 100, 50, 3, 4, 1, 2},  // about half filled
      {0, 100, 100, 3, 4, 4, 5},  {0, 100, 0, 0, 1, 1, 2},
      {0, 100, 250, 3, 4, 4, -1},  // beyond the maximum: filled middles, empty right end (below)
      {5, 5, 5, 0, 1, 1, 2},       // not busy: the range counts as 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " at " << c.progress);
    const QImage bar = Paint(c.minimum, c.maximum, c.progress, 200);
    EXPECT_EQ(FrameAt(bar, 0), c.left);
    EXPECT_EQ(FrameAt(bar, 40), c.middleLeft);
    EXPECT_EQ(FrameAt(bar, 150), c.middleRight);
    // A negative value skips the check: there the right end is blended over a filled middle and
    // equals no single frame.
    if (c.right >= 0) {
      EXPECT_EQ(FrameAt(bar, 195), c.right);
    }
  }
  // Beyond the maximum the right end lies over a filled middle: its opaque middle shows.
  const QImage beyond = Paint(0, 100, 250, 200);
  // The last middle before the right end, which begins at 200 - 5 = 195.
  EXPECT_EQ(FrameAt(beyond, 190), 4);
  // Column 197 is 195 + 2, the centre column of the right end, compared with that of the empty
  // frame 2.
  EXPECT_EQ(beyond.pixel(197, 17), strip_.Frame(2).toImage().pixel(2, 17));
  // 1 of 200 on 200 pixels fills a single pixel, and that already shows the whole filled left end.
  EXPECT_EQ(FrameAt(Paint(0, 200, 1, 200), 0), 3);  // one pixel fills the left end
}

// The column where the painted highlight is strongest, or -1.
int HighlightCentre(const QImage& busy, const QImage& empty) {
  // Stays -1 if the pictures are equal, since a column has to exceed a difference of 0. Among
  // equal columns the leftmost wins.
  int best = -1;
  int bestDelta = 0;
  // Both pictures have to be equally wide, and row 17 is the middle of the 34 pixels of height.
  for (int x = 0; x < busy.width(); ++x) {
    const QColor a = busy.pixelColor(x, 17);
    const QColor b = empty.pixelColor(x, 17);
    const int delta = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                      std::abs(a.blue() - b.blue());
    if (delta > bestDelta) {
      bestDelta = delta;
      best = x;
    }
  }
  return best;
}

TEST_F(ProgressTest, BusySweepOnTheMonotonicClock) {
  quibgui_test::SteppedClock clock;
  QProgressBar bar;
  bar.resize(200, 34);
  // The bar without a highlight, as the background to compare each busy picture with.
  const QImage empty = Paint(0, 100, 0, 200);
  // Just before a day boundary of the clock, so that the sweep crosses it.
  const qint64 start = 86'400'000 - 500;
  // A day has 86,400,000 ms and the sweep starts 500 ms before that, so the case at 400 ms lies
  // before the boundary and those at 800 and 1000 ms after it. Time is set by hand, so nothing
  // waits.
  quibgui_test::SteppedClock::Now() = start;
  Paint(0, 0, 0, 200, &bar);  // starts the sweep
  ASSERT_NE(style_.FindAnimation(&bar), nullptr);
  EXPECT_EQ(style_.FindAnimation(&bar)->start, start);

  // At 400 ms the highlight reaches from 100 - 120 = -20 to 100, centre 40; at 800 ms from 80 to
  // 200, centre 140; at 1000 ms from 130 to 250, centre 190.
  const struct {
    qint64 elapsed;
    int centre;  // the highlight spans t/4 - 120 .. t/4; its strongest column is the middle
  } cases[] = {{400, 40}, {800, 140}, {1000, 190}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed);
    quibgui_test::SteppedClock::Now() = start + c.elapsed;
    EXPECT_NEAR(HighlightCentre(Paint(0, 0, 0, 200, &bar), empty), c.centre, 2);
  }
  // (200 + 240) * 4 = 1760 ms: the next paint starts a new sweep.
  quibgui_test::SteppedClock::Now() = start + 1764;
  Paint(0, 0, 0, 200, &bar);
  // 1764 ms is just past the end of the sweep, so the paint has moved the start to the present
  // time.
  EXPECT_EQ(style_.FindAnimation(&bar)->start, start + 1764);

  QPixmap highlight;
  // The paints above left the highlight in the shared pixmap cache. Its key carries the size, 120
  // by 14, so (60, 7) read below is its centre.
  ASSERT_TRUE(QPixmapCache::find(QStringLiteral("qiprogress-120-14"), &highlight));
  const QColor middle = highlight.toImage().pixelColor(60, 7);
  EXPECT_NEAR(middle.red(), 106, 2);
  EXPECT_NEAR(middle.green(), 183, 2);
  EXPECT_NEAR(middle.blue(), 155, 2);
  EXPECT_NEAR(middle.alpha(), 220, 3);
}

TEST_F(ProgressTest, AnimationsEndWhenHiddenAndShareOneTimer) {
  auto first = std::make_unique<QProgressBar>();
  auto second = std::make_unique<QProgressBar>();
  for (QProgressBar* bar : {first.get(), second.get()}) {
    bar->setStyle(&style_);
    // Equal ends of 0 make the bar busy, which is what starts an animation.
    bar->setRange(0, 0);
    bar->resize(200, 34);
    bar->show();
  }
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
  // Paints at once, so both animations are known to the style before they are counted.
  first->repaint();
  second->repaint();
  EXPECT_EQ(style_.AnimationCount(), 2);
  EXPECT_TRUE(style_.IsAnimationTimerActive());

  // Sent to the style by hand, so the test does not depend on when the real timer fires.
  QTimerEvent tick(0);
  first->hide();
  // The hidden bar is dropped by the tick. The visible one remains, so the shared timer has to go
  // on.
  QCoreApplication::sendEvent(&style_, &tick);
  EXPECT_EQ(style_.AnimationCount(), 1);
  EXPECT_EQ(style_.FindAnimation(first.get()), nullptr);
  EXPECT_TRUE(style_.IsAnimationTimerActive());

  // The bar is destroyed while still shown, so the next tick must not reach for it.
  second.reset();
  QCoreApplication::sendEvent(&style_, &tick);
  EXPECT_EQ(style_.AnimationCount(), 0);
  // With the last animation gone the timer stops as well, so an idle style causes no wake-ups.
  EXPECT_FALSE(style_.IsAnimationTimerActive());
}

}  // namespace
