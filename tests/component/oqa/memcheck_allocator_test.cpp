// Tests of the memory-checking allocator and its factory: counting, zero-fill and the reports.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/oqa/services/allocators.h"
#include "component/oqa/services/memcheck_allocator.h"
#include "test_support.h"

namespace anti_rootkit {
namespace {

using oqa::objptr_t;
namespace rc = oqa::rc;

// Builds the address text expected in the log lines: lowercase hex after 0x, without leading
// zeros. One test also passes a byte count disguised as a pointer, because the log writes sizes in
// the same form.
std::string Hex(const void* p) {
  std::ostringstream out;
  out << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(p);
  return out.str();
}

// Hands out blocks full of 0xab, so that zero-filling is visible.
class DirtyAllocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<oqa::IAllocator> {
 public:
  void* Alloc(std::size_t size) override {
    void* p = std::malloc(size);
    if (p) std::memset(p, 0xab, size);
    return p;
  }
  // Passes straight through, without the pattern: only fresh blocks from Alloc are dirtied.
  void* Realloc(void* p, std::size_t size) override { return std::realloc(p, size); }
  void Free(void* p) override { std::free(p); }
};
using DirtyAllocator = oqa::AutoObject<DirtyAllocatorImpl>;

// Shared ground for the allocator tests. env_ provides the locator that objects are created
// through, a base allocator that counts live blocks and can be told to fail, and a tracer that
// collects the log. A test takes the log with TakeLines and compares whole lines, so wording and
// order are both part of what is checked.
class MemcheckAllocatorTest : public ::testing::Test {
 protected:
  // A memory-checking allocator created through the test locator; Init is left to the test.
  MemcheckAllocator* Create(objptr_t<oqa::IAllocator>& holder) {
    oqa::Object<MemcheckAllocator, oqa::LocatorObjectFactory>* object = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<MemcheckAllocator>(&env_.locator, &object), rc::kOk);
    // The holder takes over the object's reference and alone keeps it alive. The returned pointer
    // is for calls such as Init and ReportUsage, and is valid no longer than the holder keeps the
    // object.
    holder.attach(object);
    return object;
  }

  // Empties the log, so the next call returns just what was written in between. Tests also call it
  // merely to drop lines they don't care about.
  std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(env_.tracer.mutex);
    std::vector<std::string> lines;
    lines.swap(env_.tracer.lines);
    // levels_ receives the levels of the lines being returned, entry for entry. The swap puts the
    // levels of the previous call into the tracer, so they have to be cleared or they would
    // precede those of later lines.
    levels_.swap(env_.tracer.levels);
    env_.tracer.levels.clear();
    return lines;
  }

  // The four usage lines as ReportUsage writes them.
  static std::vector<std::string> Usage(const void* self, const std::string& tag,
                                        const std::string& peak, const std::string& live,
                                        const std::string& bytes) {
    // The counts are decimal texts, while the byte figure is passed complete, with its hex number
    // and its rounded-down megabytes.
    return {"alloc: Allocator " + Hex(self) + " <" + tag + "> results:",
            "alloc: MEM MAX USAGE = " + peak + " chunks", "alloc: MEM LEAK = " + live + " chunks",
            "alloc: MEM ALLOCATED = " + bytes};
  }

  oqa::test::TestEnvironment env_;
  std::vector<std::uint32_t> levels_;
};

