// Joining a folder path and a name with exactly one separator between them, and the name after
// a path's last separator.
#include <cstdlib>

#include <gtest/gtest.h>

#include "component/oqa/system/path.h"

namespace {

using oqa::types::u16string_t;

TEST(PathJoin, JoinsWithOneSeparator) {
  static const struct {
    const char16_t* path;
    const char16_t* tail;
    const char16_t* expected;
  } cases[] = {
      {u"/opt/app", u"Reports", u"/opt/app/Reports"},
      {u"/opt/app/", u"Reports", u"/opt/app/Reports"},
      {u"/opt/app", u"//Reports", u"/opt/app/Reports"},
      {u"/opt/app/", u"/Reports", u"/opt/app/Reports"},
      {u"/opt/app", u"\\Reports", u"/opt/app/Reports"},
      {u"", u"/Reports", u"/Reports"},
      {u"", u"//Reports", u"//Reports"},
      {u"", u"Reports", u"Reports"},
      {u"C:\\app\\", u"Reports", u"C:\\app\\Reports"},
      {u"/opt/app", u"/", u"/opt/app/"},
      {u"/opt/app/", u"///", u"/opt/app/"},
      {u"/opt/app\\", u"/\\/", u"/opt/app\\"},
      {u"/opt/app", u"", u"/opt/app"},
      {u"/opt/app", nullptr, u"/opt/app"},
      {u"", u"", u""},
      {u"/", u"Reports", u"/Reports"},
      {u"/opt/app", u"Reports/Old", u"/opt/app/Reports/Old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << u16string_t(c.path) << " + " << u16string_t(c.tail ? c.tail : u"(null)"));
    u16string_t path(c.path);
    EXPECT_TRUE(oqa::filesystem::JoinPath(u'/', path, c.tail));
    EXPECT_EQ(path, c.expected);
  }
}

// The separator unit the caller gives is the one inserted.
TEST(PathJoin, InsertsTheGivenSeparator) {
  u16string_t path(u"C:\\app");
  EXPECT_TRUE(oqa::filesystem::JoinPath(u'\\', path, u"/Reports"));
  EXPECT_EQ(path, u"C:\\app\\Reports");
}

// The leaf is the text after the last '/' only: a backslash is part of a Linux name.
TEST(PathLeaf, IsWhatFollowsTheLastSlash) {
  static const struct {
    const char16_t* path;
    const char16_t* leaf;
  } cases[] = {
      {u"/opt/app/f", u"f"},       {u"f", u"f"}, {u"/f", u"f"},
      {u"/opt/app/", u""},         {u"", u""},   {u"a\\b/c\\d", u"c\\d"},
      {u"/a/\n name", u"\n name"},
  };
  for (const auto& c : cases) {
    const u16string_t path(c.path);
    const oqa::types::u16string_view leaf = oqa::filesystem::LeafName(path.view());
    EXPECT_EQ(u16string_t(leaf.data(), leaf.size()), c.leaf) << path;
    // In the path's own characters, at its end.
    EXPECT_EQ(leaf.data() + leaf.size(), path.data() + path.size());
  }
}

// Growth past the inline units goes through the string's allocator and keeps the text whole.
TEST(PathJoin, GrowsLongPaths) {
  u16string_t path(u"/opt");
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(oqa::filesystem::JoinPath(u'/', path, u"segment"));
  EXPECT_EQ(path.size(), 4u + 50u * 8u);
  EXPECT_TRUE(path.ends_with(u"/segment"));
}

// Serves the first `budget` allocations from the C heap and refuses the rest.
class RationedAllocator final : public oqa::IAllocator {
 public:
  explicit RationedAllocator(int budget) : budget_(budget) {}
  std::uint32_t AddRef() override { return 0; }
  std::uint32_t Release() override { return 0; }
  oqa::result_t QueryInterface(oqa::iid_t, void** out) override {
    *out = nullptr;
    return oqa::rc::kInterfaceNotSupported;
  }
  void* Alloc(std::size_t size) override { return budget_-- > 0 ? std::malloc(size) : nullptr; }
  void* Realloc(void*, std::size_t) override { return nullptr; }
  void Free(void* block) override { std::free(block); }

 private:
  int budget_;
};

// Out of memory is reported as false and leaves the path as it was up to the separator.
TEST(PathJoin, OutOfMemoryIsFalse) {
  RationedAllocator allocator(0);
  u16string_t path(u"/opt/a", &allocator);  // the separator still fits inline
  EXPECT_FALSE(oqa::filesystem::JoinPath(u'/', path, u"Reports"));
  EXPECT_EQ(path, u"/opt/a/");
}

}  // namespace
