// The main window's links: which links onInit shows for the interface manager's view flags, the
// About box from the logo and the link, the web links and the update command, the tools dialog
// with its analyzer from onInit to the close request, the results dialog's tabs with the report
// store handed over from another thread, and the checking details.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AboutDlg.h"
#include "CheckingDetailsDlg.h"
#include "MainDlg.h"
#include "SystemAnalyzerDlg.h"
#include "UtilsDlg.h"
#include "dialog_test_support.h"
#include "guiManager.h"
#include "guiThread.h"
#include "report_test_support.h"
#include "task_controller_double.h"

namespace {

guiManager* LinksTestManager() { return ICIDataSingleton<guiManager>::Instance(); }

uid_t LinksTestRootUid() { return 0; }

// The client's side as the window sees it: the log and the task requests.
class LinksTestController : public quibgui_test::NullTaskController {
 public:
  void TaskStart(std::uint32_t type) override { started.push_back(type); }
  void Log(const char* text) override {
    const std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(text);
  }

  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> started;
};

class MainDlgLinksTest : public quibgui_test::GuiTest {
 protected:
  static void ClearManager() {
    guiManager* manager = LinksTestManager();
    manager->SetBasesState(0);
    for (int i = 0; i < 4; ++i) manager->SetUpdateParam(i, std::wstring());
    manager->SetQuarantineEnabled(true);
    manager->SetReportsEnabled(true);
    manager->SetUtilsEnabled(false);
    manager->GetMainDlgManager().SetCloseCallback(nullptr);
    manager->SetTaskController(nullptr);
  }
  MainDlgLinksTest() {
    ClearManager();
    MainDlg::SetEffectiveUserIdSource(&LinksTestRootUid);
    LinksTestManager()->SetTaskController(&controller);
    LinksTestManager()->GetMainDlgManager().SetCloseCallback([this] { ++closes; });
  }
  ~MainDlgLinksTest() override {
    dlg.reset();
    MainDlg::SetEffectiveUserIdSource(nullptr);
    ClearManager();
  }
  // The window after its onInit.
  void Open() {
    dlg = std::make_unique<MainDlg>();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QCoreApplication::processEvents();
  }
  const MainDlgForm& ui() const { return dlg->form(); }
  std::vector<std::string> Lines() {
    const std::lock_guard<std::mutex> lock(controller.mutex);
    return controller.lines;
  }
  void ClearLines() {
    const std::lock_guard<std::mutex> lock(controller.mutex);
    controller.lines.clear();
  }
  bool Logged(const std::string& line) {
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  LinksTestController controller;
  int closes = 0;
  std::unique_ptr<MainDlg> dlg;
};

TEST_F(MainDlgLinksTest, ViewFlagsChooseTheLinks) {
  const struct {
    const char* name;
    bool quarantine;
    bool reports;
    bool tools;
    const wchar_t* help;
    bool showQuarantine, showReports, showTools, showHelp;
  } cases[] = {
      {"defaults", true, true, false, L"", true, true, false, false},
      {"reports off", true, false, false, L"", true, false, false, false},
      {"quarantine off", false, true, false, L"", false, true, false, false},
      {"tools on, help set", true, true, true, L"https://help.example.invalid/", true, true, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    guiManager* manager = LinksTestManager();
    manager->SetQuarantineEnabled(c.quarantine);
    manager->SetReportsEnabled(c.reports);
    manager->SetUtilsEnabled(c.tools);
    manager->SetUpdateParam(1, c.help);
    Open();
    EXPECT_EQ(ui().lnkQuarantine->isVisible(), c.showQuarantine);
    EXPECT_EQ(ui().lnkReport->isVisible(), c.showReports);
    EXPECT_EQ(ui().lnkOsSelect->isVisible(), c.showTools);
    EXPECT_EQ(ui().lnkHelp->isVisible(), c.showHelp);
    // No local page: "More from Velmarund" never shows.
    EXPECT_FALSE(ui().lnkFullProtect->isVisible());
    EXPECT_TRUE(ui().lnkAbout->isVisible());
    // A shown link in the header is no longer part of the drag area.
    const QRect quarantine(ui().lnkQuarantine->mapTo(dlg.get(), QPoint(0, 0)),
                           ui().lnkQuarantine->size());
    EXPECT_EQ(dlg->DragArea().intersects(quarantine), !c.showQuarantine);
    // The tools dialog with its analyzer is built with every window, whatever the flag says.
    ASSERT_NE(dlg->utilsDlg(), nullptr);
    EXPECT_NE(dlg->utilsDlg()->systemAnalyzer(), nullptr);
    EXPECT_FALSE(dlg->utilsDlg()->isVisible());
    if (c.showTools) {
      QTest::mouseClick(ui().lnkOsSelect, Qt::LeftButton);
      EXPECT_TRUE(dlg->utilsDlg()->isVisible());
    }
    dlg.reset();
  }
}

TEST_F(MainDlgLinksTest, LogoAndLinkOpenTheAboutBox) {
  LinksTestManager()->SetBasesState(0x2);
  LinksTestManager()->SetUpdateParam(0, L"https://update.example.invalid/");
  Open();
  const struct {
    const char* name;
    bool taskRuns;
    std::function<void()> open;
  } openers[] = {
      {"the logo", false,
       [this] {
         QTest::mouseClick(dlg.get(), Qt::LeftButton, Qt::NoModifier,
                           ui().logo->mapTo(dlg.get(), ui().logo->rect().center()));
       }},
      {"the link", false, [this] { QTest::mouseClick(ui().lnkAbout, Qt::LeftButton); }},
      {"the link while a task runs", true,
       [this] { QTest::mouseClick(ui().lnkAbout, Qt::LeftButton); }},
  };
  for (const auto& o : openers) {
    SCOPED_TRACE(o.name);
    if (o.taskRuns) dlg->DisableUpdate();
    bool seen = false;
    bool active = false;
    quibgui_test::AnswerNextModal([&](QWidget* modal) {
      auto* about = qobject_cast<AboutDlg*>(modal);
      seen = about != nullptr;
      if (about == nullptr) {
        modal->close();
        return;
      }
      EXPECT_EQ(about->parentWidget(), dlg.get());
      EXPECT_EQ(about->newVersionButton()->text(), QStringLiteral("Databases are corrupted"));
      active = about->newVersionButton()->property("linkType").toBool();
      // An inert button emits nothing; an active one reaches the window's link slot.
      about->newVersionButton()->click();
      about->close();
    });
    o.open();
    EXPECT_TRUE(seen);
    EXPECT_EQ(active, !o.taskRuns);
    EXPECT_EQ(Logged("Use url <https://update.example.invalid/>"), !o.taskRuns);
    ClearLines();
  }
}

TEST_F(MainDlgLinksTest, WebLinksGoThroughTheOpener) {
  Open();
  dlg->ExternalLinkActivated(QString());
  EXPECT_TRUE(Lines().empty());
  dlg->ExternalLinkActivated(QStringLiteral("https://help.example.invalid/x"));
  EXPECT_TRUE(Logged("Use url <https://help.example.invalid/x>"));
  // The launcher takes it (a test build without a recorder starts no browser).
  EXPECT_TRUE(Logged("Try open url by current user") || Logged("Unable to detect a loginUser") ||
              Logged("Try open url by used su") ||
              Logged("Unable to get a loginUser environments. User <>"));
  EXPECT_EQ(closes, 0);

  // Help and promotion: nothing while their parameter is empty, else logged and opened.
  ClearLines();
  dlg->linkAction_Help();
  dlg->linkAction_RealProtect(QStringLiteral("ignored"));
  EXPECT_TRUE(Lines().empty());
  LinksTestManager()->SetUpdateParam(1, L"https://help.example.invalid/h");
  LinksTestManager()->SetUpdateParam(3, L"https://more.example.invalid/p");
  dlg->linkAction_Help();
  dlg->linkAction_RealProtect(QStringLiteral("ignored"));
  EXPECT_TRUE(Logged("Use url <https://help.example.invalid/h>"));
  EXPECT_TRUE(Logged("Use url <https://more.example.invalid/p>"));
  EXPECT_FALSE(Logged("Use url <ignored>"));
}

TEST_F(MainDlgLinksTest, UpdateCommandStartsOnlyATrustedProgram) {
  QTemporaryDir folder(QDir(QString::fromStdString(testing::TempDir())).filePath("links-XXXXXX"));
  ASSERT_TRUE(folder.isValid());
  const QString mark = folder.filePath(QStringLiteral("started"));
  const QString script = folder.filePath(QStringLiteral("update"));
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n: > \"$1\"\n");
  }
  const QString loose = folder.filePath(QStringLiteral("update-loose"));
  ASSERT_TRUE(QFile::copy(script, loose));
  ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(loose).constData(), 0775), 0);

  Open();
  const QString refused[] = {loose + QStringLiteral(" ") + mark, QStringLiteral("update ") + mark,
                             QStringLiteral("C:\\Windows\\System32\\notepad.exe")};
  for (const QString& command : refused) {
    SCOPED_TRACE(command.toStdString());
    dlg->ExternalShellCommandActivated(command);
    EXPECT_TRUE(Logged("Refused update command <" + command.toStdString() + ">"));
    EXPECT_TRUE(dlg->isVisible());
  }
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(QFile::exists(mark));

  dlg->ExternalShellCommandActivated(QString());
  EXPECT_EQ(closes, 0);
  if (::geteuid() != 0) GTEST_SKIP() << "a program owned by root needs a root test run";
  // The band's own link carries the command to the same slot.
  LinksTestManager()->SetUpdateParam(2, (script + QStringLiteral(" ") + mark).toStdWString());
  LinksTestManager()->SetBasesState(0x3);
  QCoreApplication::processEvents();
  emit ui().warningLabel->linkActivated(script + QStringLiteral(" ") + mark);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(mark); }, 5000));
}

