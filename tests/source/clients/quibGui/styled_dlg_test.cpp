// The styled dialog base: system buttons, locking, dragging, maximising, scaling to the screen,
// its style sheet, its two looks and the green frame cache.
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmapCache>
#include <QSpacerItem>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "StyledDlg.h"
#include "guiManager.h"
#include "gui_test_support.h"

namespace {

using quibgui_test::Drag;

// Opens the base's buttons and hooks to the tests.
class TestDlg : public StyledDlg {
 public:
  // The name is set here, before any show, because the look depends on it: the case for the two
  // looks passes "MainDlg" or "AboutDlg". The other cases count on the size of 400 by 300.
  explicit TestDlg(const char* name = "TestDlg") {
    setObjectName(QLatin1String(name));
    resize(400, 300);
  }
  QToolButton* Close() const { return m_closeButton; }
  QToolButton* Minimize() const { return m_minButton; }
  QToolButton* Maximize() const { return m_maxButton; }
  using StyledDlg::onInit;
};

class StyledDlgTest : public quibgui_test::GuiTest {
 protected:
  // A failed wait records a fatal failure but returns from this helper only, so the calling test
  // goes on to its next line.
  static void Show(QWidget* w) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  }
};

TEST_F(StyledDlgTest, FixedPoliciesLoseTheMaximizeButton) {
  TestDlg dialog;
  // Set before the show, because the checks below look at what the dialog made of its policy by
  // the time it is on screen.
  dialog.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  Show(&dialog);
  EXPECT_TRUE(dialog.Maximize()->isHidden());
  EXPECT_EQ(dialog.minimumSize(), QSize(400, 300));
  EXPECT_EQ(dialog.maximumSize(), QSize(400, 300));
  EXPECT_FALSE(dialog.isSizeGripEnabled());
  // Close outermost, minimize beside it.
  EXPECT_EQ(dialog.Close()->geometry().right(), dialog.width() - 1);
  // QRect::right() is left + width - 1, so buttons that touch without a gap differ by one column.
  EXPECT_EQ(dialog.Minimize()->geometry().right(), dialog.Close()->geometry().left() - 1);

  TestDlg resizable;
  Show(&resizable);
  EXPECT_FALSE(resizable.Maximize()->isHidden());
  EXPECT_TRUE(resizable.isSizeGripEnabled());
  // When it is visible, the maximize button takes the place beside close that the minimize button
  // has in the fixed dialog.
  EXPECT_EQ(resizable.Maximize()->geometry().right(), resizable.Close()->geometry().left() - 1);

  TestDlg hidden;  // a subclass that hides the maximize button is fixed in size
  hidden.Maximize()->hide();
  Show(&hidden);
  EXPECT_EQ(hidden.maximumSize(), QSize(400, 300));
}

