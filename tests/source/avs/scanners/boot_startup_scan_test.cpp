// What the boot and startup scanners do alike, over doubles of their engine-side services and
// of the stage: the requests as the services see them, the failure lines of a scan, and the cure
// that rescans every object in cure mode and goes on past a failed one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modules/api/providers/scanners.h"
#include "source/avs/scanners/boot_scanner.h"
#include "source/avs/scanners/startup_scanner.h"
#include "system_scan_doubles.h"

namespace zeph::avs::test {
namespace {

// Both scanners, initialised, over one stage that offers both services, the settings and the
// engine.
class SystemScanRequestTest : public ::testing::Test {
 protected:
  // The scanners are made over env_.locator, but the services they use in a scan or cure come from
  // stage_, which is passed with the call. A test can therefore change what is offered without
  // making the scanners again.
  void SetUp() override {
    stage_.allocator = &env_.allocator;
    stage_.tracer = &env_.tracer;
    OfferAll();
    boot_ = MakeScanner<BootScanner>(&env_.locator, [](BootScanner& s) {
      return s.Init(Parameters(kOsScannerActive, kScannerBoot));
    });
    startup_ = MakeScanner<StartupScanner>(&env_.locator, [](StartupScanner& s) {
      return s.Init(Parameters(kOsScannerActive, kScannerStartup), nullptr);
    });
    ASSERT_TRUE(boot_ && startup_);
  }
  void TearDown() override {
    boot_ = nullptr;
    startup_ = nullptr;
    // The heard settings hold texts of the scanners' allocator.
    boot_service_.heard = HeardRequest{};
    startup_service_.heard = HeardRequest{};
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }
  // Clearing first makes this a full reset, so a test that erased a service can call it again
  // before its next case.
  void OfferAll() {
    stage_.services.clear();
    stage_.Offer(avengine::IBootScanner::kIid, avengine::kScannerServiceKey, &boot_service_);
    stage_.Offer(startup_scanner::IStartupScanner::kIid, avengine::kScannerServiceKey,
                 &startup_service_);
    stage_.Offer(ISettingsManager::kIid, kSettingsManagerClassId, &settings_);
    stage_.Offer(avengine::IEngine::kIid, avengine::kEngineServiceKey, &engine_);
  }
  IScanner* Scanner(bool boot) { return boot ? boot_.get() : startup_.get(); }
  oqa::result_t RunScan(bool boot) { return Scanner(boot)->Scan(&stage_); }
  HeardRequest& Heard(bool boot) { return boot ? boot_service_.heard : startup_service_.heard; }
  static const char* Tag(bool boot) { return boot ? "zph: boot: " : "zph: startup: "; }

  // The members below borrow its allocator and tracer, so it is declared first and destroyed last.
  AvsEnvironment env_;
  RecordingLocator stage_;
  BootServiceDouble boot_service_;
  StartupServiceDouble startup_service_;
  ScriptedSettings settings_;
  RecordingIoEngine engine_;
  oqa::objptr_t<IScanner> boot_;
  oqa::objptr_t<IScanner> startup_;
};

TEST_F(SystemScanRequestTest, TheServicesSeeTheSwitchesAndTheConvertedSettings) {
  // The expected flags add up from 1 for active disinfection, 2 for low priority and 4 for the
  // startup scanner. Startup with both switches gives 4 + 1 + 2 = 7; boot with low priority alone
  // gives 2.
  static const struct {
    bool boot;
    bool active_disinfection;
    bool low_priority;
    std::uint32_t flags;
  } cases[] = {
      {true, false, false, 0}, {true, true, false, 1},   {true, false, true, 2},
      {true, true, true, 3},   {false, false, false, 4}, {false, true, false, 5},
      {false, false, true, 6}, {false, true, true, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.boot ? "boot" : "startup") << ", switches "
                                      << c.active_disinfection << c.low_priority);
    settings_.active_disinfection = c.active_disinfection;
    settings_.low_priority = c.low_priority;
    settings_.process = HandMadeSettings("/dev/sda");
    // The record is emptied for each case, so the check for one call counts this scan alone.
    Heard(c.boot) = HeardRequest{};
    EXPECT_EQ(RunScan(c.boot), oqa::rc::kOk);
    const HeardRequest& heard = Heard(c.boot);
    ASSERT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.flags, c.flags);
    EXPECT_EQ(heard.stage, &stage_);
    if (c.boot) {
      EXPECT_EQ(heard.out_before, 0u);
    } else {
      EXPECT_EQ(heard.size, 24u);
      EXPECT_TRUE(heard.reserved_null);
    }
    // The converted settings carry their own size, 232, which differs from the 224 that the next
    // test uses as the accepted size of the process settings.
    EXPECT_EQ(heard.settings.size, 232u);
    EXPECT_EQ(heard.settings.procmode, 5u);
    EXPECT_EQ(heard.settings.hscrlvl, 27u);
    EXPECT_EQ(Std(heard.settings.name), u"/dev/sda");
    EXPECT_TRUE(heard.settings.second.empty() && heard.settings.third.empty());
  }
}

