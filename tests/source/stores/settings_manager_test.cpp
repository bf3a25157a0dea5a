// Tests of the settings manager: creation, defaults, Init without a file, link expansion and the
// flags that change at run time.
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings_test_support.h"

namespace zeph::test {
namespace {

using oqa::types::u16string_t;

// Any class id other than the manager's own gets kNotImplemented and leaves the out pointer empty.
// The null pointer is tried with the right id, so its kInvalidArgument cannot be due to the class.
TEST_F(SettingsTest, FactoryGetterAnswersOnlyItsClass) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  EXPECT_EQ(GetSettingsManagerFactory(&locator_, 0x27c17ff3, factory.put()), rc::kNotImplemented);
  EXPECT_FALSE(factory);
  EXPECT_EQ(GetSettingsManagerFactory(&locator_, kSettingsManagerClassId, nullptr),
            rc::kInvalidArgument);
}

// The id 0 is accepted as well as the interface's own, and both answer with the address the
// manager itself has. Another interface's id is refused, and the out pointer then stays null.
TEST_F(SettingsTest, QueryInterfaceAnswersItsOwnIdsOnly) {
  static const struct {
    oqa::iid_t iid;
    result_t expected;
  } cases[] = {
      {0, rc::kOk},
      {ISettingsManager::kIid, rc::kOk},
      {oqa::IServiceLocator::kIid, rc::kInterfaceNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    void* out = nullptr;
    EXPECT_EQ(manager_->QueryInterface(c.iid, &out), c.expected);
    EXPECT_EQ(out != nullptr, c.expected == rc::kOk);
    if (out) {
      EXPECT_EQ(out, static_cast<void*>(manager_.get()));
      // A successful answer carries a reference of its own. Without this release the count would
      // not reach zero when the fixture drops its pointer, and the manager would outlive the test.
      static_cast<ISettingsManager*>(out)->Release();
    }
  }
}

TEST_F(SettingsTest, ConstructionAndDestructionAreLoggedWithTheAddress) {
  // The address differs from run to run, so only the text up to its prefix is compared.
  EXPECT_TRUE(Logged("zph: sm: Constructing singleton 0x"));
  // The answer depends on who runs the tests, so the expected value and the expected log line are
  // both derived from the real user id.
  EXPECT_EQ(manager_->IsRunningUnderRoot(), ::getuid() == 0);
  EXPECT_TRUE(Logged(::getuid() == 0 ? "zph: sm: Product is running under root user"
                                     : "zph: sm: Product is running under limited user!"));
  // Drops the last reference, which destroys the object at once; the line about it must therefore
  // be in the log on return.
  manager_ = nullptr;
  EXPECT_TRUE(Logged("zph: sm: Destructing singleton 0x"));

  // Everything the object allocated goes back with it, after an Init as well.
  const int live = allocator_.live.load();
  oqa::objptr_t<ISettingsManager> other = Create();
  ASSERT_TRUE(other);
  // The result is not looked at: there is no settings file, so this Init fails, yet it still
  // stores folders and expands links, and those allocations have to be returned too.
  other->Init(product_.info, u"/opt/quibl", U16(dir_).c_str(), u"en", false, false);
  // Must come before the comparison, which otherwise would count the memory of a living manager.
  other = nullptr;
  EXPECT_EQ(allocator_.live.load(), live);
}

// The getter hands out the factory even with no tracer at hand; it is CreateInstance that fails.
// Which code it fails with is left open, but the out pointer must stay empty.
TEST_F(SettingsTest, CreationFailsWithoutATracer) {
  locator_.tracer = nullptr;
  oqa::objptr_t<oqa::IObjectFactory> factory;
  ASSERT_EQ(GetSettingsManagerFactory(&locator_, kSettingsManagerClassId, factory.put()), rc::kOk);
  oqa::objptr_t<ISettingsManager> manager;
  EXPECT_TRUE(
      oqa::Failed(factory->CreateInstance(&locator_, ISettingsManager::kIid, manager.put_void())));
  EXPECT_FALSE(manager);
}

// Without a settings file every setting keeps its default, Init fails and the engine records
// are refused; the links hold the product information's templates, expanded.
TEST_F(SettingsTest, WithoutAFileInitFailsAndEveryGetterAnswersItsDefault) {
  // The missing file makes Init fail, yet the object remains usable: the two engine getters
  // refuse, and the rest answer with kOk and their defaults.
  EXPECT_EQ(Init(), rc::kNotInitialized);
  EXPECT_TRUE(Logged("zph: sm: Can't open settings file <" + dir_ +
                     "/settings_quibl.dat> with error 0x80010102"));
  EXPECT_FALSE(Logged("Config successfully read"));

  avengine::EngineSettings engine;
  EXPECT_EQ(manager_->GetEngineSettings(&engine), rc::kNotInitialized);
  AvengineSettings scan;
  EXPECT_EQ(manager_->GetAvengineSettings(&scan), rc::kNotInitialized);

  EXPECT_FALSE(manager_->GetActiveDisinfection());
  EXPECT_FALSE(manager_->GetRebootOnExit());
  EXPECT_FALSE(manager_->GetLowScanPriority());
  EXPECT_FALSE(manager_->IsSilentMode());
  EXPECT_EQ(manager_->GetHashMode(), kHashModeMd5Sha256);
  EXPECT_EQ(manager_->GetRpnPingTimeout(), 45000u);
  EXPECT_EQ(manager_->GetWaitBeforeReboot(), 15u);
  EXPECT_EQ(manager_->GetWaitBeforeAD(), 1800u);
  EXPECT_EQ(manager_->GetBasesObsoleteDays(true), 3u);
  EXPECT_EQ(manager_->GetBasesObsoleteDays(false), 7u);

  oqa::types::vector_t<std::uint32_t> formats;
  // Gives the getter something to remove, so that an empty vector afterwards proves it replaces
  // the content and does not append.
  formats.push_back(1);
  EXPECT_EQ(manager_->GetFormatsForCustomScan(&formats), rc::kOk);
  EXPECT_TRUE(formats.empty());
  EnvironmentVariables variables;
  EXPECT_EQ(manager_->GetEnvironmentVariables(&variables), rc::kOk);
  EXPECT_TRUE(variables.empty());

  // The records from here on start with values unlike the defaults, so a getter that returned kOk
  // without writing would be caught.
  DumpWriterSettings dump{true, true, true};
  EXPECT_EQ(manager_->GetDumpWriterSettings(&dump), rc::kOk);
  EXPECT_FALSE(dump.noExceptions || dump.dontCatchVectoredExceptions || dump.noDumpOnAssert);
  QuarantineSettings quarantine{1, 1};
  EXPECT_EQ(manager_->GetQuarantineSettings(&quarantine), rc::kOk);
  EXPECT_EQ(quarantine.bootQuarantineSize, 65536u);
  EXPECT_EQ(quarantine.maxFileSize, 10485760u);
  ReportsSettings reports{1, 1, 1};
  EXPECT_EQ(manager_->GetReportsSettings(&reports), rc::kOk);
  // All 64 bits set, the largest value the type can hold.
  EXPECT_EQ(reports.maxReportsFolderSize, ~std::uint64_t{0});
  EXPECT_EQ(reports.reportExpiresDays, 180u);
  EXPECT_EQ(reports.maxReportsCount, 50u);
  CustomScanThreadpoolSettings pool{1, 1};
  EXPECT_EQ(manager_->GetCustomScanThreadpoolSettings(&pool), rc::kOk);
  EXPECT_EQ(pool.threadCount, 3u);
  EXPECT_EQ(pool.threadQueueLength, 1000u);
  std::uint32_t max_size = 0x19000000;
  EXPECT_EQ(manager_->GetScanMaxFileSize(&max_size), rc::kOk);
  EXPECT_EQ(max_size, 419430400u);
  FileLimits limits{1, 1};
  EXPECT_EQ(manager_->GetFileLimits(&limits), rc::kOk);
  EXPECT_EQ(limits.maxFileDescriptors, 16384u);
  EXPECT_EQ(limits.maxDisinfectionFiles, 384u);

  EXPECT_EQ(Url(&ISettingsManager::GetUpdateUrl),
            Link("?hl=en&version=24.0&pid=quibl&link=product_app"));
  EXPECT_EQ(Url(&ISettingsManager::GetConfigUrl),
            Link("?hl=en&version=24.0&pid=quibl&link=product_xml"));
  EXPECT_EQ(Url(&ISettingsManager::GetHelpUrl),
            Link("?hl=en&version=24.0&pid=quibl&link=online_help"));
  // This product information supplies no template for the real-time protection link, so there is
  // nothing to expand and the link is empty.
  EXPECT_EQ(Url(&ISettingsManager::GetRealTimeProtectionUrl), "");
}

TEST_F(SettingsTest, BeforeInitTheFoldersAreRefusedAndTheDefaultsAnswer) {
  u16string_t folder = U16("unchanged");
  // Until Init has supplied the folders their getters refuse, and they leave the caller's string
  // as it was.
  EXPECT_EQ(manager_->GetProductFolder(&folder), rc::kNotInitialized);
  EXPECT_EQ(manager_->GetDataFolder(&folder), rc::kNotInitialized);
  EXPECT_EQ(U8(folder.view()), "unchanged");
  EXPECT_EQ(manager_->GetRpnPingTimeout(), 45000u);
  // The templates arrive with the product information, which Init passes in, so before it the link
  // is empty.
  EXPECT_EQ(Url(&ISettingsManager::GetUpdateUrl), "");

  // Init fails for want of a file, but the folders and the silent flag it was given are stored all
  // the same, as the checks below show.
  EXPECT_EQ(manager_->Init(product_.info, u"/opt/quibl", U16(dir_).c_str(), u"en", true, false),
            rc::kNotInitialized);
  EXPECT_EQ(manager_->GetProductFolder(&folder), rc::kOk);
  EXPECT_EQ(U8(folder.view()), "/opt/quibl");
  EXPECT_EQ(manager_->GetDataFolder(&folder), rc::kOk);
  EXPECT_EQ(U8(folder.view()), dir_);
  EXPECT_TRUE(manager_->IsSilentMode());
}

// Init has not run, so GetEngineSettings and GetAvShowUrl would have other grounds to refuse. That
// both answer kInvalidArgument shows that the pointer is checked before the state.
TEST_F(SettingsTest, NullOutPointersAreRefused) {
  EXPECT_EQ(manager_->GetEngineSettings(nullptr), rc::kInvalidArgument);
  EXPECT_EQ(manager_->GetQuarantineSettings(nullptr), rc::kInvalidArgument);
  EXPECT_EQ(manager_->GetHelpUrl(nullptr), rc::kInvalidArgument);
  EXPECT_EQ(manager_->GetAvShowUrl(nullptr), rc::kInvalidArgument);
  EXPECT_EQ(manager_->GetAvShow(nullptr), rc::kInvalidArgument);
  EXPECT_EQ(manager_->GetEnvironmentVariables(nullptr), rc::kInvalidArgument);
}

// The language goes into the links in small letters; anything but ru or en becomes en.
TEST_F(SettingsTest, LanguageOfTheLinks) {
  // An empty language falls back to en without a log line, while an unknown one is logged. The
  // whole word has to match: russian begins with ru and still becomes en.
  static const struct {
    const char16_t* language;
    const char* help_language;
    bool logged;
  } cases[] = {
      {u"RU", "ru", false}, {u"ru", "ru", false}, {u"En", "en", false},
      {u"de", "en", true},  {u"", "en", false},   {u"russian", "en", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.language)));
    // Clears the previous row's lines; otherwise a warning logged for one language could be taken
    // for that of the next.
    tracer_.lines.clear();
    tracer_.levels.clear();
    manager_ = Create();
    ASSERT_TRUE(manager_);
    Init(c.language);
    EXPECT_EQ(Url(&ISettingsManager::GetHelpUrl),
              Link("?hl=") + c.help_language + "&version=24.0&pid=quibl&link=online_help");
    EXPECT_EQ(Logged("zph: sm: Language is not valid <" + U8(std::u16string(c.language)) + ">"),
              c.logged);
  }
}

