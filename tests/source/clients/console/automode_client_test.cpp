// The console client's answers: the messages, the licence, the help, the fixed answers of the
// start-up, the client requests, the flags that open them and its interface table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_test_support.h"

namespace zeph::client::test {
namespace {

// Compares the console client's result codes, its text on stdout and its log lines. The client
// starts with its operations closed: EnableInitializationClient opens the start-up's answers, and
// CreateScanTaskEndEvent opens the client requests. A second call of either answers kAlreadyDone,
// so a test opens a side once, before the calls that need it. The fixture owns the client through
// init_, and client_ points to the same object for the methods that init_'s interface does not
// offer.
class AutomodeClientTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(oqa::CreateObject<ZephAutomodeClient>(Locator(), init_), rc::kOk);
    // The cast is valid because the object was just created as a ZephAutomodeClient. The plain
    // pointer holds no reference, so it must not be used once init_ is released.
    client_ = static_cast<ZephAutomodeClient*>(init_.get());
  }
  void TearDown() override {
    // The client has to go before the count is read, as its own memory would otherwise still be
    // live. Whatever a test body allocates from env_ must be gone by then too.
    init_ = nullptr;
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }

  oqa::objptr_t<IZephInitializationClient> init_;
  ZephAutomodeClient* client_ = nullptr;
};

TEST_F(AutomodeClientTest, ShowMessagePrintsTheTextWithThePrinterOfItsType) {
  ASSERT_EQ(client_->EnableInitializationClient(), rc::kOk);
  // The type picks the opening word (0 info, 1 warning, 2 error) and the id picks the text. The
  // last two rows go just past a valid range; the refused id is logged in hexadecimal, so 18
  // appears as 12.
  static const struct {
    std::uint32_t type;
    std::uint32_t id;
    result_t result;
    std::string out;
    const char* log;  // the line logged, or null
  } cases[] = {
      {2, 7, rc::kOk, std::string(kErrorWord) + "Can't initialize quarantine\n", nullptr},
      {0, 0, rc::kOk, std::string(kInfoWord) + "Invalid argument in command line\n", nullptr},
      {1, 17, rc::kOk, std::string(kWarningWord) + "Can't create cleanup script\n", nullptr},
      {2, 16, rc::kOk,
       std::string(kErrorWord) +
           "Error writing to product folder.\nSet a different path to the product folder\n"
           "(parameter -d <folder_path>)\n",
       nullptr},
      {0, 18, rc::kInvalidArgument, "", "zph: automode: Invalid messageId 12"},
      {3, 0, rc::kInvalidArgument, "", "zph: automode: Invalid messageType 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + ", " + std::to_string(c.id));
    // No case expects kUnexpected, so a result that was never assigned fails the comparison below.
    result_t r = rc::kUnexpected;
    EXPECT_EQ(StdoutOf([&] {
                r = client_->ShowMessage(static_cast<MessageType>(c.type),
                                         static_cast<MessageId>(c.id));
              }),
              c.out);
    EXPECT_EQ(r, c.result);
    if (c.log != nullptr) {
      EXPECT_TRUE(HasLine(c.log)) << AllLines();
    }
  }
}

TEST_F(AutomodeClientTest, TheLicenceIsAcceptedOnlyByTheCommandLine) {
  ASSERT_EQ(client_->EnableInitializationClient(), rc::kOk);
  const oqa::types::u16string_t folder(u"/legal", env_.locator.allocator);
  // The flag goes in holding the command line's answer. When it is true, the client accepts
  // without printing or asking.
  bool accepted = true;
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(client_->ShowEula(folder, accepted), rc::kOk); }), "");
  EXPECT_TRUE(accepted);

  accepted = false;
  // The client never asks on the console: without prior acceptance it prints the error, returns
  // kInvalidArgument and leaves the flag false.
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(client_->ShowEula(folder, accepted), rc::kInvalidArgument); }),
            std::string(kErrorWord) + "EULA must be accepted by command line argument\n");
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(HasLine("zph: automode: EULA must be accepted by command line argument"));
}

