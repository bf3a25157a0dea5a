// Tests of dump folder maintenance: count and space rules, pairing with trace files, foreign files.
#include <sys/stat.h>

#include <algorithm>

#include "../oqa/test_support.h"
#include "component/app_core/dump_writer/clean_dumps_folder.h"
#include "component/app_core/dump_writer/dump_writer.h"
#include "crash_test_support.h"

namespace app_core::test {
namespace {

using app_core::dump_writer::CleanDumpsFolder;
using app_core::dump_writer::DumpWriterImpl;
using app_core::dump_writer::DumpWriterParameters;

// Checks dump folder maintenance on a temporary folder of small fake dumps, both through
// CleanDumpsFolder directly and through the creation of a dump writer. The fixture fills the
// folder, a test runs the clean-up, and the result is read back from the surviving names and from
// the lines of the recording tracer. Dump names differ just in the number 1000 + i, which stays
// four digits long for the indices used here, so order by name is also order by number.
std::string DumpName(int i) {
  return "QUIBL.24.0.3.0_01.02_03.04_" + std::to_string(1000 + i) + ".0.dmp.enc1";
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class CleanDumpsFolderTest : public TempFolderTest {
 protected:
  // Numbering starts at 0 on every call, so a second call rewrites existing names instead of
  // adding to them.
  void MakeDumps(int count) {
    for (int i = 0; i < count; ++i) WriteFile(folder_ / DumpName(i), "dump");
  }
  // Files whose names do not fit, or that are no regular files, and must survive.
  void MakeForeignFiles() {
    WriteFile(folder_ / "QUIBL.23.0.0.0_01.02_03.04_1.0.dmp.enc1", "older product");
    WriteFile(folder_ / "notes.txt", "text");
    // The directory and the link below carry names that fit the mask, so just their file type can
    // save them. The link points to a regular file, so a check that follows links would take it
    // for a dump.
    fs::create_directories(folder_ / "QUIBL.24.0.3.0_01.02_03.04_9.0.dmp.enc1");
    fs::create_symlink(folder_ / "notes.txt", folder_ / "QUIBL.24.0.3.0_01.02_03.04_8.0.dmp.enc1");
  }
  void ExpectForeignFilesKept() {
    EXPECT_TRUE(fs::exists(folder_ / "QUIBL.23.0.0.0_01.02_03.04_1.0.dmp.enc1"));
    EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(folder_ / "QUIBL.24.0.3.0_01.02_03.04_9.0.dmp.enc1"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "QUIBL.24.0.3.0_01.02_03.04_8.0.dmp.enc1"));
  }
  // The mask ends in .enc1, so trace files with their additional .log do not count.
  int CountDumps() {
    int n = 0;
    for (const auto& name : FileNames(folder_)) {
      n += dump_writer::MatchMask("QUIBL.24.0.3.0_??.??_??.??_*.*.dmp.enc1", name);
    }
    return n;
  }
  oqa::types::string_t Folder() const { return oqa::types::string_t(folder_.c_str()); }

  oqa::test::RecordingTracer tracer_;
};

TEST_F(CleanDumpsFolderTest, CreatingTheWriterCutsTheFolderToRoomForOneMore) {
  MakeDumps(120);
  MakeForeignFiles();
  DumpWriterParameters parameters{Folder(), oqa::types::string_t(kDumpPattern), 100, 0, 1};
  tracer_.AddRef();
  DumpWriterImpl::Impl* writer = nullptr;
  ASSERT_EQ(DumpWriterImpl::Create(&tracer_, parameters, &writer), 0);
  writer->Release();
  // 120 present plus 1 new is 21 over the limit of 100, which leaves 99. No dump was written, so
  // Create alone did the cutting.
  EXPECT_EQ(CountDumps(), 99);
  ExpectForeignFilesKept();
  const auto lines = tracer_.Lines();
  EXPECT_TRUE(Contains(lines, "120 dumps in folder, 1 new, 100 allowed"));
  EXPECT_TRUE(Contains(lines, " free bytes on disk, 0 allowed"));
  EXPECT_TRUE(Contains(lines, "Collecting files: found dump file '"));
}

TEST_F(CleanDumpsFolderTest, TraceFilesGoOnlyWithTheirOwnDump) {
  MakeDumps(3);
  for (int i = 0; i < 3; ++i) WriteFile(folder_ / (DumpName(i) + ".log"), "trace");
  // A trace file that fits the mask but whose dump is gone belongs to another run.
  const std::string orphan = DumpName(7) + ".log";
  WriteFile(folder_ / orphan, "trace of another run");
  // 3 present plus 1 new against 2 allowed means that two dumps go and one stays.
  ASSERT_EQ(CleanDumpsFolder(Folder(), kDumpPattern, 2, 1, 0, &tracer_), 0);
  EXPECT_EQ(CountDumps(), 1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Comparing the pair keeps the check independent of which dump survived.
    EXPECT_EQ(fs::exists(folder_ / DumpName(i)), fs::exists(folder_ / (DumpName(i) + ".log")));
  }
  EXPECT_TRUE(fs::exists(folder_ / orphan));
  EXPECT_TRUE(Contains(tracer_.Lines(), "3 dumps in folder, 1 new, 2 allowed"));
}

TEST_F(CleanDumpsFolderTest, CountRuleLeavesAFolderWithinTheLimitAlone) {
  MakeDumps(5);
  ASSERT_EQ(CleanDumpsFolder(Folder(), kDumpPattern, 100, 1, 0, &tracer_), 0);
  EXPECT_EQ(CountDumps(), 5);
  // This brings the folder to 100 dumps, not 105. With the new one that is 101, so exactly one has
  // to go.
  MakeDumps(100);
  ASSERT_EQ(CleanDumpsFolder(Folder(), kDumpPattern, 100, 1, 0, &tracer_), 0);
  EXPECT_EQ(CountDumps(), 99);
}

TEST_F(CleanDumpsFolderTest, SpaceRuleRemovesOldestUntilEnoughIsFree) {
  // Four dumps and a new one are far below the count limit of 100, so the removals below come from
  // the space rule.
  MakeDumps(4);
  MakeForeignFiles();
  // More free space than any file system has: every dump goes, nothing else.
  ASSERT_EQ(CleanDumpsFolder(Folder(), kDumpPattern, 100, 1, ~std::uint64_t{0}, &tracer_), 0);
  EXPECT_EQ(CountDumps(), 0);
  ExpectForeignFilesKept();
  EXPECT_TRUE(Contains(tracer_.Lines(),
                       "RemoveFile(" + (folder_ / DumpName(0)).string() + "): 0x00000000"));
}

TEST_F(CleanDumpsFolderTest, MissingFolderIsLoggedAndReturned) {
  const oqa::types::string_t missing((folder_ / "absent").c_str());
  const oqa::result_t r = CleanDumpsFolder(missing, kDumpPattern, 100, 1, 0, &tracer_);
  EXPECT_EQ(r, oqa::ResultFromErrno(ENOENT));
  const auto lines = tracer_.Lines();
  // The count line is expected even though the folder could not be read.
  EXPECT_TRUE(Contains(lines, "0 dumps in folder, 1 new, 100 allowed"));
  EXPECT_TRUE(Contains(
      lines, "GetAvailableSpace(" + (folder_ / "absent").string() + ") failed, 0x80010102"));
}

TEST_F(CleanDumpsFolderTest, RemovingSomethingThatIsNoRegularFileFailsWhenItsSizeIsWanted) {
  fs::create_directories(folder_ / "sub");
  std::uint64_t size = 0;
  EXPECT_EQ(dump_writer::RemoveFile(Folder(), oqa::types::string_t("sub"), &tracer_, &size),
            oqa::rc::kFileNotFound);
  EXPECT_TRUE(fs::exists(folder_ / "sub"));
  WriteFile(folder_ / "file", "12345");
  // The trailing slash must not be doubled in the joined path, which the traced line at the end
  // confirms.
  const oqa::types::string_t with_slash((folder_.string() + "/").c_str());
  EXPECT_EQ(dump_writer::RemoveFile(with_slash, oqa::types::string_t("file"), &tracer_, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(fs::exists(folder_ / "file"));
  EXPECT_TRUE(Contains(tracer_.Lines(), "RemoveFile(" + folder_.string() + "/file): 0x00000000"));
}

}  // namespace
}  // namespace app_core::test
