// The plain allocators and the allocator factory.
#include <gtest/gtest.h>

#include <cstring>

#include "component/oqa/services/allocators.h"
#include "test_support.h"

namespace oqa {
namespace {

// Checks which flags make the factory's allocators zero their memory, how null pointers are
// treated, that an allocator still works once its factory is gone, and that a locator offering no
// allocator is refused. Factories are made by CreateObject from a test locator, while
// CreatePlainAllocator needs none.
TEST(AllocatorFactoryTest, FlagsChooseZeroFilledOrPlain) {
  test::TestEnvironment env;
  const std::int32_t baseline = GetModuleObjectCount();
  objptr_t<IAllocatorFactory> factory;
  ASSERT_EQ(CreateObject<services::AllocatorFactory>(&env.locator, factory), rc::kOk);

  static const struct {
    // Only the lowest bit matters here: 1 and 3 give zeroed memory, 0 and 2 do not.
    std::uint32_t flags;
    bool zeroed;
  } cases[] = {{1, true}, {3, true}, {0, false}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    objptr_t<IAllocator> allocator;
    ASSERT_EQ(factory->CreateAllocatorEx(c.flags, allocator.put()), rc::kOk);
    EXPECT_EQ(QueryInterfaceAs<IAllocator>(allocator.get()).get(), allocator.get());
    // Dirty a block and give it back, so a plain malloc of the same size likely reuses it.
    void* dirty = allocator->Alloc(4096);
    std::memset(dirty, 0xab, 4096);
    allocator->Free(dirty);
    auto* block = static_cast<unsigned char*>(allocator->Alloc(4096));
    ASSERT_NE(block, nullptr);
    bool all_zero = true;
    for (int i = 0; i < 4096; ++i) all_zero = all_zero && block[i] == 0;
    // Nothing is asserted for the plain allocator, since the contents of a fresh malloc block are
    // unspecified.
    if (c.zeroed) {
      EXPECT_TRUE(all_zero);
    }
    allocator->Free(block);
  }
  // The last object must go before the counts are compared; each loop pass has already released
  // its allocator.
  factory = nullptr;
  EXPECT_EQ(GetModuleObjectCount(), baseline);
  EXPECT_EQ(env.allocator.live.load(), 0);
}

TEST(AllocatorTest, NullPointersAreHandledAsTheCLibraryDoes) {
  objptr_t<IAllocator> allocator;
  ASSERT_EQ(services::CreatePlainAllocator(allocator), rc::kOk);
  // A null pointer makes Realloc act as a plain allocation.
  void* p = allocator->Realloc(nullptr, 16);
  ASSERT_NE(p, nullptr);
  p = allocator->Realloc(p, 64);
  ASSERT_NE(p, nullptr);
  allocator->Free(p);
  allocator->Free(nullptr);
}

TEST(AllocatorFactoryTest, AllocatorOutlivesTheFactory) {
  test::TestEnvironment env;
  // Declared outside the inner block so that it survives the factory created there.
  objptr_t<IAllocator> allocator;
  {
    objptr_t<IAllocatorFactory> factory;
    ASSERT_EQ(CreateObject<services::AllocatorFactory>(&env.locator, factory), rc::kOk);
    ASSERT_EQ(factory->CreateAllocator(allocator.put()), rc::kOk);
  }
  void* p = allocator->Alloc(8);
  ASSERT_NE(p, nullptr);
  allocator->Free(p);
}

TEST(AllocatorFactoryTest, RefusesALocatorWithoutAllocator) {
  test::TestLocator empty;
  objptr_t<IAllocatorFactory> factory;
  EXPECT_EQ(CreateObject<services::AllocatorFactory>(&empty, factory), rc::kInterfaceNotSupported);
}

}  // namespace
}  // namespace oqa
