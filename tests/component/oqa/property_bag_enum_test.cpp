// The property bag and its enumerator.
#include <gtest/gtest.h>

#include <vector>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/types/property_bag.h"
#include "test_support.h"

namespace oqa {
namespace {

// Drives a property bag through its interface: stores values under numeric ids, reads them back
// and walks them with an enumerator that yields ids in ascending order. SetUp makes a fresh bag
// for each test; TearDown drops it and compares the module's object count with the one taken
// before, so a leaked reference shows as a failure. A test must therefore have let go of its
// enumerators and extra bag references when its body returns. Ids walks on from the enumerator's
// current position, not from the start.
class PropertyBagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = GetModuleObjectCount();
    ASSERT_EQ(CreatePropertyBag(nullptr, IPropertyBag::kIid, bag_.put_void()), rc::kOk);
  }
  void TearDown() override {
    // The bag has to go before the count is compared, since the member itself outlives TearDown.
    bag_ = nullptr;
    EXPECT_EQ(GetModuleObjectCount(), baseline_);
  }
  void Set(std::uint32_t id, std::uint32_t value) {
    const PropertyValue v = PropertyValue::FromUInt32(value);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(bag_->SetProperty(id, &v), rc::kOk);
  }
  objptr_t<IEnumProperties> Enumerate() {
    objptr_t<IEnumProperties> e;
    EXPECT_EQ(bag_->EnumProperties(e.put()), rc::kOk);
    return e;
  }
  std::vector<std::uint32_t> Ids(IEnumProperties* e) {
    std::vector<std::uint32_t> ids;
    std::uint32_t id = 0;
    while (e->Next(&id, nullptr) == rc::kOk) ids.push_back(id);
    return ids;
  }

  std::int32_t baseline_ = 0;
  objptr_t<IPropertyBag> bag_;
};

TEST_F(PropertyBagTest, EnumeratesInAscendingIdOrderAndReplacesInPlace) {
  Set(7, 70);
  Set(3, 30);
  Set(5, 50);
  std::uint64_t count = 0;
  EXPECT_EQ(bag_->GetCount(&count), rc::kOk);
  EXPECT_EQ(count, 3u);
  // Id 5 is already present, so its value goes from 50 to 55 and the count stays at 3.
  Set(5, 55);
  EXPECT_EQ(bag_->GetCount(&count), rc::kOk);
  EXPECT_EQ(count, 3u);

  auto e = Enumerate();
  std::uint32_t id = 0;
  PropertyValue value;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  while (e->Next(&id, &value) == rc::kOk) seen.emplace_back(id, value.get<std::uint32_t>());
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 30}, {5, 55}, {7, 70}}));
  // The loop has already met the end; a further call gives the same answer until Reset.
  EXPECT_EQ(e->Next(&id, &value), rc::kUnspecifiedError);
  EXPECT_EQ(e->Reset(), rc::kOk);
  EXPECT_EQ(Ids(e.get()), (std::vector<std::uint32_t>{3, 5, 7}));
}

TEST_F(PropertyBagTest, AbsentIdLeavesTheValueAlone) {
  Set(1, 10);
  // A signed -4 differs from the stored value in tag and number, so a write on the failing path
  // would show.
  PropertyValue value = PropertyValue::FromInt32(-4);
  EXPECT_EQ(bag_->GetProperty(2, &value), rc::kNotFound);
  EXPECT_EQ(value.tag(), PropertyValue::kInt32);
  EXPECT_EQ(value.get<std::int32_t>(), -4);
  EXPECT_EQ(bag_->GetProperty(1, &value), rc::kOk);
  EXPECT_EQ(value.tag(), PropertyValue::kUInt32);
  EXPECT_EQ(value.get<std::uint32_t>(), 10u);
}

