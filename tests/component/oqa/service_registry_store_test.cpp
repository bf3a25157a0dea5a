// Tests of the service registry: ordering, lookups by key and by service id, all-or-nothing
// registration and unregistration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "component/oqa/services/service_registry_impl.h"
#include "test_support.h"

namespace oqa {
namespace {

// The low id of the pair, below 0x7fffffff, so that IFoo sorts before IBar when ids are compared
// as unsigned numbers.
class IFoo : public IObject {
 public:
  static constexpr iid_t kIid = 0x00001001;
  virtual int Id() = 0;
};
class IBar : public IObject {
 public:
  static constexpr iid_t kIid = 0x90001002;  // above 0x7fffffff: ordered as unsigned
  virtual int BarId() = 0;
};

// Both interfaces report the same number, so a test can tell which object answered whichever
// interface it was reached through. IFoo is listed first and is the one given for interface id 0.
class ServiceImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<IFoo, IBar> {
 public:
  explicit ServiceImpl(int id) : id_(id) {}
  int Id() override { return id_; }
  int BarId() override { return id_; }

 private:
  int id_;
};

// The caller holds the only reference, so any count above 1 in the tests comes from registry
// entries.
objptr_t<IFoo> MakeService(int id) {
  objptr_t<IFoo> service;
  EXPECT_EQ(CreateSimpleObject<ServiceImpl>(service, nullptr, id), rc::kOk);
  return service;
}

// Each test gets an empty registry and mostly reads it through Find, which gives back the
// reference it received. Lookups therefore leave the counts as they were.
class ServiceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateServiceRegistry(registry_), rc::kOk); }

  // The id of the IFoo that GetService answers, or -1 with the failing code in *code.
  int Find(iid_t iid, service_id_t key, result_t* code = nullptr) {
    // A junk pointer, so that the null check below proves that a failed lookup clears its output.
    void* out = reinterpret_cast<void*>(1);
    const result_t r = locator()->GetService(iid, key, &out);
    if (code) *code = r;
    if (Failed(r)) {
      EXPECT_EQ(out, nullptr);
      return -1;
    }
    int id = -2;
    // The untyped pointer has to be cast to the interface that was asked for, since the two
    // interfaces are separate bases at different addresses. Any id other than IBar's is read as
    // IFoo, so Find must not be used for ids that answer something else.
    if (iid == IBar::kIid) {
      id = static_cast<IBar*>(out)->BarId();
      static_cast<IBar*>(out)->Release();
    } else {
      // Ids 0 and IFoo both answer the default interface IFoo.
      id = static_cast<IFoo*>(out)->Id();
      static_cast<IFoo*>(out)->Release();
    }
    return id;
  }

  // The temporary reference is gone when this returns. The raw pointer stays valid only as long as
  // registry_ holds the registry.
  IServiceLocator* locator() { return QueryInterfaceAs<IServiceLocator>(registry_.get()).get(); }

  objptr_t<IServiceRegistry> registry_;
};

// Registering under two interfaces makes two entries for one service id. In a lookup, 0 stands for
// any service id or for the default interface, so (IBar, 0) and (0, 0x50) both find service 7.
TEST_F(ServiceRegistryTest, OneServiceUnderTwoInterfaces) {
  objptr_t<IFoo> service = MakeService(7);
  const iid_t ids[] = {IFoo::kIid, IBar::kIid};
  ASSERT_EQ(registry_->RegisterService(0x50, ids, service.get()), rc::kOk);
  EXPECT_EQ(test::RefCount(service.get()), 3u);  // ours and one per entry

  EXPECT_EQ(Find(IFoo::kIid, 0x50), 7);
  EXPECT_EQ(Find(IBar::kIid, 0), 7);
  EXPECT_EQ(Find(0, 0x50), 7);
  result_t code = 0;
  EXPECT_EQ(Find(IFoo::kIid, 0x51, &code), -1);
  EXPECT_EQ(code, rc::kInterfaceNotSupported);

  EXPECT_EQ(registry_->UnregisterService(0x50), rc::kOk);
  EXPECT_EQ(test::RefCount(service.get()), 1u);
  // Nothing is left under this id, which is reported as kFalse and not as an error.
  EXPECT_EQ(registry_->UnregisterService(0x50), rc::kFalse);
  EXPECT_EQ(Find(0, 0x50), -1);
}

