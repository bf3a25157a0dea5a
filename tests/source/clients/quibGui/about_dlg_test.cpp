// The About box over the interface manager's state: the status button's four states and what a
// click on it emits, the release date and the version, the page flip by a click on the texts,
// and the credits' scrolling on the stepped clock.
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "AboutDlg.h"
#include "dialog_test_support.h"
#include "guiManager.h"

namespace {

// Drives the About dialog through the state of one shared guiManager. A test sets the manager
// first and builds a dialog afterwards, so each new state gets a fresh dialog whose labels, button
// and pages are then read. Signal spies record what a click on the status button sends out, and
// the scrolling test moves time by hand instead of waiting. As the manager outlives every test,
// the fixture clears it on both sides of each one.
guiManager* AboutTestManager() { return ICIDataSingleton<guiManager>::Instance(); }

using AboutWindow = quibgui_test::SystemButtonsOf<AboutDlg>;

class AboutDlgTest : public quibgui_test::GuiTest {
 protected:
  // Puts back every manager value these tests change. A new test that sets something else must add
  // it here, or the value leaks into the tests that follow.
  static void Reset() {
    guiManager* manager = AboutTestManager();
    manager->SetBasesState(0);
    manager->SetBasesDate(0);
    manager->SetProductVersion(0, 0, 0, 0);
    manager->SetNewVersion(0, 0, 0, 0);
    manager->SetProductText(L"");
    for (int i = 0; i < 4; ++i) manager->SetUpdateParam(i, std::wstring());
  }
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  // A failed ASSERT here returns from this helper only, and the calling test goes on. The extra
  // round of events lets pending layout and paint work finish before clicks or measurements.
  static void Show(QWidget& dialog) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::processEvents();
  }
  // QIcon has no equality, so icons are compared as pixels. One size and one format on both sides
  // keep a difference in storage from counting as a different picture.
  static QImage IconImage(const QIcon& icon, QSize size) {
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
};

TEST_F(AboutDlgTest, FormAt96Dpi) {
  AboutWindow dialog;
  EXPECT_EQ(dialog.objectName(), QStringLiteral("AboutDlg"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(dialog.size(), QSize(474, 429));
  // The dialog is never shown in this test, so isVisible would be false for every child.
  // isVisibleTo asks whether the button would show along with the dialog.
  EXPECT_FALSE(dialog.MinButton()->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.MaxButton()->isVisibleTo(&dialog));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label"))->text(),
            QStringLiteral("Velmarund"));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label_3"))->text(),
            QStringLiteral("Version: "));
  EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 0);
  EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("buttonClose"))->text(),
            QStringLiteral("Close"));
  // The rights notice carries the build year; the legal notice is plain text.
  const QString year = QString::fromLatin1(__DATE__).right(4);
  EXPECT_TRUE(dialog.rightsLabel()->text().contains(year))
      << dialog.rightsLabel()->text().toStdString();
  // A leftover placeholder would mean the year was never put into the text.
  EXPECT_FALSE(dialog.rightsLabel()->text().contains(QStringLiteral("%1")));
  EXPECT_EQ(dialog.legalLabel()->textFormat(), Qt::PlainText);
  EXPECT_FALSE(dialog.legalLabel()->text().isEmpty());
  // The credits: every section's title in grey, then its names.
  const QString credits = dialog.credits()->toHtml();
  EXPECT_TRUE(credits.contains(QStringLiteral("Development")));
  EXPECT_TRUE(credits.contains(QStringLiteral("The quibl developers")));
  EXPECT_TRUE(dialog.credits()->isReadOnly());
  EXPECT_FALSE(dialog.credits()->verticalScrollBar()->isVisibleTo(&dialog));
}