// Two blocks of 16 bytes give a peak of 2 and, after one Free, a leak of 1. The byte figure is the
// total ever handed out, 32 or 0x20, and does not sink when a block is freed.
TEST_F(MemcheckAllocatorTest, ReportsPeakLeakAndBytesAtDestruction) {
  objptr_t<oqa::IAllocator> allocator;
  MemcheckAllocator* impl = Create(allocator);
  ASSERT_EQ(impl->Init(&env_.allocator, u"test tag"), rc::kOk);
  void* kept = allocator->Alloc(16);
  void* freed = allocator->Alloc(16);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(freed, nullptr);
  allocator->Free(freed);
  // Taken while the object exists, because the report is compared after it is gone. From then on
  // the pointer is only printed.
  const void* self = allocator.get();
  TakeLines();

  // Dropping the last reference destroys the allocator, and its destructor writes the usage, the
  // leak line and the farewell, in that order.
  allocator = nullptr;
  std::vector<std::string> expected = Usage(self, "test tag", "2", "1", "0x20 bytes (0 MB)");
  expected.push_back("alloc: Memory leaks was detected for allocator " + Hex(self) +
                     " <test tag>:");
  expected.push_back("alloc: MemcheckAllocator " + Hex(self) + " was destroyed");
  EXPECT_EQ(TakeLines(), expected);
  EXPECT_EQ(levels_, (std::vector<std::uint32_t>{700, 700, 700, 700, 300, 800}));
  // The leaked block outlives the allocator and can go directly to the base, as the pointer handed
  // out is the base's own. The live count then reaches 0, which also shows that the allocator
  // object returned its memory.
  env_.allocator.Free(kept);
  EXPECT_EQ(env_.allocator.live.load(), 0);
}

TEST_F(MemcheckAllocatorTest, NoLeakLineWhenEverythingCameBack) {
  objptr_t<oqa::IAllocator> allocator;
  Create(allocator)->Init(&env_.allocator, nullptr);
  // 3 << 20 is 0x300000 bytes, exactly 3 MB, so the megabyte figure is something other than 0
  // here. The null tag given to Init appears as an empty one in the report.
  void* block = allocator->Alloc(3 << 20);
  allocator->Free(block);
  const void* self = allocator.get();
  TakeLines();
  allocator = nullptr;
  std::vector<std::string> expected = Usage(self, "", "1", "0", "0x300000 bytes (3 MB)");
  expected.push_back("alloc: MemcheckAllocator " + Hex(self) + " was destroyed");
  EXPECT_EQ(TakeLines(), expected);
}

// A reallocation adds the whole new size to the byte total, not the difference: 8 + 40 = 48, or
// 0x30. The chunk counts stay at 1 because the same block lives on.
TEST_F(MemcheckAllocatorTest, ReallocCountsBytesButNotChunks) {
  objptr_t<oqa::IAllocator> allocator;
  MemcheckAllocator* impl = Create(allocator);
  impl->Init(&env_.allocator, u"r");
  const void* self = allocator.get();

  void* block = allocator->Realloc(nullptr, 8);  // counts as one Alloc
  ASSERT_NE(block, nullptr);
  block = allocator->Realloc(block, 40);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(allocator->Realloc(block, 0), nullptr);  // changes nothing; the block stays valid
  TakeLines();
  impl->ReportUsage();
  EXPECT_EQ(TakeLines(), Usage(self, "r", "1", "1", "0x30 bytes (0 MB)"));

  allocator->Free(block);
  allocator->Free(nullptr);  // not counted
  impl->ReportUsage();
  EXPECT_EQ(TakeLines(), Usage(self, "r", "1", "0", "0x30 bytes (0 MB)"));
  // With no block out there is nothing to report, and the result is kOk. The blocks test further
  // down shows the failing result for a live count above 0.
  EXPECT_EQ(impl->ReportLeaks(), rc::kOk);
}

TEST_F(MemcheckAllocatorTest, BlocksReadAsZeroWhateverTheBaseGives) {
  // Declared before the allocator that uses it: locals are destroyed in reverse order, so the base
  // is still there when the allocator goes.
  DirtyAllocator dirty;
  objptr_t<oqa::IAllocator> allocator;
  Create(allocator)->Init(&dirty, u"z");
  auto* block = static_cast<unsigned char*>(allocator->Alloc(257));
  ASSERT_NE(block, nullptr);
  // Every byte is checked up to the last one. The size of 257 is no multiple of a word, so a fill
  // that worked in whole words and forgot the remainder would be noticed.
  for (int i = 0; i < 257; ++i) ASSERT_EQ(block[i], 0) << i;
  allocator->Free(block);
}

