// The product offers: the answers the interface manager hands to the task controller, the
// markers that switch an offer off, and the client's offer statistic through the cloud helper.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "BusinessLogicGuiOqa.h"
#include "OfferInstallers.h"
#include "OzvYixInstallerDlg.h"
#include "guiManager.h"
#include "gui_test_support.h"
#include "offer_test_support.h"
#include "quibl/constants.h"
#include "scan_settings_support.h"
#include "source/rpn_helpers/rpn_helper_api.h"
#include "source/stores/settings_manager.h"
#include "task_controller.h"

namespace {

namespace rc = oqa::rc;

// The cloud helper: records the offer statistics it is asked to send.
class OffersTestHelperImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<RPN_Lib::IZephRpnHelper> {
 public:
  // All the methods but SendAdsStat answer kNotImplemented, so a client that took another route
  // through the helper would get an error code and leave nothing in `sent`.
  oqa::result_t CheckStatus(std::uint32_t) override { return rc::kNotImplemented; }
  oqa::result_t HipsRequestSync(const std::uint8_t*, const std::uint8_t*, std::uint32_t,
                                RPN_Lib::HipsAnswer*) override {
    return rc::kNotImplemented;
  }
  oqa::result_t HipsRequestAsync(const std::uint8_t*, const std::uint8_t*, RPN_Lib::HipsCallback,
                                 std::uint64_t) override {
    return rc::kNotImplemented;
  }
  oqa::result_t FlushRequests() override { return rc::kNotImplemented; }
  oqa::result_t SendOdsStat(const RPN_Lib::OdsStatInfo*, bool) override {
    return rc::kNotImplemented;
  }
  oqa::result_t SendFaStat(const RPN_Lib::FaStatInfo*, bool) override {
    return rc::kNotImplemented;
  }
  oqa::result_t SendPmx2Stat(const RPN_Lib::Pmx2StatInfo*, bool) override {
    return rc::kNotImplemented;
  }
  oqa::result_t SendPqkStat(const RPN_Lib::PqkStatInfo*, bool) override {
    return rc::kNotImplemented;
  }
  oqa::result_t SetRpnqTaskState(bool) override { return rc::kNotImplemented; }
  oqa::result_t SendP2pBuffer(const char16_t*, const void*, std::uint32_t, bool) override {
    return rc::kNotImplemented;
  }
  oqa::result_t SendP2p(const char16_t*, oqa::IIO*, bool) override { return rc::kNotImplemented; }
  // Notes the status as a plain number next to the sync flag, so a case can compare both at once.
  // The same status also goes to `events` when that is set.
  oqa::result_t SendAdsStat(RPN_Lib::AdsStatus status, bool sync) override {
    sent.emplace_back(static_cast<int>(status), sync);
    if (events != nullptr) events->push_back("stat " + std::to_string(static_cast<int>(status)));
    return rc::kOk;
  }
  std::vector<std::pair<int, bool>> sent;
  // Borrowed and optional. Pointing it at the list the link opener writes to puts statistics and
  // opened links on one timeline, which is how a case can check their order.
  std::vector<std::string>* events = nullptr;
};

// The three calls made without a controller have to be harmless and leave nothing queued: the list
// at the end holds just the three later calls. Declining arrives as statistic 1, while accepting
// arrives as the install call with no statistic from the manager itself.
TEST(GuiOffers, AnswersGoToTheTaskController) {
  guiManager* gui = ICIDataSingleton<guiManager>::Instance();
  // The manager is a singleton shared by the cases, so the state without a controller is set here
  // and not assumed.
  gui->SetTaskController(nullptr);
  gui->AcceptOzvYixOffer();
  gui->DeclineOzvYixOffer();
  gui->StartMorvikBrowserInstall(3);
  quibgui_test::OfferCallsController controller;
  gui->SetTaskController(&controller);
  gui->AcceptOzvYixOffer();
  gui->DeclineOzvYixOffer();
  gui->StartMorvikBrowserInstall(3);
  // The controller lives on this stack frame, so the manager has to let go of it before the case
  // returns.
  gui->SetTaskController(nullptr);
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"ozvyix", "stat 1", "morvik 3"}));
}

