// The graphical client's start-up answers and notices over the window object of the test's own
// Qt thread: the messages, the licence's legal notices, the reboot and network questions, the
// system-update notice, the databases state and the link templates.
#include <sys/stat.h>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <string>

#include "BusinessLogicGuiOqa.h"
#include "dialog_test_support.h"
#include "guiManager.h"
#include "guiThread.h"
#include "scan_settings_support.h"
#include "source/business_logic/fake_stores.h"

namespace {

namespace rc = oqa::rc;

// Help and second link templates for the link expansion.
class LinkSettingsImpl : public zeph::bl::test::FakeSettingsImpl {
 public:
  // The placeholders are spelled in different letter case here and in the other template, yet the
  // expansion test expects every one to be replaced, so matching must ignore case.
  oqa::result_t GetHelpUrl(oqa::types::u16string_t* out) override {
    out->assign(u"https://help.example.test/?l=[ACT-LANG]&v=[act-pv]");
    return rc::kOk;
  }
  oqa::result_t GetRealTimeProtectionUrl(oqa::types::u16string_t* out) override {
    out->assign(u"https://rtp.example.test/[Act-Lang]");
    return rc::kOk;
  }
};

// Each test calls the client directly and then checks one of three places: the box captured in a
// Seen, the tracer's lines, or the state left in the manager. The manager comes from a singleton,
// so the fixture attaches its own window for each test and detaches it afterwards.
class ClientStartupTest : public quibgui_test::GuiTest {
 protected:
  void SetUp() override {
    gui = ICIDataSingleton<guiManager>::Instance();
    gui->AttachGuiThread(&window);
    settings.log = &calls;
    // The locator serves the settings object under this interface id; both fields are filled in
    // before the client is given the locator.
    env.locator.extraIid = zeph::ISettingsManager::kIid;
    env.locator.extra = &settings;
    client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
    ASSERT_NE(client, nullptr);
    // Clears flags an earlier test may have left in the shared manager; the databases test relies
    // on starting from 0.
    gui->SetBasesState(0);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp fails, and the client is null then.
    if (client != nullptr) client->Release();
    gui->AttachGuiThread(nullptr);
  }
  // Matches a whole traced line, prefix included, so a partial text finds nothing. The lock guards
  // the line list while it is searched.
  bool Logged(const std::string& text) {
    const std::string line = "zeph: bl gui: " + text;
    std::lock_guard<std::mutex> lock(env.tracer.mutex);
    return std::find(env.tracer.lines.begin(), env.tracer.lines.end(), line) !=
           env.tracer.lines.end();
  }
  using Seen = quibgui_test::SeenBox;
  // Has to be called before the client call that opens the box. The press argument is the index of
  // the button in the order shown, from 0.
  static void Answer(Seen* seen, int press) { quibgui_test::AnswerNextBox(seen, press); }

  // Members are destroyed in reverse order, so the settings outlive the locator that points at
  // them, and the call log outlives the settings that point at it.
  guiThread window;
  guiManager* gui = nullptr;
  zeph::bl::test::CallLog calls;
  oqa::AutoObject<LinkSettingsImpl> settings;
  quibgui_test::ScanEnvironment env;
  zeph::bl::BusinessLogicGuiOqa* client = nullptr;
};

TEST_F(ClientStartupTest, MessagesByTypeAndNumber) {
  Seen seen;
  Answer(&seen, 0);
  EXPECT_EQ(client->ShowMessage(zeph::client::kMessageError, zeph::client::MessageId(5)), rc::kOk);
  EXPECT_EQ(seen.caption, QStringLiteral("Error"));
  EXPECT_EQ(seen.title, QStringLiteral("Another instance of utility is running"));
  EXPECT_EQ(seen.text, QStringLiteral("Please close it and try again."));
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});

  // The rejected id is traced in hexadecimal: 18 comes out as 12. In the second row the type is
  // what gets reported.
  const struct {
    std::uint32_t type, id;
    const char* line;
  } invalid[] = {{2, 18, "Invalid messageId 12"}, {3, 0, "Invalid messageType 3"}};
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->ShowMessage(zeph::client::MessageType(c.type), zeph::client::MessageId(c.id)),
              rc::kInvalidArgument);
    EXPECT_TRUE(Logged(c.line));
  }
}