// Without a base, requests return null and write nothing to the log. A failed Init changes none of
// this, and the usage report still works, with an empty tag and zeros.
TEST_F(MemcheckAllocatorTest, RequestsFailQuietlyBeforeInit) {
  objptr_t<oqa::IAllocator> allocator;
  MemcheckAllocator* impl = Create(allocator);
  const void* self = allocator.get();
  EXPECT_EQ(TakeLines(),
            std::vector<std::string>{"alloc: MemcheckAllocator " + Hex(self) + " was created"});
  EXPECT_EQ(allocator->Alloc(16), nullptr);
  EXPECT_EQ(allocator->Realloc(nullptr, 16), nullptr);
  // The address of a local variable belongs to no allocator. Handing it to a real Free could
  // corrupt the heap, so ignoring it matters.
  int outside = 0;
  allocator->Free(&outside);  // ignored: not even handed to a base
  EXPECT_EQ(impl->Init(nullptr, u"x"), rc::kInvalidArgument);
  EXPECT_EQ(allocator->Alloc(16), nullptr);
  EXPECT_TRUE(TakeLines().empty());
  impl->ReportUsage();
  EXPECT_EQ(TakeLines(), Usage(self, "", "0", "0", "0x0 bytes (0 MB)"));
}

// A second Init replaces both base and tag. A null tag is logged as (null), unlike in the usage
// report, where it is empty. Both calls come before the first block is requested.
TEST_F(MemcheckAllocatorTest, InitLogsAndMayChangeBaseAndTag) {
  DirtyAllocator other;
  objptr_t<oqa::IAllocator> allocator;
  MemcheckAllocator* impl = Create(allocator);
  const void* self = allocator.get();
  TakeLines();
  ASSERT_EQ(impl->Init(&env_.allocator, nullptr), rc::kOk);
  ASSERT_EQ(impl->Init(&other, u"second"), rc::kOk);
  EXPECT_EQ(
      TakeLines(),
      (std::vector<std::string>{
          "alloc: Use allocator " + Hex(&env_.allocator) + " and tag <(null)> in " + Hex(self),
          "alloc: Use allocator " + Hex(&other) + " and tag <second> in " + Hex(self),
      }));
  // The base's count need not be 0 at this point, since the allocator object itself was made from
  // the same memory. The check therefore compares with the earlier count.
  const int live_before = env_.allocator.live.load();
  void* block = allocator->Alloc(4);
  EXPECT_EQ(env_.allocator.live.load(), live_before);  // came from the second base
  allocator->Free(block);
  impl->ReportUsage();
  EXPECT_EQ(TakeLines(), Usage(self, "second", "1", "0", "0x4 bytes (0 MB)"));
}

// A failed request is logged at level 300 with the size asked for, and the caller gets null. After
// the failed reallocation the old block is still valid and counted, so the report shows 1 chunk
// and the 8 bytes of the first Alloc, with nothing from the two failures.
TEST_F(MemcheckAllocatorTest, BaseFailuresAreLoggedAndLeaveCountersAlone) {
  objptr_t<oqa::IAllocator> allocator;
  MemcheckAllocator* impl = Create(allocator);
  impl->Init(&env_.allocator, u"f");
  const void* self = allocator.get();
  void* block = allocator->Alloc(8);
  TakeLines();

  env_.allocator.fail_allocations = true;
  EXPECT_EQ(allocator->Alloc(0x1f), nullptr);
  EXPECT_EQ(allocator->Realloc(block, 0x40), nullptr);
  EXPECT_EQ(TakeLines(),
            (std::vector<std::string>{
                "alloc: Allocator " + Hex(self) + " can't allocate 0x1f bytes",
                "alloc: Allocator " + Hex(self) + " can't reallocate 0x40 bytes from " + Hex(block),
            }));
  EXPECT_EQ(levels_, (std::vector<std::uint32_t>{300, 300}));
  env_.allocator.fail_allocations = false;
  impl->ReportUsage();
  EXPECT_EQ(TakeLines(), Usage(self, "f", "1", "1", "0x8 bytes (0 MB)"));
  allocator->Free(block);
}