TEST(GuiOffers, MarkersSwitchTheOffersOff) {
  QTemporaryDir folder(QDir(QString::fromStdString(testing::TempDir())).filePath("offers-XXXXXX"));
  ASSERT_TRUE(folder.isValid());
  guiManager* gui = ICIDataSingleton<guiManager>::Instance();
  // A folder given with a trailing separator still names the marker inside it.
  gui->SetDataFolder((folder.path() + QStringLiteral("/")).toStdWString());
  // Member function pointers let both offers go through the same steps. A further offer needs its
  // marker name, its getter and its setter here.
  struct Offer {
    const char* marker;
    bool (guiManager::*is)() const;
    void (guiManager::*set)(bool);
  } const offers[] = {
      {"DisableOzvYixAds", &guiManager::IsOzvYixAdsEnabled, &guiManager::SetOzvYixAdsEnabled},
      {"DisableMorvikAds", &guiManager::IsMorvikAdsEnabled, &guiManager::SetMorvikAdsEnabled},
  };
  for (const Offer& offer : offers) {
    SCOPED_TRACE(offer.marker);
    const QString marker = folder.filePath(QLatin1String(offer.marker));
    // The folder is new and holds no marker, and a missing marker means the offer is on.
    EXPECT_TRUE((gui->*offer.is)());
    (gui->*offer.set)(false);
    EXPECT_FALSE((gui->*offer.is)());
    EXPECT_TRUE(QFile::exists(marker));
    // The file's presence alone carries the state, so it stays empty.
    EXPECT_EQ(QFileInfo(marker).size(), 0);
    // The listing must hold this marker and nothing else. On the second pass that also shows that
    // the first offer's marker went away and that the two switches don't touch each other's file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QLatin1String(offer.marker)});
    (gui->*offer.set)(true);
    EXPECT_TRUE((gui->*offer.is)());
    EXPECT_FALSE(QFile::exists(marker));
  }
  // Without a data folder no marker is written (the bare name would be one in "/"); the switch
  // back on would remove a stray one at once.
  gui->SetDataFolder(std::wstring());
  for (const Offer& offer : offers) {
    SCOPED_TRACE(offer.marker);
    (gui->*offer.set)(false);
    // With no place for a marker the request to switch off is lost, and the offer still reads as
    // enabled.
    EXPECT_TRUE((gui->*offer.is)());
    (gui->*offer.set)(true);
  }
}

// Runs the real client over the scan environment's locator. The client is reference counted: SetUp
// takes one reference and TearDown gives it back.
class GuiOffersClientTest : public testing::Test {
 protected:
  void SetUp() override {
    client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the client can still be
    // null here.
    if (client != nullptr) client->Release();
  }
  // Compares whole lines, prefix included, so a message with anything added to it doesn't count.
  // The tracer's mutex is held for the search because the list belongs to the tracer and may be
  // appended to from elsewhere.
  bool Logged(const std::string& text) {
    const std::string line = "zeph: bl gui: " + text;
    std::lock_guard<std::mutex> lock(env.tracer.mutex);
    return std::find(env.tracer.lines.begin(), env.tracer.lines.end(), line) !=
           env.tracer.lines.end();
  }
  quibgui_test::ScanEnvironment env;
  zeph::bl::BusinessLogicGuiOqa* client = nullptr;
};

