// The object model: creation, interface lookup, reference counting and factory getters.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "component/oqa/rtl/objbase.h"
#include "test_support.h"

namespace oqa {
namespace {

// Exercises the life of a component from CreateObject or a factory to its last Release. Widget and
// Gadget are small components whose interfaces carry ids for QueryInterface, and a test
// environment supplies the locator, allocator and tracer they are made from. Each ObjectModelTest
// case ends in a TearDown that compares the module's object count, the live allocations and the
// number of widgets with their starting values, so a leaked reference fails the case even where
// its body checks nothing of the kind. Widget::alive is static and shared by the tests, so each
// must bring it back to zero.
class IFoo : public IObject {
 public:
  static constexpr iid_t kIid = 0x11110001;
  virtual int Foo() = 0;

 protected:
  // Protected and not virtual, so nobody can delete an object through the interface; it ends
  // through Release. The interfaces below follow the same rule.
  ~IFoo() = default;
};

class IBar : public IObject {
 public:
  static constexpr iid_t kIid = 0x11110002;
  virtual int Bar() = 0;

 protected:
  ~IBar() = default;
};

// Adds no methods, only an id of its own, so the lookup must tell it from IBar by id alone.
class IBarEx : public IBar {
 public:
  static constexpr iid_t kIid = 0x11110003;

