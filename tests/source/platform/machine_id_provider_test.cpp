// Tests of the machine-id provider: one background calculation, waited for by every caller.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform_fixture.h"
#include "platform_test_support.h"
#include "service_test_support.h"
#include "source/platform/machine_id_provider.h"

namespace zeph {
namespace {

using oqa::objptr_t;
using rpn::requirements::IMachineIdProvider;
using zeph::test::CountLines;
using zeph::test::HasLine;
namespace rc = oqa::rc;

// {01234567-89AB-CDEF-0123-456789ABCDEF} as 16 bytes.
constexpr std::uint8_t kDbusId[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                      0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Exercises the machine-id provider with a runner whose gate the tests can close and open, and
// with identity files of which only the D-Bus one exists. Init starts the calculation on the
// runner, and GetMachineId waits for it and fills in 16 bytes. The tests follow that path through
// repeated calls, a refused start, two threads at once and destruction in mid-calculation. The
// runner's counters of starts and waits show whether work was shared or repeated.
class MachineIdProviderTest : public zeph::test::TempFolderTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the file paths below are built from its temp folder.
    TempFolderTest::SetUp();
    dbus_ = Write("machine-id", "0123456789abcdef0123456789abcdef\n").string();
    absent_ = (root_ / "absent").string();
    midcalc::SystemFiles files;
    // These are bare pointers into the fixture's strings, so dbus_ and absent_ must not change or
    // go away while the identifiers use them.
    files.mainboard_id = absent_.c_str();
    files.dbus_machine_id = dbus_.c_str();
    files.disk_serial_page = absent_.c_str();
    files.boot_id = absent_.c_str();
    // A new object for each test, because a calculated id is cached inside it.
    identifiers_ = std::make_unique<midcalc::Identifiers>(files);
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    locator_.Add(oqa::IRunner::kIid, static_cast<oqa::IRunner*>(&runner_), 0);
  }

  // The provider is handed a plain pointer to the fixture's identifiers, so it must be released
  // before the fixture is destroyed; the tests hold it in local variables.
  objptr_t<IMachineIdProvider> Create() {
    objptr_t<IMachineIdProvider> provider;
    EXPECT_EQ(oqa::CreateObject<MachineIdProviderImpl>(&locator_, IMachineIdProvider::kIid,
                                                       provider.put_void(), identifiers_.get()),
              rc::kOk);
    return provider;
  }
  static objptr_t<IMachineIdProviderController> Controller(IMachineIdProvider* provider) {
    return oqa::QueryInterfaceAs<IMachineIdProviderController>(provider);
  }

  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  zeph::test::GatedRunner runner_;
  zeph::test::ServiceLocator locator_;
  std::string dbus_, absent_;
  std::unique_ptr<midcalc::Identifiers> identifiers_;
};

TEST_F(MachineIdProviderTest, InitStartsOneCalculationAndEveryCallerGetsItsId) {
  objptr_t<IMachineIdProvider> provider = Create();
  ASSERT_TRUE(provider);
  std::uint8_t id[16] = {};
  // Asking before Init is an error and does not start the calculation by itself, as the single
  // start below confirms.
  EXPECT_EQ(provider->GetMachineId(id), rc::kNotInitialized);

  objptr_t<IMachineIdProviderController> controller = Controller(provider.get());
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->Init(), rc::kOk);
  EXPECT_EQ(controller->Init(), rc::kOk);
  EXPECT_EQ(runner_.starts, 1);

  ASSERT_EQ(provider->GetMachineId(id), rc::kOk);
  EXPECT_EQ(std::memcmp(id, kDbusId, 16), 0);
  std::uint8_t again[16] = {};
  ASSERT_EQ(provider->GetMachineId(again), rc::kOk);
  EXPECT_EQ(std::memcmp(again, kDbusId, 16), 0);
  // The second request was answered from the finished result without waiting on the runner again.
  EXPECT_EQ(runner_.waits, 1);
  EXPECT_EQ(controller->Init(), rc::kOk);
  EXPECT_EQ(runner_.starts, 1);

  const auto lines = tracer_.Lines();
  EXPECT_EQ(CountLines(lines, "zph: midprov: MachineID calculation started"), 1);
  EXPECT_TRUE(HasLine(lines,
                      "zph: midprov: MachineID calculation finished successfully, id = "
                      "{01234567-89AB-CDEF-0123-456789ABCDEF}"));
}

