// The main window from start to exit under an X server of the case's own: a scan of a folder
// that holds a clean file and the test file (skipped, so the file stays as it was), the About box
// and the results dialog with the scan's report; in Russian, as an ordinary user (the limited
// mode band), on a large screen at twice the DPI; and the Help link, which root never opens in a
// browser while an ordinary user's browser gets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_e2e_support.h"

namespace quibl::e2e {
namespace {

// The texts a case looks for, in the language of its run.
struct MainWindowTexts {
  const char* language;
  const char* initialization;
  const char* ready;
  const char* start;
  const char* scanning;
  const char* found;
  const char* skipAll;
  const char* proceed;
  const char* completed;
  const char* foundLabel;
  const char* oneObject;
  const char* about;
  const char* version;
  const char* reports;
  const char* close;
};

constexpr MainWindowTexts kEnglish = {"en",
                                      "  Initialization",
                                      "Ready  to scan",
                                      "Start scan",
                                      "Scan in progress...",
                                      "1 object found",
                                      "Skip all",
                                      "Continue",
                                      "Scan completed",
                                      "Found:",
                                      "1 object",
                                      "About",
                                      "Version: ",
                                      "Reports",
                                      "Close"};
constexpr MainWindowTexts kRussian = {"ru",
                                      "  Инициализация",
                                      "Готов  к проверке",
                                      "Начать проверку",
                                      "Идёт проверка...",
                                      "Найден 1 объект",
                                      "Пропустить все",
                                      "Продолжить",
                                      "Проверка завершена",
                                      "Обнаружено:",
                                      "1 объект",
                                      "О программе",
                                      "Версия: ",
                                      "Отчёты",
                                      "Закрыть"};

constexpr char kLimitedBand[] =
    "Limited mode. Run the application as root for better scanning quality";

class MainWindowTest : public GuiProgramTest {
 protected:
  void SetUp() override {
    GuiProgramTest::SetUp();
    if (HasFatalFailure()) return;
    scanned_ = root_ / "C";
    fs::create_directories(scanned_);
    std::ofstream(scanned_ / "clean.txt") << "nothing to see here\n";
    test_file_ = scanned_ / "sample.com";
    std::ofstream(test_file_, std::ios::binary) << TestFileBytes();
    detection_ = DetectionName();
    ASSERT_FALSE(detection_.empty()) << "the bases list no digest of the test file";
  }

  std::vector<std::string> Arguments(const char* language) const {
    return {"-lang",  language,       "-rpnstate",   "off",     "-accepteula",
            "-d",     data_.string(), "-customonly", "-custom", scanned_.string(),
            "-trace", "-dontencrypt"};
  }

  // The whole run: start, scan with the choice "skip", About, the report, Close.
  void ScanSkipAndClose(const MainWindowTexts& t, bool asRoot) {
    Start(Arguments(t.language));
    WaitForWidget({.text = t.initialization, .kind = "window"});
    WaitForWidget({.text = t.ready, .windowText = "Velmarund"});
    WaitForWidget({.text = t.start, .className = "QPushButton", .windowText = "Velmarund"});
    if (asRoot) {
      EXPECT_TRUE(Find({.name = "warningLabel", .enabled = false}).empty())
          << "a band in a run as root";
    } else {
      WaitForWidget({.text = kLimitedBand, .name = "warningLabel", .enabled = false});
    }
    Screenshot("ready");

    Click({.text = t.start, .className = "QPushButton"});
    WaitForWidget({.text = t.scanning, .name = "strScanTitle", .enabled = false});
    WaitForWidget({.text = t.found, .name = "strTitle"});
    WaitForWidget({.text = detection_, .kind = "row"});
    Screenshot("action-choice");
    Click({.text = t.skipAll});
    Screenshot("skip-all");
    Click({.text = t.proceed, .className = "QPushButton"});

    WaitForWidget({.text = t.completed, .windowText = "Velmarund"});
    WaitForWidget({.text = t.foundLabel, .windowText = "Velmarund"});
    WaitForWidget({.text = t.oneObject, .name = "strFoundObjects", .enabled = false});
    WaitForWidget({.text = t.start, .className = "QPushButton", .windowText = "Velmarund"});
    Screenshot("scan-completed");

    Click({.text = t.about, .name = "lnkAbout"});
    WaitForWidget({.text = t.version, .name = "label_3"});
    const GuiElement version = WaitForWidget({.name = "label_4"});
    EXPECT_EQ(version.text.rfind("24.0.3.0", 0), 0u) << version.text;
    Screenshot("about");
    Click({.text = t.close, .className = "QPushButton", .windowText = t.about});
    WaitForNoWidget({.name = "label_4"});

    // The window's title buttons cover the upper part of the link: click its lower left.
    const GuiElement reports = WaitForWidget({.text = t.reports, .name = "lnkReport"});
    ClickElementAt(reports, 8, reports.height - 4);
    // The reports tab: today's day and the run's report, whose scan holds the test file's event
    // once its block is opened (the arrow left of the row).
    WaitForWidget({.text = t.reports, .kind = "tab"});
    WaitForWidget({.name = "datesTree", .kind = "row"});
    const GuiElement block = WaitForWidget({.text = "Scan", .name = "eventsView", .kind = "row"});
    ClickElementAt(block, -10, block.height / 2);
    WaitForWidget({.text = test_file_.string(), .name = "eventsView", .kind = "row"});
    Screenshot("reports");
    Click({.name = "buttonClose", .className = "QPushButton"});
    WaitForNoWidget({.name = "buttonClose"});

    Click({.text = t.close, .name = "btnClose"});
    EXPECT_EQ(WaitForExit(), 0) << OutputTail();
    Screenshot("closed");
    EXPECT_EQ(ReadFile(test_file_), TestFileBytes()) << "the skipped file changed";
  }