TEST_F(GuiOffersClientTest, StatisticGoesThroughTheCloudHelper) {
  // Without the helper nothing is sent and the failure is logged.
  client->SendAdsStatistic(1);
  EXPECT_TRUE(Logged("Send ads statistic..."));
  EXPECT_TRUE(Logged("Can't query RPN helper with error 0x80000001"));

  oqa::AutoObject<OffersTestHelperImpl> helper;
  // The identifier and the object work as a pair. The client was created before they were set, so
  // the case also shows that the helper is looked up when a statistic is sent and not kept from
  // creation.
  env.locator.extraIid = RPN_Lib::IZephRpnHelper::kIid;
  env.locator.extra = &helper;
  client->SendAdsStatistic(1);
  client->StartOzvYixInstall();
  client->StartMorvikBrowserInstall(3);
  // The direct call gives {1, true} and the accepted product offer gives {2, true}. The partner
  // offer adds no entry, and both sends are synchronous.
  EXPECT_EQ(helper.sent, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
  EXPECT_TRUE(Logged("Send ads statistic was finished with status 0x0"));
  // The helper is a local object while the environment belongs to the fixture, so it is withdrawn
  // before it goes out of scope.
  env.locator.extra = nullptr;
  env.locator.extraIid = 0;
}

// The offers' services: allocator, tracer and, when set, the cloud helper and the settings; every
// interface asked for is noted.
class OfferLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IServiceLocator> {
 public:
  // The identifier is noted before the lookup, so refused requests are listed too. On success the
  // caller owns a new reference; on failure `out` is null. The object's pointer is handed out
  // without a query for the requested interface, so a service set here must have that interface at
  // the address of its IObject.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    asked.push_back(iid);
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == RPN_Lib::IZephRpnHelper::kIid) found = helper;
    if (iid == zeph::ISettingsManager::kIid) found = settings;
    if (found == nullptr) return rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  // The locator borrows these pointers and takes no reference of its own. Whoever sets one keeps
  // the object alive and clears the pointer before the object goes.
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IObject* helper = nullptr;
  oqa::IObject* settings = nullptr;
  std::vector<oqa::iid_t> asked;
};

// The installers over the real settings store, with the link opener's start recorded and a
// stand-in temporary folder that must stay empty.
class OfferInstallerTest : public quibgui_test::GuiTest {
 protected:
  // The allocator and the tracer go into the locator first, because the settings factory and the
  // store are created through it. The store itself is published last, once it exists.
  void SetUp() override {
    ASSERT_TRUE(temp.IsValid());
    tracer.level = oqa::tracer::kTraceInfo;
    locator.allocator = &allocator;
    locator.tracer = &tracer;
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(
        zeph::GetSettingsManagerFactory(&locator, zeph::kSettingsManagerClassId, factory.put()),
        rc::kOk);
    ASSERT_EQ(factory->CreateInstance(&locator, zeph::ISettingsManager::kIid, settings.put_void()),
              rc::kOk);
    // The fixture's `settings` keeps the reference; the locator holds a bare pointer to the same
    // store.
    locator.settings = settings.get();
  }
  void TearDown() override {
    // The temporary folder variables point here for the whole case, so a file an installer left
    // behind in the temporary directory would show up in this list.
    EXPECT_EQ(temp.Entries(), QStringList());
    // No installer asks for an HTTP client.
    EXPECT_EQ(std::count(locator.asked.begin(), locator.asked.end(), 0xf623e84a), 0);
    // The bare pointer is cleared before the store is released, so the locator can't hand out a
    // dead object.
    locator.settings = nullptr;
    settings = nullptr;
  }
  // The lines of one component (its prefix removed), and forgets every line.
  std::vector<std::string> TakeLines(const std::string& prefix) {
    // With the prefix "zph: ozvyix_trial: ", the line "zph: ozvyix_trial: Av installer url <>"
    // comes back as "Av installer url <>". Lines of other components are dropped as well, so take
    // one component's lines only when the others no longer matter. An empty prefix simply empties
    // the log.
    std::vector<std::string> taken;
    std::lock_guard<std::mutex> lock(tracer.mutex);
    for (const std::string& line : tracer.lines) {
      // Searching backwards from position 0 can match at the start of the line only, which makes
      // this a prefix test.
      if (line.rfind(prefix, 0) == 0) taken.push_back(line.substr(prefix.size()));
    }
    tracer.lines.clear();
    return taken;
  }
  template <class Installer>
  typename Installer::Wrapper* Create() {
    // Returns the installer with one reference, which the caller must release, or null when
    // creation failed.
    typename Installer::Wrapper* installer = nullptr;
    // An ASSERT can't be used in a function that returns a value, so callers check the pointer
    // themselves.
    EXPECT_EQ(oqa::CreateObjectNoQuery<Installer>(&locator, &installer), rc::kOk);
    return installer;
  }