TEST_F(ClientStartupTest, LegalNoticesAreSavedOnceWithReadableMode) {
  const std::string folder = oqa::test::MakeTempFolder("quibgui_eula");
  const oqa::types::u16string_t target(QString::fromStdString(folder).toStdU16String().c_str());
  bool accepted = true;  // accepted on the command line: no dialog
  EXPECT_EQ(client->ShowEula(target, accepted), rc::kOk);
  EXPECT_TRUE(accepted);
  const QString saved = QString::fromStdString(folder + "/legal_notices.txt");
  struct stat info {};
  ASSERT_EQ(::stat(saved.toLocal8Bit().constData(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: 0644 is read and write for the
  // owner, read for everyone else.
  EXPECT_EQ(info.st_mode & 0777, 0644U);
  QFile resource(QStringLiteral(":/EULA/legal_notices.txt"));
  QFile copy(saved);
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), resource.readAll());
  EXPECT_TRUE(Logged("LegalNotices was dropped"));

  // The file from the first call is still there, so this save fails. That is only traced; the call
  // still returns kOk.
  EXPECT_EQ(client->ShowEula(target, accepted), rc::kOk);
  EXPECT_TRUE(Logged("Can't save <legal_notices.txt> from Resource to folder <" + folder + ">"));

  // A folder ending in a backslash gets no separator of its own.
  const std::string backslashed = folder + "/sub\\";
  // On a POSIX file system a backslash is an ordinary character, so this creates a file named
  // "sub\legal_notices.txt" directly in the temporary folder and needs no subfolder.
  EXPECT_EQ(client->ShowEula(oqa::types::u16string_t(
                                 QString::fromStdString(backslashed).toStdU16String().c_str()),
                             accepted),
            rc::kOk);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(backslashed + "legal_notices.txt")));
  oqa::test::RemoveTempFolder(folder);
}

TEST_F(ClientStartupTest, RebootAndNetworkQuestions) {
  const std::uint32_t driver = 1;
  Seen reboot;
  Answer(&reboot, 0);
  EXPECT_EQ(client->ShowRebootRecommended(driver), rc::kOk);
  EXPECT_EQ(reboot.title, QStringLiteral("Reboot is required"));
  // The outer parentheses keep the preprocessor from splitting the braced list into extra macro
  // arguments at its comma.
  EXPECT_EQ(reboot.buttons,
            (QStringList{QStringLiteral("Reboot now"), QStringLiteral("Continue without reboot")}));
  Seen refused;
  // Index 1 is "Continue without reboot", which gives kFalse and a trace line, where index 0 gave
  // kOk.
  Answer(&refused, 1);
  EXPECT_EQ(client->ShowRebootRecommended(driver), rc::kFalse);
  EXPECT_TRUE(Logged("User cancel reboot request"));

  Seen network;
  Answer(&network, 1);
  EXPECT_EQ(client->NotifyNetworkUnavailable(), rc::kFalse);
  EXPECT_EQ(network.title, QStringLiteral("Cloud detection will be unavailable!"));
  EXPECT_EQ(network.buttons, (QStringList{QStringLiteral("Try again"), QStringLiteral("Skip")}));
  EXPECT_TRUE(Logged("User cancel network request"));
  // Choosing "Skip" leaves the client remembering that the network is unavailable.
  EXPECT_TRUE(client->IsNetworkUnavailable());
  gui->AttachGuiThread(nullptr);  // the input lock is the window object's; unlock it
  window.UnlockInputDlg();
}

