// Tests of the list-file reader: encodings, line ends and failures.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmdline_test_support.h"

namespace zeph::test {
namespace {

// The three bytes are U+FEFF encoded in UTF-8. Tests put them before a body to choose how the
// reader decodes it.
const std::string kBom = "\xEF\xBB\xBF";

// Each test writes a file into the test directory, reads it through the helper and compares the
// lines as UTF-8 text, so a line passes through a conversion to UTF-16 and back.
class ListFileTest : public CmdlineTest {
 protected:
  // The base class goes first because the helper is built on its locator. A failed assertion here
  // makes GoogleTest skip the test body, so no test runs with a helper whose Init failed.
  void SetUp() override {
    CmdlineTest::SetUp();
    helper_ = std::make_unique<ZephCmdlineHelper>(&locator_);
    ASSERT_EQ(helper_->Init(kCmdlineAppProduct), rc::kOk);
  }

  // The lines are copied out whatever the result, which lets a test see what was stored before a
  // failure. The loop also checks that stored strings use the fixture's allocator and not a
  // default one.
  result_t Read(const std::string& path, std::vector<std::string>& lines) {
    bl::PathList out(&allocator_);
    const result_t r = helper_->ReadListFile(U16(path), out);
    lines = U8(out);
    for (const auto& item : out) EXPECT_EQ(item.get_allocator(), &allocator_);
    return r;
  }

  std::unique_ptr<ZephCmdlineHelper> helper_;  // built once the locator is wired
};

// Switches the process to a UTF-8 locale for one scope, as the conversion of a file without a
// byte-order mark follows the locale.
class Utf8Locale {
 public:
  // A null name only queries the locale. The answer is copied at once because a later setlocale
  // call may overwrite the string it points to. A refused name changes nothing, so if all three
  // names are refused, the old locale stays and ok_ remains false.
  Utf8Locale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    saved_ = old != nullptr ? old : "C";
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        ok_ = true;
        return;
      }
    }
  }
  // The locale belongs to the whole process, so it is put back here, which also covers a test that
  // leaves early by a skip or a failed assertion.
  ~Utf8Locale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

TEST_F(ListFileTest, LineEndsAndByteOrderMarkReadTheSame) {
  // Runs of breaks count as one, but a break at the very start still yields an empty first line,
  // and an empty file yields one empty line. In the last row the fields are " a ", "\tb", " a ", "
  // a" and "\tb": the third and fifth repeat earlier ones and drop out, while " a" differs from "
  // a " by its space and stays.
  static const struct {
    const char* name;
    const char* body;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF", "/srv/C\n/srv/D\n", {"/srv/C", "/srv/D"}},
      {"CRLF", "/srv/C\r\n/srv/D\r\n", {"/srv/C", "/srv/D"}},
      {"CR", "/srv/C\r/srv/D\r", {"/srv/C", "/srv/D"}},
      {"no final break", "/srv/C\r\n/srv/D", {"/srv/C", "/srv/D"}},
      {"runs of breaks", "/srv/C\r\n\r\n/srv/D\r\n", {"/srv/C", "/srv/D"}},
      {"mixed runs", "A\rB\nC\r\n\n\rD\n\r", {"A", "B", "C", "D"}},
      {"leading break", "\r\n/srv/C\r\n\r\n/srv/D\r\n", {"", "/srv/C", "/srv/D"}},
      {"empty", "", {""}},
      {"spaces stay, repeats merge into the first", " a \n\tb\n a \n a\n\tb", {" a ", "\tb", " a"}},
  };
  for (const auto& c : cases) {
    for (const bool bom : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bom ? " with BOM" : " without BOM"));
      // Since kBom is a std::string, the conditional yields one as well, and the plus sign joins
      // text instead of adding two pointers.
      const std::string path = WriteFile("list.txt", (bom ? kBom : "") + c.body);
      std::vector<std::string> lines;
      EXPECT_EQ(Read(path, lines), rc::kOk);
      EXPECT_EQ(lines, c.lines);
    }
  }
}

// No locale is set up here, so the result rests on the mark alone. The second line ends in a
// four-byte character, which needs a surrogate pair in UTF-16 and must come back unchanged.
TEST_F(ListFileTest, ByteOrderMarkMakesTheFileUtf8WhateverTheLocale) {
  const std::string path =
      WriteFile("list.txt", kBom + "/home/пользователь\n/srv/\xf0\x9f\x98\x80");
  std::vector<std::string> lines;
  ASSERT_EQ(Read(path, lines), rc::kOk);
  EXPECT_EQ(lines, (std::vector<std::string>{"/home/пользователь", "/srv/\xf0\x9f\x98\x80"}));
}

