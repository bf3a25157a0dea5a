// A scan from the window through every view of its results, in English and in Russian: the
// settings, the progress page, the action chosen per threat in its combo box, the checking
// details, the run's report in the results dialog beside a damaged one, and a restore from the
// quarantine tab.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gui_e2e_support.h"

namespace quibl::e2e {
namespace {

// The texts the case looks for, in the language of the run.
struct ScanViewsTexts {
  const char* lang;
  const char* mainTitle;
  const char* ready;
  const char* changeSettings;
  const char* settingsTitle;
  const char* ok;
  const char* startScan;
  const char* scanInProgress;
  const char* objectsFound;
  const char* copyToQuarantine;
  const char* skip;
  const char* proceed;
  const char* completed;
  const char* details;
  const char* detailsTitle;
  const char* informational;
  const char* close;
  const char* reports;
  const char* detect;   // the events view's action of a detection (the report's own word)
  const char* damaged;  // the damaged report's row, before the time
  const char* quarantineTab;
  const char* restore;
  const char* warningTitle;
};

const ScanViewsTexts kScanViewsEnglish = {
    "en",
    "Velmarund",
    "Ready  to scan",
    "Change settings",
    "Settings",
    "OK",
    "Start scan",
    "Scan in progress...",
    "2 objects found",
    "Copy to quarantine",
    "Skip",
    "Continue",
    "Disinfection completed",
    "details",
    "Scan results",
    "Show informational messages",
    "Close",
    "Reports",
    "Detect",
    "The report of ",
    "Quarantine",
    "Restore",
    "Warning",
};

const ScanViewsTexts kScanViewsRussian = {
    "ru",
    "Velmarund",
    "Готов  к проверке",
    "Изменить параметры",
    "Настройки",
    "ОК",
    "Начать проверку",
    "Идёт проверка...",
    "Найдено 2 объекта",
    "Поместить на карантин",
    "Пропустить",
    "Продолжить",
    "Лечение завершено",
    "подробнее",
    "Результаты проверки",
    "Показывать информационные сообщения",
    "Закрыть",
    "Отчёты",
    "Detect",
    "Отчёт от ",
    "Карантин",
    "Восстановить",
    "Предупреждение",
};

// The case's name and messages give the language of the run.
void PrintTo(const ScanViewsTexts* texts, std::ostream* out) { *out << texts->lang; }

// One event of a report file: its action, object and information.
struct ScanViewsReportEvent {
  std::string action;
  std::string object;
  std::string info;
};

// The value of <q:value name="name" ...>value</q:value> in the text, "" when absent.
std::string ScanViewsReportValue(const std::string& block, const std::string& name) {
  const std::string key = "name=\"" + name + "\"";
  const std::size_t at = block.find(key);
  if (at == std::string::npos) return {};
  const std::size_t begin = block.find('>', at) + 1;
  return block.substr(begin, block.find('<', begin) - begin);
}

// The events of an unscrambled report, in order.
std::vector<ScanViewsReportEvent> ScanViewsReportEvents(const std::string& text) {
  std::vector<ScanViewsReportEvent> events;
  for (std::size_t at = 0; (at = text.find("<Event", at)) != std::string::npos;) {
    const std::size_t end = text.find("</Event", at);
    if (end == std::string::npos) break;
    const std::string block = text.substr(at, end - at);
    events.push_back({ScanViewsReportValue(block, "Action"), ScanViewsReportValue(block, "Object"),
                      ScanViewsReportValue(block, "Info")});
    at = end + 1;
  }
  return events;
}

bool ScanViewsHasEvent(const std::vector<ScanViewsReportEvent>& events,
                       const ScanViewsReportEvent& wanted) {
  for (const ScanViewsReportEvent& event : events) {
    if (event.action == wanted.action && event.object == wanted.object && event.info == wanted.info)
      return true;
  }
  return false;
}

class ScanViewsTest : public GuiProgramTest,
                      public ::testing::WithParamInterface<const ScanViewsTexts*> {
 protected:
  void SetUp() override {
    GuiProgramTest::SetUp();
    if (HasFatalFailure()) return;
    detection_ = DetectionName();
    ASSERT_FALSE(detection_.empty()) << "the bases list no digest of the test file";
    // Enough small clean files for the scan to last a moment, and two copies of the test file.
    folder_ = root_ / "T";
    fs::create_directories(folder_);
    for (int i = 0; i < kCleanFiles; ++i) {
      const fs::path sub = folder_ / ("d" + std::to_string(i % 20));
      if (i < 20) fs::create_directories(sub);
      std::ofstream(sub / ("f" + std::to_string(i) + ".txt")) << "clean file " << i << "\n";
    }
    a_ = folder_ / "a.com";
    b_ = folder_ / "b.com";
    std::ofstream(a_, std::ios::binary) << TestFileBytes();
    std::ofstream(b_, std::ios::binary) << TestFileBytes();
    ASSERT_EQ(::chmod(a_.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(b_.c_str(), 0640), 0);
    // A report of an hour ago that ends in the middle of its metadata.
    fs::create_directories(data_ / "Reports");
    const std::time_t hour_ago = std::time(nullptr) - 3600;
    std::tm local{};
    ::localtime_r(&hour_ago, &local);
    char name[64];
    std::strftime(name, sizeof name, "report_%Y.%m.%d_%H.%M.%S.zrp", &local);
    damaged_ = data_ / "Reports" / name;
    std::strftime(name, sizeof name, "%H:%M:%S", &local);
    damaged_time_ = name;
    // The dates tree names a day "d MMM yyyy" in the language of the run.
    damaged_day_ = {std::to_string(local.tm_mday) + " ", std::to_string(local.tm_year + 1900)};
    std::ofstream(damaged_, std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Report xmlns:q=\"urn:quibl:storage\">\n"
           "  <Metadata>\n    <q:value name=\"Vers";
  }

  // The run's own report (not the damaged one), unscrambled (-dontencrypt).
  std::string RunReport() const {
    for (const fs::path& file : FilesIn(data_ / "Reports")) {
      const std::string name = file.filename().string();
      if (file != damaged_ && name.rfind("report_", 0) == 0) return ReadFile(file);
    }
    return {};
  }

  // How many pixels of the screenshot inside the element's rectangle are pure red.
  static int RedPixels(const fs::path& shot, const GuiElement& element) {
    const std::string command = "convert '" + shot.string() + "' -crop " +
                                std::to_string(element.width) + "x" +
                                std::to_string(element.height) + "+" + std::to_string(element.x) +
                                "+" + std::to_string(element.y) + " +repage txt:- 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int red = 0;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      if (std::string(line).find("#FF0000") != std::string::npos) ++red;
    }
    ::pclose(pipe);
    return red;
  }

  // The threat rows of the action window show the detection name only, and both objects have
  // the same one; which row is which object is told afterwards by what the quarantine holds.
  GuiElement ThreatRow(int index) {
    GuiElement found;
    const bool seen = WaitUntil([&] {
      for (const GuiElement& row : Widgets()) {
        if (row.kind == "row" && row.className == "ThreatListView" &&
            row.State("row") == std::to_string(index)) {
          found = row;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no threat row " << index << "\n" << DumpForFailure();
    return found;
  }

  // Opens the action box of a threat row and picks `action` in its combo box.
  void ChooseAction(int index, const char* action) {
    const GuiElement row = ThreatRow(index);
    ASSERT_GT(row.width, 0);
    // The action box sits at the right end of the row; a click opens its list.
    ClickElementAt(row, row.width - 80, row.height / 2);
    Click({.text = action, .kind = "row"});
    WaitForNoWidget({.text = action, .kind = "row"});
  }

  // The day row of the dates tree that holds the damaged report (a day before the run's between
  // midnight and one o'clock).
  GuiElement WaitForDamagedDay() {
    GuiElement day;
    const bool seen = WaitUntil([&] {
      for (const GuiElement& row : Widgets()) {
        const std::string& text = row.text;
        if (row.kind == "row" && row.name == "datesTree" && row.State("depth") == "0" &&
            text.rfind(damaged_day_.first, 0) == 0 && text.size() >= damaged_day_.second.size() &&
            text.compare(text.size() - damaged_day_.second.size(), std::string::npos,
                         damaged_day_.second) == 0) {
          day = row;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no day of the damaged report\n" << DumpForFailure();
    return day;
  }

  static constexpr int kCleanFiles = 4000;
  std::string detection_;
  fs::path folder_;
  fs::path a_;
  fs::path b_;
  fs::path damaged_;
  std::string damaged_time_;                         // its row's text in the dates tree
  std::pair<std::string, std::string> damaged_day_;  // the start and end of its day's row
};

TEST_P(ScanViewsTest, AThreatsActionTheDetailsTheReportAndARestore) {
  const ScanViewsTexts& texts = *GetParam();
  const std::string a_bytes = ReadFile(a_);
  Start({"-lang", texts.lang, "-accepteula", "-rpnstate", "off", "-trace", "-dontencrypt",
         "-customonly", "-custom", folder_.string(), "-d", data_.string()});

  // start
  WaitForWindow(ExactTitle(texts.mainTitle));
  WaitForWidget({.text = texts.ready});
  Screenshot("start");

  // settings: the folder given is ticked, the fixed areas are not
  Click({.text = texts.changeSettings});
  WaitForWidget({.text = texts.settingsTitle, .kind = "window"});
  const GuiElement ticked =
      WaitForWidget({.text = folder_.string(), .kind = "row", .windowText = texts.settingsTitle});
  EXPECT_EQ(ticked.State("checked"), "2") << DumpForFailure();
  for (const GuiElement& row : Widgets()) {
    if (row.kind != "row" || row.State("checked").empty() || row.text == folder_.string()) continue;
    EXPECT_EQ(row.State("checked"), "0") << row.text;
  }
  Screenshot("settings");
  Click({.text = texts.ok, .windowText = texts.settingsTitle});
  WaitForNoWidget({.text = texts.settingsTitle, .kind = "window"});

  // scan: the progress page once the task has started
  Click({.text = texts.startScan});
  WaitForLine("OnTaskStart");
  WaitForWidget({.text = texts.scanInProgress});
  Screenshot("scan");

  // choice: the first threat into the quarantine, the second skipped
  WaitForWidget({.text = texts.objectsFound});
  Screenshot("choice");
  ChooseAction(0, texts.copyToQuarantine);
  ChooseAction(1, texts.skip);
  Screenshot("choice-made");
  Click({.text = texts.proceed, .className = "QPushButton"});
  WaitForWidget({.text = texts.completed});
  Screenshot("completed");
  const std::vector<QuarantineEntry> quarantined = ListQuarantine(data_);
  ASSERT_EQ(quarantined.size(), 1u);
  ASSERT_TRUE(quarantined[0].original == a_.string() || quarantined[0].original == b_.string())
      << quarantined[0].original;
  // q went into the quarantine, s was skipped.
  const fs::path q = quarantined[0].original;
  const fs::path s = q == a_ ? b_ : a_;
  EXPECT_EQ(quarantined[0].dataSha256, kTestFileSha256);
  EXPECT_EQ(ReadFile(s), TestFileBytes());

  // details
  Click({.text = texts.details});
  WaitForWidget({.text = texts.detailsTitle, .kind = "window"});
  Screenshot("details");
  // The box spans the window; its indicator is at its left end.
  ClickElementAt(WaitForWidget({.text = texts.informational, .windowText = texts.detailsTitle}), 8,
                 11);
  EXPECT_TRUE(WaitUntil([&] {
    for (const GuiElement& box : Widgets()) {
      if (box.text == texts.informational) return box.State("checked") == "1";
    }
    return false;
  })) << DumpForFailure();
  Screenshot("details-informational");
  Click({.text = texts.close, .className = "QPushButton", .windowText = texts.detailsTitle});
  WaitForNoWidget({.text = texts.detailsTitle, .kind = "window"});

  // report: the run's events, its detections in red
  Click({.text = texts.reports});
  DoubleClick(WaitForFirstRow("eventsView"));  // the run's block opens
  const GuiElement detect = WaitForWidget({.text = texts.detect, .kind = "row"});
  const fs::path report_shot = Screenshot("report");
  EXPECT_GT(RedPixels(report_shot, detect), 0) << report_shot;
  const std::vector<ScanViewsReportEvent> events = ScanViewsReportEvents(RunReport());
  EXPECT_TRUE(ScanViewsHasEvent(events, {"Detect", a_.string(), detection_}));
  EXPECT_TRUE(ScanViewsHasEvent(events, {"Detect", b_.string(), detection_}));
  EXPECT_TRUE(ScanViewsHasEvent(events, {"Select action", q.string(), "Quarantine"}));
  EXPECT_TRUE(ScanViewsHasEvent(events, {"Select action", s.string(), "Skip"}));
  EXPECT_TRUE(ScanViewsHasEvent(events, {"Quarantined", q.string(), ""}));

  // damaged: the report of an hour ago cannot be shown, and the program goes on
  DoubleClick(WaitForDamagedDay());  // its day opens
  Click({.text = damaged_time_, .kind = "row"});
  WaitForWidget({.text = texts.damaged, .kind = "row", .partial = true});
  Screenshot("damaged");
  EXPECT_NE(Output().find("rm: Can't create report with error 0x"), std::string::npos);

  // restore: the copy left q in place; without it, the restore has to write it back
  fs::remove(q);
  Click({.text = texts.quarantineTab, .kind = "tab"});
  Click({.text = q.string(), .kind = "row", .partial = true});
  Click({.text = texts.restore, .className = "QPushButton"});
  WaitForWidget({.text = texts.warningTitle, .kind = "window"});
  Click({.text = texts.restore, .className = "QPushButton", .windowText = texts.warningTitle});
  WaitForNoWidget({.text = q.string(), .kind = "row", .partial = true});
  Screenshot("restored");
  EXPECT_EQ(ReadFile(q), a_bytes);
  struct stat facts {};
  ASSERT_EQ(::stat(q.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0640u);
  EXPECT_TRUE(ListQuarantine(data_).empty());

  // close
  Click({.text = texts.close, .className = "QPushButton"});
  Click({.text = texts.close, .className = "QPushButton", .windowText = texts.mainTitle});
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
}

INSTANTIATE_TEST_SUITE_P(Languages, ScanViewsTest,
                         ::testing::Values(&kScanViewsEnglish, &kScanViewsRussian),
                         [](const auto& info) { return std::string(info.param->lang); });

}  // namespace
}  // namespace quibl::e2e
