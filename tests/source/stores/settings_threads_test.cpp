// Tests of the settings manager under threads: getters answer while other threads switch the
// run-time flags and change the installer-offer link.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings_test_support.h"

namespace zeph::test {
namespace {

using oqa::types::u16string_t;

// One writer thread runs 2000 rounds against a single initialised manager while four readers loop
// over its getters. An atomic count holds the writer back until the readers have started, and an
// atomic flag tells them when it has finished. Readers only count unexpected links; the main
// thread checks that count after the joins, together with the values the last round must leave.
TEST_F(SettingsTest, GettersAnswerWhileFlagsAreSet) {
  WriteSettings(
      Document("<AvengineSettings safeScan=\"true\" deadLoopTimeout=\"60\" heurLevelExe=\"3\" "
               "heurLevelScript=\"3\" scanFormatsFlags=\"255\"/>\n"));
  ASSERT_EQ(Init(), rc::kOk);
  tracer_.level = oqa::tracer::kTraceWarning;  // the getters' information lines stay out
  ASSERT_EQ(manager_->SetAvShow(true), rc::kOk);
  // Set before the readers start, so that even their first pass finds one of the two accepted
  // links.
  ASSERT_EQ(manager_->SetAvShowUrl(u"https://offer.example/a?hl=[act-lang]"), rc::kOk);

  constexpr int kReaders = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> started{0};
  std::atomic<bool> writing_done{false};
  std::atomic<int> bad_links{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      ++started;
      const std::string first = "https://offer.example/a?hl=en";
      const std::string second = "https://offer.example/b?hl=en";
      // Every reader runs at least once more after the writer has finished.
      bool last_round = false;
      while (!last_round) {
        // Loaded before the getters, so a reader that sees the flag set still makes one full pass
        // over the final values.
        last_round = writing_done.load();
        u16string_t link;
        manager_->GetActiveDisinfection();
        manager_->GetLowScanPriority();
        manager_->GetRebootOnExit();
        AvengineSettings scan;
        manager_->GetAvengineSettings(&scan);
        QuarantineSettings quarantine;
        manager_->GetQuarantineSettings(&quarantine);
        bool shown = false;
        manager_->GetAvShow(&shown);
        if (manager_->GetAvShowUrl(&link) == rc::kOk) {
          const std::string text = U8(link.view());
          if (text != first && text != second) ++bad_links;
        }
        manager_->GetHelpUrl(&link);
      }
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();

  std::thread writer([&] {
    for (int round = 0; round < kRounds; ++round) {
      // Even rounds write link a, odd ones link b. The last round is 1999, so on is false there:
      // active disinfection ends false, low scan priority true and the link at b.
      const bool on = round % 2 == 0;
      manager_->SetActiveDisinfection(on);
      manager_->SetLowScanPriority(!on);
      manager_->SetAvShowUrl(on ? u"https://offer.example/a?hl=[act-lang]"
                                : u"https://offer.example/b?hl=[act-lang]");
      if (round == kRounds / 2) manager_->SetRebootOnExit();
    }
    writing_done = true;
  });
  writer.join();
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(bad_links.load(), 0);
  EXPECT_FALSE(manager_->GetActiveDisinfection());
  EXPECT_TRUE(manager_->GetLowScanPriority());
  EXPECT_TRUE(manager_->GetRebootOnExit());
  EXPECT_EQ(Url(&ISettingsManager::GetAvShowUrl), "https://offer.example/b?hl=en");
}

}  // namespace
}  // namespace zeph::test
