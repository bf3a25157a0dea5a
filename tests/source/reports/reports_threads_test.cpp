// Both scan reports fed from three threads at once: exact counts, and a detailed file that stays
// well-formed XML whatever the ring had to drop.
#include <pugixml.hpp>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reports_test_support.h"

namespace zeph::report::test {
namespace {

// Feeds one run report and one detailed scan report from three threads at once, then compares
// their totals with exact numbers. Both observers get the same start, object and finish calls, and
// the object calls run in parallel on the two shared instances. The order matters: start, workers,
// join, finish, release, and after that the results are read back from the active report's event
// block and from the XML file.
class ReportsThreadsTest : public ReportsTest {};

TEST_F(ReportsThreadsTest, ThreeThreadsOfObjectNotificationsCountExactly) {
  constexpr int kThreads = 3;
  constexpr int kObjects = 10'000;
  StartReportManager();
  oqa::objptr_t<malware_scan::IScanEventObserver> run_report;
  ASSERT_EQ(CreateMalwareScanReport(&reports_, true, run_report.put()), rc::kOk);
  oqa::objptr_t<malware_scan::IScanEventObserver> detailed;
  ASSERT_EQ(
      CreateDetailedScanReport(&reports_, U16(data_).c_str(), false, kOsModeActive, detailed.put()),
      rc::kOk);
  // Taken while the detailed report is still held, because the file is loaded only after that
  // reference has been dropped. The cast relies on CreateDetailedScanReport having made a
  // DetailedScanReport.
  const std::string path = Utf8(static_cast<DetailedScanReport*>(detailed.get())->Path());
  malware_scan::IScanEventObserver* const observers[] = {run_report.get(), detailed.get()};
  for (malware_scan::IScanEventObserver* o : observers) o->OnScanStarted({}, false);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&observers, t] {
      for (int i = 0; i < kObjects; ++i) {
        // The thread and loop numbers make every object name unique. The "&<x>" at the end needs
        // escaping in XML, so the parse further down fails if a name is written raw.
        const malware_scan::ObjectInfo object =
            Object("/scan/" + std::to_string(t) + "/" + std::to_string(i) + "&<x>");
        malware_scan::ObjectScanResult result;
        // Every tenth object is infected: 1,000 of each thread's 10,000, so 3,000 of the 30,000 in
        // all.
        result.result =
            i % 10 == 0 ? malware_scan::kScanResultInfected : malware_scan::kScanResultOk;
        for (malware_scan::IScanEventObserver* o : observers) {
          o->OnObjectScanStarted(object);
          o->OnObjectScanFinished(object, result);
        }
      }
    });
  }
  // Joined before the finish call, so that no object notification can arrive after OnScanFinished.
  // The workers also use the observers array by reference.
  for (std::thread& thread : threads) thread.join();
  for (malware_scan::IScanEventObserver* o : observers) o->OnScanFinished(false);
  run_report = nullptr;
  detailed = nullptr;

  oqa::objptr_t<IReportEventBlock> block;
  ASSERT_EQ(reports_.reports->GetActiveReport()->GetEventBlock(0, block.put()), rc::kOk);
  for (const auto& [name, expected] : {std::pair<const char*, std::uint64_t>{"Processed", 30'000},
                                       {"Found", 3'000},
                                       {"Neutralized", 0}}) {
    oqa::types::variant_t value = oqa::types::variant_t::FromUInt64(0);
    ASSERT_EQ(block->GetValue(name, &value, 0), rc::kOk) << name;
    EXPECT_EQ(value.get<std::uint64_t>(), expected) << name;
  }

  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(path.c_str());
  ASSERT_TRUE(parsed) << parsed.description();
  const pugi::xml_node summary = document.child("DetailedReport").child("Summary");
  // The totals must be exact even when the ring has dropped events, so they cannot be had by
  // counting the events in the file.
  EXPECT_EQ(summary.attribute("ProcessedObjects").as_ullong(), 30'000u);
  EXPECT_EQ(summary.attribute("DetectedObjects").as_ullong(), 3'000u);
  std::size_t checked = 0;
  for (const pugi::xml_node block_node : document.child("DetailedReport").children("Block")) {
    for (const pugi::xml_node event : block_node.children("Event")) {
      EXPECT_STREQ(event.attribute("Action").value(), "Checked");
      ++checked;
    }
  }
  // Only a ceiling can be checked here: 30,000 objects less 3,000 infected leaves 27,000, and the
  // ring may have dropped some of those.
  EXPECT_LE(checked, 27'000u);
}

}  // namespace
}  // namespace zeph::report::test