// A service id may be registered once, whatever the interface: 0x10 is taken under IFoo, so
// registering it under IBar is refused too. The refusal must leave no entry and no reference
// behind.
TEST_F(ServiceRegistryTest, DuplicateServiceIdChangesNothing) {
  objptr_t<IFoo> first = MakeService(1);
  objptr_t<IFoo> second = MakeService(2);
  const iid_t foo = IFoo::kIid;
  const iid_t bar = IBar::kIid;
  ASSERT_EQ(registry_->RegisterService(0x10, foo, first.get()), rc::kOk);
  EXPECT_EQ(registry_->RegisterService(0x10, bar, second.get()), rc::kAlreadyDone);
  EXPECT_EQ(test::RefCount(second.get()), 1u);
  EXPECT_EQ(Find(IBar::kIid, 0), -1);
  EXPECT_EQ(Find(IFoo::kIid, 0x10), 1);
  // An empty range registers nothing and succeeds.
  EXPECT_EQ(registry_->RegisterService(0x11, IidRange(), second.get()), rc::kOk);
  // kFalse shows that the empty range left no trace of id 0x11.
  EXPECT_EQ(registry_->UnregisterService(0x11), rc::kFalse);
}

// Registers the same table in five shuffled orders and expects the same answers each time. A
// service's number is its row in the table, so Find returns the row that matched.
TEST_F(ServiceRegistryTest, LookupsFollowUnsignedOrderWhateverTheRegistrationOrder) {
  // (iid, service id) pairs; ids above 0x7fffffff must sort after the small ones.
  static const struct {
    iid_t iid;
    service_id_t service_id;
  } registrations[] = {
      {IFoo::kIid, 9},          {IFoo::kIid, 5},          {IFoo::kIid, 0x80000000},
      {IBar::kIid, 0xfffffff0}, {IBar::kIid, 3},          {0x00000002, 0x20},
      {0xfffffffe, 0x21},       {IFoo::kIid, 0x7fffffff}, {IBar::kIid, 0x90000000},
  };
  std::vector<int> order(std::size(registrations));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(1234);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    registry_ = nullptr;
    ASSERT_EQ(CreateServiceRegistry(registry_), rc::kOk);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<objptr_t<IFoo>> services;
    for (int index : order) {
      services.push_back(MakeService(index));
      ASSERT_EQ(registry_->RegisterService(registrations[index].service_id,
                                           registrations[index].iid, services.back().get()),
                rc::kOk);
    }
    for (std::size_t i = 0; i < std::size(registrations); ++i) {
      const auto& r = registrations[i];
      SCOPED_TRACE(i);
      // The other two rows use ids that ServiceImpl does not implement. They are there for the
      // ordering and can only be looked up by service id.
      if (r.iid == IFoo::kIid || r.iid == IBar::kIid) {
        EXPECT_EQ(Find(r.iid, r.service_id), static_cast<int>(i));
      }
      // No service id occurs twice in the table, so the id alone picks out one row.
      EXPECT_EQ(Find(0, r.service_id), static_cast<int>(i));
    }
    // A signed comparison would take 0x80000000 for the smallest and answer row 2.
    EXPECT_EQ(Find(IFoo::kIid, 0), 1);  // service id 5 is the smallest of IFoo
    // Compared as signed numbers, 0x90000000 would come first and answer row 8.
    EXPECT_EQ(Find(IBar::kIid, 0), 4);  // 3 is the smallest of IBar
    // Released while the services vector still holds its references, so the counts below show
    // whether the registry gave back all of its own.
    registry_ = nullptr;
    for (const auto& service : services) EXPECT_EQ(test::RefCount(service.get()), 1u);
  }
}

