// The console clients' factories: the silent-mode settings they take, the one client they make
// and open, their interface table, and what they log under each factory's own tag.
#include <string>

#include <gtest/gtest.h>

#include "console_test_support.h"

namespace zeph::client::test {
namespace {

// The defaults are settings the factory accepts, so each case changes just the one value it is
// about.
AutomodeInfo Silent(std::int32_t level = kProcessLevelSkipAll, bool ad = true,
                    std::uint32_t post_ad = 0) {
  AutomodeInfo info;
  info.silent = true;
  info.adInSilent = ad;
  info.processLevel = level;
  info.postAdCount = post_ad;
  return info;
}

class AutomodeFactoryTest : public ConsoleTest {
 protected:
  // The factory must be released before the count is read, since the fixture holds it until then.
  // A reference leaked by any case shows up here as a live allocation.
  void TearDown() override {
    state_ = nullptr;
    factory_ = nullptr;
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }

  template <class Factory>
  void Make() {
    ASSERT_EQ(oqa::CreateObject<Factory>(Locator(), state_), rc::kOk);
    // A borrowed pointer into the object that state_ owns, valid only while state_ holds it. The
    // downcast is unchecked, so Factory must derive from AutomodeClientsFactoryBase.
    factory_ = static_cast<AutomodeClientsFactoryBase*>(state_.get());
  }
  void MakeZeph() { Make<ZephAutomodeClientsFactory>(); }

  // Goes through QueryInterface, as a user of the factory would. A failed query is returned with
  // its own code and leaves out untouched, so kNotInitialized in a case comes from the factory's
  // method and not from the lookup.
  result_t InitClient(oqa::objptr_t<IZephInitializationClient>& out) {
    oqa::objptr_t<IZephInitializationClientFactory> factory;
    const result_t r = oqa::QueryInterfaceAs(state_.get(), factory);
    if (oqa::Failed(r)) return r;
    return factory->GetInitializationClient(InitializationClientParameters(), 0, out.put());
  }
  result_t MainClient(oqa::objptr_t<IZephClient>& out) {
    oqa::objptr_t<IZephClientFactory> factory;
    const result_t r = oqa::QueryInterfaceAs(state_.get(), factory);
    if (oqa::Failed(r)) return r;
    return factory->GetClient(ClientParameters(), 0, out.put());
  }

