// The providers' reads of whole small files.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fs_util.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

using SmallFileTest = ProvidersTest;

// A file is given back whole or not at all: 70000 bytes pass a limit of 70000, while 70001 give no
// value instead of a cut text. A folder and a missing file also give no value.
TEST_F(SmallFileTest, WholeRegularFilesWithinTheLimit) {
  std::filesystem::create_directories(Path("folder"));
  static const struct {
    const char* name;
    std::size_t size;
    std::size_t limit;
    bool read;
  } cases[] = {
      {"empty", 0, 0, true},
      {"exactly the limit", 70000, 70000, true},
      {"one over", 70001, 70000, false},
      {"far below", 5, 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, 'x');
    // The letters repeat every 26 bytes, so a lost, repeated or swapped block shows up in the
    // comparison unless it is shifted by a multiple of 26.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    Write("file", bytes);
    const auto text = ReadSmallFile(Path("file"), c.limit);
    // An empty file has a value, the empty text, which keeps it apart from a failed read.
    ASSERT_EQ(text.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(*text, bytes);
    }
  }
  EXPECT_FALSE(ReadSmallFile(Path("folder")));
  EXPECT_FALSE(ReadSmallFile(Path("missing")));
}

// The size hint only sizes the first read: one that is missing, short or long reads the same.
TEST_F(SmallFileTest, AnySizeHintReadsTheSame) {
  static const struct {
    const char* name;
    std::size_t size;
    std::size_t limit;
    // The hint may exceed the limit: 1 << 20 against a limit of 70000 still reads a 70000 byte
    // file.
    std::size_t expected;
    bool read;
  } cases[] = {
      {"no hint, many reads", 70000, 70000, 0, true},
      {"no hint, one over", 70001, 70000, 0, false},
      {"short hint", 70000, 1 << 20, 10, true},
      {"long hint", 5, 1 << 20, 70000, true},
      {"hint past the limit", 70000, 70000, 1 << 20, true},
      {"short hint, one over", 70001, 70000, 100, false},
      {"empty, hinted", 0, 100, 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    Write("file", bytes);
    const UniqueFd fd(::open(Path("file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Old contents must go in either outcome: replaced by the file on success, cleared on failure.
    std::string text = "stale";
    ASSERT_EQ(ReadAllFd(fd.get(), &text, c.limit, c.expected), c.read);
    EXPECT_EQ(text, c.read ? bytes : std::string());
  }
}

// The kernel's files tell no size: they are read on to their end.
TEST_F(SmallFileTest, KernelFilesAreReadToTheirEnd) {
  char exe[4096];
  // readlink adds no terminator, so the path is later built from n and not as a C string.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  const auto maps = ReadSmallFile("/proc/self/maps", 16 << 20);
  ASSERT_TRUE(maps);
  // More than 4096 bytes shows that reading went on past one page; the closing newline shows that
  // the last line was not cut.
  EXPECT_GT(maps->size(), 4096u);
  EXPECT_EQ(maps->back(), '\n');
  EXPECT_NE(maps->find(std::string(exe, static_cast<std::size_t>(n))), std::string::npos);
}

}  // namespace
}  // namespace avengine::providers::test
