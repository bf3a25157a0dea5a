// Tests of the dump writer without a crash: names, counters, scrambling and missing files.
#include <regex>

#include "component/app_core/dump_writer/dump_writer.h"
#include "crash_test_support.h"

namespace app_core::test {
namespace {

using app_core::dump_writer::DumpWriterImpl;
using app_core::dump_writer::DumpWriterParameters;

class DumpWriterTest : public TempFolderTest {
 protected:
  // The returned writer carries one reference that belongs to the caller. The dump-writing bodies
  // never release it, because their process ends right after them.
  DumpWriterImpl::Impl* Make(const std::string& folder, std::uint32_t scramble,
                             const char* pattern = "QUIBL.24.0.3.0_%d_%p.%n.dmp.enc1") {
    DumpWriterParameters parameters{oqa::types::string_t(folder.c_str()),
                                    oqa::types::string_t(pattern), 100, 0, scramble};
    DumpWriterImpl::Impl* writer = nullptr;
    // A failed Create is recorded without stopping the test, so a caller that uses the pointer in
    // the same process has to check it first.
    EXPECT_EQ(DumpWriterImpl::Create(nullptr, parameters, &writer), 0);
    return writer;
  }
};

// Dumps are written in a child, so that the stopped threads are the child's own.
int WriteDumpsInChild(const std::function<int()>& body) {
  // The pipe is opened before the fork, so both processes hold it. The child's memory is a copy,
  // and a result stored in a captured variable would never reach the parent.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // RunInChild returns only after the child has ended. The read comes later, which works because a
  // single int fits in the pipe's buffer and the child's write needn't wait for a reader.
  RunInChild([&] {
    const int r = body();
    (void)!::write(fds[1], &r, sizeof r);
  });
  ::close(fds[1]);  // a child that died without an answer must not leave the read waiting
  int r = 1;
  // A child that ended before answering gives a short read. The result is then 1, which no caller
  // expects, so the test fails instead of passing on a stale value.
  if (::read(fds[0], &r, sizeof r) != static_cast<long>(sizeof r)) r = 1;
  ::close(fds[0]);
  return r;
}

// Writing a dump walks every mapping of the process, which under AddressSanitizer includes its
// terabytes of shadow memory: the suites that write dumps are left out of the sanitizer run.
class CrashProcessDumpWriterTest : public DumpWriterTest {};

TEST_F(DumpWriterTest, AnswersItsIdsAndFreesItsMemoryOnRelease) {
  // Other objects may already be counted in this process, so the test compares against a starting
  // count and not against zero.
  const std::int32_t before = oqa::GetModuleObjectCount();
  DumpWriterImpl::Impl* writer = Make(folder_.string(), 1);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(oqa::GetModuleObjectCount(), before + 1);
  void* out = nullptr;
  ASSERT_EQ(writer->QueryInterface(posix::dump_writer::IDumpWriter::kIid, &out), 0);
  // Gives back the reference that QueryInterface added. Without this, the final Release below
  // would not answer 0.
  static_cast<posix::dump_writer::IDumpWriter*>(out)->Release();
  // The variable holds its own address, a value no query would produce, so any write by the
  // refused query shows up.
  void* untouched = &untouched;
  EXPECT_EQ(writer->QueryInterface(0xdebae6a4, &untouched), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(untouched, &untouched);
  EXPECT_EQ(writer->Release(), 0u);
  EXPECT_EQ(oqa::GetModuleObjectCount(), before);
}

TEST_F(CrashProcessDumpWriterTest, EveryDumpCountsAndScramblingIsOneXorAway) {
  SKIP_WITHOUT_PTRACE();
  // The two cases pair each scramble setting with one spelling of the folder, with and without a
  // final slash; both must put the files in the same place.
  static const struct {
    std::uint32_t scramble;
    bool trailing_slash;
  } cases[] = {{1, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scramble);
    // A folder of its own for each case keeps the count of two names below from including the
    // other case's dumps.
    const fs::path folder = folder_ / std::to_string(c.scramble);
    fs::create_directories(folder);
    const int r = WriteDumpsInChild([&] {
      DumpWriterImpl::Impl* writer =
          Make(folder.string() + (c.trailing_slash ? "/" : ""), c.scramble);
      // Both dumps come from one writer, because the counter in the name has to move from 0 to 1
      // between calls.
      const int first = writer->WriteDump(nullptr);
      const int second = writer->WriteDump(nullptr);
      // The combined value is zero only if both calls answered zero.
      return first | second;
    });
    EXPECT_EQ(r, 0);
    const auto names = FileNames(folder);
    ASSERT_EQ(names.size(), 2u);
    for (int counter = 0; counter < 2; ++counter) {
      SCOPED_TRACE(counter);
      // The date and process id are matched by shape, since the child's id and the time aren't
      // known here; only the counter is fixed for each pass.
      const std::regex name("QUIBL\\.24\\.0\\.3\\.0_\\d\\d\\.\\d\\d_\\d\\d\\.\\d\\d_\\d+\\." +
                            std::to_string(counter) + "\\.dmp\\.enc1");
      const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return std::regex_match(n, name);
      });
      ASSERT_NE(found, names.end());
      std::string bytes = ReadFile(folder / *found);
      // XOR with the same key is its own inverse, so one pass over a scrambled file gives back the
      // plain core.
      if (c.scramble == 1) bytes = Descramble(bytes);
      // 64 bytes is the size of an Elf64_Ehdr, the least that ReadNotes needs before it looks for
      // segments.
      ASSERT_GE(bytes.size(), 64u);
      // The literal is split because E is a hexadecimal digit and would otherwise be read as part
      // of the \x7f escape.
      EXPECT_EQ(bytes.substr(0, 4), std::string("\x7f"
                                                "ELF"));
      EXPECT_FALSE(ReadNotes(bytes).empty());
    }
  }
}

TEST_F(CrashProcessDumpWriterTest, ADumpThatWasNeverCreatedIsReportedOnlyWhenScrambling) {
  static const struct {
    std::uint32_t scramble;
    oqa::result_t expected;
  } cases[] = {{1, oqa::rc::kFileNotFound}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scramble);
    // The folder is never created, so no dump file can appear in it. The last check also requires
    // that the writer doesn't create it on its own.
    const std::string missing = (folder_ / "missing").string();
    const int r = WriteDumpsInChild([&] {
      DumpWriterImpl::Impl* writer = Make(missing, c.scramble);
      return writer->WriteDump(nullptr);
    });
    EXPECT_EQ(r, c.expected);
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST_F(CrashProcessDumpWriterTest, AnEmptyFolderMeansTheCurrentOne) {
  SKIP_WITHOUT_PTRACE();
  const int r = WriteDumpsInChild([&] {
    // The directory changes in the child only, so the test process and later tests keep theirs. A
    // failed chdir answers -1, which the check for 0 catches.
    if (::chdir(folder_.c_str()) != 0) return -1;
    // With neither %d nor %p in the pattern the full name is known beforehand: the first dump must
    // be bare.0.dmp.enc1.
    DumpWriterImpl::Impl* writer = Make("", 1, "bare.%n.dmp.enc1");
    return writer->WriteDump(nullptr);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(FileNames(folder_), std::vector<std::string>{"bare.0.dmp.enc1"});
}

}  // namespace
}  // namespace app_core::test