TEST_F(AutomodeClientTest, TheStartUpGetsFixedAnswers) {
  ASSERT_EQ(client_->EnableInitializationClient(), rc::kOk);
  const oqa::types::u16string_t proxy(u"proxy:3128", env_.locator.allocator);
  ProxyCredentials credentials(env_.locator.allocator);
  // Filled in beforehand to show that GetProxyCredentials answers kFalse without touching the
  // credentials: the name stays and the password remains empty.
  credentials.userName.assign(u"kept");
  // Starts as "ru" because GetClientLanguage has to empty the string, which an empty start could
  // not show.
  oqa::types::u16string_t language(u"ru", env_.locator.allocator);
  const std::string out = StdoutOf([&] {
    EXPECT_EQ(client_->ShowRebootRecommended(1), rc::kFalse);
    EXPECT_EQ(client_->GetProxyCredentials(proxy, credentials), rc::kFalse);
    EXPECT_EQ(client_->GetClientLanguage(language), rc::kOk);
    EXPECT_EQ(client_->SetLoadPercentage(40, 0), rc::kOk);
    EXPECT_EQ(client_->SetInitializationStatus(kStatusEulaNotAccepted), rc::kOk);
    // A status without a name is still accepted with kOk; its log line just has nothing between
    // the angle brackets.
    EXPECT_EQ(client_->SetInitializationStatus(static_cast<InitializationStatus>(17)), rc::kOk);
    EXPECT_EQ(client_->NotifyNetworkUnavailable(), rc::kFalse);
  });
  // Only the network warning reaches the console.
  EXPECT_EQ(out, std::string(kWarningWord) + "Network is unavailable!\n");
  EXPECT_TRUE(language.empty());
  EXPECT_TRUE(credentials.userName == u"kept");
  EXPECT_TRUE(credentials.password.empty());
  for (const char* line :
       {"zph: automode: Reboot recommended message (1)", "zph: automode: Get proxy credentials",
        "zph: automode: Get client language", "zph: automode: Load percentage is 40%",
        "zph: automode: Program initialization status is <EulaNotAccepted>",
        "zph: automode: Program initialization status is <>",
        "zph: automode: Network is unavailable!"}) {
    EXPECT_TRUE(HasLine(line)) << line << "\n" << AllLines();
  }
}

TEST_F(AutomodeClientTest, ShowHelpPrintsAnEmptyLineAndOneRowPerEntry) {
  ASSERT_EQ(client_->EnableInitializationClient(), rc::kOk);
  help_message_t help(env_.locator.allocator);
  for (const auto& [syntax, text] : std::vector<std::pair<const char*, const char*>>{
           {"-h", "show help"},
           {"-tracelevel <level>", "levels:\n\tERR - only errors"},
           {"-proxyconfig <config_file_path>", "path to file with proxy config"}}) {
    // Both strings take the fixture's allocator, so the live count in TearDown covers them as
    // well.
    help_entry_t entry{oqa::types::string_t(env_.locator.allocator),
                       oqa::types::string_t(env_.locator.allocator)};
    entry.syntax.assign(syntax);
    entry.text.assign(text);
    help.push_back(entry);
  }
  // The syntax is padded to 30 columns before " - ". "-tracelevel <level>" has 19 characters and
  // gets 11 spaces of padding, while the proxy entry has 31, so it is printed whole and its dash
  // moves one column right. Line breaks inside a text are printed as they are, without
  // indentation.
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(client_->ShowHelp(help), rc::kOk); }),
            "\n"
            "-h                             - show help\n"
            "-tracelevel <level>            - levels:\n\tERR - only errors\n"
            "-proxyconfig <config_file_path> - path to file with proxy config\n");
  EXPECT_TRUE(HasLine("zph: automode: Show help"));
}

// Until the factory opens them, the operations answer without a word on the console.
TEST_F(AutomodeClientTest, ClosedOperationsPrintNothing) {
  const oqa::types::u16string_t text(u"x", env_.locator.allocator);
  ProxyCredentials credentials(env_.locator.allocator);
  help_message_t help(env_.locator.allocator);
  help.push_back(help_entry_t{oqa::types::string_t("-h", env_.locator.allocator),
                              oqa::types::string_t("show help", env_.locator.allocator)});
  oqa::types::u16string_t language(env_.locator.allocator);
  // With the start-up side open, false would print the licence error. Here the closed state must
  // win, with kNotInitialized and no output.
  bool accepted = false;
  const std::string out = StdoutOf([&] {
    const result_t init_answers[] = {
        client_->ShowMessage(kMessageError, kMessageCantInitQuarantine),
        client_->ShowEula(text, accepted),
        client_->SetLoadPercentage(15, 0),
        client_->GetClientLanguage(language),
        client_->SetInitializationStatus(kStatusOk),
        client_->ShowHelp(help),
        client_->ShowRebootRecommended(1),
        client_->GetProxyCredentials(text, credentials),
        client_->NotifyNetworkUnavailable(),
    };
    for (const result_t r : init_answers) EXPECT_EQ(r, rc::kNotInitialized);
    // The client's side stays closed while only the start-up's is open.
    ASSERT_EQ(client_->EnableInitializationClient(), rc::kOk);
    EXPECT_EQ(client_->GetProductInfo(nullptr), rc::kNotInitialized);
    // These notifications return nothing to check, so the empty console and the empty log below
    // are what show that they did nothing.
    client_->NotifyUpdateAvailable(1, text);
    client_->RequestExit();
    client_->NotifyBasesCorrupted(1, text);
    EXPECT_FALSE(client_->RequestAdvancedDisinfection());
  });
  EXPECT_EQ(out, "");
  // The refused calls have not used up or reset the opening done inside the lambda, so a second
  // one is reported as already done.
  EXPECT_EQ(client_->EnableInitializationClient(), rc::kAlreadyDone);
  // Closed operations don't log either: the usual line of each call appears only after its side
  // has been opened.
  EXPECT_EQ(CountLines("zph: automode: "), 0) << AllLines();
}