  // The elements of the current dump that match.
  std::vector<GuiElement> Find(const GuiQuery& query) const {
    const std::vector<GuiElement> all = Widgets();
    std::vector<GuiElement> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                 [&](const GuiElement& element) { return GuiMatches(query, element, all); });
    return found;
  }

  fs::path scanned_;
  fs::path test_file_;
  std::string detection_;
};

TEST_F(MainWindowTest, ScanSkipTheFoundObjectThenAboutReportsAndClose) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run as root needs a root test run";
  ScanSkipAndClose(kEnglish, true);
}

TEST_F(MainWindowTest, RussianWindowsAndActionChoice) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run as root needs a root test run";
  ScanSkipAndClose(kRussian, true);
}

// An X server that the ordinary user may use too.
class LimitedMainWindowTest : public MainWindowTest {
 protected:
  XServerOptions ServerOptions() const override { return {.allowAnyHost = true}; }
};

TEST_F(LimitedMainWindowTest, OrdinaryUserSeesTheLimitedModeBand) {
  if (::geteuid() != 0) GTEST_SKIP() << "setpriv to another user needs a root test run";
  RunAsNobody();
  ScanSkipAndClose(kEnglish, false);
}

class LargeScreenMainWindowTest : public MainWindowTest {
 protected:
  XServerOptions ServerOptions() const override { return {.screen = "2560x2048x24", .dpi = 192}; }
};

TEST_F(LargeScreenMainWindowTest, ScanAtTwiceTheDpi) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run as root needs a root test run";
  ScanSkipAndClose(kEnglish, true);
}

// The Help link: the shipped settings give it; the cases give their own, with a blank that the
// browser gets encoded.
constexpr char kHelpLink[] = "https://help.example.invalid/quibl guide?lang=[act-lang]";
constexpr char kHelpLinkExpanded[] = "https://help.example.invalid/quibl guide?lang=en";
constexpr char kHelpLinkEncoded[] = "https://help.example.invalid/quibl%20guide?lang=en";

class HelpLinkTest : public GuiProgramTest {
 protected:
  XServerOptions ServerOptions() const override { return {.allowAnyHost = true}; }

  // Puts the case's help link into the copied product's settings.
  void SetHelpLink(const std::string& link) {
    const fs::path settings = program_folder_ / "settings_quibl.dat";
    std::string text = ReadFile(settings);
    const std::string key = "<q:value name=\"defaultHelpURL\" type=\"wstr\">";
    const std::size_t begin = text.find(key);
    ASSERT_NE(begin, std::string::npos) << "no help link in the settings";
    const std::size_t value = begin + key.size();
    const std::size_t end = text.find("</q:value>", value);
    ASSERT_NE(end, std::string::npos);
    text.replace(value, end - value, link);
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << text;
  }

  void StartAndClickHelp() {
    SetHelpLink(kHelpLink);
    Start({"-lang", "en", "-rpnstate", "off", "-accepteula", "-d", data_.string(), "-trace",
           "-dontencrypt"},
          {"FONTCONFIG_FILE=/etc/fonts/fonts.conf"});
    WaitForWidget({.text = "Ready  to scan", .windowText = "Velmarund"});
    Click({.text = "Help", .name = "lnkHelp"});
    WaitForLine(std::string("Use url <") + kHelpLinkExpanded + ">");
  }
};

TEST_F(HelpLinkTest, RootOpensNoBrowserAndShowsTheLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run as root needs a root test run";
  StartAndClickHelp();
  WaitForLine("Unable to get a loginUser environments. User <");
  WaitForWidget({.text = "Unfortunately, the browser could not be opened automatically.",
                 .windowText = "Warning",
                 .partial = true,
                 .enabled = false});
  WaitForWidget({.text = kHelpLinkExpanded, .windowText = "Warning", .enabled = false});
  Screenshot("warning-with-the-link");
  EXPECT_TRUE(BrowserCalls().empty()) << "a browser was started as root";
  EXPECT_EQ(Output().find("Try open url by current user"), std::string::npos);
  Click({.text = "OK", .windowText = "Warning"});
  Click({.name = "btnClose"});
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
  EXPECT_TRUE(BrowserCalls().empty());
}

TEST_F(HelpLinkTest, OrdinaryUserGetsTheEncodedLinkInItsBrowser) {
  if (::geteuid() != 0) GTEST_SKIP() << "setpriv to another user needs a root test run";
  RunAsNobody();
  StartAndClickHelp();
  WaitForLine("Try open url by current user");
  ASSERT_TRUE(WaitUntil([this] { return !BrowserCalls().empty(); })) << OutputTail();
  Screenshot("help-opened");
  EXPECT_EQ(BrowserCalls(), std::vector<std::string>{kHelpLinkEncoded});
  const std::vector<std::string> environment = BrowserEnvironment();
  EXPECT_FALSE(environment.empty());
  for (const std::string& entry : environment) {
    EXPECT_NE(entry.rfind("FONTCONFIG_FILE=", 0), 0u) << entry;
  }
  Click({.name = "btnClose"});
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
}

}  // namespace
}  // namespace quibl::e2e