TEST_F(ServiceRegistryTest, AnswersItselfOnlyForKeyZero) {
  void* out = nullptr;
  ASSERT_EQ(locator()->GetService(IServiceLocator::kIid, 0, &out), rc::kOk);
  EXPECT_EQ(out, locator());
  static_cast<IServiceLocator*>(out)->Release();
  ASSERT_EQ(locator()->GetService(IServiceRegistry::kIid, 0, &out), rc::kOk);
  EXPECT_EQ(out, registry_.get());
  static_cast<IServiceRegistry*>(out)->Release();
  // out still holds the pointer from the lookup before, so the null check shows that it was
  // cleared. With a key, the registry no longer offers itself.
  EXPECT_EQ(locator()->GetService(IServiceLocator::kIid, 7, &out), rc::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);

  // With a key, the registered service 7 answers instead.
  objptr_t<IServiceRegistry> other;
  // A second registry serves as the registered object because it implements IServiceLocator as
  // well, and its address tells it apart from the registry being asked.
  ASSERT_EQ(CreateServiceRegistry(other), rc::kOk);
  const iid_t id = IServiceLocator::kIid;
  ASSERT_EQ(registry_->RegisterService(7, id, other.get()), rc::kOk);
  ASSERT_EQ(locator()->GetService(IServiceLocator::kIid, 7, &out), rc::kOk);
  EXPECT_EQ(out, QueryInterfaceAs<IServiceLocator>(other.get()).get());
  static_cast<IServiceLocator*>(out)->Release();

  // Its default interface is the registry interface.
  objptr_t<IObject> by_default;
  ASSERT_EQ(registry_->QueryInterface(0, by_default.put_void()), rc::kOk);
  EXPECT_EQ(static_cast<void*>(by_default.get()), static_cast<void*>(registry_.get()));
}

TEST_F(ServiceRegistryTest, ManyInterfacesUnregisterAtOnce) {
  objptr_t<IFoo> service = MakeService(3);
  std::vector<iid_t> ids;
  for (iid_t i = 0; i < 40; ++i) ids.push_back(0x7000 + i);
  // The range is given as a first pointer and one past the last: 40 ids, 0x7000 to 0x7027.
  ASSERT_EQ(registry_->RegisterService(0x33, IidRange(ids.data(), ids.data() + ids.size()),
                                       service.get()),
            rc::kOk);
  // One reference for each of the 40 entries and the test's own.
  EXPECT_EQ(test::RefCount(service.get()), 41u);
  EXPECT_EQ(registry_->UnregisterService(0x33), rc::kOk);
  EXPECT_EQ(test::RefCount(service.get()), 1u);
}

// Builds the registry on a counting allocator, so that a test can refuse its storage at a chosen
// moment and see whether every block comes back.
class ServiceRegistryStorageTest : public ServiceRegistryTest {
 protected:
  // Replaces the base SetUp without calling it, as that would create a registry on other storage.
  void SetUp() override {
    ASSERT_EQ(CreateSimpleObject<ServiceRegistry>(registry_, nullptr,
                                                  static_cast<IAllocator*>(&storage_)),
              rc::kOk);
  }
  // The registry holds the storage allocator, which dies first.
  void TearDown() override { registry_ = nullptr; }
  test::CountingAllocator storage_;
};

TEST_F(ServiceRegistryStorageTest, RegistrationIsAllOrNothing) {
  objptr_t<IFoo> one = MakeService(1);
  objptr_t<IFoo> many = MakeService(2);
  const iid_t foo = IFoo::kIid;
  ASSERT_EQ(registry_->RegisterService(0x01, foo, one.get()), rc::kOk);  // room for 4

  // Three more ids fit, the fourth needs storage that is refused.
  const iid_t ids[] = {0x500, IBar::kIid, 0x100, 0x300};
  storage_.fail_allocations = true;
  // One entry is in use and four more are wanted, five in all for a room of 4. The failure must
  // also undo the ids that would have fitted.
  EXPECT_EQ(registry_->RegisterService(0x02, ids, many.get()), rc::kOutOfMemory);
  // Back to the test's own reference: none was kept for a partly registered service.
  EXPECT_EQ(test::RefCount(many.get()), 1u);
  EXPECT_EQ(Find(IBar::kIid, 0x02), -1);
  EXPECT_EQ(Find(0, 0x02), -1);
  EXPECT_EQ(Find(IFoo::kIid, 0), 1);

  // Unregistering cannot prepare its removal storage either; nothing changes.
  EXPECT_EQ(registry_->UnregisterService(0x01), rc::kOutOfMemory);
  EXPECT_EQ(Find(IFoo::kIid, 0x01), 1);

  storage_.fail_allocations = false;
  // The same call succeeds once storage is available, so the failed attempt did not leave the id
  // marked as taken.
  EXPECT_EQ(registry_->RegisterService(0x02, ids, many.get()), rc::kOk);
  // Four entries and the test's own reference.
  EXPECT_EQ(test::RefCount(many.get()), 5u);
  EXPECT_EQ(Find(IBar::kIid, 0), 2);
  registry_ = nullptr;
  EXPECT_EQ(test::RefCount(many.get()), 1u);
  // Checked after the registry is gone, when each block it took must have been freed.
  EXPECT_EQ(storage_.live.load(), 0);
}