  oqa::objptr_t<app_core::service_manager::IObjectState> state_;
  AutomodeClientsFactoryBase* factory_ = nullptr;
};

TEST_F(AutomodeFactoryTest, SettingsWithoutSilentModeOrProcessLevelAreRefused) {
  static const struct {
    const char* name;
    AutomodeInfo info;
  } cases[] = {
      {"not silent",
       [] {
         // Starts from accepted settings and turns off one flag, so the refusal can only be due to
         // silent.
         AutomodeInfo info = Silent();
         info.silent = false;
         return info;
       }()},
      {"no process level", Silent(kProcessLevelInvalid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeZeph();
    // Refused settings do not stop Verify from succeeding. Their absence shows only when the main
    // client is asked for, which answers kNotInitialized and hands out nothing.
    EXPECT_EQ(factory_->SetAutomodeInfo(c.info), rc::kInvalidArgument);
    ASSERT_EQ(state_->Verify(0), rc::kOk);
    oqa::objptr_t<IZephClient> client;
    EXPECT_EQ(MainClient(client), rc::kNotInitialized);
    EXPECT_FALSE(client);
    // The start-up's side does not need the settings.
    oqa::objptr_t<IZephInitializationClient> init;
    EXPECT_EQ(InitClient(init), rc::kOk);
  }
}

TEST_F(AutomodeFactoryTest, ActiveDisinfectionIsDroppedFromTheThirdStartAfterOne) {
  static const struct {
    std::uint32_t postAdCount;
    // The value expected after the factory has applied the count, not the input, which is always
    // true here. A count of 2 keeps the flag and 3 drops it, so the limit lies between them.
    bool adInSilent;
  } cases[] = {{0, true}, {2, true}, {3, false}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.postAdCount);
    MakeZeph();
    ASSERT_EQ(factory_->SetAutomodeInfo(Silent(kProcessLevelDisinfectAll, true, c.postAdCount)),
              rc::kOk);
    ASSERT_EQ(state_->Verify(0), rc::kOk);
    oqa::objptr_t<IZephClient> client;
    ASSERT_EQ(MainClient(client), rc::kOk);
    // RequestAdvancedDisinfection makes the flag the client was opened with visible, so the check
    // covers what reached the client and not only what the factory stored.
    EXPECT_EQ(static_cast<BaseAutomodeClient*>(client.get())->RequestAdvancedDisinfection(),
              c.adInSilent);
    // The count is part of the text, so the line of one case cannot stand in for another's. For 0
    // and 2 the line must be absent.
    const std::string warning = "zeph: automode: Skip AdInSilent cmd option due post AD count = " +
                                std::to_string(c.postAdCount);
    EXPECT_EQ(HasLine(warning), !c.adInSilent) << AllLines();
  }
}

TEST_F(AutomodeFactoryTest, NothingIsHandedOutBeforeVerifyOrIntoANullPointer) {
  MakeZeph();
  ASSERT_EQ(factory_->SetAutomodeInfo(Silent()), rc::kOk);
  oqa::objptr_t<IZephInitializationClient> init;
  oqa::objptr_t<IZephClient> client;
  // The settings are already accepted here, so the missing Verify is the only reason for the
  // refusal.
  EXPECT_EQ(InitClient(init), rc::kNotInitialized);
  EXPECT_EQ(MainClient(client), rc::kNotInitialized);
  oqa::objptr_t<IZephInitializationClientFactory> init_factory;
  oqa::objptr_t<IZephClientFactory> client_factory;
  // The interfaces themselves can be queried before Verify; it is their Get methods that depend on
  // it.
  ASSERT_EQ(oqa::QueryInterfaceAs(state_.get(), init_factory), rc::kOk);
  ASSERT_EQ(oqa::QueryInterfaceAs(state_.get(), client_factory), rc::kOk);
  ASSERT_EQ(state_->Verify(0), rc::kOk);
  // Called after Verify, so that kInvalidArgument is the answer to the null pointer and not to a
  // factory that is not ready.
  EXPECT_EQ(init_factory->GetInitializationClient(InitializationClientParameters(), 0, nullptr),
            rc::kInvalidArgument);
  EXPECT_EQ(client_factory->GetClient(ClientParameters(), 0, nullptr), rc::kInvalidArgument);
}

TEST_F(AutomodeFactoryTest, OneClientServesBothSidesAndIsOpenedOnce) {
  MakeZeph();
  ASSERT_EQ(factory_->SetAutomodeInfo(Silent()), rc::kOk);
  ASSERT_EQ(state_->Verify(0), rc::kOk);
  ASSERT_EQ(state_->Verify(0), rc::kOk);
  EXPECT_EQ(state_->Init(0), rc::kOk);
  // Verify ran twice but made one client. The factory's own lines are not counted, because in
  // "ZephAutomodeClientsFactory 0x" an "s" follows "Client" where the searched text has a space.
  EXPECT_EQ(CountLines("ZephAutomodeClient 0x"), 1) << AllLines();
  EXPECT_EQ(CountLines("zeph: automode: Verify: prev = 0x0"), 2);
  EXPECT_TRUE(HasLine("zeph: automode: Init: prev = 0x0"));

  // Each side is asked twice, in turn, so that a repeated request and a request from the other
  // side both have to give the same client.
  oqa::objptr_t<IZephInitializationClient> init[2];
  oqa::objptr_t<IZephClient> client[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(InitClient(init[i]), rc::kOk);
    ASSERT_EQ(MainClient(client[i]), rc::kOk);
  }
  EXPECT_EQ(init[0].get(), init[1].get());
  EXPECT_EQ(client[0].get(), client[1].get());
  oqa::objptr_t<IZephClient> same;
  // The main interface can also be reached from the initialization interface, and it must lead to
  // the same pointer that the factory handed out.
  ASSERT_EQ(oqa::QueryInterfaceAs(init[0].get(), same), rc::kOk);
  EXPECT_EQ(same.get(), client[0].get());
  // Opened once: a second opening would be refused and logged.
  EXPECT_EQ(CountLines("zeph: automode: Can't"), 0) << AllLines();
  EXPECT_EQ(StdoutOf([&] {
              EXPECT_EQ(init[0]->ShowMessage(kMessageError, kMessageCantInitLog), rc::kOk);
            }),
            std::string(kErrorWord) + "Can't initialize log\n");
  EXPECT_EQ(client[0]->GetProductInfo(nullptr), rc::kOk);

  // The client outlives the factory while it is held.
  state_ = nullptr;
  factory_ = nullptr;
  // One such line is there while a factory lives, as the base factory's case shows with its count
  // of 1. The second therefore tells that the factory is gone, though its client is still held.
  EXPECT_EQ(CountLines("ZephAutomodeClientsFactory 0x"), 2) << AllLines();
  EXPECT_EQ(client[0]->GetProductInfo(nullptr), rc::kOk);
}

TEST_F(AutomodeFactoryTest, TheFactoryAnswersItsThreeInterfacesOnly) {
  MakeZeph();
  static const struct {
    oqa::iid_t iid;
    // False means that the factory must refuse the interface. The client's own interfaces are
    // among these, since they are reached through the Get methods only.
    bool answered;
  } cases[] = {
      {0, true},
      {app_core::service_manager::IObjectState::kIid, true},
      {IZephInitializationClientFactory::kIid, true},
      {IZephClientFactory::kIid, true},
      {IZephClient::kIid, false},
      {IZephInitializationClient::kIid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    // Starts non-null, so a refusal passes only if QueryInterface clears the pointer itself.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(state_->QueryInterface(c.iid, &out),
              c.answered ? rc::kOk : rc::kInterfaceNotSupported);
    EXPECT_EQ(out != nullptr, c.answered);
    // A successful query adds a reference, which must be given back or the factory would outlive
    // TearDown.
    if (out != nullptr) static_cast<oqa::IObject*>(out)->Release();
  }
  void* identity = nullptr;
  ASSERT_EQ(state_->QueryInterface(0, &identity), rc::kOk);
  EXPECT_EQ(identity, static_cast<void*>(state_.get()));
  // Gives back the reference that the identity query added; identity and state_ are the same
  // pointer.
  state_->Release();
}

// The base factory makes the base client and logs under the base tag.
TEST_F(AutomodeFactoryTest, TheBaseFactoryMakesTheBaseClient) {
  Make<BaseAutomodeClientsFactory>();
  // A count of 3 is enough to drop active disinfection, which brings out the warning expected
  // below under the base tag "zph".
  ASSERT_EQ(factory_->SetAutomodeInfo(Silent(kProcessLevelSkipAll, true, 3)), rc::kOk);
  ASSERT_EQ(state_->Verify(0), rc::kOk);
  EXPECT_EQ(state_->Init(0), rc::kOk);
  oqa::objptr_t<IZephClient> client;
  ASSERT_EQ(MainClient(client), rc::kOk);
  oqa::objptr_t<IZephPostAdClient> post_ad;
  // The base client lacks the post-AD interface, which tells it apart from the derived one.
  EXPECT_EQ(oqa::QueryInterfaceAs(client.get(), post_ad), rc::kInterfaceNotSupported);
  for (const char* line : {"zph: automode: Verify: prev = 0x0", "zph: automode: Init: prev = 0x0",
                           "zph: automode: Skip AdInSilent cmd option due post AD count = 3"}) {
    EXPECT_TRUE(HasLine(line)) << line << "\n" << AllLines();
  }
  EXPECT_EQ(CountLines("BaseAutomodeClientsFactory 0x"), 1);
  EXPECT_EQ(CountLines("ZephAutomodeClient"), 0);
}

// A client that cannot be made leaves Verify with the code, logged.
TEST_F(AutomodeFactoryTest, AClientThatCannotBeMadeFailsVerify) {
  MakeZeph();
  // Set only after the factory exists and cleared right after Verify, so the failure hits the
  // client's creation and the later checks have memory again.
  env_.allocator.fail_allocations = true;
  const result_t r = state_->Verify(0);
  env_.allocator.fail_allocations = false;
  EXPECT_TRUE(oqa::Failed(r));
  char line[96];
  // The expected line is built from the code Verify returned, so the case ties the log to the
  // result without fixing which code a failed allocation gives.
  std::snprintf(line, sizeof(line),
                "zeph: automode: Can't create ZEPH automode client with error 0x%x",
                static_cast<unsigned>(r));
  EXPECT_TRUE(HasLine(line)) << AllLines();
  oqa::objptr_t<IZephInitializationClient> init;
  EXPECT_EQ(InitClient(init), rc::kNotInitialized);
  // A later Verify tries again.
  EXPECT_EQ(state_->Verify(0), rc::kOk);
  EXPECT_EQ(InitClient(init), rc::kOk);
}

}  // namespace
}  // namespace zeph::client::test
