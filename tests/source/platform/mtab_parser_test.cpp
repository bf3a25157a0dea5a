// Tests of the mount-table reader: whole files of any size, lines, fields and escapes.
#include "source/platform/mtab_parser.h"

#include <gtest/gtest.h>

#include "platform_fixture.h"
#include "platform_test_support.h"

namespace mtab {
namespace {

using oqa::types::u16string_t;
using zeph::test::HasLine;
using zeph::test::Utf8;
using zeph::test::Wide;
namespace rc = oqa::rc;

class MtabParserTest : public zeph::test::TempFolderTest {
 protected:
  oqa::test::TestEnvironment env_;
  MountEntries entries_;
};

TEST_F(MtabParserTest, ParsesFieldsAndSkipsBrokenLinesOnly) {
  const std::string text =
      "/dev/sda1 / ext4 rw,relatime 0 0\r\n"
      "\n"
      "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
      "only three fields\n"
      "bad\xff"
      "device /bad ext4 rw 0 0\n"
      "tmpfs\t/run  \t tmpfs   rw,nosuid\n"
      "proc /proc proc rw";
  ASSERT_EQ(
      ParseEntries(&env_.locator, oqa::types::string_view(text.data(), text.size()), entries_),
      rc::kOk);
  static const struct {
    const char* directory;
    const char* type;
    const char* device;
    const char* options;
  } expected[] = {
      {"/", "ext4", "/dev/sda1", "rw,relatime"},
      {"/media/usb stick", "vfat", "/dev/sdb1", "rw"},
      {"/run", "tmpfs", "tmpfs", "rw,nosuid"},
      {"/proc", "proc", "proc", "rw"},
  };
  ASSERT_EQ(entries_.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].directory);
    const MountEntry& entry = entries_[i];
    EXPECT_TRUE(entry.directory.present && entry.type.present && entry.device.present &&
                entry.options.present);
    EXPECT_EQ(Utf8(entry.directory.value), expected[i].directory);
    EXPECT_EQ(Utf8(entry.type.value), expected[i].type);
    EXPECT_EQ(Utf8(entry.device.value), expected[i].device);
    EXPECT_EQ(Utf8(entry.options.value), expected[i].options);
  }
  const auto lines = env_.tracer.Lines();
  EXPECT_TRUE(HasLine(lines, "mtab parser: Error parse line <only three fields>"));
  EXPECT_TRUE(HasLine(lines, "mtab parser: Skip line 4: it is not valid UTF-8"));
}

TEST_F(MtabParserTest, ReadsTablesOfAnySizeWhole) {
  std::string big;
  int count = 0;
  while (big.size() < 200 * 1024) {
    big += "/dev/vg/data" + std::to_string(count) + " /srv/mount/point/number/" +
           std::to_string(count) + " ext4 rw,relatime,errors=remount-ro 0 2\n";
    ++count;
  }
  static const struct {
    const char* name;
    std::string content;
    oqa::result_t result;
    std::size_t entries;
  } cases[] = {
      {"big", big, rc::kOk, static_cast<std::size_t>(count)},
      {"line-over-64k", std::string(65536, 'a') + " b c d\ne f g h\n", rc::kOk, 2},
      {"empty", "", rc::kOk, 0},
      {"one", "a b c d", rc::kOk, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Write(c.name, c.content);
    MountEntries entries;
    EXPECT_EQ(ReadFile(&env_.locator, path.c_str(), entries), c.result);
    EXPECT_EQ(entries.size(), c.entries);
  }
  MountEntries entries;
  ASSERT_EQ(ReadFile(&env_.locator, Write("big2", big).c_str(), entries), rc::kOk);
  EXPECT_EQ(Utf8(entries.back().directory.value),
            "/srv/mount/point/number/" + std::to_string(count - 1));
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "mtab parser: File <"));
}

TEST_F(MtabParserTest, ReportsFilesThatCannotBeRead) {
  EXPECT_EQ(ReadFile(&env_.locator, (root_ / "missing").c_str(), entries_), rc::kFileNotFound);
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "mtab parser: Error open file <"));
  // A folder opens but cannot be read.
  EXPECT_TRUE(oqa::Failed(ReadFile(&env_.locator, root_.c_str(), entries_)));
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "mtab parser: Can't read file <"));
  EXPECT_EQ(ReadFile(nullptr, "/proc/self/mounts", entries_), rc::kInvalidArgument);
  EXPECT_EQ(ReadFile(&env_.locator, "", entries_), rc::kInvalidArgument);
  EXPECT_EQ(ParseEntries(&env_.locator, oqa::types::string_view(), entries_), rc::kInvalidArgument);
}

TEST(MtabUnescapeTest, DecodesPassAfterPass) {
  static const struct {
    const char16_t* text;
    const char16_t* decoded;
  } cases[] = {
      {u"/media/usb\\040stick", u"/media/usb stick"},
      {u"/a\\011b\\012c\\134d", u"/a\tb\nc\\d"},
      {u"/x\\\\y", u"/x\\y"},
      {u"\\04", u"\\04"},            // shorter than every escape
      {u"\\040\\\\", u" \\\\"},      // three units left after the first pass: the rest skip
      {u"\\040\\040\\\\", u"  \\"},  // still four units: the last pass runs
      {u"\\134134", u"\\134"},       // replacements are not scanned again
  };
  for (const auto& c : cases) {
    u16string_t text(c.text);
    SCOPED_TRACE(Utf8(text));
    UnescapeOctal(text);
    EXPECT_EQ(text, c.decoded);
  }
}

TEST(MtabSplitTest, KeepsOrDropsEmptyPieces) {
  static const struct {
    const char* text;
    bool keep_empty;
    std::size_t pieces;
  } cases[] = {
      {"", false, 0},     {"", true, 1},     {"/home/a", true, 3}, {"/home/a/", true, 4},
      {"a  b", false, 2}, {"a  b", true, 3}, {"\n\n", false, 0},   {"abc", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.keep_empty ? " keep" : " drop"));
    oqa::types::vector_t<oqa::types::string_view> pieces;
    EXPECT_EQ(SplitFields(oqa::types::string_view(c.text), "/ \n", c.keep_empty, pieces), 0);
    EXPECT_EQ(pieces.size(), c.pieces);
  }
}

}  // namespace
}  // namespace mtab
