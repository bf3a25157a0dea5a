// The layered locator and its yield over a scripted parent, and the low-priority scope on a
// thread of the test's own (as root also one that has given up the right to raise its priority).
#include "source/avs/scanners/low_priority.h"

#include <linux/capability.h>
#include <linux/ioprio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "component/oqa/tracer/trace_stream.h"
#include "scanners_test_support.h"

namespace zeph::avs::test {
namespace {

// A parent locator with a yield handler of its own (when offered) and scripted answers.
class YieldParentImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IServiceLocator, avengine::IYieldHandler> {
 public:
  // The order decides the answer: the yield handler first, then a scripted result, then the
  // environment's locator. A scripted entry carries a result code and no object, so out stays null
  // even for an id the environment could serve.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    if (iid == avengine::IYieldHandler::kIid) {
      if (!offer_yield) return oqa::rc::kInterfaceNotSupported;
      return QueryInterface(iid, out);
    }
    const auto scripted = answers.find(iid);
    if (scripted != answers.end()) return scripted->second;
    return environment->locator.GetService(iid, key, out);
  }
  oqa::result_t Yield() override {
    ++yields;
    return yield_answer;
  }

  AvsEnvironment* environment = nullptr;
  bool offer_yield = true;
  oqa::result_t yield_answer = oqa::rc::kOk;
  int yields = 0;
  std::map<oqa::iid_t, oqa::result_t> answers;
};
using YieldParent = oqa::AutoObject<YieldParentImpl>;

class AbsServiceLocatorTest : public ::testing::Test {
 protected:
  // The parent dereferences environment for any id it doesn't answer itself, so it must be set
  // before a lookup.
  void SetUp() override { parent_.environment = &env_; }
  oqa::objptr_t<oqa::IServiceLocator> Layered() {
    oqa::objptr_t<oqa::IServiceLocator> layered;
    EXPECT_EQ(CreateAbsServiceLocator(&parent_, layered.put()), oqa::rc::kOk);
    return layered;
  }
  // parent_ points into env_ and is declared after it, so it is destroyed first.
  AvsEnvironment env_;
  YieldParent parent_;
};

TEST_F(AbsServiceLocatorTest, YieldIsTheSameObjectUnderEveryKey) {
  const oqa::objptr_t<oqa::IServiceLocator> layered = Layered();
  ASSERT_TRUE(layered);
  // The key must play no part in finding the yield handler: 0, the largest 32-bit value and two in
  // between have to give one object.
  static const oqa::service_id_t kKeys[] = {0, 1, 0x9d137f53, 0xffffffff};
  std::vector<avengine::IYieldHandler*> got;
  for (const oqa::service_id_t key : kKeys) {
    SCOPED_TRACE(key);
    void* out = nullptr;
    ASSERT_EQ(layered->GetService(avengine::IYieldHandler::kIid, key, &out), oqa::rc::kOk);
    got.push_back(static_cast<avengine::IYieldHandler*>(out));
    EXPECT_EQ(got.back(), got.front());
    // A locator that merely forwarded the request would hand out the parent's own handler and fail
    // here.
    EXPECT_NE(got.back(), static_cast<avengine::IYieldHandler*>(&parent_));
  }
  // The locator's own reference and one per answer.
  EXPECT_EQ(oqa::test::RefCount(got.front()), std::size(kKeys) + 1);
  // Each successful answer carried a reference, so the four taken in the loop are given back,
  // leaving the locator's own.
  for (avengine::IYieldHandler* yield : got) yield->Release();
}

