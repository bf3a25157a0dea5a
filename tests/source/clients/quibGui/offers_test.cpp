// The product offers: the answers the interface manager hands to the task controller, the
// markers that switch an offer off, and the client's offer statistic through the cloud helper.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "BusinessLogicGuiOqa.h"
#include "guiManager.h"
#include "scan_settings_support.h"
#include "source/rpn_helpers/rpn_helper_api.h"
#include "task_controller.h"

namespace {

namespace rc = oqa::rc;

// The task controller as the manager sees it: which offer calls arrived.
class OffersTestController : public zeph_gui::ITaskController {
 public:
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  oqa::result_t QueryInterface(oqa::iid_t, void** out) override {
    *out = nullptr;
    return rc::kInterfaceNotSupported;
  }
  void TaskStart(std::uint32_t) override {}
  void TaskStop() override {}
  void Exit() override {}
  void Log(const char*) override {}
  void OsQueryReboot() override {}
  void SendAdsStatistic(int code) override { calls.push_back("stat " + std::to_string(code)); }
  void StartOzvYixInstall() override { calls.emplace_back("ozvyix"); }
  void StartMorvikBrowserInstall(int choice) override {
    calls.push_back("morvik " + std::to_string(choice));
  }
  std::vector<std::string> calls;
};

// The cloud helper: records the offer statistics it is asked to send.
class OffersTestHelperImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<RPN_Lib::IZephRpnHelper> {
 public:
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
  oqa::result_t SendAdsStat(RPN_Lib::AdsStatus status, bool sync) override {
    sent.emplace_back(static_cast<int>(status), sync);
    return rc::kOk;
  }
  std::vector<std::pair<int, bool>> sent;
};

TEST(GuiOffers, AnswersGoToTheTaskController) {
  guiManager* gui = ICIDataSingleton<guiManager>::Instance();
  gui->SetTaskController(nullptr);
  gui->AcceptOzvYixOffer();
  gui->DeclineOzvYixOffer();
  gui->StartMorvikBrowserInstall(3);
  OffersTestController controller;
  gui->SetTaskController(&controller);
  gui->AcceptOzvYixOffer();
  gui->DeclineOzvYixOffer();
  gui->StartMorvikBrowserInstall(3);
  gui->SetTaskController(nullptr);
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"ozvyix", "stat 1", "morvik 3"}));
}

TEST(GuiOffers, MarkersSwitchTheOffersOff) {
  QTemporaryDir folder(QDir(QString::fromStdString(testing::TempDir())).filePath("offers-XXXXXX"));
  ASSERT_TRUE(folder.isValid());
  guiManager* gui = ICIDataSingleton<guiManager>::Instance();
  // A folder given with a trailing separator still names the marker inside it.
  gui->SetDataFolder((folder.path() + QStringLiteral("/")).toStdWString());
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
    EXPECT_TRUE((gui->*offer.is)());
    (gui->*offer.set)(false);
    EXPECT_FALSE((gui->*offer.is)());
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_EQ(QFileInfo(marker).size(), 0);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QLatin1String(offer.marker)});
    (gui->*offer.set)(true);
    EXPECT_TRUE((gui->*offer.is)());
    EXPECT_FALSE(QFile::exists(marker));
  }
  gui->SetDataFolder(std::wstring());
}

class GuiOffersClientTest : public testing::Test {
 protected:
  void SetUp() override {
    client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    if (client != nullptr) client->Release();
  }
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
  env.locator.extraIid = RPN_Lib::IZephRpnHelper::kIid;
  env.locator.extra = &helper;
  client->SendAdsStatistic(1);
  client->StartOzvYixInstall();
  client->StartMorvikBrowserInstall(3);
  EXPECT_EQ(helper.sent, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
  EXPECT_TRUE(Logged("Send ads statistic was finished with status 0x0"));
  env.locator.extra = nullptr;
  env.locator.extraIid = 0;
}

}  // namespace