// Asks the registry for another service from inside its own QueryInterface.
class ReentrantService final : public IFoo {
 public:
  // The registry is kept as a plain pointer without a reference. The registry holds this service,
  // so a reference back would keep both alive for good.
  explicit ReentrantService(IServiceLocator* registry) : registry_(registry) {}
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    void* inner = nullptr;
    // This inner lookup runs while the outer one is waiting for an answer, so it gets through only
    // if the outer one holds nothing that it needs. It asks for IBar, which another object
    // provides, so it does not come back here.
    inner_result = registry_->GetService(IBar::kIid, 0, &inner);
    if (inner) static_cast<IBar*>(inner)->Release();
    if (iid != 0 && iid != IFoo::kIid) {
      *out = nullptr;
      return rc::kInterfaceNotSupported;
    }
    AddRef();
    *out = static_cast<IFoo*>(this);
    return rc::kOk;
  }
  int Id() override { return 42; }
  // Starts as a failure, so kOk at the end proves that the inner lookup ran and succeeded.
  result_t inner_result = rc::kUnexpected;

 private:
  // Private, so the object can only end through Release and must be made with new.
  ~ReentrantService() = default;
  IServiceLocator* registry_;
  // Starts at 1 for whoever creates the object; the test hands that reference to its holder.
  std::uint32_t refs_ = 1;
};

TEST_F(ServiceRegistryTest, FoundObjectMayCallBackIntoTheRegistry) {
  objptr_t<IFoo> bar = MakeService(8);
  auto* reentrant = new ReentrantService(locator());
  objptr_t<IFoo> holder;
  holder.attach(reentrant);
  const iid_t foo = IFoo::kIid;
  const iid_t bar_id = IBar::kIid;
  ASSERT_EQ(registry_->RegisterService(1, foo, reentrant), rc::kOk);
  // Has to be registered before the Find below, or the inner lookup for IBar would find nothing.
  ASSERT_EQ(registry_->RegisterService(2, bar_id, bar.get()), rc::kOk);
  EXPECT_EQ(Find(IFoo::kIid, 1), 42);
  EXPECT_EQ(reentrant->inner_result, rc::kOk);
}

TEST_F(ServiceRegistryTest, HelpersGoThroughTheLocatorsRegistry) {
  objptr_t<IFoo> service = MakeService(5);
  const iid_t foo = IFoo::kIid;
  // The helper takes the interface id before the service id, the reverse of the registry's own
  // method.
  EXPECT_EQ(RegisterService(locator(), foo, 0x77, service.get()), rc::kOk);
  EXPECT_EQ(Find(IFoo::kIid, 0x77), 5);
  EXPECT_EQ(UnregisterService(locator(), 0x77), rc::kOk);
  EXPECT_EQ(UnregisterService(locator(), 0x77), rc::kFalse);

  // A locator without a registry: its answer comes back as it is.
  test::TestLocator empty;
  EXPECT_EQ(RegisterService(&empty, foo, 0x77, service.get()), rc::kInterfaceNotSupported);
  EXPECT_EQ(UnregisterService(&empty, 0x77), rc::kInterfaceNotSupported);
  // The first registration was undone and the second never reached a registry, so only the test's
  // reference remains.
  EXPECT_EQ(test::RefCount(service.get()), 1u);
}

}  // namespace
}  // namespace oqa