TEST_F(StyledDlgTest, LockedWindowStaysOpen) {
  TestDlg dialog;
  Show(&dialog);
  dialog.LockWindow(true);
  EXPECT_TRUE(dialog.IsWindowLocked());
  EXPECT_FALSE(dialog.Close()->isEnabled());
  // Escape reaches a QDialog through reject() and close() through the close event, so the lock has
  // to hold on both paths.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());

  const struct {
    const char* how;
    std::function<void(TestDlg&)> close;
  } ways[] = {
      {"escape", [](TestDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close", [](TestDlg& d) { d.close(); }},
      {"button", [](TestDlg& d) { d.Close()->click(); }},
  };
  // Each way gets a dialog of its own, since the one before ends up hidden. Locking and unlocking
  // first shows that the lock leaves nothing behind.
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    TestDlg other;
    Show(&other);
    other.LockWindow(true);
    other.LockWindow(false);
    EXPECT_TRUE(other.Close()->isEnabled());
    way.close(other);
    EXPECT_FALSE(other.isVisible());
  }
}

TEST_F(StyledDlgTest, DragsOnlyByTheHeader) {
  TestDlg dialog;
  Show(&dialog);
  const struct {
    const char* what;
    QPoint from;
    Qt::MouseButton button;
    bool moves;
  } cases[] = {
      {"header", {60, 10}, Qt::LeftButton, true},
      {"below the header", {60, 100}, Qt::LeftButton, false},
      {"right button", {60, 10}, Qt::RightButton, false},
      {"system buttons", {dialog.width() - 5, 5}, Qt::LeftButton, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read again in each round: the header case really moves the dialog by (30, 20), and the later
    // cases start from there.
    const QPoint start = dialog.pos();
    Drag(&dialog, c.from, c.from + QPoint(30, 20), c.button);
    EXPECT_EQ(dialog.pos(), c.moves ? start + QPoint(30, 20) : start);
  }

  dialog.ExcludeFromDragArea(QRect(50, 0, 40, 5));  // removes the column down to the header
  QPoint start = dialog.pos();
  // The excluded rectangle covers x 50 to 89 and y 0 to 4. The press at (60, 20) is below it but
  // within its columns, so it fails to drag only if the whole column is gone.
  Drag(&dialog, QPoint(60, 20), QPoint(90, 40), Qt::LeftButton);
  EXPECT_EQ(dialog.pos(), start);

  dialog.toggleMaximize();
  // Taken after maximising, which may itself move the window. The press at x 20 is left of the
  // excluded columns, so only the maximised state can stop this drag.
  start = dialog.pos();
  Drag(&dialog, QPoint(20, 10), QPoint(50, 30), Qt::LeftButton);
  EXPECT_EQ(dialog.pos(), start);
}

TEST_F(StyledDlgTest, HeaderHeightLimitsTheDragArea) {
  TestDlg dialog;
  // A height of 30 covers rows 0 to 29, as QRect::bottom() is top + height - 1.
  dialog.setProperty("headerHeight", 30);
  Show(&dialog);
  EXPECT_EQ(dialog.DragArea().boundingRect().top(), 0);
  EXPECT_EQ(dialog.DragArea().boundingRect().bottom(), 29);

  TestDlg plain;  // the height of the small frame's top centre piece
  Show(&plain);
  EXPECT_EQ(plain.DragArea().boundingRect().bottom(), 27);
  // The top inset of 28 equals the drag area's height, rows 0 to 27. At 400 by 300 the client area
  // starts at (8, 28) and is 384 wide and 236 high.
  EXPECT_EQ(plain.ClientRect(), plain.rect().adjusted(8, 28, -8, -36));
}

TEST_F(StyledDlgTest, ToggleMaximizeTwiceRestores) {
  TestDlg dialog;
  Show(&dialog);
  dialog.move(40, 50);
  const QRect before = dialog.geometry();
  dialog.toggleMaximize();
  EXPECT_NE(dialog.geometry(), before);
  dialog.toggleMaximize();
  EXPECT_EQ(dialog.geometry(), before);
}

TEST_F(StyledDlgTest, SheetAndInitRunOnceOnEvent1000) {
  TestDlg dialog;
  EXPECT_TRUE(dialog.styleSheet().isEmpty());
  // QEvent::User has the value 1000. sendEvent delivers at once and returns the receiver's answer,
  // so the sheet can be checked on the next line.
  QEvent user(QEvent::User);
  EXPECT_TRUE(QCoreApplication::sendEvent(&dialog, &user));
  EXPECT_EQ(
      dialog.styleSheet(),
      QStringLiteral("QToolButton[systemType=\"true\"] {text-decoration: none;border: none;}"
                     "QToolButton[linkType=\"true\"]:hover {text-decoration: underline;border: "
                     "none;}"));
  // Emptied so that a second run would show: if the first show set the sheet again, the last check
  // would find it filled.
  dialog.setStyleSheet(QString());
  Show(&dialog);  // the first show does not run it again
  EXPECT_TRUE(dialog.styleSheet().isEmpty());
}

TEST_F(StyledDlgTest, MainWindowKeepsBlackButtonsAndNoCaption) {
  const ImageStrip black(QStringLiteral(":/images/window_close_black.png"), 5);
  const ImageStrip light(QStringLiteral(":/images/window_close.png"), 5);
  const struct {
    const char* name;
    const ImageStrip* buttons;
    bool caption;
  } cases[] = {{"MainDlg", &black, false}, {"AboutDlg", &light, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDlg dialog(c.name);
    dialog.setWindowTitle(QStringLiteral("Title"));
    Show(&dialog);
    const QImage icon = dialog.Close()->icon().pixmap(black.FrameSize()).toImage();
    EXPECT_EQ(quibgui_test::MatchingFrame(icon, *c.buttons), 0);
    // The two grabs differ only in the window title, so any differing pixel comes from the
    // caption.
    const QImage titled = dialog.grab().toImage();
    dialog.setWindowTitle(QString());
    const QImage untitled = dialog.grab().toImage();
    EXPECT_EQ(titled != untitled, c.caption);
    // The caption icon: drawn at (10, 5) on every dialog but the main window.
    TestDlg bare(c.name);
    // Neither this dialog nor the untitled grab has a title, so a difference in the 16 by 16 area
    // comes from the icon.
    bare.setWindowIcon(QIcon());
    Show(&bare);
    EXPECT_EQ(bare.grab().toImage().copy(10, 5, 16, 16) != untitled.copy(10, 5, 16, 16), c.caption);
  }
}

TEST_F(StyledDlgTest, GreenFrameIsCachedPerSize) {
  TestDlg dialog;
  // The pixmap cache is shared by the whole process; clearing it makes sure that the entry found
  // below comes from this drawing.
  QPixmapCache::clear();
  QImage canvas = quibgui_test::Canvas(200, 100);
  QPainter painter(&canvas);
  dialog.DrawGreenFrame(&painter, QRect(10, 10, 120, 60));
  dialog.DrawGreenFrame(&painter, QRect());  // nothing for an invalid rectangle
  painter.end();
  QPixmap cached;
  // The key holds the width and height but not the position, so frames of equal size share one
  // entry wherever they are drawn.
  EXPECT_TRUE(QPixmapCache::find(QStringLiteral("qigreenframe-120-60"), &cached));
  EXPECT_EQ(cached.size(), QSize(120, 60));
  // The point lies on the rectangle's left edge at half its height: x 10, y 10 + 30.
  EXPECT_NE(canvas.pixelColor(10, 40).alpha(), 0);
}

// A dialog with a layout of every kind of item, for the scaling cases.
class LayoutDlg : public TestDlg {
 public:
  // The dialog owns the outer layout, which takes over the spacer and the form as they are added,
  // so nothing is deleted here.
  LayoutDlg() {
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(10);
    outer->setContentsMargins(20, 20, 20, 20);
    label = new QLabel(QStringLiteral("text"), this);
    QFont font = label->font();
    font.setPointSize(9);
    label->setFont(font);
    label->setMinimumWidth(100);
    outer->addWidget(label);
    outer->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));
    form = new QFormLayout;
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(4);
    outer->addLayout(form);
    // QWIDGETSIZE_MAX is Qt's value for no limit and must come through scaling unmultiplied. The
    // minimum height of 0 likewise has to stay 0.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(400, 0);
    resize(400, 300);
  }
  QLabel* label;
  QFormLayout* form;
};

// Needs a screen of 144 DPI, which the factor check confirms: 144 / 96 = 1.5. Every length below
// is its LayoutDlg value times 1.5, such as 400 to 600 and a spacing of 10 to 15.
TEST(StyledDlgAtDpi144, ScaleToDpiGrowsWindowAndLayouts) {
  quibgui_test::EnsureApp();
  EXPECT_FLOAT_EQ(guiManager::ScreenScaleFactor(), 1.5F);
  LayoutDlg dialog;
  StyledDlg::ScaleToDpi(&dialog);
  EXPECT_EQ(dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(dialog.minimumSize(), QSize(600, 0));
  EXPECT_EQ(dialog.size(), QSize(600, 450));
  EXPECT_EQ(dialog.layout()->spacing(), 15);
  EXPECT_EQ(dialog.layout()->contentsMargins(), QMargins(30, 30, 30, 30));
  EXPECT_EQ(dialog.label->minimumWidth(), 150);
  EXPECT_EQ(dialog.form->horizontalSpacing(), 12);
  EXPECT_EQ(dialog.form->verticalSpacing(), 6);
}

// Needs a screen of 84 DPI, where the factor is 84 / 96 = 0.875. Unlike at 144 DPI, only the
// contents are scaled, not the window.
TEST(StyledDlgAtDpi84, ScaleToDpiShrinksLayoutsAndGrowsFonts) {
  quibgui_test::EnsureApp();
  LayoutDlg dialog;
  StyledDlg::ScaleToDpi(&dialog);
  EXPECT_EQ(dialog.size(), QSize(400, 300));  // the window keeps its sizes
  EXPECT_EQ(dialog.minimumSize(), QSize(400, 0));
  EXPECT_EQ(dialog.layout()->spacing(), 8);  // 10 * 0.875
  // 20 * 0.875 is 17.5 and the spacing above is 8.75; both lose their fraction, giving 17 and 8.
  EXPECT_EQ(dialog.layout()->contentsMargins(), QMargins(17, 17, 17, 17));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The font goes the other way, by 96 / 84: 9 points become about 10.29. It is read once the
  // dialog has been shown.
  EXPECT_NEAR(dialog.label->font().pointSizeF(), 9.0 * 96 / 84, 0.01);
}

// At 96 DPI the factor is 1, so the values set by LayoutDlg must come back exactly.
TEST_F(StyledDlgTest, ScaleToDpiAt96ChangesNothing) {
  LayoutDlg dialog;
  StyledDlg::ScaleToDpi(&dialog);
  EXPECT_EQ(dialog.size(), QSize(400, 300));
  EXPECT_EQ(dialog.layout()->spacing(), 10);
  EXPECT_EQ(dialog.layout()->contentsMargins(), QMargins(20, 20, 20, 20));
}

}  // namespace