TEST_F(AutomodeClientTest, TheClientRequestsOnceTheClientIsPrepared) {
  const oqa::types::u16string_t link(u"https://example.invalid", env_.locator.allocator);
  const malware_scan::ScannerList none(env_.locator.allocator);
  malware_scan::ScannerList one(env_.locator.allocator);
  one.push_back(malware_scan::ScannerInfo(env_.locator.allocator));
  // Refused before the flags: an empty controller and an empty list.
  EXPECT_EQ(client_->DoMainLoop(nullptr, none, none), rc::kInvalidArgument);
  EXPECT_EQ(client_->SchedulePostAdScan(none), rc::kInvalidArgument);
  // With one scanner the list check passes, so the call reaches the closed flag and gets a
  // different code from the empty list above.
  EXPECT_EQ(client_->SchedulePostAdScan(one), rc::kNotInitialized);

  AutomodeInfo info;
  info.silent = true;
  info.adInSilent = true;
  info.processLevel = kProcessLevelDisinfectAll;
  ASSERT_EQ(client_->CreateScanTaskEndEvent(info), rc::kOk);
  // The event is made once per client; a repeated call is told so even with the same settings.
  EXPECT_EQ(client_->CreateScanTaskEndEvent(info), rc::kAlreadyDone);
  // The same request answered false while the client was closed. Here it is open, with silent and
  // adInSilent both set.
  EXPECT_TRUE(client_->RequestAdvancedDisinfection());
  const std::string out = StdoutOf([&] {
    EXPECT_EQ(client_->GetProductInfo(nullptr), rc::kOk);
    client_->NotifyUpdateAvailable(0x10, link);
    client_->RequestExit();
    client_->NotifyBasesCorrupted(0, link);
  });
  // Of the four calls only the corrupted bases reach the console, and without the link; the other
  // three leave just their log lines.
  EXPECT_EQ(out, std::string(kErrorWord) + "Bases are corrupted\n");
  for (const char* line :
       {"zph: automode: Get product info", "zph: automode: Update is available",
        "zph: automode: Exit request is received", "zph: automode: Bases are corrupted"}) {
    EXPECT_TRUE(HasLine(line)) << line;
  }
  // The same one-scanner list that was refused before the preparation is now taken.
  EXPECT_EQ(client_->SchedulePostAdScan(one), rc::kOk);
}

TEST_F(AutomodeClientTest, TheInterfaceTableOfBothClients) {
  oqa::objptr_t<IZephInitializationClient> base;
  ASSERT_EQ(oqa::CreateObject<BaseAutomodeClient>(Locator(), base), rc::kOk);
  // The two columns differ in one row: IZephPostAdClient is answered by the product's client
  // alone. Neither client answers for the factory's interface or for an unknown id.
  static const struct {
    oqa::iid_t iid;
    bool base;  // the base client answers it
    bool zeph;  // the product's answers it
  } cases[] = {
      {0, true, true},
      {malware_scan::IScanEventObserver::kIid, true, true},
      {malware_scan::IThreatDisinfector::kIid, true, true},
      {IZephInitializationClient::kIid, true, true},
      {IZephClient::kIid, true, true},
      {IZephPostAdClient::kIid, false, true},
      {IZephClientFactory::kIid, false, false},
      {0x12345678, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    for (IZephInitializationClient* object : {base.get(), init_.get()}) {
      const bool answers = object == base.get() ? c.base : c.zeph;
      // A non-null start value makes the check below meaningful: a refused query has to set the
      // output to null itself.
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(object->QueryInterface(c.iid, &out),
                answers ? rc::kOk : rc::kInterfaceNotSupported);
      EXPECT_EQ(out != nullptr, answers);
      // A successful query adds a reference. Without this release the count checked further down
      // would exceed 2, and the client would outlive TearDown's release of init_.
      if (out != nullptr) static_cast<oqa::IObject*>(out)->Release();
    }
  }
  // All interfaces share the one count.
  oqa::objptr_t<IZephClient> client;
  ASSERT_EQ(oqa::QueryInterfaceAs(init_.get(), client), rc::kOk);
  // init_ holds one reference and client the other, although they point to different interfaces. A
  // separate count for each interface would give 1 here.
  EXPECT_EQ(oqa::test::RefCount(init_.get()), 2u);
  // The base client goes with its last reference, logging its end.
  base = nullptr;
  int destroyed = 0;
  for (const std::string& line : Lines()) {
    // The address in the line changes from run to run, so the line is recognised by its beginning
    // and by the words after the address.
    destroyed += line.rfind("BaseAutomodeClient 0x", 0) == 0 &&
                         line.find(" was destroyed") != std::string::npos
                     ? 1
                     : 0;
  }
  EXPECT_EQ(destroyed, 1) << AllLines();
}

}  // namespace
}  // namespace zeph::client::test
