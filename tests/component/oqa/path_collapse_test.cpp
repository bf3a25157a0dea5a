// Folding of "." and ".." segments in 8-bit paths.
#include <string>

#include <gtest/gtest.h>

#include "component/oqa/system/path.h"

namespace {

// Runs the in-place fold on a copy and returns the result, checking that it ends at the end.
std::string Collapse(const std::string& input) {
  std::string buffer = input;
  char* end = buffer.data() + buffer.size();
  char* first = oqa::filesystem::CollapseDotSegments(buffer.data(), end);
  EXPECT_GE(first, buffer.data());
  EXPECT_LE(first, end);
  return std::string(first, end);
}

TEST(PathCollapseDotSegments, FoldsSegments) {
  static const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"a/b/../c", "a/c"},
      {"/a/./b//c/", "/a/b/c"},
      {"/../x", "/x"},
      {"../../x", "../../x"},
      {"a/..", ""},
      {"./a", "./a"},
      {"a/b/..", "a"},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/a/b/../../..", "/"},
      {"..", ".."},
      {"../..", "../.."},
      {"a/../..", ".."},
      {"a/./b/.", "a/b"},
      {"./", "."},
      {".//a//", "./a"},
      {"./../x", "./../x"},
      {"x/./.", "x"},
      {"a/b/c/../../d", "a/d"},
      {"...", "..."},
      {"..a/.b", "..a/.b"},
      {"/usr//local/./lib/../bin/", "/usr/local/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Collapse(c.input), c.expected);
  }
}

// The fold works inside a larger buffer: bytes outside [first, end) stay untouched.
TEST(PathCollapseDotSegments, TouchesOnlyItsRange) {
  std::string buffer = "#a/./b/../c#";
  char* first = buffer.data() + 1;
  char* end = buffer.data() + buffer.size() - 1;
  char* result = oqa::filesystem::CollapseDotSegments(first, end);
  EXPECT_EQ(std::string(result, end), "a/c");
  EXPECT_EQ(buffer.front(), '#');
  EXPECT_EQ(buffer.back(), '#');
}

// The whole-string form moves the result to the front; nothing left reads as ".".
TEST(PathCollapseDotSegments, NormalisesString) {
  static const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", "."},
      {"a/..", "."},
      {"a/b/../c", "a/c"},
      {"/", "/"},
      {"/opt/app/./Reports/../Traces/", "/opt/app/Traces"},
      {"../x/./y/../z", "../x/z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    oqa::types::string_t path(c.input);
    oqa::filesystem::CollapseDotSegments(path);
    EXPECT_EQ(path, c.expected);
    EXPECT_EQ(path.c_str()[path.size()], '\0');
  }
}

}  // namespace
