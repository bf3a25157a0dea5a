// Tests of the tracer: the level gate, message buffers, the early queue and channel hand-over.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/tracer/tracer.h"
#include "test_support.h"
#include "tracer_test_support.h"

namespace oqa::tracer {
namespace {

using Tracer = Object<TracerImpl, LocatorObjectFactory>;

class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObjectNoQuery<TracerImpl>(&env_.locator, &tracer_), 0);
    ASSERT_EQ(tracer_->InitLock(), 0);
  }
  void TearDown() override {
    if (tracer_ != nullptr) tracer_->Release();
    EXPECT_EQ(env_.allocator.live.load(), 0) << "message buffers leaked";
  }
  // Commits one line of text at level; answers what CommitMessage answered.
  result_t Commit(std::uint32_t level, const std::string& text) {
    char* buffer = nullptr;
    const result_t lent = tracer_->GetMessageBuffer(level, &buffer, text.size() + 1);
    if (lent != 0) return lent;
    std::memcpy(buffer, text.data(), text.size());
    return tracer_->CommitMessage(buffer, text.size());
  }

  oqa::test::TestEnvironment env_;
  Tracer* tracer_ = nullptr;
  test::RecordingChannel channel_;
};

TEST_F(TracerTest, LevelGateComparesUnsigned) {
  static const struct {
    std::int32_t configured;
    std::uint32_t line;
    result_t expected;
  } cases[] = {
      {1000, 1000, 0}, {1000, 1001, rc::kNotMatched}, {700, 700, 0}, {700, 800, rc::kNotMatched},
      {0, 0, 0},       {0, 1, rc::kNotMatched},       {-1, 1000, 0}, {-1, 0xffffffffu, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.configured << " / " << c.line);
    ASSERT_EQ(tracer_->SetLevel(c.configured), 0);
    std::int32_t level = 0;
    ASSERT_EQ(tracer_->GetLevel(&level), 0);
    EXPECT_EQ(level, c.configured);
    char* buffer = nullptr;
    EXPECT_EQ(tracer_->GetMessageBuffer(c.line, &buffer, 16), c.expected);
    EXPECT_EQ(buffer != nullptr, c.expected == 0);
    if (buffer) tracer_->CommitMessage(buffer, 0);
  }
  EXPECT_EQ(tracer_->GetMessageBuffer(0, nullptr, 16), rc::kInvalidArgument);
}

TEST_F(TracerTest, GrowingKeepsTheLevelTheLineWasOpenedAt) {
  ASSERT_EQ(tracer_->SetChannel(&channel_), 0);
  char* buffer = nullptr;
  ASSERT_EQ(tracer_->GetMessageBuffer(kTraceDebug, &buffer, 8), 0);  // level 1000 admits it
  std::memcpy(buffer, "grown", 5);
  ASSERT_EQ(tracer_->SetLevel(kTraceInfo), 0);
  ASSERT_EQ(tracer_->GetMessageBuffer(kTraceAny, &buffer, 4096), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, 5), "grown");
  ASSERT_EQ(tracer_->CommitMessage(buffer, 5), 0);
  ASSERT_EQ(channel_.Records().size(), 1u);
  EXPECT_EQ(channel_.Records()[0].level, kTraceDebug);
  EXPECT_EQ(channel_.Records()[0].text, "grown");
}

TEST_F(TracerTest, FailedGrowthFreesTheArea) {
  char* buffer = nullptr;
  ASSERT_EQ(tracer_->GetMessageBuffer(kTraceError, &buffer, 8), 0);
  env_.allocator.fail_allocations = true;
  EXPECT_EQ(tracer_->GetMessageBuffer(kTraceError, &buffer, 4096), rc::kOutOfMemory);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(tracer_->GetMessageBuffer(kTraceError, &buffer, 8), rc::kOutOfMemory);
  env_.allocator.fail_allocations = false;
}

TEST_F(TracerTest, RecordsCarryTextThreadProcessAndTime) {
  ASSERT_EQ(tracer_->SetChannel(&channel_), 0);
  const std::int64_t before = datetime::ToFileTime(datetime::Now());
  char* buffer = nullptr;
  ASSERT_EQ(tracer_->GetMessageBuffer(kTraceWarning, &buffer, 32), 0);
  std::strcpy(buffer, "up to the NUL");
  ASSERT_EQ(tracer_->CommitMessage(buffer, ~std::uint64_t{0}), 0);
  const std::int64_t after = datetime::ToFileTime(datetime::Now());

  const auto records = channel_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "up to the NUL");
  EXPECT_EQ(records[0].message, "up to the NUL");
  EXPECT_EQ(records[0].prefix, "");
  EXPECT_EQ(records[0].level, kTraceWarning);
  EXPECT_EQ(records[0].threadId, static_cast<std::uint64_t>(pthread_self()));
  EXPECT_EQ(records[0].processId, static_cast<std::uint32_t>(getpid()));
  EXPECT_GE(records[0].time, before);
  EXPECT_LE(records[0].time, after);
}

