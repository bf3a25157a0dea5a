// Tests of the per-thread reference stock: an object whose references are stocked lives exactly
// as long as references to it are really held, whichever threads take and give them back.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/reference_stock.h"

namespace oqa {
namespace {

class IShared : public IObject {
 public:
  static constexpr iid_t kIid = 0x11110051;
  virtual bool Alive() const = 0;

 protected:
  ~IShared() = default;
};

class Shared : public ObjectRootEx<NoServiceStrategy>, public Implements<IShared> {
 public:
  static constexpr bool kStockedReferences = true;
  Shared() { alive_.store(true); }
  ~Shared() {
    alive_.store(false);
    destroyed.fetch_add(1);
  }
  bool Alive() const override { return alive_.load(); }
  static inline std::atomic<int> destroyed{0};

 private:
  std::atomic<bool> alive_{false};
};

IShared* MakeShared() {
  objptr_t<IShared> made;
  EXPECT_EQ(CreateSimpleObject<Shared>(made), rc::kOk);
  return made.detach();
}

class ReferenceStockTest : public testing::Test {
 protected:
  void SetUp() override { Shared::destroyed.store(0); }
};

TEST_F(ReferenceStockTest, ALastReferenceGivenBackInAScopeDestroysWhenTheScopeEnds) {
  IShared* object = MakeShared();
  {
    const ReferenceStockScope outer;
    object->AddRef();
    object->Release();
    {
      const ReferenceStockScope inner;
      object->Release();  // the creator's reference: none is held now
    }
    // The inner scope is not the thread's last: the stock is still out.
    EXPECT_EQ(Shared::destroyed.load(), 0);
  }
  EXPECT_EQ(Shared::destroyed.load(), 1);

  // Outside every scope the count is the object's own, as for any object.
  IShared* plain = MakeShared();
  plain->AddRef();
  plain->Release();
  EXPECT_EQ(Shared::destroyed.load(), 1);
  plain->Release();
  EXPECT_EQ(Shared::destroyed.load(), 2);
}

TEST_F(ReferenceStockTest, ReferencesHandedBetweenThreadsKeepTheObjectUntilTheLastIsGone) {
  // Each thread in its scope takes many references, hands half of them to the next thread to
  // give back, and gives back the half it was handed; the creator's reference goes last. At no
  // point may a holder find the object gone.
  constexpr int kThreads = 6;
  constexpr int kRefs = 5000;  // several batches of the stock each way
  IShared* object = MakeShared();
  std::vector<std::vector<IShared*>> handed(kThreads);
  std::atomic<int> ready{0};
  std::atomic<bool> dead_seen{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const ReferenceStockScope stock;
      std::vector<IShared*> own;
      for (int i = 0; i < kRefs; ++i) {
        object->AddRef();
        if (i % 2 == 0) {
          own.push_back(object);
        } else {
          handed[(t + 1) % kThreads].push_back(object);
        }
      }
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (IShared* held : own) {
        if (!held->Alive()) dead_seen.store(true);
        held->Release();
      }
      ready.fetch_add(1);
      while (ready.load() < 2 * kThreads) std::this_thread::yield();
      for (IShared* held : handed[t]) {
        if (!held->Alive()) dead_seen.store(true);
        held->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(dead_seen.load());
  EXPECT_EQ(Shared::destroyed.load(), 0);
  EXPECT_TRUE(object->Alive());
  object->Release();
  EXPECT_EQ(Shared::destroyed.load(), 1);
}

TEST_F(ReferenceStockTest, MoreObjectsThanTheStockHoldsAreEachCountedExactly) {
  constexpr std::size_t kObjects = 12;
  std::vector<IShared*> objects;
  for (std::size_t i = 0; i < kObjects; ++i) objects.push_back(MakeShared());
  {
    const ReferenceStockScope stock;
    for (int round = 0; round < 3; ++round) {
      for (IShared* object : objects) object->AddRef();
      for (IShared* object : objects) object->Release();
    }
    for (IShared* object : objects) object->Release();
  }
  EXPECT_EQ(Shared::destroyed.load(), static_cast<int>(kObjects));
}

}  // namespace
}  // namespace oqa