TEST_F(AboutDlgTest, StatusButtonFollowsTheState) {
  ImageStrip strip(QStringLiteral(":/images/all_icons_16.png"), 12);
  const struct {
    const char* name;
    bool newVersion;
    std::uint32_t bits;
    const char* text;
    QIcon icon;
    bool active;
  } cases[] = {
      {"new version wins over corrupted", true, 0x2, "New version is available: 25.0.0.0",
       QIcon(strip.Frame(10)), true},
      {"corrupted", false, 0x2, "Databases are corrupted", QIcon(strip.Frame(5)), true},
      {"out of date", false, 0x8, "Databases are out of date",
       QIcon(QStringLiteral(":/images/icon_info.png")), true},
      {"up to date", false, 0x0, "Databases are up to date",
       QIcon(QStringLiteral(":/images/icon_ok2.png")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    guiManager* manager = AboutTestManager();
    manager->SetProductVersion(24, 0, 3, 0);
    manager->SetNewVersion(c.newVersion ? 25 : 0, 0, 0, 0);
    manager->SetBasesState(c.bits);
    // The link is set for every row, so silence in the up to date row comes from the inactive
    // button and not from a missing address.
    manager->SetUpdateParam(0, L"https://update.example.invalid/");
    AboutDlg dialog;
    QToolButton* button = dialog.newVersionButton();
    EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
    const QSize side(16, 16);
    EXPECT_EQ(IconImage(button->icon(), side), IconImage(c.icon, side));
    // The two properties are opposites: an active button is a link and not disabled.
    EXPECT_EQ(button->property("linkType").toBool(), c.active);
    EXPECT_EQ(button->property("disable").toBool(), !c.active);
    QSignalSpy links(&dialog, &AboutDlg::ExternalLinkActivated);
    QSignalSpy commands(&dialog, &AboutDlg::ExternalShellCommandActivated);
    button->click();
    EXPECT_EQ(links.count(), c.active ? 1 : 0);
    EXPECT_TRUE(commands.isEmpty());
  }
}

// Parameter 2 holds a command and parameter 0 a link. The command takes the link's place: with
// both set, one click emits the command alone, and the link goes out only once the command is
// empty.
TEST_F(AboutDlgTest, ClickEmitsTheCommandBeforeTheLink) {
  guiManager* manager = AboutTestManager();
  manager->SetBasesState(0x2);
  manager->SetUpdateParam(0, L"https://update.example.invalid/");
  manager->SetUpdateParam(2, L"/usr/bin/reload --now");
  {
    AboutDlg dialog;
    QSignalSpy links(&dialog, &AboutDlg::ExternalLinkActivated);
    QSignalSpy commands(&dialog, &AboutDlg::ExternalShellCommandActivated);
    dialog.newVersionButton()->click();
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands.at(0).at(0).toString(), QStringLiteral("/usr/bin/reload --now"));
    EXPECT_TRUE(links.isEmpty());
  }
  {
    manager->SetUpdateParam(2, std::wstring());
    AboutDlg dialog;
    QSignalSpy links(&dialog, &AboutDlg::ExternalLinkActivated);
    dialog.newVersionButton()->click();
    ASSERT_EQ(links.count(), 1);
    EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("https://update.example.invalid/"));
  }
  {
    // Disabled while a task runs: the state text stays, the click does nothing.
    manager->SetUpdateParam(2, L"/usr/bin/reload");
    AboutDlg dialog;
    dialog.DisableNewVersionButton();
    QSignalSpy links(&dialog, &AboutDlg::ExternalLinkActivated);
    QSignalSpy commands(&dialog, &AboutDlg::ExternalShellCommandActivated);
    dialog.newVersionButton()->click();
    EXPECT_EQ(dialog.newVersionButton()->text(), QStringLiteral("Databases are corrupted"));
    EXPECT_TRUE(dialog.newVersionButton()->property("systemType").toBool());
    EXPECT_EQ(dialog.newVersionButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(links.isEmpty());
    EXPECT_TRUE(commands.isEmpty());
  }
  {
    // No update parameter: an active button that emits nothing.
    manager->SetUpdateParam(0, std::wstring());
    // The bases are still marked corrupted, so the button stays in an active state and only its
    // targets are gone.
    manager->SetUpdateParam(2, std::wstring());
    AboutDlg dialog;
    QSignalSpy links(&dialog, &AboutDlg::ExternalLinkActivated);
    QSignalSpy commands(&dialog, &AboutDlg::ExternalShellCommandActivated);
    dialog.newVersionButton()->click();
    EXPECT_TRUE(links.isEmpty());
    EXPECT_TRUE(commands.isEmpty());
  }
}

TEST_F(AboutDlgTest, ReleaseDateAndVersion) {
  // The label shows local time, so the zone is pinned to UTC for the expected text. The old value
  // is kept for the end of the test.
  const QByteArray zone = qgetenv("TZ");
  qputenv("TZ", "UTC");
  tzset();
  guiManager* manager = AboutTestManager();
  {
    AboutDlg dialog;
    // A date of zero means no date, and both the caption and the value are hidden.
    EXPECT_FALSE(dialog.baseTimeLabel()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.baseTimeCaption()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.versionLabel()->text(), QStringLiteral("0.0.0.0"));
  }
  manager->SetBasesDate(1700000000);
  manager->SetProductVersion(1, 2, 3, 4);
  {
    AboutDlg dialog;
    EXPECT_TRUE(dialog.baseTimeLabel()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.baseTimeCaption()->text(), QStringLiteral("Databases release date: "));
    // 1700000000 is 22:13:20 UTC on that day; the label drops the seconds.
    EXPECT_EQ(dialog.baseTimeLabel()->text(), QStringLiteral("14.11.2023 22:13"));
    EXPECT_EQ(dialog.versionLabel()->text(), QStringLiteral("1.2.3.4"));
  }
  manager->SetProductText(L"text");
  {
    AboutDlg dialog;
    // The product text follows the version in brackets, and an empty one adds no brackets, as the
    // case above shows.
    EXPECT_EQ(dialog.versionLabel()->text(), QStringLiteral("1.2.3.4 (text)"));
  }
  // A null value means TZ was not set at all, which differs from set but empty, so it is removed
  // again. The checks above are all EXPECT, because an ASSERT would return early and leave UTC to
  // later tests.
  if (zone.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", zone);
  }
  tzset();
}

TEST_F(AboutDlgTest, ClickOnTheTextsFlipsThePages) {
  AboutDlg dialog;
  Show(dialog);
  QStackedWidget* pages = dialog.stackedWidget();
  QLabel* title = dialog.findChild<QLabel*>(QStringLiteral("label"));
  QTest::mouseClick(title, Qt::LeftButton);
  EXPECT_EQ(pages->currentIndex(), 1);
  // The timer runs only while the credits page is shown.
  EXPECT_TRUE(dialog.scrollTimer().isActive());
  // A click on the credits themselves flips back as well.
  QTest::mouseClick(dialog.credits()->viewport(), Qt::LeftButton);
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_FALSE(dialog.scrollTimer().isActive());
  // The right button and the status button do not flip.
  QTest::mouseClick(title, Qt::RightButton);
  QTest::mouseClick(dialog.newVersionButton(), Qt::LeftButton);
  EXPECT_EQ(pages->currentIndex(), 0);
  // Nor does "Close", which closes the box.
  QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("buttonClose")), Qt::LeftButton);
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(AboutDlgTest, CreditsScrollOnTheSteppedClock) {
  // Made before the dialog, so the stepped time is in place when the dialog is built and is
  // released after it is gone.
  const quibgui_test::SteppedClock clock;
  AboutDlg dialog;
  Show(dialog);
  QScrollBar* bar = dialog.credits()->verticalScrollBar();
  // A short page: the credits must be taller than it for the case to mean anything.
  dialog.stackedWidget()->setCurrentIndex(1);
  // The height is fixed while the credits page is current, and the events let the layout work out
  // the scroll range. Page 0 is then restored, so that the loop's switch to page 1 is a real
  // change that starts the scroll.
  dialog.credits()->setFixedHeight(60);
  QCoreApplication::processEvents();
  dialog.stackedWidget()->setCurrentIndex(0);
  // The steps below expect 50 and 51, which a shorter range would clamp.
  ASSERT_GT(bar->maximum(), 60);
  const struct {
    const char* name;
    // Milliseconds. The second start is 30 before the end of a day, so the first step of 1000
    // crosses midnight and the elapsed time must still come out as 1000.
    qint64 start;
  } starts[] = {{"any time", 5000}, {"across midnight", 86400000 - 30}};
  for (const auto& s : starts) {
    SCOPED_TRACE(s.name);
    quibgui_test::SteppedClock::Now() = s.start;
    dialog.stackedWidget()->setCurrentIndex(1);
    // On the second round the bar was left at its end, so this also shows that opening the page
    // rewinds it.
    EXPECT_EQ(bar->value(), 0);
    quibgui_test::SteppedClock::Now() += 1000;  // 50 px a second
    // Called directly, so the result depends on the stepped clock and not on when a real timer
    // fires.
    dialog.timerAction();
    EXPECT_EQ(bar->value(), 50);
    // The position comes from the whole time since the start: 1039 / 20 gives 51.
    quibgui_test::SteppedClock::Now() += 39;  // elapsed / 20, the rest dropped
    dialog.timerAction();
    EXPECT_EQ(bar->value(), 51);
    // 101039 / 20 would be 5051, far past the range.
    quibgui_test::SteppedClock::Now() += 100000;  // held at the end
    dialog.timerAction();
    EXPECT_EQ(bar->value(), bar->maximum());
    dialog.stackedWidget()->setCurrentIndex(0);
    EXPECT_FALSE(dialog.scrollTimer().isActive());
  }
}

TEST_F(AboutDlgTest, RussianTexts) {
  // Installed before the dialog is built, as the texts are read from a fresh dialog.
  const quibgui_test::RussianCatalogue russian;
  ASSERT_TRUE(russian.Loaded());
  AboutTestManager()->SetBasesState(0x8);
  AboutDlg dialog;
  // Only a difference from the English is required, so the translation can be reworded without
  // touching this test.
  EXPECT_NE(dialog.windowTitle(), QStringLiteral("About"));
  EXPECT_NE(dialog.newVersionButton()->text(), QStringLiteral("Databases are out of date"));
  EXPECT_NE(dialog.findChild<QLabel*>(QStringLiteral("label_3"))->text(),
            QStringLiteral("Version: "));
}

}  // namespace