 protected:
  ~IBarEx() = default;
};

// A full-strategy component; the flag lets a test make its construction throw.
class Widget : public ObjectRootEx<FullServiceStrategy>,
               public Implements<IFoo, IBarEx, Via<IBar, IBarEx>> {
 public:
  explicit Widget(IServiceLocator* locator, bool fail = false) : ObjectRootEx(locator) {
    // Throws before the count goes up. The destructor does not run for an object whose constructor
    // threw, so alive stays balanced.
    if (fail) throw std::runtime_error("widget refused");
    ++alive;
  }
  ~Widget() { --alive; }
  int Foo() override { return 1; }
  int Bar() override { return 2; }
  static inline int alive = 0;
};

constexpr clsid_t kWidgetClass = 0x0b0b0b0b;

class ObjectModelTest : public testing::Test {
 protected:
  // The counter is module-wide and may not be zero here, so the tests compare with this value and
  // not with zero.
  void SetUp() override { baseline_ = GetModuleObjectCount(); }
  void TearDown() override {
    EXPECT_EQ(GetModuleObjectCount(), baseline_);
    EXPECT_EQ(env_.allocator.live.load(), 0);
    EXPECT_EQ(Widget::alive, 0);
  }
  test::TestEnvironment env_;
  std::int32_t baseline_ = 0;
};

TEST_F(ObjectModelTest, QueryInterfaceAnswersListedIdsOnly) {
  objptr_t<IFoo> foo;
  ASSERT_EQ(CreateObject<Widget>(&env_.locator, foo), rc::kOk);
  EXPECT_EQ(GetModuleObjectCount(), baseline_ + 1);
  EXPECT_EQ(env_.allocator.live.load(), 1);  // the object's memory came from the locator

  static const struct {
    iid_t iid;
    result_t expected;
  } cases[] = {
      {0, rc::kOk},  // default interface
      {IFoo::kIid, rc::kOk},
      {IBarEx::kIid, rc::kOk},
      {IBar::kIid, rc::kOk},  // reached through IBarEx
      {0x22220000, rc::kInterfaceNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.iid);
    // A non-null start value shows that a failed lookup clears the output and does not merely
    // leave it alone.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(foo->QueryInterface(c.iid, &out), c.expected);
    if (c.expected == rc::kOk) {
      ASSERT_NE(out, nullptr);
      // A successful lookup hands out a reference of its own; without this Release the widget
      // would outlive the test.
      static_cast<IObject*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  // Id 0 is the default interface, the same pointer as asking by its own id.
  void* by_zero = nullptr;
  ASSERT_EQ(foo->QueryInterface(0, &by_zero), rc::kOk);
  EXPECT_EQ(by_zero, static_cast<void*>(foo.get()));
  static_cast<IFoo*>(by_zero)->Release();

  auto bar = QueryInterfaceAs<IBar>(foo.get());
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Bar(), 2);
}

TEST_F(ObjectModelTest, ReferenceCountReachingZeroDestroys) {
  objptr_t<IFoo> foo;
  ASSERT_EQ(CreateObject<Widget>(&env_.locator, foo), rc::kOk);
  EXPECT_EQ(foo->AddRef(), 2u);
  EXPECT_EQ(foo->Release(), 1u);
  EXPECT_EQ(Widget::alive, 1);
  // Creation gives count 1, and the pair above goes to 2 and back to 1. detach gives up the
  // pointer without releasing, so this call takes the count to 0 and foo does not touch the
  // destroyed widget.
  EXPECT_EQ(foo.detach()->Release(), 0u);
  EXPECT_EQ(Widget::alive, 0);
}

TEST_F(ObjectModelTest, CreationAskingForAMissingInterfaceLeavesNothingBehind) {
  void* out = reinterpret_cast<void*>(1);
  // The widget supports no such id, so creation fails. TearDown then checks that neither memory
  // nor object remains.
  EXPECT_EQ(CreateObject<Widget>(&env_.locator, 0x22220000, &out), rc::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ObjectModelTest, FailedConstructionIsLoggedAndUndone) {
  objptr_t<IFoo> foo;
  // The trailing true reaches Widget's constructor as its fail argument. A std::runtime_error
  // carries no result code, hence the answer expected here.
  EXPECT_EQ(CreateObject<Widget>(&env_.locator, foo, true), rc::kExceptionHasNoResultCode);
  EXPECT_FALSE(foo);
  const auto lines = env_.tracer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[0].rfind("Exception during object construction: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("widget refused"), std::string::npos) << lines[0];
}

TEST_F(ObjectModelTest, MissingProvidersFailCreationWithTheLocatorsCode) {
  // Offers the allocator only, the second locator below offers nothing. Widget needs more than the
  // allocator, so both creations fail.
  test::TestLocator no_tracer;
  no_tracer.allocator = &env_.allocator;
  objptr_t<IFoo> foo;
  EXPECT_EQ(CreateObject<Widget>(&no_tracer, foo), rc::kInterfaceNotSupported);
  EXPECT_FALSE(foo);

  test::TestLocator nothing;
  EXPECT_EQ(CreateObject<Widget>(&nothing, foo), rc::kInterfaceNotSupported);
}

TEST_F(ObjectModelTest, OutOfMemoryAtCreationIsOutOfMemory) {
  env_.allocator.fail_allocations = true;
  objptr_t<IFoo> foo;
  EXPECT_EQ(CreateObject<Widget>(&env_.locator, foo), rc::kOutOfMemory);
}

// Holds only its allocator, so it may outlive the locator it was made from.
class Gadget : public ObjectRootEx<ServiceStrategyAdapter<AllocatorProvider>>,
               public Implements<IBar> {
 public:
  explicit Gadget(IServiceLocator* locator) : ObjectRootEx(locator) {}
  int Bar() override { return 3; }
};

TEST_F(ObjectModelTest, ObjectFreesThroughItsOwnAllocatorAfterTheLocatorIsGone) {
  objptr_t<IBar> gadget;
  {
    test::TestLocator short_lived;
    short_lived.allocator = &env_.allocator;
    // The locator dies at the end of this scope while the gadget lives on. Its memory must then be
    // freed through the allocator it kept, which belongs to the fixture and lasts longer.
    ASSERT_EQ(CreateObject<Gadget>(&short_lived, gadget), rc::kOk);
  }
  EXPECT_EQ(env_.allocator.live.load(), 1);
  EXPECT_EQ(gadget->Bar(), 3);
  gadget = nullptr;
  EXPECT_EQ(env_.allocator.live.load(), 0);
}

TEST_F(ObjectModelTest, AutoObjectIgnoresReferenceCounting) {
  AutoObject<test::CountingAllocatorImpl> automatic;
  EXPECT_EQ(automatic.AddRef(), 0u);
  EXPECT_EQ(automatic.Release(), 0u);
  // One more Release than AddRef: with real counting this would destroy an object that lives on
  // the stack.
  EXPECT_EQ(automatic.Release(), 0u);
  void* out = nullptr;
  EXPECT_EQ(automatic.QueryInterface(IAllocator::kIid, &out), rc::kOk);
  EXPECT_EQ(out, static_cast<IAllocator*>(&automatic));
}

struct Failing : ObjectRootEx<NoServiceStrategy>, Implements<IBar> {
  int Bar() override { return 0; }
  result_t FinalConstruct() { return rc::kOutOfMemory; }
};

TEST_F(ObjectModelTest, AutoObjectThrowsWhenFinalConstructFails) {
  try {
    // A constructor has no return value for the failing code, so the code arrives as an exception.
    AutoObject<Failing> f;
    FAIL() << "no exception";
  } catch (const ResultCodeException& e) {
    EXPECT_EQ(GetResultFromException(e), rc::kOutOfMemory);
    EXPECT_EQ(e.GetDescription(), u"FinalConstruct returns error: 0x80000041 (Out of memory)");
  }
}

result_t GetWidgetFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return GetObjectFactoryFor<Widget>(kWidgetClass, locator, clsid, out);
}

TEST_F(ObjectModelTest, FactoryGetterAnswersItsOwnClassOnly) {
  IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(1);
  EXPECT_EQ(GetWidgetFactory(&env_.locator, 0x12345678, &factory), rc::kNotImplemented);
  EXPECT_EQ(factory, nullptr);

  ASSERT_EQ(GetWidgetFactory(&env_.locator, kWidgetClass, &factory), rc::kOk);
  objptr_t<IObjectFactory> held;
  // Takes over the reference that the getter returned, without adding one. The factory counts as a
  // module object as well, so the count below rises by one before any widget exists.
  held.attach(factory);
  EXPECT_EQ(GetModuleObjectCount(), baseline_ + 1);
  EXPECT_TRUE(QueryInterfaceAs<IObjectFactory>(held.get()));
  EXPECT_FALSE(QueryInterfaceAs<IFoo>(held.get()));

  objptr_t<IBar> bar;
  ASSERT_EQ(held->CreateInstance(&env_.locator, IBar::kIid, bar.put_void()), rc::kOk);
  EXPECT_EQ(bar->Bar(), 2);
}

TEST(ObjectModelDeathTest, ReservedClassIdTerminates) {
  // The threadsafe style runs the death test in a freshly started process, not in a bare fork of
  // this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IObjectFactory* factory = nullptr;
  EXPECT_DEATH(GetWidgetFactory(nullptr, kTerminateClassId, &factory), "");
}

TEST(ObjPtrTest, HoldsOneReference) {
  test::TestEnvironment env;
  objptr_t<IFoo> a;
  ASSERT_EQ(CreateObject<Widget>(&env.locator, a), rc::kOk);
  {
    objptr_t<IFoo> b = a;  // copy adds one
    // AddRef returns the new count: a and b hold 2, so the probe reads 3, and Release puts it
    // back. After the move c has b's reference and b is empty, so the reading is again 3.
    EXPECT_EQ(a->AddRef(), 3u);
    a->Release();
    objptr_t<IFoo> c = std::move(b);  // move adds none
    EXPECT_FALSE(b);
    EXPECT_EQ(a->AddRef(), 3u);
    a->Release();
  }
  // c has died with its scope and left a's single reference, so the probe reads 2.
  EXPECT_EQ(a->AddRef(), 2u);
  a->Release();
  a = nullptr;
  EXPECT_EQ(Widget::alive, 0);
}

}  // namespace
}  // namespace oqa