TEST_F(MachineIdProviderTest, RefusedStartIsReturnedAndTriedAgain) {
  objptr_t<IMachineIdProvider> provider = Create();
  runner_.refuse = rc::kInsufficientResources;
  EXPECT_EQ(Controller(provider.get())->Init(), rc::kInsufficientResources);
  std::uint8_t id[16] = {};
  // After a refused Init, asking for the id tries the start again and passes on the new refusal.
  EXPECT_EQ(provider->GetMachineId(id), rc::kInsufficientResources);
  runner_.refuse = rc::kOk;
  ASSERT_EQ(provider->GetMachineId(id), rc::kOk);
  EXPECT_EQ(std::memcmp(id, kDbusId, 16), 0);
  // One start from Init and one from each GetMachineId; refused attempts are counted too.
  EXPECT_EQ(runner_.starts, 3);
}

// The framework's runner answers a second Wait at once; the second caller must still get the id
// only after the calculation.
TEST_F(MachineIdProviderTest, ConcurrentCallersBothWaitForTheResult) {
  objptr_t<IMachineIdProvider> provider = Create();
  // The gate is closed before Init so the calculation cannot finish before the first caller is
  // waiting.
  runner_.Close();
  ASSERT_EQ(Controller(provider.get())->Init(), rc::kOk);

  std::uint8_t first[16] = {};
  std::uint8_t second[16] = {};
  // Initial values other than success reveal a thread that never stored its result.
  oqa::result_t first_result = rc::kUnexpected;
  oqa::result_t second_result = rc::kUnexpected;
  std::thread a([&] { first_result = provider->GetMachineId(first); });
  // The second caller starts only once the first is inside the runner's wait. It may arrive before
  // or after the gate opens, and must get the id either way.
  runner_.AwaitWaits(1);
  std::thread b([&] { second_result = provider->GetMachineId(second); });
  runner_.Open();
  // Both joins come before the checks, since the threads write these variables without a lock.
  a.join();
  b.join();
  EXPECT_EQ(first_result, rc::kOk);
  EXPECT_EQ(second_result, rc::kOk);
  EXPECT_EQ(std::memcmp(first, kDbusId, 16), 0);
  EXPECT_EQ(std::memcmp(second, kDbusId, 16), 0);
}

TEST_F(MachineIdProviderTest, DestructionWaitsForARunningCalculation) {
  objptr_t<IMachineIdProvider> provider = Create();
  runner_.Close();
  ASSERT_EQ(Controller(provider.get())->Init(), rc::kOk);
  std::thread opener([&] {
    // Nobody calls GetMachineId here, so the wait seen by this thread is the one made while the
    // provider is being destroyed.
    runner_.AwaitWaits(1);
    runner_.Open();
  });
  // Drops the last reference on this thread, which has to block until the opener lets the
  // calculation finish.
  provider = nullptr;
  opener.join();
  EXPECT_TRUE(HasLine(tracer_.Lines(), "MachineID calculation finished successfully"));
  EXPECT_EQ(allocator_.live.load(), 0);
}

TEST_F(MachineIdProviderTest, InterfacesAndFactory) {
  objptr_t<IMachineIdProvider> provider = Create();
  static const struct {
    oqa::iid_t iid;
    oqa::result_t result;
  } cases[] = {
      {0, rc::kOk},
      {0xe619ee58, rc::kOk},
      {0x0ac6c3da, rc::kOk},
      {0xe8305a5d, rc::kInterfaceNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    objptr_t<oqa::IObject> object;
    EXPECT_EQ(provider->QueryInterface(c.iid, object.put_void()), c.result);
  }

  objptr_t<oqa::IObjectFactory> factory;
  EXPECT_EQ(GetMachineIdProviderFactory(&locator_, 0x12345678, factory.put()), rc::kNotImplemented);
  ASSERT_EQ(GetMachineIdProviderFactory(&locator_, 0xe1dfadcf, factory.put()), rc::kOk);
  objptr_t<IMachineIdProvider> made;
  EXPECT_EQ(factory->CreateInstance(&locator_, 0xe619ee58, made.put_void()), rc::kOk);
  EXPECT_TRUE(made);
  // Cleared so that the check after the failed creation cannot be met by the earlier object.
  made = nullptr;

  // Without a runner there is nothing to calculate on.
  locator_.Remove(oqa::IRunner::kIid);
  // The same factory now fails, which shows that the runner is looked up for each new object and
  // not when the factory is made.
  EXPECT_EQ(factory->CreateInstance(&locator_, 0xe619ee58, made.put_void()), rc::kNotImplemented);
  EXPECT_FALSE(made);
  EXPECT_TRUE(HasLine(tracer_.Lines(), "Exception during object construction: "));
}

}  // namespace
}  // namespace zeph
