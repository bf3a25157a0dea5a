// Tests of the settings file that ships in the product folder: a fresh install initialises with
// it, and every setting it holds is the built-in default.
#include <filesystem>

#include <gtest/gtest.h>

#include "settings/settings_values.h"
#include "settings_test_support.h"

namespace zeph::test {
namespace {

// Initialises the fixture's manager from the folder of the shipped settings file instead of the
// temp folder, then reads the result back through the getters. The tests compare it with three
// references: the recorded trace lines, a default-constructed set of values, and the product's
// link templates after expansion. Each test calls InitFromProductFolder itself, because the base
// fixture creates the manager but does not initialise it.
class ShippedSettingsTest : public SettingsTest {
 protected:
  // Passes the file's parent folder both as the product folder and as the data folder, where the
  // base fixture's Init gives two different ones. The converted strings are temporaries that live
  // until the Init call returns.
  result_t InitFromProductFolder() {
    const std::string folder = std::filesystem::path(QUIBL_SHIPPED_SETTINGS).parent_path();
    return manager_->Init(product_.info, U16(folder).c_str(), U16(folder).c_str(), u"en", false,
                          false);
  }
};

TEST_F(ShippedSettingsTest, InitSucceedsWithoutAnErrorOrWarning) {
  ASSERT_TRUE(std::filesystem::is_regular_file(QUIBL_SHIPPED_SETTINGS));
  EXPECT_EQ(InitFromProductFolder(), rc::kOk);
  EXPECT_TRUE(Logged("zph: sm: Config successfully read"));
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(ErrorLines().empty()) << ErrorLines().front();
}

TEST_F(ShippedSettingsTest, EverySettingIsItsDefault) {
  ASSERT_EQ(InitFromProductFolder(), rc::kOk);
  // The expected values come from the settings type itself, so a default changed in the code but
  // not in the shipped file fails here.
  const SettingsValues defaults(nullptr);

  avengine::EngineSettings engine;
  ASSERT_EQ(manager_->GetEngineSettings(&engine), rc::kOk);
  EXPECT_EQ(engine.safeScan, defaults.engine.safeScan);
  EXPECT_NE(engine.deadLoopTimeout, 0u);  // a zero would leave the section incomplete
  EXPECT_EQ(U8(engine.databaseFileName.view()), U8(defaults.engine.databaseFileName.view()));
  EXPECT_EQ(U8(engine.tempFolder.view()), U8(defaults.engine.tempFolder.view()));

  AvengineSettings scan;
  ASSERT_EQ(manager_->GetAvengineSettings(&scan), rc::kOk);
  EXPECT_EQ(scan.hexelvl, defaults.avengine.hexelvl);
  EXPECT_EQ(scan.hscrlvl, defaults.avengine.hscrlvl);
  EXPECT_EQ(scan.format, defaults.avengine.format);
  // The file's one script level is also the packers value.
  EXPECT_EQ(scan.packers, scan.hscrlvl);

  oqa::types::vector_t<std::uint32_t> formats;
  ASSERT_EQ(manager_->GetFormatsForCustomScan(&formats), rc::kOk);
  EXPECT_TRUE(formats.empty());
  EnvironmentVariables variables;
  ASSERT_EQ(manager_->GetEnvironmentVariables(&variables), rc::kOk);
  EXPECT_TRUE(variables.empty());
  EXPECT_EQ(manager_->GetHashMode(), defaults.hashMode);
  EXPECT_EQ(manager_->GetRpnPingTimeout(), defaults.rpnPingTimeout);

  // Starts with the three flags true, so the false values expected below can only come from the
  // getter.
  DumpWriterSettings dump{true, true, true};
  ASSERT_EQ(manager_->GetDumpWriterSettings(&dump), rc::kOk);
  EXPECT_FALSE(dump.noExceptions || dump.dontCatchVectoredExceptions || dump.noDumpOnAssert);
  EXPECT_EQ(manager_->GetWaitBeforeReboot(), defaults.waitBeforeReboot);
  EXPECT_EQ(manager_->GetWaitBeforeAD(), defaults.waitBeforeAd);

  QuarantineSettings quarantine{};
  ASSERT_EQ(manager_->GetQuarantineSettings(&quarantine), rc::kOk);
  EXPECT_EQ(quarantine.bootQuarantineSize, defaults.quarantine.bootQuarantineSize);
  EXPECT_EQ(quarantine.maxFileSize, defaults.quarantine.maxFileSize);
  ReportsSettings reports{};
  ASSERT_EQ(manager_->GetReportsSettings(&reports), rc::kOk);
  EXPECT_EQ(reports.maxReportsFolderSize, defaults.reports.maxReportsFolderSize);
  EXPECT_EQ(reports.reportExpiresDays, defaults.reports.reportExpiresDays);
  EXPECT_EQ(reports.maxReportsCount, defaults.reports.maxReportsCount);
  CustomScanThreadpoolSettings pool{};
  ASSERT_EQ(manager_->GetCustomScanThreadpoolSettings(&pool), rc::kOk);
  EXPECT_EQ(pool.threadCount, defaults.customScanThreadpool.threadCount);
  EXPECT_EQ(pool.threadQueueLength, defaults.customScanThreadpool.threadQueueLength);
  std::uint32_t max_size = 0;
  ASSERT_EQ(manager_->GetScanMaxFileSize(&max_size), rc::kOk);
  EXPECT_EQ(max_size, defaults.scanMaxFileSize);
  FileLimits limits{};
  ASSERT_EQ(manager_->GetFileLimits(&limits), rc::kOk);
  EXPECT_EQ(limits.maxFileDescriptors, defaults.fileLimits.maxFileDescriptors);
  EXPECT_EQ(limits.maxDisinfectionFiles, defaults.fileLimits.maxDisinfectionFiles);
  // The argument picks the limit: true gives the online number of days, false the offline one.
  EXPECT_EQ(manager_->GetBasesObsoleteDays(true), defaults.basesObsoleteDaysOnline);
  EXPECT_EQ(manager_->GetBasesObsoleteDays(false), defaults.basesObsoleteDaysOffline);
}

// The file repeats the product's link templates; after Init no placeholder is left.
TEST_F(ShippedSettingsTest, LinksAreTheProductTemplatesExpanded) {
  ASSERT_EQ(InitFromProductFolder(), rc::kOk);
  // The version 24.0 and the pid quibl come from the fixture's product information. The update and
  // config templates carry hl=en literally, while the help template has [act-lang], which becomes
  // en through the language given to Init. The fixture sets no real-time protection template, and
  // that link is expected to be empty.
  static const struct {
    result_t (ISettingsManager::*getter)(oqa::types::u16string_t*);
    std::string expected;
  } cases[] = {
      {&ISettingsManager::GetUpdateUrl, Link("?hl=en&version=24.0&pid=quibl&link=product_app")},
      {&ISettingsManager::GetConfigUrl, Link("?hl=en&version=24.0&pid=quibl&link=product_xml")},
      {&ISettingsManager::GetHelpUrl, Link("?hl=en&version=24.0&pid=quibl&link=online_help")},
      {&ISettingsManager::GetRealTimeProtectionUrl, ""},
  };
  for (const auto& c : cases) {
    // Names the failing case by its expected link, since the cases share the same check lines.
    SCOPED_TRACE(c.expected);
    const std::string link = Url(c.getter);
    EXPECT_EQ(link, c.expected);
    EXPECT_EQ(link.find("[act-"), std::string::npos);
  }
}

}  // namespace
}  // namespace zeph::test