TEST_F(ClientStartupTest, UpdateAndDatabasesNotices) {
  for (const std::uint32_t kind : {16U, 31U}) {
    Seen iso;
    Answer(&iso, 0);
    EXPECT_EQ(client->ShowIsoUpdateNotice(kind, L"ignored"), rc::kOk);
    EXPECT_EQ(iso.caption, QStringLiteral("System update"));
  }
  EXPECT_EQ(gui->GetBasesState(), 0U);
  // The first argument selects the slot: 0 stores the text in update parameter 0, 1 stores it in
  // parameter 2.
  client->NotifyUpdateAvailable(0, oqa::types::u16string_t(u"https://u"));
  client->NotifyUpdateAvailable(1, oqa::types::u16string_t(u"cmd"));
  EXPECT_EQ(gui->GetUpdateParam(0), L"https://u");
  EXPECT_EQ(gui->GetUpdateParam(2), L"cmd");
  EXPECT_EQ(gui->GetBasesState(),
            BasesStateManager::BasesUpdateAvailable | BasesStateManager::BasesInfoPresent);
  // Corruption replaces the earlier update offer: parameter 0 is emptied and parameter 2 now holds
  // "reload" instead of "cmd".
  client->NotifyBasesCorrupted(1, oqa::types::u16string_t(u"reload"));
  EXPECT_EQ(gui->GetUpdateParam(0), L"");
  EXPECT_EQ(gui->GetUpdateParam(2), L"reload");
  // Kind 5 stores no text, so "x" is dropped and parameter 2 keeps "reload".
  client->NotifyBasesCorrupted(5, oqa::types::u16string_t(u"x"));
  EXPECT_EQ(gui->GetUpdateParam(2), L"reload");
  EXPECT_TRUE(gui->TestBasesState(BasesStateManager::BasesCorrupted));
  EXPECT_EQ(client->GetProductInfo(nullptr), rc::kNotImplemented);
  client->RequestExit();  // no main window yet: nothing
  EXPECT_FALSE(Logged("Unlocked close button"));
}

TEST_F(ClientStartupTest, MainWindowPreparationFillsTheManager) {
  zeph::client::ClientParameters parameters(&env.allocator);
  parameters.versionMajor = 24;
  parameters.versionMinor = 0;
  parameters.versionBuild = 3;
  // 116444736000000000 is the number of 100 ns ticks between 1601 and 1970, so this value lies one
  // tick before 1601. It must give date 0 and no info flag, not a negative date.
  parameters.databasesTime = -116444736000000001;  // unknown
  client->SetMainClientParameters(parameters);
  // Preparation reports false but has still filled in the manager, which the checks below depend
  // on.
  EXPECT_FALSE(client->PrepareMainWindow());  // the window object here has no main window
  EXPECT_EQ(gui->GetBasesDate(), 0);
  EXPECT_FALSE(gui->TestBasesState(BasesStateManager::BasesInfoPresent));
  // The fourth part is not set in this test and prints as 0. The help link below takes only major
  // and minor, "24.0".
  EXPECT_EQ(gui->FormatProductVersion(), L"24.0.3.0");
  EXPECT_EQ(gui->GetUpdateParam(1), L"https://help.example.test/?l=en&v=24.0");
  EXPECT_EQ(gui->GetUpdateParam(3), L"https://rtp.example.test/en");

  // Ticks of 100 ns become seconds by dividing by 10,000,000, with no epoch shift:
  // 132000000000000000 gives 13200000000. A known date also raises the info flag.
  parameters.databasesTime = 132000000000000000;
  client->SetMainClientParameters(parameters);
  client->PrepareMainWindow();
  EXPECT_EQ(gui->GetBasesDate(), 13200000000);
  EXPECT_TRUE(gui->TestBasesState(BasesStateManager::BasesInfoPresent));

  oqa::types::u16string_t language(&env.allocator);
  EXPECT_EQ(client->GetClientLanguage(language), rc::kOk);
  EXPECT_EQ(language.size(), 2U);
}

}  // namespace