  // Members are destroyed in reverse order, and the declarations rely on it: `events` outlives the
  // opener that writes to it, and the allocator and tracer outlive the locator and settings that
  // use them.
  quibgui_test::StandInTempFolder temp;
  std::vector<std::string> events;  // the statistics sent and the links opened, in order
  quibgui_test::RecordedLinkOpener opener{&events};
  oqa::test::CountingAllocator allocator;
  oqa::test::RecordingTracer tracer;
  oqa::AutoObject<OfferLocatorImpl> locator;
  oqa::objptr_t<zeph::ISettingsManager> settings;
};

// Each case stores the switch and the link in the real settings, then compares Start's answer, the
// log and the opened links. Only http and https links with a host get through.
TEST_F(OfferInstallerTest, ProductOfferOpensOnlyAWebLinkOfTheSettings) {
  // Logged after the link itself, when a link was read but not accepted. An offer that is switched
  // off logs another status and no link at all.
  const std::string refused = "Can't get av installer url with status 0x80000046";
  const struct {
    const char* name;
    bool shown;
    const char16_t* link;
    bool started;
    std::vector<std::string> lines;
  } cases[] = {
      {"switched off",
       false,
       u"https://offer.example.invalid/x",
       false,
       {"Can't get av installer url with status 0x80000066"}},
      {"https",
       true,
       u"https://offer.example.invalid/x",
       true,
       {"Av installer url <https://offer.example.invalid/x>"}},
      {"http",
       true,
       u"http://offer.example.invalid/y?a=1",
       true,
       {"Av installer url <http://offer.example.invalid/y?a=1>"}},
      {"file",
       true,
       u"file:///etc/passwd",
       false,
       {"Av installer url <file:///etc/passwd>", refused}},
      {"script", true, u"javascript:x", false, {"Av installer url <javascript:x>", refused}},
      {"no host", true, u"https:///x", false, {"Av installer url <https:///x>", refused}},
      {"relative",
       true,
       u"//offer.example.invalid/x",
       false,
       {"Av installer url <//offer.example.invalid/x>", refused}},
      {"empty", true, u"", false, {"Av installer url <>", refused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(settings->SetAvShow(c.shown), rc::kOk);
    ASSERT_EQ(settings->SetAvShowUrl(c.link), rc::kOk);
    // Drops what the two setters may have logged, so the lines compared below come from the
    // installer alone.
    TakeLines("");
    opener.starts.clear();
    auto* installer = Create<zeph::bl::OzvYixInstaller>();
    ASSERT_NE(installer, nullptr);
    EXPECT_EQ(installer->Start(), c.started);
    installer->Release();
    EXPECT_EQ(TakeLines("zph: ozvyix_trial: "), c.lines);
    const QStringList opened = c.started ? QStringList{QString::fromUtf16(c.link)} : QStringList();
    EXPECT_EQ(opener.Links(), opened);
  }

  // Without the settings store the lookup's code is logged and nothing opens.
  locator.settings = nullptr;
  opener.starts.clear();
  auto* installer = Create<zeph::bl::OzvYixInstaller>();
  ASSERT_NE(installer, nullptr);
  EXPECT_FALSE(installer->Start());
  installer->Release();
  EXPECT_EQ(TakeLines("zph: ozvyix_trial: "),
            std::vector<std::string>{"Can't get av installer url with status 0x80000001"});
  EXPECT_TRUE(opener.starts.empty());
}

TEST_F(OfferInstallerTest, PartnerOfferOpensTheFixedRedirectLink) {
  // A short host makes it visible that the host is the one part filled in; the path and the
  // parameters are fixed.
  EXPECT_EQ(zeph::bl::MorvikBrowserInstaller::OfferLink(QStringLiteral("h.invalid")),
            QStringLiteral("https://h.invalid/?act-pid=zeph&ppcs-id=&act-pv=20.0&act-local=ru&"
                           "target=morvikbrowser"));
  const QString host = QString::fromUtf8(quibl::constants::kPartnerLinkHost);
  EXPECT_TRUE(host.endsWith(QLatin1String(".invalid")));
  auto* installer = Create<zeph::bl::MorvikBrowserInstaller>();
  ASSERT_NE(installer, nullptr);
  // Both choices are off in a new installer, yet Start still opens the link. The choices show in
  // the log as <0> and do not alter the address.
  EXPECT_FALSE(installer->GetInstallBrowser());
  EXPECT_FALSE(installer->GetInstallSearchSettings());
  EXPECT_TRUE(installer->Start());
  installer->Release();
  EXPECT_EQ(opener.Links(), QStringList{zeph::bl::MorvikBrowserInstaller::OfferLink(host)});
  EXPECT_EQ(TakeLines("zph: mrvikBrowser: "),
            std::vector<std::string>{"Install browser <0>, search settings <0>"});
}

// Both installers are framework objects reached by their class identifiers only.
template <class Installer, class Other>
void OfferInstallerObjectModel(OfferLocatorImpl& locator) {
  SCOPED_TRACE(Installer::kClassId);
  // The settings store and other objects may already be counted, so the checks compare with this
  // starting value and not with zero.
  const std::int32_t live = oqa::GetModuleObjectCount();
  typename Installer::Wrapper* installer = nullptr;
  ASSERT_EQ(oqa::CreateObjectNoQuery<Installer>(&locator, &installer), rc::kOk);
  EXPECT_EQ(oqa::GetModuleObjectCount(), live + 1);
  void* base = nullptr;
  void* self = nullptr;
  // Identifier 0 and the class identifier have to give the same pointer. Each successful query
  // also adds a reference, which the releases below account for.
  ASSERT_EQ(installer->QueryInterface(0, &base), rc::kOk);
  ASSERT_EQ(installer->QueryInterface(Installer::kClassId, &self), rc::kOk);
  EXPECT_EQ(base, self);
  // A void pointer has to be cast back to the exact type it was made from, here ClassEntry, before
  // the step to Installer. Casting straight to Installer could give a wrong address.
  EXPECT_EQ(static_cast<Installer*>(static_cast<typename Installer::ClassEntry*>(self)),
            static_cast<Installer*>(installer));
  for (const oqa::iid_t refused :
       {oqa::iid_t{0x880c454b}, Other::kClassId, oqa::iid_t{0xf623e84a}}) {
    // Starts as a non-null pointer, so the check after the refusal proves that QueryInterface
    // cleared it.
    void* out = &locator;
    EXPECT_EQ(installer->QueryInterface(refused, &out), rc::kInterfaceNotSupported);
    EXPECT_EQ(out, nullptr);
  }
  // One reference from creation and two from the queries make three, so the releases count 2, 1,
  // 0, and the last one destroys the object.
  EXPECT_EQ(installer->Release(), 2U);
  EXPECT_EQ(installer->Release(), 1U);
  EXPECT_EQ(installer->Release(), 0U);
  EXPECT_EQ(oqa::GetModuleObjectCount(), live);
}

// Checks identity, reference counts and memory for both installers, each one refusing the other's
// class identifier.
TEST_F(OfferInstallerTest, InstallersAreObjectsOfTheirClassIdentifiers) {
  EXPECT_EQ(zeph::bl::kOzvYixInstallerClassId, 0x4a278114U);
  EXPECT_EQ(zeph::bl::kMorvikBrowserInstallerClassId, 0x524fc369U);
  // The settings store may already hold memory from this allocator, so the balance is taken
  // against the value before the installers exist.
  const std::int64_t before = allocator.live.load();
  OfferInstallerObjectModel<zeph::bl::OzvYixInstaller, zeph::bl::MorvikBrowserInstaller>(locator);
  OfferInstallerObjectModel<zeph::bl::MorvikBrowserInstaller, zeph::bl::OzvYixInstaller>(locator);
  EXPECT_EQ(allocator.live.load(), before);
  // Without a tracer neither is made.
  locator.tracer = nullptr;
  zeph::bl::OzvYixInstaller::Wrapper* product = nullptr;
  zeph::bl::MorvikBrowserInstaller::Wrapper* partner = nullptr;
  EXPECT_TRUE(oqa::Failed(oqa::CreateObjectNoQuery<zeph::bl::OzvYixInstaller>(&locator, &product)));
  EXPECT_TRUE(
      oqa::Failed(oqa::CreateObjectNoQuery<zeph::bl::MorvikBrowserInstaller>(&locator, &partner)));
  EXPECT_EQ(product, nullptr);
  EXPECT_EQ(partner, nullptr);
  // Put back before TearDown, which releases the settings store that was created through this
  // locator.
  locator.tracer = &tracer;
}

// The client's task controller: the accepted product offer sends its statistic, then opens the
// offer's link; the partner offer opens its link with the user's choices and sends nothing.
class OfferClientTest : public OfferInstallerTest {
 protected:
  void SetUp() override {
    OfferInstallerTest::SetUp();
    // The helper and the link opener now write to the same list.
    helper.events = &events;
    locator.helper = &helper;
    client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&locator);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(settings->SetAvShow(true), rc::kOk);
    ASSERT_EQ(settings->SetAvShowUrl(u"https://offer.example.invalid/x"), rc::kOk);
  }
  void TearDown() override {
    // The client goes first, while the locator can still serve it. The helper follows, and the
    // base class then withdraws the settings.
    if (client != nullptr) client->Release();
    locator.helper = nullptr;
    OfferInstallerTest::TearDown();
  }
  oqa::AutoObject<OffersTestHelperImpl> helper;
  zeph::bl::BusinessLogicGuiOqa* client = nullptr;
};

TEST_F(OfferClientTest, AcceptedOffersRunTheirInstallers) {
  client->StartOzvYixInstall();
  // One list holds both kinds of entry, so this comparison also fixes the order: the statistic
  // leaves before the browser starts.
  EXPECT_EQ(events, (std::vector<std::string>{"stat 2", "open https://offer.example.invalid/x"}));
  EXPECT_EQ(TakeLines("zph: ozvyix_trial: "),
            std::vector<std::string>{"Av installer url <https://offer.example.invalid/x>"});

  const std::string link = zeph::bl::MorvikBrowserInstaller::OfferLink(
                               QString::fromUtf8(quibl::constants::kPartnerLinkHost))
                               .toStdString();
  // The choice is a set of bits: 1 stands for the browser and 2 for the search settings, so 3
  // turns on both.
  const struct {
    int choice;
    const char* line;
  } choices[] = {{1, "Install browser <1>, search settings <0>"},
                 {2, "Install browser <0>, search settings <1>"},
                 {3, "Install browser <1>, search settings <1>"}};
  for (const auto& c : choices) {
    SCOPED_TRACE(c.choice);
    events.clear();
    client->StartMorvikBrowserInstall(c.choice);
    // The link is the same for each choice, and the missing "stat" entry shows that no statistic
    // was sent. The choice is visible in the log line alone.
    EXPECT_EQ(events, std::vector<std::string>{"open " + link});
    EXPECT_EQ(TakeLines("zph: mrvikBrowser: "), std::vector<std::string>{c.line});
  }
}

// "Continue" in the product offer with its box ticked: the marker, then the statistic and the
// offer's page, through the real client.
TEST_F(OfferClientTest, ContinueInTheProductOfferReachesTheInstaller) {
  QTemporaryDir data(QDir(QString::fromStdString(testing::TempDir())).filePath("offer-XXXXXX"));
  ASSERT_TRUE(data.isValid());
  guiManager* gui = ICIDataSingleton<guiManager>::Instance();
  gui->SetDataFolder(data.path().toStdWString());
  {
    // The inner block destroys the dialog before the results are checked and the data folder is
    // reset.
    OzvYixInstallerDlg dialog;
    dialog.show();
    // Without waiting for the window to appear, the later check that it is hidden could pass for a
    // dialog that was never shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The widgets are found by object name. Renaming one in the dialog makes findChild return
    // null, and this line would then dereference it.
    dialog.findChild<QCheckBox*>(QStringLiteral("checkDontShowAgain"))->setChecked(true);
    dialog.findChild<QPushButton*>(QStringLiteral("buttonApply"))->click();
    EXPECT_FALSE(dialog.isVisible());
  }
  EXPECT_TRUE(QFile::exists(data.filePath(QStringLiteral("DisableOzvYixAds"))));
  // Nothing waits between the click and this check, so the whole path from the button to the
  // browser start has to run synchronously.
  EXPECT_EQ(events, (std::vector<std::string>{"stat 2", "open https://offer.example.invalid/x"}));
  // The manager outlives the case, while the folder is deleted with `data`, so the path must not
  // stay behind.
  gui->SetDataFolder(std::wstring());
}

}  // namespace
