// The pending cloud-request dispatcher on the thread pools of libapp_core.so: its states, the
// pool each kind of request runs on, cancelling at shutdown and failing requests.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver_test_support.h"
#include "source/avs/rpn_dispatcher.h"

namespace zeph::avs::test {
namespace {

// An engine request that notes the thread it ran on and runs a scripted step.
class ThreadRequestImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<avengine::IPendingRequest> {
 public:
  oqa::result_t Run() override {
    thread = std::this_thread::get_id();
    ++runs;
    if (step) step();
    return result;
  }
  std::thread::id thread;
  std::atomic<int> runs{0};
  std::function<void()> step;
  oqa::result_t result = oqa::rc::kOk;
};
using ThreadRequest = oqa::AutoObject<ThreadRequestImpl>;

class RpnDispatcherTest : public AvsEngineTest {
 protected:
  void SetUp() override {
    AvsEngineTest::SetUp();
    StartEngine();
    services_.allocator = &allocator_;
    services_.tracer = &tracer_;
    services_.parent = &root_;
  }
  void TearDown() override {
    dispatcher_ = nullptr;
    AvsEngineTest::TearDown();
  }
  void Make(bool init = true) {
    ASSERT_EQ(CreateRpnPendingRequestDispatcher(&services_, &raw_), oqa::rc::kOk);
    dispatcher_.attach(raw_);
    if (init) {
      ASSERT_EQ(dispatcher_->Init(), oqa::rc::kOk);
    }
  }
  // The lines of the dispatcher from "Shutdown is requested" on, without their tag.
  std::vector<std::string> ShutdownLines() {
    std::vector<std::string> out;
    bool started = false;
    for (const std::string& line : Lines()) {
      started |= line.find("zph: avs: rpnq: Shutdown is requested for 0x") == 0;
      if (!started || line.find("zph: avs: rpnq: ") != 0) continue;
      const std::string text = line.substr(std::string("zph: avs: rpnq: ").size());
      if (text.find("Shutdown is requested") == 0) {
        out.push_back("Shutdown is requested");
      } else if (text.find("Pending request") != 0 && text.find("Begin processing") != 0 &&
                 text.find("RpnPendingRequest") != 0) {
        out.push_back(text);
      }
    }
    return out;
  }

  KeyedLocator services_;
  RpnPendingRequestDispatcher* raw_ = nullptr;
  ObjectRef<RpnPendingRequestDispatcher> dispatcher_;
};

TEST_F(RpnDispatcherTest, RequestsAreRefusedOutsideTheInitialisedState) {
  ThreadRequest request;
  Make(false);
  EXPECT_EQ(dispatcher_->Dispatch(&request, 0), oqa::rc::kNotInitialized);
  EXPECT_TRUE(Logged("zph: avs: rpnq: Dispatcher isn't initialized now"));
  EXPECT_EQ(dispatcher_->Dispatch(nullptr, 0), oqa::rc::kInvalidArgument);
  ASSERT_EQ(dispatcher_->Init(), oqa::rc::kOk);
  EXPECT_EQ(dispatcher_->Init(), oqa::rc::kAlreadyDone);
  EXPECT_EQ(dispatcher_->Shutdown(), oqa::rc::kOk);
  EXPECT_EQ(dispatcher_->Dispatch(&request, 1), oqa::rc::kCancelled);
  EXPECT_TRUE(Logged("zph: avs: rpnq: Dispatcher is deinitialized now"));
  EXPECT_EQ(dispatcher_->Init(), oqa::rc::kAlreadyDone);
  EXPECT_EQ(request.runs.load(), 0);
}

TEST_F(RpnDispatcherTest, DetectionRequestsRunOnTheirOwnPool) {
  Make();
  ThreadRequest requests[4];
  for (std::uint32_t flags = 0; flags < 4; ++flags) {
    EXPECT_EQ(dispatcher_->Dispatch(&requests[flags], flags), oqa::rc::kOk);
  }
  EXPECT_EQ(dispatcher_->Shutdown(), oqa::rc::kOk);
  for (const ThreadRequest& request : requests) EXPECT_EQ(request.runs.load(), 1);
  // Flags 1 and 3 on the detects pool, 0 and 2 on the unknown pool: one thread each.
  EXPECT_EQ(requests[1].thread, requests[3].thread);
  EXPECT_EQ(requests[0].thread, requests[2].thread);
  EXPECT_NE(requests[0].thread, requests[1].thread);
  EXPECT_NE(requests[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(Logged(" with flags <3> for 0x"));
}

TEST_F(RpnDispatcherTest, ShutdownAfterCancelDropsTheQueuedRequests) {
  Make();
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool release = false;
  ThreadRequest blocking;
  blocking.step = [&] {
    std::unique_lock<std::mutex> hold(mutex);
    running = true;
    changed.notify_all();
    changed.wait(hold, [&] { return release; });
  };
  ThreadRequest queued;
  ASSERT_EQ(dispatcher_->Dispatch(&blocking, 0), oqa::rc::kOk);
  ASSERT_EQ(dispatcher_->Dispatch(&queued, 2), oqa::rc::kOk);
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return running; });
  }
  EXPECT_EQ(dispatcher_->CancelOnShutdown(), oqa::rc::kOk);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> hold(mutex);
    release = true;
    changed.notify_all();
  });
  EXPECT_EQ(dispatcher_->Shutdown(), oqa::rc::kOk);
  releaser.join();
  EXPECT_EQ(blocking.runs.load(), 1);
  EXPECT_EQ(queued.runs.load(), 0);
  EXPECT_EQ(ShutdownLines(),
            (std::vector<std::string>{"Shutdown is requested", "Canceling unknown...",
                                      "Canceling detects...", "Waiting unknown...",
                                      "Waiting detects...", "Done"}));
}

TEST_F(RpnDispatcherTest, AFailingRequestIsOnlyLogged) {
  Make();
  ThreadRequest failing;
  failing.result = oqa::rc::kAccessDenied;
  ThreadRequest next;
  ASSERT_EQ(dispatcher_->Dispatch(&failing, 1), oqa::rc::kOk);
  ASSERT_EQ(dispatcher_->Dispatch(&next, 1), oqa::rc::kOk);
  EXPECT_EQ(dispatcher_->Shutdown(), oqa::rc::kOk);
  EXPECT_TRUE(Logged(" has been processed with result 0x80000045"));
  EXPECT_EQ(next.runs.load(), 1);
  // Without a cancel request the shutdown only waits.
  EXPECT_EQ(ShutdownLines(),
            (std::vector<std::string>{"Shutdown is requested", "Waiting unknown...",
                                      "Waiting detects...", "Done"}));
}

TEST_F(RpnDispatcherTest, ADispatcherDroppedWithoutShutdownCancelsAndWaits) {
  Make();
  ThreadRequest request;
  ASSERT_EQ(dispatcher_->Dispatch(&request, 0), oqa::rc::kOk);
  dispatcher_ = nullptr;
  const int destroyed = Find(" was destroyed");
  const int canceled = Find("zph: avs: rpnq: Canceling unknown...");
  ASSERT_GE(canceled, 0);
  EXPECT_GT(Find("zph: avs: rpnq: Done", canceled), canceled);
  EXPECT_GT(Find("zph: avs: rpnq: Dispatcher 0x", canceled), canceled);
  EXPECT_GE(destroyed, 0);
}

}  // namespace
}  // namespace zeph::avs::test
