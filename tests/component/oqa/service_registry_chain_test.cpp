// Tests of the locator chain and of the reader-writer lock traits it is built on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/services/service_registry_impl.h"
#include "component/oqa/sync/rwlock.h"
#include "test_support.h"

namespace oqa {
namespace {

// Answers every lookup with a fixed code (and itself on success), counts the questions, and can
// run a hook first.
class FakeLocatorImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<IServiceLocator> {
 public:
  // The count goes up before the hook runs, so a lookup that is still waiting inside a hook
  // already counts as asked. A failing answer returns without touching *out. On success the caller
  // gets a reference of its own and has to release it.
  result_t GetService(iid_t, service_id_t, void** out) override {
    ++asked;
    if (hook) hook();
    if (Failed(answer)) return answer;
    AddRef();
    *out = static_cast<IServiceLocator*>(this);
    return answer;
  }
  result_t answer = rc::kInterfaceNotSupported;
  std::function<void()> hook;
  // Atomic because one test runs the lookup on a second thread.
  std::atomic<int> asked{0};
};

// The returned pointer holds the only reference, so the tests count from 1: a locator that is also
// in a chain stands at 2. The cast is valid because the object was created as a FakeLocatorImpl
// just above it.
objptr_t<IServiceLocator> MakeLocator(result_t answer) {
  objptr_t<IServiceLocator> locator;
  EXPECT_EQ(CreateSimpleObject<FakeLocatorImpl>(locator), rc::kOk);
  static_cast<FakeLocatorImpl*>(locator.get())->answer = answer;
  return locator;
}

// The cast is unchecked, so this may only be given locators that came from MakeLocator.
FakeLocatorImpl* Fake(const objptr_t<IServiceLocator>& locator) {
  return static_cast<FakeLocatorImpl*>(locator.get());
}

// Each test starts with an empty chain of its own. Tests that need several chains make them
// locally and leave this one alone.
class LocatorChainTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateServiceLocatorRegistry(chain_), rc::kOk); }

  // The fakes ignore both ids, so the values passed are arbitrary. The reference taken by
  // QueryInterfaceAs ends with the statement, and chain_ keeps the object alive.
  result_t Ask(void** out) {
    return QueryInterfaceAs<IServiceLocator>(chain_.get())->GetService(0x1234, 0, out);
  }

  objptr_t<IServiceLocatorRegistry> chain_;
};

TEST_F(LocatorChainTest, AddAndRemoveReportDuplicatesAndAbsentees) {
  objptr_t<IServiceLocator> a = MakeLocator(rc::kOk);
  objptr_t<IServiceLocator> b = MakeLocator(rc::kOk);
  EXPECT_EQ(chain_->AddServiceLocator(a.get()), rc::kOk);
  EXPECT_EQ(chain_->AddServiceLocator(a.get()), rc::kAlreadyExists);
  // One reference is the test's and one the chain's: the refused second add must not have taken
  // another.
  EXPECT_EQ(test::RefCount(a.get()), 2u);
  EXPECT_EQ(chain_->RemoveServiceLocator(b.get()), rc::kNotFound);
  EXPECT_EQ(chain_->RemoveServiceLocator(a.get()), rc::kOk);
  EXPECT_EQ(test::RefCount(a.get()), 1u);
  EXPECT_EQ(chain_->RemoveServiceLocator(a.get()), rc::kNotFound);

  // The chain's own default interface is the registry of locators.
  objptr_t<IObject> by_default;
  ASSERT_EQ(chain_->QueryInterface(0, by_default.put_void()), rc::kOk);
  EXPECT_EQ(static_cast<void*>(by_default.get()), static_cast<void*>(chain_.get()));
  // This reference to the chain has to go first. Otherwise clearing chain_ below would not destroy
  // the chain, and b would still be held at 2.
  by_default = nullptr;

  // Destroying the chain releases what it still holds.
  ASSERT_EQ(chain_->AddServiceLocator(b.get()), rc::kOk);
  chain_ = nullptr;
  EXPECT_EQ(test::RefCount(b.get()), 1u);
}