TEST_F(PropertyBagTest, NextAndSkipAtTheEdges) {
  Set(1, 1);
  Set(2, 2);
  auto e = Enumerate();
  EXPECT_EQ(e->Next(nullptr, nullptr), rc::kOk);  // only advances
  std::uint32_t id = 0;
  EXPECT_EQ(e->Next(&id, nullptr), rc::kOk);
  EXPECT_EQ(id, 2u);

  // Two ids are stored. Skip(2) uses up both and still answers kOk, the end showing only in the
  // following Next; Skip(3) runs out one short and answers kFalse.
  static const struct {
    std::uint64_t n;
    result_t answer;
    result_t next;  // what Next answers afterwards
  } cases[] = {
      {0, rc::kOk, rc::kOk},
      {1, rc::kOk, rc::kOk},
      {2, rc::kOk, rc::kUnspecifiedError},
      {3, rc::kFalse, rc::kUnspecifiedError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(e->Reset(), rc::kOk);
    EXPECT_EQ(e->Skip(c.n), c.answer);
    EXPECT_EQ(e->Next(nullptr, nullptr), c.next);
  }
}

TEST_F(PropertyBagTest, EnumeratorKeepsTheBagAndSeesLaterIds) {
  Set(10, 1);
  Set(30, 3);
  auto e = Enumerate();
  std::uint32_t id = 0;
  ASSERT_EQ(e->Next(&id, nullptr), rc::kOk);
  Set(40, 4);  // after the position (30): met
  // With 10 read, the position is already 30, so 20 is passed over although it is greater than the
  // last id returned.
  Set(20, 2);  // before it: not met
  objptr_t<IPropertyBag> keep = bag_;
  bag_ = nullptr;  // the enumerator's reference keeps the bag alive
  EXPECT_EQ(Ids(e.get()), (std::vector<std::uint32_t>{30, 40}));
  e = nullptr;
  bag_ = keep;
}

TEST_F(PropertyBagTest, OutOfMemoryLeavesAnEmptyNode) {
  test::CountingAllocator allocator;
  // The text must be too long for inline storage: a short one would be copied without asking the
  // allocator, and the refusal would not be met.
  const PropertyValue source = PropertyValue::FromString(
      types::string_t("a text that does not fit inline at all", &allocator));
  // The copy into the bag allocates through the source's allocator.
  allocator.fail_allocations = true;
  EXPECT_EQ(bag_->SetProperty(2, &source), rc::kOutOfMemory);
  std::uint64_t count = 0;
  EXPECT_EQ(bag_->GetCount(&count), rc::kOk);
  // The failed store is not undone: id 2 stays in the bag, counted and readable, with an empty
  // value.
  EXPECT_EQ(count, 1u);
  PropertyValue value = PropertyValue::FromUInt32(9);
  EXPECT_EQ(bag_->GetProperty(2, &value), rc::kOk);
  EXPECT_TRUE(value.empty());

  // Reading a stored string out fails the same way.
  allocator.fail_allocations = false;
  ASSERT_EQ(bag_->SetProperty(3, &source), rc::kOk);
  allocator.fail_allocations = true;
  EXPECT_EQ(bag_->GetProperty(3, &value), rc::kOutOfMemory);
  auto e = Enumerate();
  // Passes the empty id 2, so that Next lands on id 3, whose string has to be copied out.
  EXPECT_EQ(e->Skip(1), rc::kOk);
  EXPECT_EQ(e->Next(nullptr, &value), rc::kOutOfMemory);
  allocator.fail_allocations = false;
  // The stored string holds this test's allocator: drop the bag while the allocator lives.
  e = nullptr;
  bag_ = nullptr;
}

TEST_F(PropertyBagTest, InterfacesAndCreation) {
  objptr_t<IEnumProperties> wrong = QueryInterfaceAs<IEnumProperties>(bag_.get());
  EXPECT_FALSE(wrong);
  void* same = nullptr;
  EXPECT_EQ(bag_->QueryInterface(0, &same), rc::kOk);
  EXPECT_EQ(same, static_cast<void*>(bag_.get()));
  // Gives back the reference the successful QueryInterface added; without this the count in
  // TearDown would be off.
  bag_->Release();

  // A non-null start shows that a refused creation itself sets the pointer to null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreatePropertyBag(nullptr, IEnumProperties::kIid, &out), rc::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreatePropertyBag(nullptr, 0, &out), rc::kOk);
  ASSERT_NE(out, nullptr);
  static_cast<IPropertyBag*>(out)->Release();

  auto e = Enumerate();
  void* e_same = nullptr;
  EXPECT_EQ(e->QueryInterface(IEnumProperties::kIid, &e_same), rc::kOk);
  e->Release();
  EXPECT_FALSE(QueryInterfaceAs<IPropertyBag>(e.get()));
}

TEST(PropertyBagAuto, ABagOnTheStack) {
  AutoObject<PropertyBag> bag;
  const PropertyValue v = PropertyValue::FromU16String(types::u16string_t(u"name"));
  EXPECT_EQ(bag.SetProperty(4, &v), rc::kOk);
  PropertyValue out;
  EXPECT_EQ(bag.GetProperty(4, &out), rc::kOk);
  EXPECT_EQ(out.get<types::u16string_t>().compare(u"name"), 0);
}

}  // namespace
}  // namespace oqa