// The figures must be exact, not approximate: 8 threads with 500 blocks make a peak of 4000, and
// 4000 * (16 + 32) = 192000 bytes is 0x2ee00. That is below one megabyte, so the rounded figure is
// 0.
TEST_F(MemcheckAllocatorTest, CountsExactlyUnderConcurrentUse) {
  objptr_t<oqa::IAllocator> allocator;
  MemcheckAllocator* impl = Create(allocator);
  ASSERT_EQ(impl->Init(&env_.allocator, u"threads"), rc::kOk);
  const void* self = allocator.get();
  constexpr int kThreads = 8;
  constexpr int kBlocks = 500;
  // Every thread holds all its blocks until every other thread holds its own too, so the live
  // count passes through kThreads * kBlocks exactly once; the reallocations only add bytes.
  std::barrier all_held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<void*> blocks;
      for (int i = 0; i < kBlocks; ++i) {
        void* block = allocator->Alloc(16);
        // Skipped for a null block, because a reallocation from null would count as another Alloc
        // and upset the figures.
        if (block) block = allocator->Realloc(block, 32);
        blocks.push_back(block);
      }
      // Without this wait a quick thread could free its blocks before a slow one had made its own,
      // and the peak would fall short of 4000 by an amount that changes from run to run.
      all_held.arrive_and_wait();
      for (void* block : blocks) allocator->Free(block);
    });
  }
  // The threads use locals of this test by reference, so they must end before the report is read
  // and before those locals go away.
  for (std::thread& thread : threads) thread.join();
  TakeLines();
  impl->ReportUsage();
  EXPECT_EQ(TakeLines(), Usage(self, "threads", "4000", "0", "0x2ee00 bytes (0 MB)"));
  EXPECT_EQ(impl->ReportLeaks(), rc::kOk);
}