TEST_F(SystemScanRequestTest, APathThatIsNotUtf8IsSentEmptyAndAnotherSizeIsRefused) {
  // The byte FF cannot occur in UTF-8, and C0 80 is an overlong form of zero, which UTF-8 forbids.
  // Of the refused sizes, 223 is one byte short of the accepted 224, and 232 is the size of the
  // converted settings, so a larger size is refused as well.
  static const struct {
    bool boot;
    const char* path;
    std::uint32_t size;
    oqa::result_t result;
    const char* line;  // the one error line, or null
  } cases[] = {
      {true, "/dev/\xFF", 224, oqa::rc::kOk, nullptr},
      {false, "/etc/\xC0\x80", 224, oqa::rc::kOk, nullptr},
      {true, "/dev/sda", 223, oqa::rc::kInvalidArgument,
       "zph: boot: Can't convert process to scan I/O settings with error 0x80000046"},
      {false, "/dev/sda", 232, oqa::rc::kInvalidArgument,
       "zph: startup: Can't convert process to scan I/O settings with error 0x80000046"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.boot ? "boot " : "startup ") << c.size);
    ClearTracer(env_.tracer);
    settings_.process = HandMadeSettings(c.path);
    // The size is set after the assignment above, which replaces the whole structure.
    settings_.process.size = c.size;
    Heard(c.boot) = HeardRequest{};
    EXPECT_EQ(RunScan(c.boot), c.result);
    // The short prefix matches the tags of both scanners, so an error line under either tag would
    // show up here.
    const std::vector<std::string> errors = ErrorLinesWith(env_.tracer, "zph: ");
    if (c.line) {
      EXPECT_EQ(errors, std::vector<std::string>{c.line});
      // The settings are converted before the service is called, so a refused size must not reach
      // it.
      EXPECT_EQ(Heard(c.boot).calls, 0);
      continue;
    }
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(Heard(c.boot).calls, 1);
    EXPECT_TRUE(Heard(c.boot).settings.name.empty());
    EXPECT_EQ(Heard(c.boot).settings.size, 232u);
  }
}

TEST_F(SystemScanRequestTest, AScanLogsEachMissingServiceAndAnswersTheServiceResult) {
  // A missing value of 1 stands for the scanner's own service, whose id depends on the scanner
  // under test and is filled in by the loop. The %s in a line is replaced by the scanner's name
  // there too.
  static const struct {
    const char* name;
    oqa::iid_t missing;  // the service the stage does not offer, 0 for none
    oqa::result_t settings_result;
    oqa::result_t answer;
    oqa::result_t result;
    const char* line;  // after the banner, without the tag
    bool error;        // whether it is an error line
  } cases[] = {
      {"no service", 1, oqa::rc::kOk, oqa::rc::kOk, oqa::rc::kInterfaceNotSupported,
       "Can't query %s scanner with error 0x80000001", true},
      {"no settings manager", ISettingsManager::kIid, oqa::rc::kOk, oqa::rc::kOk,
       oqa::rc::kInterfaceNotSupported, "Can't query settings manager with error 0x80000001", true},
      {"no process settings", 0, oqa::rc::kNotInitialized, oqa::rc::kOk, oqa::rc::kNotInitialized,
       "Can't get avengine scan settings with error 0x8000006b", true},
      {"scanned", 0, oqa::rc::kOk, oqa::rc::kOk, oqa::rc::kOk, "Scan finished with status 0x0",
       false},
      {"the service fails", 0, oqa::rc::kOk, oqa::rc::kCancelled, oqa::rc::kCancelled,
       "Scan finished with status 0x80000051", false},
  };
  for (const bool boot : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << Tag(boot) << c.name);
      OfferAll();
      const oqa::iid_t service =
          boot ? avengine::IBootScanner::kIid : startup_scanner::IStartupScanner::kIid;
      const oqa::iid_t missing = c.missing == 1 ? service : c.missing;
      // The key has to match the one used in OfferAll: the scanner key for the scanner's own
      // service, the class id for the settings manager. With missing 0 there is no such entry, and
      // the erase removes nothing.
      stage_.services.erase(
          {missing, missing == service ? avengine::kScannerServiceKey : kSettingsManagerClassId});
      settings_.settings_result = c.settings_result;
      settings_.process = AvengineSettings{};
      boot_service_.answer = startup_service_.answer = c.answer;
      Heard(boot) = HeardRequest{};
      ClearTracer(env_.tracer);
      EXPECT_EQ(RunScan(boot), c.result);
      char line[128];
      // Only the first line has a %s; for the others the extra argument is ignored, as printf
      // allows.
      std::snprintf(line, sizeof line, c.line, boot ? "boot" : "startup");
      std::vector<std::string> expected{
          std::string(Tag(boot)) +
          (boot ? "================ Scan boot sectors ========================="
                : "================ Scan startups =============================")};
      // The start line appears only once the service and the settings are at hand. A failing
      // service thus gives the banner, "Scan started" and "Scan finished with status 0x80000051",
      // while a missing one gives the banner and its error line.
      if (!c.error) expected.push_back(std::string(Tag(boot)) + "Scan started");
      expected.push_back(Tag(boot) + std::string(line));
      EXPECT_EQ(LinesWith(env_.tracer, Tag(boot)), expected);
      // A failing service is reported at the information level, never as an error.
      EXPECT_EQ(ErrorLinesWith(env_.tracer, Tag(boot)).size(), c.error ? 1u : 0u);
      EXPECT_EQ(Heard(boot).calls, c.error ? 0 : 1);
    }
  }
}

