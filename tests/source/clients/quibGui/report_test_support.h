// The product's report store in a temporary folder for the report views' cases: the store over
// the plain and scrambled file factories, the XML storage and the settings, report files written
// by hand (plain or ".enc1"), and events added to the run's active report.
#pragma once

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/system/datetime.h"
#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "gui_test_support.h"
#include "quibl/constants.h"
#include "report_store_locator.h"
#include "source/stores/report_manager.h"

namespace quibgui_test {

// One event of a hand-written report; `time` is a file time, written only when `timed`.
struct HandEvent {
  std::string action;
  std::string object;
  std::string info;
  std::int64_t time = 0;
  bool timed = true;
  std::string timeType = "datetime";
};

struct HandBlock {
  std::string type;
  std::vector<HandEvent> events;
};

inline std::string ReportValue(const std::string& name, const std::string& type,
                               const std::string& text) {
  return "<q:value name=\"" + name + "\" type=\"" + type + "\">" + text + "</q:value>";
}

// A report document of the store's form, with its metadata version.
inline std::string ReportDocument(const std::vector<HandBlock>& blocks, unsigned version = 1) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Report xmlns:q=\"urn:quibl:storage\">\n"
      "<Metadata>" +
      ReportValue("Version", "u32", std::to_string(version)) +
      ReportValue("PCID", "wstr", "{foreign}") + "</Metadata>\n<EventBlocks>";
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    text += "<Block" + std::to_string(b) + ">" + ReportValue("Type", "wstr", blocks[b].type);
    for (std::size_t e = 0; e < blocks[b].events.size(); ++e) {
      const HandEvent& event = blocks[b].events[e];
      text += "<Event" + std::to_string(e) + ">" + ReportValue("Action", "wstr", event.action);
      if (event.timed) {
        text += ReportValue("Time", event.timeType, std::to_string(event.time));
      }
      text += ReportValue("Object", "wstr", event.object) +
              ReportValue("Info", "wstr", event.info) + "</Event" + std::to_string(e) + ">";
    }
    text += "</Block" + std::to_string(b) + ">";
  }
  return text + "</EventBlocks>\n</Report>\n";
}

// The local time `days` days before today at h:m:s, in seconds since 1970.
inline std::time_t LocalSecondsDaysAgo(int days, int hour, int minute, int second) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday -= days;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// The file time of local seconds plus milliseconds.
inline std::int64_t FileTimeOf(std::time_t seconds, int ms) {
  return static_cast<std::int64_t>(seconds) * 10000000 + ms * 10000 + 116444736000000000;
}

// Writes a report file of that local time into the reports folder; ".enc1" files are scrambled
// with the product's byte.
inline std::filesystem::path WriteReportFile(const std::filesystem::path& reports,
                                             std::time_t seconds, const std::string& text,
                                             bool scrambled = false) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char name[64];
  std::snprintf(name, sizeof(name), "report_%04d.%02d.%02d_%02d.%02d.%02d.zrp",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  std::string bytes = text;
  std::string file = name;
  if (scrambled) {
    for (char& c : bytes) c = static_cast<char>(c ^ quibl::constants::kEnc1Key);
    file += ".enc1";
  }
  const std::filesystem::path path = reports / file;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The store over a test base (the application's fixture, or one with more stores).
template <class Base>
class ReportStoreMixin : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    EnsureApp();
    report_locator_.allocator = &report_allocator_;
    report_locator_.tracer = &report_tracer_;
    report_locator_.environment = &report_environment_;
    report_dir_ = oqa::test::MakeTempFolder("quibgui_reports");
    ASSERT_FALSE(report_dir_.empty());
    store_ = StartReportStore(report_locator_, report_dir_);
    ASSERT_TRUE(store_);
  }
  void TearDown() override {
    store_ = nullptr;
    StopReportStore(report_locator_);
    oqa::test::RemoveTempFolder(report_dir_);
    Base::TearDown();
  }

  std::filesystem::path ReportsFolder() const {
    return std::filesystem::path(report_dir_) / "Reports";
  }

  // Writes a report file of that local time; ".enc1" files are scrambled with the product's byte.
  std::filesystem::path WriteReport(std::time_t seconds, const std::string& text,
                                    bool scrambled = false) {
    return WriteReportFile(ReportsFolder(), seconds, text, scrambled);
  }

  // Appends a block with its events to the run's active report.
  void AddActiveBlock(const std::string& type, const std::vector<HandEvent>& events) {
    zeph::IReport* active = store_->GetActiveReport();
    ASSERT_NE(active, nullptr);
    oqa::objptr_t<zeph::IReportEventBlock> block;
    ASSERT_EQ(active->AddEventBlock(block.put()), 0);
    SetText(block.get(), "Type", type);
    for (const HandEvent& event : events) {
      oqa::objptr_t<oqa::IStorage> node;
      ASSERT_EQ(block->AddNode(nullptr, node.put()), 0);
      SetText(node.get(), "Action", event.action);
      if (event.timed) {
        const auto time = oqa::types::variant_t::FromDateTime(event.time);
        node->SetValue("Time", &time, 0);
      }
      SetText(node.get(), "Object", event.object);
      SetText(node.get(), "Info", event.info);
    }
  }

  static void SetText(oqa::IStorage* node, const char* name, const std::string& text) {
    oqa::types::u16string_t wide;
    ASSERT_TRUE(oqa::text::Utf8ToUtf16(text.data(), text.data() + text.size(), wide));
    const auto value = oqa::types::variant_t::FromU16String(wide);
    ASSERT_EQ(node->SetValue(name, &value, 0), 0);
  }

  bool ReportLogged(const std::string& text) {
    for (const std::string& line : report_tracer_.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  oqa::test::CountingAllocator report_allocator_;
  oqa::test::RecordingTracer report_tracer_;
  oqa::AutoObject<ReportEnvironmentImpl> report_environment_;
  oqa::AutoObject<ReportLocatorImpl> report_locator_;
  std::string report_dir_;
  oqa::objptr_t<zeph::IReportManager> store_;
};

using ReportStoreTest = ReportStoreMixin<GuiTest>;

}  // namespace quibgui_test
