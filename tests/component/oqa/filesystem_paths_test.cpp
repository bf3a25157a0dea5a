// Tests of composing paths: separators between parts and the parent of a path.
#include <string>

#include <gtest/gtest.h>

#include "component/oqa/system/filesystem.h"

namespace oqa::filesystem {
namespace {

// Checks how paths are joined and shortened as pure text, without touching the file system. The
// joining functions change their first argument in place, so each check starts from a fresh
// string, while ParentPath returns a view into the path it was given. Text copies the component's
// own string type into a standard one that the test macros can compare.
std::u16string Text(const types::u16string_t& s) { return std::u16string(s.data(), s.size()); }

TEST(FilesystemPathsTest, AppendPutsOneSeparatorBetweenParts) {
  static const struct {
    const char16_t* path;
    const char16_t* part;
    const char16_t* expected;
  } cases[] = {
      {u"", u"x", u"x"}, {u"a", u"b", u"a/b"},    {u"a/", u"b", u"a/b"},   {u"a", u"", u"a"},
      {u"", u"", u""},   {u"a/", u"/b", u"a//b"}, {u"/", u"etc", u"/etc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.path) + u"|" + c.part));
    types::u16string_t by_literal(c.path);
    // The three forms must agree. Only the end of the path is examined for a separator, so "a/"
    // joined with "/b" keeps both and gives "a//b".
    AppendPath(by_literal, c.part);
    EXPECT_EQ(Text(by_literal), c.expected);
    types::u16string_t by_string(c.path);
    AppendPath(by_string, types::u16string_t(c.part));
    EXPECT_EQ(Text(by_string), c.expected);
    types::u16string_t by_component(c.path);
    AppendPathComponent(by_component, c.part);
    EXPECT_EQ(Text(by_component), c.expected);
  }
}

TEST(FilesystemPathsTest, EightBitComponentMayBeThePathItself) {
  types::string_t path("a/bc");
  // Path and component are the same object, so the function must append the text as it was before
  // the separator went in.
  AppendPathComponent(path, path);
  EXPECT_STREQ(path.c_str(), "a/bc/a/bc");
  // Long enough to move the string to a new buffer while it grows.
  types::string_t longer("/0123456789abcdef");
  AppendPathComponent(longer, longer);
  // 17 characters grow to 17 + 1 + 17 = 35. The double slash is the added separator followed by
  // the component's own leading one.
  EXPECT_STREQ(longer.c_str(), "/0123456789abcdef//0123456789abcdef");
  types::string_t base("dir");
  AppendPathComponent(base, types::string_t(""));
  EXPECT_STREQ(base.c_str(), "dir");
}

TEST(FilesystemPathsTest, AppendSeparator) {
  static const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"", "/"}, {"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    types::string_t path(c.path);
    // A path that already ends in a separator is left alone, so repeating the call adds nothing.
    AppendSeparator(path);
    EXPECT_STREQ(path.c_str(), c.expected);
  }
}

TEST(FilesystemPathsTest, ParentPathDropsTheLastSeparatorOnly) {
  static const struct {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"/a", u"/"},    {u"/", u"/"},      {u"abc", u""}, {u"a/b", u"a"},
      {u"a//b", u"a/"}, {u"a/b/", u"a/b"}, {u"", u""},    {u"/a/b", u"/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.path)));
    const types::u16string_view path(c.path);
    // One separator is dropped, so "a//b" gives "a/" and "a/b/" gives "a/b"; for "/a" the root
    // slash is kept.
    const types::u16string_view parent = ParentPath(path);
    EXPECT_EQ(std::u16string(parent.data(), parent.size()), c.expected);
    if (!parent.empty()) {
      // The parent shares the path's characters and is no copy, so it is valid only as long as
      // they are.
      EXPECT_EQ(parent.data(), path.data());
    }
  }
}

}  // namespace
}  // namespace oqa::filesystem