// Each placeholder is found without case and replaced once; a link cannot be expanded without a
// version or a product type.
TEST_F(SettingsTest, PlaceholdersAreReplacedOnceAndOnlyWithVersionAndType) {
  // In the first row the second act-lang stays, as one replacement per placeholder is the rule. In
  // the last two rows even act-lang stays, although the language is known: an empty version or a
  // null product type stops the whole expansion, not just its own placeholder.
  static const struct {
    const char* help;
    const char* version;
    const char16_t* type;
    const char* expected;
  } cases[] = {
      {"x?a=[ACT-LANG]&b=[act-lang]&v=[Act-Pv]&t=[act-pt]", "24.0", u"quibl",
       "x?a=ru&b=[act-lang]&v=24.0&t=quibl"},
      {"x?v=[act-pv]&v=[act-pv]", "24.0", u"quibl", "x?v=24.0&v=[act-pv]"},
      {"x?none", "24.0", u"quibl", "x?none"},
      {"x?l=[act-lang]&v=[act-pv]", "", u"quibl", "x?l=[act-lang]&v=[act-pv]"},
      {"x?l=[act-lang]&t=[act-pt]", "24.0", nullptr, "x?l=[act-lang]&t=[act-pt]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.help);
    manager_ = Create();
    ASSERT_TRUE(manager_);
    // A new holder per row, so the template, version and type of one row cannot leak into the
    // next. All three must be set before Init, which is given the record.
    ProductInfoHolder product;
    product.info.helpLink = U16(c.help);
    product.info.shortVersion = U16(c.version);
    product.info.productType = c.type;
    manager_->Init(product.info, u"/opt/quibl", U16(dir_).c_str(), u"ru", false, false);
    EXPECT_EQ(Url(&ISettingsManager::GetHelpUrl), c.expected);
  }
}

TEST_F(SettingsTest, ActiveDisinfectionAndLowScanPriorityFollowTheirSetters) {
  Init();
  EXPECT_FALSE(manager_->GetActiveDisinfection());
  // This line is logged by the getter when it is asked, not by the setter; the line about the
  // setup further down is the setter's own.
  EXPECT_TRUE(Logged("zph: sm: AD is <off>"));
  EXPECT_EQ(manager_->SetActiveDisinfection(true), rc::kOk);
  EXPECT_TRUE(Logged("zph: sm: AD is setuped"));
  EXPECT_TRUE(manager_->GetActiveDisinfection());
  EXPECT_TRUE(Logged("zph: sm: AD is <on>"));
  EXPECT_EQ(manager_->SetActiveDisinfection(false), rc::kOk);
  EXPECT_FALSE(manager_->GetActiveDisinfection());

  EXPECT_EQ(manager_->SetLowScanPriority(true), rc::kOk);
  // The flag is written into the log as a number, 1 for on and 0 for off.
  EXPECT_TRUE(Logged("zph: sm: LowScanPriority is setuped to 1"));
  EXPECT_TRUE(manager_->GetLowScanPriority());
  EXPECT_EQ(manager_->SetLowScanPriority(false), rc::kOk);
  EXPECT_TRUE(Logged("zph: sm: LowScanPriority is setuped to 0"));
  EXPECT_FALSE(manager_->GetLowScanPriority());
}

// SetRebootOnExit takes no argument, so there is no way back to off through it, and calling it
// again changes nothing and still answers kOk.
TEST_F(SettingsTest, RebootOnExitOnlySwitchesOn) {
  Init();
  EXPECT_FALSE(manager_->GetRebootOnExit());
  EXPECT_TRUE(Logged("zph: sm: Reboot on exit is <off> "));
  EXPECT_EQ(manager_->SetRebootOnExit(), rc::kOk);
  EXPECT_TRUE(Logged("zph: sm: Reboot on exit is setuped"));
  // Asked several times because reading must not use the flag up; it has to stay on after the
  // first answer.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(manager_->GetRebootOnExit());
  EXPECT_TRUE(Logged("zph: sm: Reboot on exit is <on> "));
  EXPECT_EQ(manager_->SetRebootOnExit(), rc::kOk);
  EXPECT_TRUE(manager_->GetRebootOnExit());
}

TEST_F(SettingsTest, InstallerOfferLinkIsProhibitedUntilSwitchedOn) {
  Init();
  // The old text shows what a refusal does to the caller's string: unlike the folder getters
  // before Init, this one empties it.
  u16string_t link = U16("stale");
  EXPECT_EQ(manager_->GetAvShowUrl(&link), rc::kProhibited);
  EXPECT_TRUE(link.empty());
  bool shown = true;
  EXPECT_EQ(manager_->GetAvShow(&shown), rc::kOk);
  EXPECT_FALSE(shown);

  EXPECT_EQ(manager_->SetAvShow(true), rc::kOk);
  EXPECT_TRUE(Logged("zph: sm: AvShow is setuped to 1"));
  EXPECT_EQ(manager_->GetAvShow(&shown), rc::kOk);
  EXPECT_TRUE(shown);
  link = U16("stale");
  // Once switched on, the missing link is no error: the call succeeds with an empty string.
  // Prohibited and not given are thus different answers.
  EXPECT_EQ(manager_->GetAvShowUrl(&link), rc::kOk);
  EXPECT_TRUE(link.empty());  // neither the product information nor SetAvShowUrl gave one

  // A template set after Init is expanded like the others, with the language en and product type
  // quibl that Init was given.
  EXPECT_EQ(manager_->SetAvShowUrl(u"https://offer.example/?hl=[act-lang]&pid=[act-pt]"), rc::kOk);
  EXPECT_EQ(manager_->GetAvShowUrl(&link), rc::kOk);
  EXPECT_EQ(U8(link.view()), "https://offer.example/?hl=en&pid=quibl");

  EXPECT_EQ(manager_->SetAvShow(false), rc::kOk);
  EXPECT_TRUE(Logged("zph: sm: AvShow is setuped to 0"));
  // Switching off prohibits the link again even though one has been set by now, and the string
  // filled a moment ago is emptied.
  EXPECT_EQ(manager_->GetAvShowUrl(&link), rc::kProhibited);
  EXPECT_TRUE(link.empty());
}

TEST_F(SettingsTest, InstallerOfferLinkComesFromTheProductInformation) {
  // link5 feeds the installer offer and link4 the real-time protection link. Both are set before
  // Init, which takes the product information.
  product_.info.link5 = U16("https://offer.example/?v=[act-pv]");
  product_.info.link4 = U16("https://rtp.example/?l=[act-lang]");
  Init(u"ru");
  EXPECT_EQ(Url(&ISettingsManager::GetRealTimeProtectionUrl), "https://rtp.example/?l=ru");
  EXPECT_EQ(manager_->SetAvShow(true), rc::kOk);
  // The offer link has to be switched on first, as above, or this getter would answer kProhibited
  // whatever the product information says.
  EXPECT_EQ(Url(&ISettingsManager::GetAvShowUrl), "https://offer.example/?v=24.0");
}

}  // namespace
}  // namespace zeph::test