// Blocks handed from thread to thread: each step runs on a thread of its own, after the one
// before it, first freeing the oldest blocks still out and then allocating. The figures are
// those of the steps taken one after another, wherever each block was freed.
TEST_F(MemcheckAllocatorTest, CountsBlocksFreedOnOtherThreads) {
  // One thread's work, with the frees coming before the allocations. That order decides the peak:
  // {100, 300} after 100 blocks goes down to 0 and then up to 300, and never reaches 400.
  struct Step {
    int frees;
    int allocations;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* peak;
    const char* live;
  };
  std::vector<Step> relay(24, Step{10, 10});  // more threads than the allocator has slots
  // The first thread finds no blocks to free. Each later one frees the ten of its predecessor and
  // makes ten more, so the count swings between 0 and 10 through all 24 threads.
  relay.front() = Step{0, 10};
  // Peak and live follow from running the steps by hand. For the two makers: 100, 200, down to 50,
  // up to 70, then 110, so the peak is 200 and 110 blocks are left.
  const Case cases[] = {
      {"freed elsewhere, fewer made after", {{0, 300}, {300, 100}}, "300", "100"},
      {"freed elsewhere, more made after", {{0, 100}, {100, 300}}, "300", "300"},
      {"partly freed elsewhere", {{0, 200}, {50, 0}}, "200", "150"},
      {"two makers, then a freer that makes some",
       {{0, 100}, {0, 100}, {150, 20}, {0, 40}},
       "200",
       "110"},
      {"a relay that keeps ten out", relay, "10", "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    objptr_t<oqa::IAllocator> allocator;
    MemcheckAllocator* impl = Create(allocator);
    ASSERT_EQ(impl->Init(&env_.allocator, u"relay"), rc::kOk);
    std::vector<void*> out;
    // Index of the first block still out. Freed pointers stay in the vector in front of it, so a
    // step can go on where the one before it stopped.
    std::size_t oldest = 0;
    int made = 0;
    for (const Step& step : c.steps) {
      // Joined within the same statement, so no two steps overlap and the plain vector and
      // counters need no lock. A new thread per step makes sure that blocks are freed by a thread
      // other than the one that made them.
      std::thread([&] {
        for (int i = 0; i < step.frees; ++i) allocator->Free(out[oldest++]);
        for (int i = 0; i < step.allocations; ++i) out.push_back(allocator->Alloc(16));
      }).join();
      // Counts allocations alone, since frees do not lower the byte total. In the first case 300 +
      // 100 blocks of 16 bytes give 6400, or 0x1900.
      made += step.allocations;
    }
    TakeLines();
    impl->ReportUsage();
    EXPECT_EQ(TakeLines(),
              Usage(allocator.get(), "relay", c.peak, c.live,
                    Hex(reinterpret_cast<void*>(std::uintptr_t(made) * 16)) + " bytes (0 MB)"));
    // Blocks still out make the leak check return kUnspecifiedError, also while the allocator is
    // alive and in use.
    EXPECT_EQ(impl->ReportLeaks(), std::string(c.live) == "0" ? rc::kOk : rc::kUnspecifiedError);
    // The remaining blocks are freed on the main thread, which made none of them. The leak check
    // must then turn to kOk, so the live count is right across threads here as well.
    for (std::size_t i = oldest; i < out.size(); ++i) allocator->Free(out[i]);
    EXPECT_EQ(impl->ReportLeaks(), rc::kOk);
  }
}

// Hands out plain allocators and remembers the last one; can be told to fail.
class RecordingFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<oqa::IAllocatorFactory> {
 public:
  oqa::result_t CreateAllocator(oqa::IAllocator** out) override {
    return CreateAllocatorEx(0, out);
  }
  oqa::result_t CreateAllocatorEx(std::uint32_t flags, oqa::IAllocator** out) override {
    // Noted before the failure check, so a refused call leaves its flags behind too.
    last_flags = flags;
    // Returns without touching the output, so the caller's pointer keeps the value it had.
    if (fail != rc::kOk) return fail;
    objptr_t<oqa::IAllocator> allocator;
    const oqa::result_t r = oqa::services::CreatePlainAllocator(allocator);
    // A plain pointer without a reference of its own: detach passes the only one to the caller.
    // The tests just print this address and don't use the object through it.
    last = allocator.get();
    *out = allocator.detach();
    return r;
  }
  oqa::IAllocator* last = nullptr;
  std::uint32_t last_flags = 0;
  oqa::result_t fail = rc::kOk;
};
using RecordingFactory = oqa::AutoObject<RecordingFactoryImpl>;

// Adds a base factory to the allocator fixture. As a member, base_ outlives the factories and
// allocators that a test keeps in local variables.
class MemcheckAllocatorFactoryTest : public MemcheckAllocatorTest {
 protected:
  // Works like Create: the holder owns the object, the returned pointer serves for Init, and Init
  // is left to the test.
  MemcheckAllocatorFactory* CreateFactory(objptr_t<oqa::IAllocatorFactory>& holder) {
    oqa::Object<MemcheckAllocatorFactory, oqa::LocatorObjectFactory>* object = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<MemcheckAllocatorFactory>(&env_.locator, &object), rc::kOk);
    holder.attach(object);
    return object;
  }
  RecordingFactory base_;
};