TEST_F(MainDlgLinksTest, ToolsLiveUntilTheCloseRequest) {
  Open();
  UtilsDlg* tools = dlg->utilsDlg();
  ASSERT_NE(tools, nullptr);
  SystemAnalyzerDlg* page = tools->systemAnalyzer();
  ASSERT_NE(page, nullptr);
  dlg->ScanStarted();
  EXPECT_FALSE(page->startButton()->isEnabled());
  dlg->ScanReady();
  EXPECT_TRUE(page->startButton()->isEnabled());

  // Every start of the analyzer asks the client once for a task of type 2.
  dlg->linkAction_Info();
  EXPECT_TRUE(tools->isVisible());
  tools->toolList()->setCurrentItem(tools->systemAnalyzerItem());
  QTest::keyClick(tools->toolList(), Qt::Key_Return);
  ASSERT_TRUE(page->isVisible());
  QTest::mouseClick(page->startButton(), Qt::LeftButton);
  EXPECT_EQ(controller.started, std::vector<std::uint32_t>({2}));

  // The close request deletes the tools (and the analyzer); the scan slots then do nothing.
  const QPointer<SystemAnalyzerDlg> watched(page);
  QTest::mouseClick(ui().btnClose, Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(dlg->utilsDlg(), nullptr);
  EXPECT_TRUE(watched.isNull());
  dlg->ScanStarted();
  dlg->ScanReady();
  dlg->linkAction_Info();
}

// The main window with the product's report store in a temporary folder.
class MainDlgResultsTest : public quibgui_test::ReportStoreMixin<MainDlgLinksTest> {
 protected:
  // The client reaches the window through the window object.
  void SetUp() override {
    ReportStoreMixin::SetUp();
    LinksTestManager()->AttachGuiThread(&window);
  }
  void TearDown() override {
    dlg.reset();
    LinksTestManager()->AttachGuiThread(nullptr);
    LinksTestManager()->SetLocalPagePath(std::wstring());
    ReportStoreMixin::TearDown();
  }
  // How many references the store has (besides the one that asks).
  std::uint32_t StoreReferences() {
    const std::uint32_t count = store_->AddRef();
    store_->Release();
    return count - 1;
  }
  QTabWidget* Tabs() {
    return dlg->resultsDlg().findChild<QTabWidget*>(QStringLiteral("tabWidget"));
  }
  QWidget* CurrentTab() { return Tabs()->currentWidget(); }

  guiThread window;
};

TEST_F(MainDlgResultsTest, ReportsAndQuarantineLinksShowTheHandedOverStore) {
  const std::time_t yesterday = quibgui_test::LocalSecondsDaysAgo(1, 10, 20, 30);
  WriteReport(yesterday, quibgui_test::ReportDocument({{"Scan", {}}}));
  Open();
  const std::uint32_t before = StoreReferences();

  // The client's main loop hands the store over from its own thread and waits for the window.
  bool passed = false;
  std::atomic<bool> done{false};
  std::thread client([&] {
    passed = LinksTestManager()->initReportManager(store_.get());
    done = true;
  });
  const bool returned = QTest::qWaitFor([&] { return done.load(); }, 5000);
  client.join();
  ASSERT_TRUE(returned);
  EXPECT_TRUE(passed);
  EXPECT_EQ(StoreReferences(), before + 1);

  TotalResultsDlg& results = dlg->resultsDlg();
  QTest::mouseClick(ui().lnkReport, Qt::LeftButton);
  EXPECT_TRUE(results.isVisible());
  EXPECT_FALSE(results.isModal());
  EXPECT_EQ(results.parentWidget(), dlg.get());
  EXPECT_EQ(CurrentTab()->objectName(), QStringLiteral("tabReport"));
  auto* dates = results.findChild<QTreeWidget*>(QStringLiteral("datesTree"));
  // The test's day, today with the run's report, and the active report.
  ASSERT_EQ(dates->topLevelItemCount(), 3);
  ASSERT_EQ(dates->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(dates->topLevelItem(0)->child(0)->text(0), QStringLiteral("10:20:30"));

  QTest::mouseClick(ui().lnkQuarantine, Qt::LeftButton);
  EXPECT_TRUE(results.isVisible());
  EXPECT_EQ(CurrentTab()->objectName(), QStringLiteral("tabQuarantine"));

  // The close request takes the store away from the dialog and closes it.
  QTest::mouseClick(ui().btnClose, Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(results.isVisible());
  EXPECT_EQ(StoreReferences(), before);
}

TEST_F(MainDlgResultsTest, ReportLinkWithoutItsTabShowsTheCurrentTab) {
  LinksTestManager()->SetReportsEnabled(false);
  LinksTestManager()->SetQuarantineEnabled(false);
  Open();
  dlg->linkAction_Report();
  EXPECT_TRUE(dlg->resultsDlg().isVisible());
  EXPECT_EQ(Tabs()->indexOf(dlg->resultsDlg().findChild<QWidget*>(QStringLiteral("tabReport"))),
            -1);
  dlg->resultsDlg().hide();
  dlg->linkAction_Quarantine();
  EXPECT_TRUE(dlg->resultsDlg().isVisible());
}

TEST_F(MainDlgResultsTest, PromotionLinkShowsTheDialogOnlyWithItsPage) {
  QTemporaryDir folder(QDir(QString::fromStdString(testing::TempDir())).filePath("page-XXXXXX"));
  ASSERT_TRUE(folder.isValid());
  const QString page = folder.filePath(QStringLiteral("more.html"));
  {
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><body>Version [act-pv]</body></html>");
  }
  const struct {
    const char* name;
    QString path;
    bool shown;
  } cases[] = {
      {"no page", QString(), false},
      {"a missing page", folder.filePath(QStringLiteral("gone.html")), false},
      {"a page", page, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinksTestManager()->SetLocalPagePath(c.path.toStdWString());
    Open();
    EXPECT_EQ(ui().lnkFullProtect->isVisible(), c.shown);
    // Also before the dialog's first show, which is when it drops the tabs it has no use for.
    dlg->linkAction_FullProtect();
    EXPECT_EQ(dlg->resultsDlg().isVisible(), c.shown);
    if (c.shown) {
      EXPECT_EQ(CurrentTab()->objectName(), QStringLiteral("tabProtection"));
    }
    dlg->linkAction_FullProtect();
    EXPECT_EQ(dlg->resultsDlg().isVisible(), c.shown);
    dlg.reset();
  }
}

TEST_F(MainDlgLinksTest, DetailsLinkRunsTheCheckingDetailsOverTheWindow) {
  Open();
  bool seen = false;
  quibgui_test::AnswerNextModal([&](QWidget* modal) {
    seen = qobject_cast<CheckingDetailsDlg*>(modal) != nullptr;
    EXPECT_EQ(modal->parentWidget(), dlg.get());
    modal->close();
  });
  dlg->linkAction_Details();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(dlg->isVisible());
}

}  // namespace
