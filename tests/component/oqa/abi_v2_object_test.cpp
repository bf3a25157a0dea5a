// Tests of the crash-handling library's object model: interface tables, counts and creation.
#include <gtest/gtest.h>

#include <stdexcept>

#include "component/oqa/abi_v2/object_impl.h"

namespace oqa {
namespace {

class IFilter : public IObject {
 public:
  static constexpr iid_t kIid = 0xdebae6a4;
  virtual int Filter() = 0;
};
class ISecond : public IObject {
 public:
  static constexpr iid_t kIid = 0x00000777;
  virtual int Second() = 0;
};

// Supplies only the interface's own method. The tests use it as detail::ObjectImpl<Handler>, which
// answers the queries and counts references.
class Handler : public object::Ifaces<IFilter> {
 public:
  explicit Handler(int value) : value_(value) {}
  int Filter() override { return value_; }

 private:
  int value_;
};

// The second interface lies past the first one inside the object.
class TwoFaced : public object::Ifaces<IFilter, ISecond> {
 public:
  int Filter() override { return 1; }
  int Second() override { return 2; }
};

// Fails while it is being constructed, so creation has to deal with an object that never came to
// exist.
class Throwing : public object::Ifaces<IFilter> {
 public:
  Throwing() { throw std::invalid_argument("no"); }
  int Filter() override { return 0; }
};

TEST(AbiV2ObjectTest, DefaultAndListedIdsAnswerTheObject) {
  const std::int32_t before = GetModuleObjectCount();
  detail::ObjectImpl<Handler>* handler = nullptr;
  // The 5 is passed on to Handler's constructor and comes back from Filter below. Creation leaves
  // the caller with one reference.
  ASSERT_EQ(abi_v2::CreateObject<Handler>(&handler, 5), rc::kOk);
  EXPECT_EQ(GetModuleObjectCount(), before + 1);

  // Id 0 asks for the default interface, here the only one listed, so both ids must answer the
  // same address.
  for (iid_t iid : {iid_t{0}, IFilter::kIid}) {
    SCOPED_TRACE(iid);
    void* out = nullptr;
    ASSERT_EQ(handler->QueryInterface(iid, &out), rc::kOk);
    // The answer is an untyped pointer, so it must be exactly the IFilter address for the casts
    // below to be valid.
    EXPECT_EQ(out, static_cast<IFilter*>(handler));
    EXPECT_EQ(static_cast<IFilter*>(out)->Filter(), 5);
    // The query raised the count from 1 to 2, and releasing its reference leaves the creator's
    // own.
    EXPECT_EQ(static_cast<IFilter*>(out)->Release(), 1u);
  }
  void* untouched = &untouched;
  EXPECT_EQ(handler->QueryInterface(ISecond::kIid, &untouched), rc::kInterfaceNotSupported);
  EXPECT_EQ(untouched, &untouched);

  EXPECT_EQ(handler->AddRef(), 2u);
  EXPECT_EQ(handler->Release(), 1u);
  // The last reference is gone, so the object must not be touched again and the module count falls
  // back to its start.
  EXPECT_EQ(handler->Release(), 0u);
  EXPECT_EQ(GetModuleObjectCount(), before);
}

TEST(AbiV2ObjectTest, EachInterfaceAtItsOwnOffset) {
  detail::ObjectImpl<TwoFaced>* object = nullptr;
  ASSERT_EQ(abi_v2::CreateObject<TwoFaced>(&object), rc::kOk);
  void* second = nullptr;
  ASSERT_EQ(object->QueryInterface(ISecond::kIid, &second), rc::kOk);
  // The cast to ISecond moves the pointer to that base inside the object, and the query has to
  // make the same move. With an unmoved pointer, the call to Second would go through the wrong
  // method table.
  EXPECT_EQ(second, static_cast<ISecond*>(object));
  EXPECT_NE(second, static_cast<void*>(static_cast<IFilter*>(object)));
  EXPECT_EQ(static_cast<ISecond*>(second)->Second(), 2);
  static_cast<ISecond*>(second)->Release();
  void* by_default = nullptr;
  // With two interfaces listed, id 0 answers the first one, IFilter.
  ASSERT_EQ(object->QueryInterface(0, &by_default), rc::kOk);
  EXPECT_EQ(static_cast<IFilter*>(by_default)->Filter(), 1);
  static_cast<IFilter*>(by_default)->Release();
  // Both query references were given back above, so this releases the one from creation.
  object->Release();
}

TEST(AbiV2ObjectTest, ConstructionFailureAnswersItsCode) {
  const std::int32_t before = GetModuleObjectCount();
  detail::ObjectImpl<Throwing>* object = nullptr;
  // The std::invalid_argument thrown by the constructor doesn't leave CreateObject; it comes out
  // as a result code, with a null pointer and an unchanged module count.
  EXPECT_EQ(abi_v2::CreateObject<Throwing>(&object), rc::kInvalidArgument);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(GetModuleObjectCount(), before);
}

TEST(AbiV2ObjectTest, FindInterfaceOffsetTakesTheFirstMatch) {
  char object[64];
  // Id 7 appears twice, at offsets 8 and 24, and the earlier entry must win.
  const iid_t ids[] = {0, 7, 9, 7};
  const std::ptrdiff_t offsets[] = {0, 8, 16, 24};
  EXPECT_EQ(abi_v2::detail::FindInterfaceOffset(object, 7, ids, offsets, 4), object + 8);
  // The offset 0 answers the object's own address, which stays distinct from the null pointer
  // given for an unknown id.
  EXPECT_EQ(abi_v2::detail::FindInterfaceOffset(object, 0, ids, offsets, 4), object);
  EXPECT_EQ(abi_v2::detail::FindInterfaceOffset(object, 3, ids, offsets, 4), nullptr);
  // Id 9 is third in the table but the length passed is 2, so the search must stop before reaching
  // it.
  EXPECT_EQ(abi_v2::detail::FindInterfaceOffset(object, 9, ids, offsets, 2), nullptr);
}

TEST(AbiV2ObjectTest, ModuleAutoLockCountsInTheSharedCounter) {
  const std::int32_t before = GetModuleObjectCount();
  // Lock and Unlock each answer the count after their change, and an outstanding lock counts in
  // the module total just as a live object does.
  EXPECT_EQ(ObjectModuleAutoLock::Lock(), before + 1);
  EXPECT_EQ(GetModuleObjectCount(), before + 1);
  EXPECT_EQ(ObjectModuleAutoLock::Unlock(), before);
}

}  // namespace
}  // namespace oqa