TEST_F(MemcheckAllocatorFactoryTest, AllocatorsCarryTheComposedTag) {
  // Taken before the factory exists. The count at the end must equal it, which shows that factory,
  // wrapping allocator and base allocator have all been destroyed.
  const std::int32_t objects_before = oqa::GetModuleObjectCount();
  objptr_t<oqa::IAllocatorFactory> factory;
  MemcheckAllocatorFactory* impl = CreateFactory(factory);
  const void* self = factory.get();
  ASSERT_EQ(impl->Init(&base_, u"ZEPH"), rc::kOk);

  objptr_t<oqa::IAllocator> allocator;
  ASSERT_EQ(factory->CreateAllocatorEx(1, allocator.put()), rc::kOk);
  EXPECT_EQ(base_.last_flags, 1u);
  // The tag joins the text given to Init with two addresses: the allocator obtained from the base
  // factory and the factory that wrapped it. A leak report can thus be traced back to both.
  const std::string tag = "ZEPH alloc " + Hex(base_.last) + " from " + Hex(self);
  const std::vector<std::string> lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, as creating and initialising the new allocator write lines of
  // their own before it.
  EXPECT_EQ(lines.back(), "alloc: Factory " + Hex(self) + " created alloc " + Hex(allocator.get()) +
                              " successfully");

  void* block = allocator->Alloc(1);
  allocator->Free(block);
  const void* made = allocator.get();
  allocator = nullptr;
  const std::vector<std::string> report = TakeLines();
  ASSERT_FALSE(report.empty());
  // The tag cannot be read back directly, so it is checked where it becomes visible, in the first
  // line of the report written at destruction.
  EXPECT_EQ(report.front(), "alloc: Allocator " + Hex(made) + " <" + tag + "> results:");

  // CreateAllocator is CreateAllocatorEx with flags 0.
  ASSERT_EQ(factory->CreateAllocator(allocator.put()), rc::kOk);
  EXPECT_EQ(base_.last_flags, 0u);
  // The allocator goes first and the factory after it, so the factory's farewell is the last line
  // in the log.
  allocator = nullptr;
  factory = nullptr;
  EXPECT_EQ(TakeLines().back(), "alloc: MemcheckAllocatorFactory " + Hex(self) + " was destroyed");
  EXPECT_EQ(oqa::GetModuleObjectCount(), objects_before);
  EXPECT_EQ(env_.allocator.live.load(), 0);
}

TEST_F(MemcheckAllocatorFactoryTest, FailuresAreLoggedAndReturned) {
  objptr_t<oqa::IAllocatorFactory> factory;
  MemcheckAllocatorFactory* impl = CreateFactory(factory);
  objptr_t<oqa::IAllocator> allocator;
  // The factory has no base yet, but the null output is what gets reported: the argument is
  // checked before the state. With a proper output the same factory answers kNotInitialized.
  EXPECT_EQ(factory->CreateAllocatorEx(0, nullptr), rc::kInvalidArgument);
  EXPECT_EQ(factory->CreateAllocator(allocator.put()), rc::kNotInitialized);
  EXPECT_EQ(impl->Init(nullptr, u"x"), rc::kInvalidArgument);

  ASSERT_EQ(impl->Init(&base_, u"ZEPH"), rc::kOk);
  // A failure of the base factory is passed on unchanged and logged with its code, 0x80000041, and
  // with the base's address. The caller's pointer stays null.
  base_.fail = rc::kOutOfMemory;
  TakeLines();
  EXPECT_EQ(factory->CreateAllocator(allocator.put()), rc::kOutOfMemory);
  EXPECT_EQ(allocator.get(), nullptr);
  EXPECT_EQ(TakeLines(), std::vector<std::string>{"alloc: Can't create allocator using factory " +
                                                  Hex(&base_) + " with error 0x80000041"});
  EXPECT_EQ(levels_, std::vector<std::uint32_t>{300});

  // The memory-checking allocator itself cannot be made: the locator's allocator refuses.
  base_.fail = rc::kOk;
  // The base factory works again, so the call gets past it and fails one step later. The different
  // log line tells the two failures apart, although both return kOutOfMemory.
  env_.allocator.fail_allocations = true;
  EXPECT_EQ(factory->CreateAllocator(allocator.put()), rc::kOutOfMemory);
  env_.allocator.fail_allocations = false;
  const std::vector<std::string> lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  // Other lines may come first, so only the last one is compared.
  EXPECT_EQ(lines.back(), "alloc: Can't create memcheck allocator with error 0x80000041");
}

}  // namespace
}  // namespace anti_rootkit