TEST_F(AbsServiceLocatorTest, EverythingElseIsTheParentsAnswer) {
  parent_.answers[0x11112222] = oqa::rc::kAlreadyDone;
  const oqa::objptr_t<oqa::IServiceLocator> layered = Layered();
  static const struct {
    const char* name;
    oqa::iid_t iid;
    oqa::result_t result;
    bool found;
  } cases[] = {
      {"unknown to the parent", 0x33334444, oqa::rc::kInterfaceNotSupported, false},
      {"a failure of the parent", 0x11112222, oqa::rc::kAlreadyDone, false},
      {"the parent's allocator", oqa::IAllocator::kIid, oqa::rc::kOk, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a non-null pointer shows that a failed lookup clears out, rather than leaving
    // it as it was.
    void* out = &env_;
    EXPECT_EQ(layered->GetService(c.iid, 7, &out), c.result);
    if (c.found) {
      EXPECT_EQ(out, static_cast<oqa::IAllocator*>(&env_.allocator));
      static_cast<oqa::IObject*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
}

TEST_F(AbsServiceLocatorTest, YieldPassesOnOnlyAStop) {
  const oqa::objptr_t<oqa::IServiceLocator> layered = Layered();
  const oqa::objptr_t<avengine::IYieldHandler> yield =
      oqa::GetServiceAs<avengine::IYieldHandler>(layered.get());
  ASSERT_TRUE(yield);
  // The non-zero answers 1 and 0x7fff are flattened to kOk, while kCancelled and kUnspecifiedError
  // must come back unchanged.
  static const struct {
    oqa::result_t wrapped;
    oqa::result_t result;
  } cases[] = {
      {oqa::rc::kOk, oqa::rc::kOk},
      {1, oqa::rc::kOk},
      {0x7fff, oqa::rc::kOk},
      {oqa::rc::kCancelled, oqa::rc::kCancelled},
      {oqa::rc::kUnspecifiedError, oqa::rc::kUnspecifiedError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.wrapped);
    parent_.yield_answer = c.wrapped;
    EXPECT_EQ(yield->Yield(), c.result);
  }
  // Five cases give a count of five: one parent call for each Yield, and none made while the
  // layers were built.
  EXPECT_EQ(parent_.yields, static_cast<int>(std::size(cases)));
}

TEST_F(AbsServiceLocatorTest, ParentWithoutYieldLeavesTheOutPointerAlone) {
  parent_.offer_yield = false;
  // The address serves only as a recognisable value and is never used as a locator. Creation must
  // leave it alone on failure, unlike GetService, which sets out to null.
  oqa::IServiceLocator* out = reinterpret_cast<oqa::IServiceLocator*>(&env_);
  EXPECT_EQ(CreateAbsServiceLocator(&parent_, &out), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(out, reinterpret_cast<oqa::IServiceLocator*>(&env_));
  // One refusal by the parent is traced four times, from the innermost layer outwards, and the
  // same code is passed up each time.
  EXPECT_EQ(LinesWith(env_.tracer, "zph: abs: "),
            (std::vector<std::string>{
                "zph: abs: Can't get IYieldHandler with error 0x80000001",
                "zph: abs: Can't init yield with error 0x80000001",
                "zph: abs: Can't init abs yield with error 0x80000001",
                "zph: abs: Can't init abs servicelocator with error 0x80000001",
            }));
  EXPECT_EQ(CreateAbsServiceLocator(nullptr, &out), oqa::rc::kInvalidArgument);
  EXPECT_EQ(CreateAbsServiceLocator(&parent_, nullptr), oqa::rc::kInvalidArgument);
  // The failed creation must also free the objects it had already built.
  EXPECT_EQ(env_.allocator.live.load(), 0);
}

TEST_F(AbsServiceLocatorTest, YieldIsInitialisedOnce) {
  // Creating the concrete type directly leaves Init to the test, so the state before it can be
  // observed. The raw pointer owns a reference, which the last line releases.
  oqa::Object<AbsYield, oqa::LocatorObjectFactory>* yield = nullptr;
  ASSERT_EQ(oqa::CreateObjectNoQuery<AbsYield>(&parent_, &yield), oqa::rc::kOk);
  EXPECT_EQ(yield->Yield(), oqa::rc::kNotInitialized);
  EXPECT_EQ(yield->Init(), oqa::rc::kOk);
  EXPECT_EQ(yield->Init(), oqa::rc::kAlreadyDone);
  // Only the second Init leaves a line; the early Yield reports kNotInitialized through its result
  // alone.
  EXPECT_EQ(LinesWith(env_.tracer, "zph: abs: "),
            std::vector<std::string>{"zph: abs: Can't init yield with error 0x80000067"});
  // The refused second Init must not disturb the handler obtained by the first.
  EXPECT_EQ(yield->Yield(), oqa::rc::kOk);
  yield->Release();
}

// The calling thread's nice value as the kernel reports it (field 19 of its stat line).
int ThreadNice() {
  std::ifstream in("/proc/thread-self/stat");
  std::string line;
  std::getline(in, line);
  // The thread name in field 2 may itself contain spaces or a closing parenthesis, so the search
  // is for the last one. Skipping it and the space after it puts the stream at field 3.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  // Counting starts at 3 to match, so 17 reads leave field 19 in the string.
  for (int i = 3; i <= 19; ++i) fields >> field;
  return std::stoi(field);
}

int ThreadIoClass() {
  // The call goes through syscall because glibc has no wrapper for it. The value combines class
  // and level, and only the class is kept; -1 marks a failed read.
  const long value = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, ::gettid());
  return value < 0 ? -1 : static_cast<int>(IOPRIO_PRIO_CLASS(value));
}

// Drops CAP_SYS_NICE from the calling thread's effective set; the other threads keep theirs.
bool DropNicePrivilegeOfThisThread() {
  // A pid of 0 means the calling thread, and version 3 of the interface spreads the capability
  // bits over two 32-bit words, hence two data elements.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // CAP_SYS_NICE is 23, so this clears bit 23 of word 0. The sets were read first so that the
  // other capabilities are written back unchanged.
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The values before the scope are the baseline, since a new thread inherits its priorities from
// the one that starts it and they need not be 0.
struct ScopeObservation {
  int niceBefore = 0, niceInside = 0, niceAfter = 0;
  int ioBefore = 0, ioInside = 0, ioAfter = 0;
};

// Runs a scope on a new thread, so that a priority that cannot come back stays there.
ScopeObservation RunScope(oqa::IServiceLocator* locator, bool low, bool unprivileged) {
  ScopeObservation seen;
  std::thread([&] {
    // The privilege goes before the scope is entered, so that the scope's way back is what meets
    // the missing right.
    if (unprivileged && !DropNicePrivilegeOfThisThread()) ADD_FAILURE() << "capset failed";
    seen.niceBefore = ThreadNice();
    seen.ioBefore = ThreadIoClass();
    {
      // The inner braces end the scope before the last two readings, which therefore see what its
      // destructor has done.
      LowPriorityScope scope(locator, low);
      seen.niceInside = ThreadNice();
      seen.ioInside = ThreadIoClass();
    }
    seen.niceAfter = ThreadNice();
    seen.ioAfter = ThreadIoClass();
  }).join();
  return seen;
}

TEST(LowPriorityScopeTest, LowScopeLowersTheThreadForItsLifetime) {
  static const struct {
    bool low;
    bool withLocator;
  } cases[] = {{false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "low " << c.low << ", locator " << c.withLocator);
    AvsEnvironment env;
    const ScopeObservation seen = RunScope(c.withLocator ? &env.locator : nullptr, c.low, false);
    // Asking for low priority without a locator changes nothing, just like not asking at all.
    const bool lowered = c.low && c.withLocator;
    EXPECT_EQ(seen.niceInside, lowered ? 19 : seen.niceBefore);
    EXPECT_EQ(seen.ioInside, lowered ? IOPRIO_CLASS_IDLE : seen.ioBefore);
    // Checked ahead of the root test below because the I/O class is expected back even without
    // privilege.
    EXPECT_EQ(seen.ioAfter, seen.ioBefore);
    if (!lowered) {
      EXPECT_TRUE(LinesWith(env.tracer, "zph: abs: ").empty());
      continue;
    }
    if (::geteuid() != 0) continue;  // only a privileged thread gets its CPU priority back
    EXPECT_EQ(seen.niceAfter, seen.niceBefore);
    EXPECT_EQ(LinesWith(env.tracer, "zph: abs: "),
              (std::vector<std::string>{"zph: abs: Cpu/io priorities was changed to low",
                                        "zph: abs: Cpu/io priorities was changed to normal"}));
  }
}

TEST(LowPriorityScopeTest, UnprivilegedThreadSaysItCannotComeBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give up the privilege on one thread";
  AvsEnvironment env;
  const ScopeObservation seen = RunScope(&env.locator, true, true);
  EXPECT_EQ(seen.niceInside, 19);
  // Linux lets a thread raise its own priority again only with CAP_SYS_NICE or a suitable resource
  // limit, so the nice value stays at 19 while the I/O class still returns.
  EXPECT_EQ(seen.niceAfter, 19);
  EXPECT_EQ(seen.ioAfter, seen.ioBefore);
  EXPECT_EQ(LinesWith(env.tracer, "zph: abs: "),
            (std::vector<std::string>{
                "zph: abs: Cpu/io priorities was changed to low",
                "zph: abs: Can't change cpu/io priorities back to normal with error 0x80000045"}));
  // The last line, about the priority that could not be restored, is traced as a warning.
  EXPECT_EQ(env.tracer.levels.back(), oqa::tracer::kTraceWarning);
}

}  // namespace
}  // namespace zeph::avs::test