// Each row chains two locators and checks both the code and whether the second was asked. Only
// kInterfaceNotSupported passes the question on: with kInvalidArgument first, the lookup stops
// there and the second locator's count stays 0, although it would have answered kOk.
TEST_F(LocatorChainTest, FirstAnswerOtherThanNotSupportedWins) {
  static const struct {
    result_t first;
    result_t second;
    result_t expected;
    int second_asked;
  } cases[] = {
      {rc::kInvalidArgument, rc::kOk, rc::kInvalidArgument, 0},
      {rc::kInterfaceNotSupported, rc::kOk, rc::kOk, 1},
      {rc::kOk, rc::kOk, rc::kOk, 0},
      {rc::kInterfaceNotSupported, rc::kInterfaceNotSupported, rc::kInterfaceNotSupported, 1},
      {rc::kInterfaceNotSupported, rc::kNotFound, rc::kNotFound, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " " << c.second);
    // Every row needs a new chain, since the locators of the row before would otherwise be asked
    // first.
    objptr_t<IServiceLocatorRegistry> chain;
    ASSERT_EQ(CreateServiceLocatorRegistry(chain), rc::kOk);
    objptr_t<IServiceLocator> first = MakeLocator(c.first);
    objptr_t<IServiceLocator> second = MakeLocator(c.second);
    chain->AddServiceLocator(first.get());
    chain->AddServiceLocator(second.get());
    void* out = nullptr;
    EXPECT_EQ(QueryInterfaceAs<IServiceLocator>(chain.get())->GetService(1, 0, &out), c.expected);
    EXPECT_EQ(Fake(second)->asked.load(), c.second_asked);
    // A fake that answers kOk has added a reference for the caller, which is given back here.
    if (out) static_cast<IServiceLocator*>(out)->Release();
  }
  // Starting from a pointer that is not null shows that the lookup itself clears the output when
  // nothing answers.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(Ask(&out), rc::kInterfaceNotSupported);  // the empty chain
  EXPECT_EQ(out, nullptr);
}

// Chains of every length around the lookup's own room for its snapshot: the locators are asked in
// order up to the one that answers, and each is held only while the lookup runs.
TEST_F(LocatorChainTest, ChainsOfAnyLengthAreAskedInOrderAndGivenBack) {
  for (const std::size_t length : {1u, 7u, 8u, 9u, 20u}) {
    SCOPED_TRACE(length);
    objptr_t<IServiceLocatorRegistry> chain;
    ASSERT_EQ(CreateServiceLocatorRegistry(chain), rc::kOk);
    std::vector<objptr_t<IServiceLocator>> locators;
    for (std::size_t i = 0; i < length; ++i) {
      // Only the last locator answers. With a length of 9, eight refuse and the ninth says kOk, so
      // the lookup has to walk the whole chain to succeed.
      locators.push_back(MakeLocator(i + 1 == length ? rc::kOk : rc::kInterfaceNotSupported));
      ASSERT_EQ(chain->AddServiceLocator(locators.back().get()), rc::kOk);
    }
    void* out = nullptr;
    ASSERT_EQ(QueryInterfaceAs<IServiceLocator>(chain.get())->GetService(1, 0, &out), rc::kOk);
    EXPECT_EQ(out, static_cast<void*>(locators.back().get()));
    // The answer's reference must go before the counts are checked, or the last locator would
    // stand at 3 instead of 2.
    static_cast<IServiceLocator*>(out)->Release();
    for (const objptr_t<IServiceLocator>& locator : locators) {
      EXPECT_EQ(Fake(locator)->asked.load(), 1);
      EXPECT_EQ(test::RefCount(locator.get()), 2u);  // the test's and the chain's
    }
  }
}

// The first locator's hook rewrites the chain in the middle of a lookup. The running lookup must
// still reach the second locator and must not see the added one; the next lookup must see only the
// added one.
TEST_F(LocatorChainTest, AnsweringLocatorMayChangeTheChain) {
  objptr_t<IServiceLocator> first = MakeLocator(rc::kInterfaceNotSupported);
  objptr_t<IServiceLocator> second = MakeLocator(rc::kOk);
  objptr_t<IServiceLocator> added = MakeLocator(rc::kOk);
  chain_->AddServiceLocator(first.get());
  chain_->AddServiceLocator(second.get());
  // No lock is held while a locator answers, so this neither deadlocks nor fails on the
  // non-recursive lock; the lookup goes on over the chain it started with.
  Fake(first)->hook = [&] {
    EXPECT_EQ(chain_->RemoveServiceLocator(first.get()), rc::kOk);
    EXPECT_EQ(chain_->RemoveServiceLocator(second.get()), rc::kOk);
    EXPECT_EQ(chain_->AddServiceLocator(added.get()), rc::kOk);
  };
  void* out = nullptr;
  ASSERT_EQ(Ask(&out), rc::kOk);
  // The second locator had already left the chain when it was asked, so the answer can only come
  // from the snapshot.
  EXPECT_EQ(out, second.get());
  static_cast<IServiceLocator*>(out)->Release();
  EXPECT_EQ(Fake(added)->asked.load(), 0);
  Fake(first)->hook = nullptr;

  // A new lookup takes a new snapshot, and by now the chain holds just the added locator.
  EXPECT_EQ(Ask(&out), rc::kOk);
  EXPECT_EQ(out, added.get());
  static_cast<IServiceLocator*>(out)->Release();
  // Back at 1: neither the chain nor the finished lookup kept a reference to the removed locators.
  EXPECT_EQ(test::RefCount(first.get()), 1u);
  EXPECT_EQ(test::RefCount(second.get()), 1u);
}