TEST_F(TracerTest, EarlyQueueKeepsHundredLinesInCommitOrder) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(oqa::tracer::KeepsLevel(static_cast<ITracer*>(tracer_), kTraceInfo));
    ASSERT_EQ(Commit(kTraceInfo, "line " + std::to_string(i)), 0);
  }
  // A full queue without a channel lends no room: a line nobody would keep is never made, and
  // the tracer says so before anything is done for one.
  EXPECT_FALSE(oqa::tracer::KeepsLevel(static_cast<ITracer*>(tracer_), kTraceError));
  EXPECT_EQ(Commit(kTraceInfo, "dropped"), rc::kNotMatched);
  EXPECT_EQ(Commit(kTraceError, "dropped too"), rc::kNotMatched);

  ASSERT_EQ(tracer_->SetChannel(nullptr), 0);  // null keeps the queue
  EXPECT_EQ(Commit(kTraceInfo, "still dropped"), rc::kNotMatched);

  std::uint64_t thread = 0;
  std::thread other([&] {
    thread = static_cast<std::uint64_t>(pthread_self());
    ASSERT_EQ(tracer_->SetChannel(&channel_), 0);
  });
  other.join();
  EXPECT_TRUE(oqa::tracer::KeepsLevel(static_cast<ITracer*>(tracer_), kTraceError));
  ASSERT_EQ(Commit(kTraceError, "after"), 0);

  const auto records = channel_.Records();
  ASSERT_EQ(records.size(), 101u);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].text, "line " + std::to_string(i));
    // Stamped at commit, not when the queue was written out.
    EXPECT_EQ(records[i].threadId, static_cast<std::uint64_t>(pthread_self()));
    EXPECT_NE(records[i].threadId, thread);
    if (i > 0) {
      EXPECT_GE(records[i].time, records[i - 1].time);
    }
  }
  EXPECT_EQ(records[100].text, "after");
  EXPECT_EQ(records[100].level, kTraceError);
}

TEST_F(TracerTest, FailedQueueFlushEmptiesTheQueueAndAnswersTheFailure) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Commit(kTraceInfo, std::to_string(i)), 0);
  channel_.failAt = 3;
  channel_.failure = rc::kAccessDenied;
  EXPECT_EQ(tracer_->SetChannel(&channel_), rc::kAccessDenied);
  EXPECT_EQ(channel_.Texts(), (std::vector<std::string>{"0", "1", "2"}));

  // The channel is installed all the same, and its answers reach the writer.
  EXPECT_EQ(Commit(kTraceInfo, "next"), rc::kAccessDenied);
  IChannel* current = nullptr;
  ASSERT_EQ(tracer_->GetChannel(&current), 0);
  EXPECT_EQ(current, static_cast<IChannel*>(&channel_));
  current->Release();
}

TEST_F(TracerTest, LockCallsThatFailAreNotTakenAsAcquired) {
  // A channel that asks the tracer for its exclusive lock while SetChannel holds it: the second
  // wrlock answers EDEADLK, which must fail the call rather than run unguarded (and later unlock
  // the lock its caller holds).
  ASSERT_EQ(Commit(kTraceInfo, "queued"), 0);
  result_t nested = 0;
  channel_.onWrite = [&](const ChannelRecord&) { nested = tracer_->SetLevel(5); };
  ASSERT_EQ(tracer_->SetChannel(&channel_), 0);
  EXPECT_TRUE(Failed(nested));
  std::int32_t level = 0;
  ASSERT_EQ(tracer_->GetLevel(&level), 0);
  EXPECT_EQ(level, TracerImpl::kInitialLevel);
  channel_.onWrite = nullptr;
  // The lock is still usable: nothing unlocked it behind SetChannel's back.
  EXPECT_EQ(tracer_->SetLevel(kTraceInfo), 0);
  EXPECT_EQ(tracer_->SetChannel(nullptr), 0);
}

TEST_F(TracerTest, QueryInterfaceAnswersItsTwoInterfaces) {
  void* p = nullptr;
  ASSERT_EQ(tracer_->QueryInterface(0, &p), 0);
  EXPECT_EQ(p, static_cast<ITracer*>(tracer_));
  static_cast<ITracer*>(p)->Release();
  ASSERT_EQ(tracer_->QueryInterface(ITracer::kIid, &p), 0);
  EXPECT_EQ(p, static_cast<ITracer*>(tracer_));
  static_cast<ITracer*>(p)->Release();
  ASSERT_EQ(tracer_->QueryInterface(ITracerConfigurator::kIid, &p), 0);
  EXPECT_EQ(p, static_cast<ITracerConfigurator*>(tracer_));
  static_cast<ITracerConfigurator*>(p)->Release();
  EXPECT_EQ(tracer_->QueryInterface(IChannel::kIid, &p), rc::kInterfaceNotSupported);
}

TEST(TracerCreationTest, NeedsAnAllocator) {
  oqa::test::TestLocator locator;  // answers nothing
  objptr_t<ITracer> tracer;
  EXPECT_TRUE(Failed(CreateObject<TracerImpl>(&locator, tracer)));
  EXPECT_FALSE(tracer);
}

TEST_F(TracerTest, ConcurrentLinesAllArriveAcrossTheChannelSwitch) {
  // Each thread writes until the channel is set and then kLines more, so that the switch happens
  // while lines are being committed.
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::atomic<bool> switched{false};
  std::vector<int> last(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int i = 0;
      for (int after = 0; after < kLines; ++i) {
        if (switched.load()) ++after;
        OQA_TRACE(static_cast<ITracer*>(tracer_), kTraceInfo) << t << " " << i;
      }
      last[t] = i - 1;
    });
  }
  ASSERT_EQ(tracer_->SetChannel(&channel_), 0);
  switched = true;
  for (auto& thread : threads) thread.join();

  // Early lines beyond the queue's 100 are dropped; after the switch none are lost, queued lines
  // come first, and each thread's lines stay in order.
  std::vector<int> next(kThreads, -1);
  std::vector<int> count(kThreads, 0);
  for (const auto& text : channel_.Texts()) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &t, &i), 2) << text;
    ASSERT_GT(i, next[t]) << text;
    next[t] = i;
    ++count[t];
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(next[t], last[t]);
    EXPECT_GE(count[t], kLines);
  }
}

}  // namespace
}  // namespace oqa::tracer
