// Silent mode through the clients logic: the general and the product's clients logic each set up
// their console clients factory, and the console client answers as initialisation and main
// client; settings the factory refuses end the choice.
#include <gtest/gtest.h>

#include "bl_test_support.h"

namespace zeph::bl::test {
namespace {

// Runs one life cycle against both clients logic classes and then one refused start. The fixture
// builds either class through a template helper and hands out parameters that differ only in the
// process level. In the first test the order of calls matters: Init sets up the factory and the
// initialisation client, a message is shown through it, InitializeClient brings up the main
// client, and Deinit takes that down again.
class ConsoleClientsTest : public BlTest {
 protected:
  template <class Logic>
  oqa::objptr_t<IBaseClientsLogic> Make() {
    oqa::objptr_t<IBaseClientsLogic> logic;
    // EXPECT is used because ASSERT can't appear in a function that returns a value, so a failed
    // creation still returns here and callers must check the pointer first.
    EXPECT_EQ(oqa::CreateObject<Logic>(&front_, logic), rc::kOk);
    return logic;
  }
  static CmdlineParameters Silent(std::int32_t level) {
    CmdlineParameters parameters;
    parameters.silent = true;
    parameters.processLevel = level;
    return parameters;
  }
};

TEST_F(ConsoleClientsTest, EachClientsLogicMakesItsConsoleClient) {
  // Both logics are built while the table is filled, so the two objects exist side by side before
  // either is initialised.
  const struct {
    const char* name;
    oqa::objptr_t<IBaseClientsLogic> logic;
    const char* created;
    const char* verified;
  } cases[] = {
      {"general", Make<BaseClientsLogic>(), "zph: clients: Base automode factory has been created",
       "zph: automode: Verify: prev = 0x0"},
      {"product", Make<ClientsBusinessLogic>(),
       "zeph: clients: ZEPH silent factory has been created", "zeph: automode: Verify: prev = 0x0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.logic);
    // The downcast is unchecked and holds because Make was given either BaseClientsLogic itself or
    // ClientsBusinessLogic, which derives from it.
    auto* const logic = static_cast<BaseClientsLogic*>(c.logic.get());
    ASSERT_EQ(logic->Init(ProductInfo(), Silent(client::kProcessLevelSkipAll)), rc::kOk);
    EXPECT_TRUE(logic->IsInitClientInitialized());
    EXPECT_TRUE(HasLine(c.created)) << AllLines();
    EXPECT_TRUE(HasLine(c.verified));
    ::testing::internal::CaptureStdout();
    // The main client isn't set up yet, so this message goes out with only the initialisation
    // client in place.
    EXPECT_EQ(logic->ShowMessage(client::kMessageError, client::kMessageCantInitServices), rc::kOk);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\x1b[0;91mError: \x1b[mCan't initialize services\n");

    ASSERT_EQ(logic->InitializeClient(&front_, ProductInfo(), 0), rc::kOk);
    EXPECT_TRUE(logic->IsClientInitialized());
    EXPECT_EQ(logic->GetProductInfo(nullptr), rc::kOk);
    EXPECT_TRUE(HasLine("zph: automode: Get product info"));
    EXPECT_EQ(logic->Deinit(), rc::kOk);
    EXPECT_FALSE(logic->IsClientInitialized());
  }
}

TEST_F(ConsoleClientsTest, SettingsTheFactoryRefusesEndTheChoice) {
  const oqa::objptr_t<IBaseClientsLogic> logic = Make<ClientsBusinessLogic>();
  ASSERT_TRUE(logic);
  ::testing::internal::CaptureStderr();
  // Stderr is captured around Init alone, and the two lines are searched for separately, so other
  // output between them doesn't fail the test.
  EXPECT_EQ(logic->Init(ProductInfo(), Silent(client::kProcessLevelInvalid)), rc::kInvalidArgument);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Can't setup automode info into ZEPH silent client factory object with "
                     "error 0x80000046\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Can't create silent client factory with error 0x80000046\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(logic->IsInitClientInitialized());
}

}  // namespace
}  // namespace zeph::bl::test