TEST_F(LocatorChainTest, LookupKeepsItsSnapshotWhileAnotherThreadChangesTheChain) {
  objptr_t<IServiceLocator> first = MakeLocator(rc::kInterfaceNotSupported);
  // Created by hand rather than with MakeLocator, so that the test can give up its own reference
  // and leave the chain as the sole owner.
  auto* second_raw = new Object<FakeLocatorImpl, SimpleObjectFactory>();
  second_raw->answer = rc::kOk;
  objptr_t<IServiceLocator> added = MakeLocator(rc::kOk);
  chain_->AddServiceLocator(first.get());
  chain_->AddServiceLocator(second_raw);
  second_raw->Release();  // only the chain holds it now

  // Two signals fix the order of the threads: inside tells that the lookup has reached the first
  // locator, and go holds it there until the chain has been changed.
  std::promise<void> inside;
  std::promise<void> go;
  std::shared_future<void> go_future = go.get_future().share();
  Fake(first)->hook = [&] {
    inside.set_value();
    go_future.wait();
  };
  // The async policy is required. A deferred task would not start before lookup.get(), and the
  // wait on inside before that would never end.
  std::future<result_t> lookup = std::async(std::launch::async, [&] {
    void* out = nullptr;
    const result_t r = Ask(&out);
    if (out) {
      EXPECT_EQ(out, static_cast<IServiceLocator*>(second_raw));
      // The chain and the snapshot have both let go by now, so this may destroy the second
      // locator; nothing may use second_raw afterwards.
      static_cast<IServiceLocator*>(out)->Release();
    }
    return r;
  });
  inside.get_future().wait();
  // The lookup is inside the first locator: the writers must get through, and the second
  // locator, removed from the chain, lives on in the lookup's snapshot.
  EXPECT_EQ(chain_->RemoveServiceLocator(second_raw), rc::kOk);
  EXPECT_EQ(chain_->AddServiceLocator(added.get()), rc::kOk);
  // Given only after both changes have returned. If the lookup held the chain's lock while asking,
  // the changes would wait for it and the test would hang before this line.
  go.set_value();
  EXPECT_EQ(lookup.get(), rc::kOk);
  EXPECT_EQ(Fake(added)->asked.load(), 0);
}

// Any nonzero error must become an exception. EBUSY and EINVAL have result codes of their own,
// while the others are the errno value combined with 0x80060000: where EDEADLK is 35, the code is
// 0x80060023.
TEST(RwLockTraitsTest, OnlyZeroCountsAsAcquired) {
  static const struct {
    int error;
    result_t code;
  } cases[] = {
      {EBUSY, rc::kLocked},
      {EDEADLK, static_cast<result_t>(0x80060000u | EDEADLK)},
      {ETIMEDOUT, static_cast<result_t>(0x80060000u | ETIMEDOUT)},
      {EAGAIN, static_cast<result_t>(0x80060000u | EAGAIN)},
      {EINVAL, rc::kInvalidArgument},
  };
  EXPECT_NO_THROW(sync::detail::CheckLockResult(0, sync::detail::kLockTraitsFile));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      sync::detail::CheckLockResult(c.error, sync::detail::kLockTraitsFile);
      // Reached only if the check returned normally, which would let a caller go on without the
      // lock.
      ADD_FAILURE() << "no exception";
    } catch (const ResultCodeException& e) {
      EXPECT_EQ(GetResultFromException(e), c.code);
      EXPECT_STREQ(e.file(), sync::detail::kLockTraitsFile);
      EXPECT_EQ(e.line(), 59);
      EXPECT_NE(std::strstr(e.what(), "Expression failed"), nullptr);
    }
  }
}

TEST(RwLockTraitsTest, RelockingFromTheSameThreadThrows) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // With this kind a waiting writer goes ahead of new readers, so a thread must not take the read
  // lock again while a writer may be waiting.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_t lock;
  ASSERT_EQ(pthread_rwlock_init(&lock, &attr), 0);
  pthread_rwlockattr_destroy(&attr);

  sync::RwLockTraits::LockExclusive(&lock);
  try {
    // glibc recognizes the thread that already holds the write lock and answers EDEADLK at once
    // instead of blocking, so the test cannot hang here.
    sync::RwLockTraits::LockExclusive(&lock);
    ADD_FAILURE() << "a second write lock was granted";
  } catch (const ResultCodeException& e) {
    EXPECT_EQ(GetResultFromException(e), static_cast<result_t>(0x80060000u | EDEADLK));
    EXPECT_STREQ(e.file(), sync::detail::kLockTraitsTestFile);
  }
  EXPECT_THROW(sync::RwLockTraits::LockShared(&lock), ResultCodeException);
  // One unlock is enough, because the refused requests above took no hold.
  sync::RwLockTraits::Unlock(&lock);

  sync::RwLockTraits::LockShared(&lock);
  // Granted to the same thread only because no writer is waiting. Each of the two holds needs its
  // own unlock before the lock may be destroyed.
  sync::RwLockTraits::LockShared(&lock);  // readers share
  sync::RwLockTraits::Unlock(&lock);
  sync::RwLockTraits::Unlock(&lock);
  pthread_rwlock_destroy(&lock);
}

}  // namespace
}  // namespace oqa