TEST_F(ListFileTest, LinesThatDoNotConvertFailAfterTheEarlierOnes) {
  // Lines convert one at a time, so "/ok" is stored before "/bad" fails and "/later" is not
  // reached. In the over-long row C0 AF would decode to 0x2F, a slash, and turn the line into
  // "/bad/.." if it were accepted.
  static const struct {
    const char* name;
    std::string body;
    const char* log;
  } cases[] = {
      {"UTF-8", kBom + "/ok\n/bad\xff\n/later", "Can't convert UTF-8 to UTF-16 string </bad"},
      {"UTF-8 cut short", kBom + "/ok\n/bad\xe3\x81", "Can't convert UTF-8 to UTF-16 string </bad"},
      {"UTF-8 without its continuation byte", kBom + "/ok\n/bad\xd0/etc\n/later",
       "Can't convert UTF-8 to UTF-16 string </bad"},
      {"UTF-8 over-long slash", kBom + "/ok\n/bad\xc0\xaf..\n/later",
       "Can't convert UTF-8 to UTF-16 string </bad"},
      {"locale", "/ok\n/bad\xff\n/later", "Can't convert ANSI to UTF-16 string </bad"},
  };
  // Just the last row depends on the locale, as the others carry the mark, but the skip comes
  // before the loop and drops them all.
  Utf8Locale locale;
  if (!locale.ok()) GTEST_SKIP() << "no UTF-8 locale";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("list.txt", c.body);
    std::vector<std::string> lines;
    EXPECT_EQ(Read(path, lines), rc::kInvalidArgument);
    EXPECT_EQ(lines, std::vector<std::string>{"/ok"});
    // The message is matched in two pieces because the undecodable bytes stand between them.
    EXPECT_TRUE(Logged(std::string("zeph: cmdline: ") + c.log));
    EXPECT_TRUE(Logged("> with error 0x80000046"));
  }
}

TEST_F(ListFileTest, WithoutByteOrderMarkTheLocaleDecodes) {
  Utf8Locale locale;
  if (!locale.ok()) GTEST_SKIP() << "no UTF-8 locale";
  const std::string path = WriteFile("list.txt", "/home/пользователь\n");
  std::vector<std::string> lines;
  ASSERT_EQ(Read(path, lines), rc::kOk);
  EXPECT_EQ(lines, std::vector<std::string>{"/home/пользователь"});
}

TEST_F(ListFileTest, UnreadableFilesGiveTheReadersCode) {
  const std::string missing = (dir_ / "missing.txt").string();
  std::vector<std::string> lines;
  EXPECT_EQ(Read(missing, lines), rc::kFileNotFound);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(
      Logged("zeph: cmdline: Can't read custom list file <" + missing + "> with error 0x80010102"));

  const std::string present = WriteFile("list.txt", "/srv\n");
  // The file exists and is readable, so the code can come only from the refusal set here.
  files_.refuse = rc::kAccessDenied;
  EXPECT_EQ(Read(present, lines), rc::kAccessDenied);
  // Cleared so that the refusal cannot explain the result of the empty path below.
  files_.refuse = rc::kOk;

  bl::PathList out;
  EXPECT_EQ(helper_->ReadListFile(oqa::types::u16string_t(), out), rc::kInvalidArgument);
}

TEST_F(ListFileTest, AppendsToWhatTheListHolds) {
  const std::string path = WriteFile("list.txt", "/b\n");
  bl::PathList out(&allocator_);
  // The list starts with one entry, which must survive in front of the line that is read.
  out.push_back(oqa::types::u16string_t(u"/a", &allocator_));
  ASSERT_EQ(helper_->ReadListFile(U16(path), out), rc::kOk);
  EXPECT_EQ(U8(out), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(files_.opens, 1);
}

// A FIFO, a device or a directory in the list file's place is refused at once, never waited on
// or read; a file over the limit is refused after the limit's bytes.
TEST_F(ListFileTest, OnlyRegularFilesUpToTheLimitAreRead) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = WriteFile("large.txt", "/srv\n");
  // Growing the file fills it with zero bytes, which gives one byte more than the limit without
  // building a large string.
  std::filesystem::resize_file(large, kListFileLimit + 1);
  // The path takes 4 bytes and the breaks take the limit less 4, so the file has exactly the
  // limit's size.
  const std::string limit = WriteFile(
      "limit.txt", "/srv" + std::string(static_cast<std::size_t>(kListFileLimit) - 4, '\n'));
  static const struct {
    const char* name;
    std::string path;
    result_t result;
  } cases[] = {
      {"FIFO", fifo, rc::kNotRegularFile},
      {"device", "/dev/zero", rc::kNotRegularFile},
      {"directory", dir_.string(), rc::kNotRegularFile},
      {"one byte over the limit", large, rc::kFileIsTooBig},
      {"at the limit", limit, rc::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    EXPECT_EQ(Read(c.path, lines), c.result);
    // The row at the limit succeeds and is left out of these checks. The log text stops at "0x"
    // because the refused rows carry different codes.
    if (oqa::Failed(c.result)) {
      EXPECT_TRUE(lines.empty());
      EXPECT_TRUE(
          Logged("zeph: cmdline: Can't read custom list file <" + c.path + "> with error 0x"));
    }
  }
}

}  // namespace
}  // namespace zeph::test