TEST_F(SystemScanRequestTest, ACureRescansEveryObjectInCureModeAndAnswersTheFirstFailure) {
  // The two failures differ in what is still scanned. A failed second rescan has already reached
  // /cure/1, so all three names are recorded; a refused second context leaves nothing to scan it
  // with, so only /cure/0 and /cure/2 are.
  static const struct {
    const char* name;
    std::size_t fail_create;  // 1-based context, 0 for none
    std::size_t fail_scan;    // 1-based rescan, 0 for none
    oqa::result_t result;
    std::vector<std::string> scanned;
    const char* error;  // after the tag, or null
  } cases[] = {
      {"all cured", 0, 0, oqa::rc::kOk, {"/cure/0", "/cure/1", "/cure/2"}, nullptr},
      {"the second rescan fails",
       0,
       2,
       oqa::rc::kAccessDenied,
       {"/cure/0", "/cure/1", "/cure/2"},
       "Scan %s ended with error 0x80000045"},
      {"the second context is refused",
       2,
       0,
       oqa::rc::kAccessDenied,
       {"/cure/0", "/cure/2"},
       "Can't create avengine context with error 0x80000045"},
  };
  // Both scanners use the same entries in all their cases, so a cure that changed them would
  // affect the later runs.
  const oqa::types::vector_t<CureItem> entries = MakeCureEntries(3);
  for (const bool boot : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << Tag(boot) << c.name);
      engine_.script = IoEngineScript{};
      if (c.fail_create) engine_.script.createFailures[c.fail_create] = oqa::rc::kAccessDenied;
      if (c.fail_scan) engine_.script.scanResults[c.fail_scan] = oqa::rc::kAccessDenied;
      ClearTracer(env_.tracer);
      EXPECT_EQ(Scanner(boot)->Cure(&stage_, &entries, nullptr), c.result);
      std::vector<std::string> scanned;
      for (const IoEngineScript::Scan& scan : engine_.script.scans) {
        scanned.push_back(scan.name);
        // The entries hold mode 5, so the 8 seen by the engine must be set by the cure for the
        // rescan.
        EXPECT_EQ(scan.procmode, 8u);
      }
      EXPECT_EQ(scanned, c.scanned);
      std::vector<std::string> errors;
      if (c.error) {
        char line[128];
        // The scanners word the rescan error differently: boot writes "IO" and startup writes
        // "I/O". The context line has no %s and ignores the argument.
        std::snprintf(line, sizeof line, c.error, boot ? "IO" : "I/O");
        errors.push_back(Tag(boot) + std::string(line));
      }
      EXPECT_EQ(ErrorLinesWith(env_.tracer, Tag(boot)), errors);
      // A refused request is counted too, so there are three in each case: one context for each
      // entry, not one shared by the whole cure.
      ASSERT_EQ(engine_.script.kinds.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(engine_.script.kinds[i], avengine::IIOScanContext::kIid);
        EXPECT_EQ(engine_.script.contextLocators[i], &stage_);
      }
    }
  }
  // The script still holds the last run, the startup cure with a refused second context, whose
  // first scan was of /cure/0. The rescan must read through the entry's own I/O object.
  EXPECT_EQ(engine_.script.scans[0].io, entries[0].io.get());
  // The entries keep the mode they were detected in.
  EXPECT_EQ(entries[0].settings.procmode, 5u);

  stage_.services.erase({avengine::IEngine::kIid, avengine::kEngineServiceKey});
  for (const bool boot : {true, false}) {
    ClearTracer(env_.tracer);
    // Three entries give a single error line, so a missing engine ends the cure as a whole instead
    // of being reported again for each object.
    EXPECT_EQ(Scanner(boot)->Cure(&stage_, &entries, nullptr), oqa::rc::kInterfaceNotSupported);
    EXPECT_EQ(ErrorLinesWith(env_.tracer, Tag(boot)),
              std::vector<std::string>{Tag(boot) +
                                       std::string("Can't query avengine with error 0x80000001")});
  }
}

}  // namespace
}  // namespace zeph::avs::test
