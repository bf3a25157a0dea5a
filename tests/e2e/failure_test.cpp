// Silent scans where something is not scanned or not done: every such object is named with its
// cause, the summary counts it, and a run that did not do what it was asked ends with -1.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quibl::e2e {
namespace {

// A zip archive of stored members, written here so that a case can nest them or have many.
class StoredZip {
 public:
  // Each member goes to two places at once: header, name and data to bytes_, and a matching entry
  // to directory_, which Bytes() later puts behind all the members. The checksum, sizes and name
  // length must agree in both.
  void Add(const std::string& name, const std::string& data) {
    const std::uint32_t crc = Crc32(data);
    // Taken before the header is appended, because the directory entry has to point at the start
    // of the member's header. The first member gets 0; after a member "t" of 68 bytes the next one
    // starts at 30 + 1 + 68 = 99.
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    Put32(bytes_, 0x04034b50);
    Put16(bytes_, 10);  // version needed
    Put16(bytes_, 0);   // flags
    Put16(bytes_, 0);   // stored
    Put32(bytes_, 0);   // time and date
    Put32(bytes_, crc);
    // The packed and the unpacked size are the same number, as stored data is not compressed.
    Put32(bytes_, static_cast<std::uint32_t>(data.size()));
    Put32(bytes_, static_cast<std::uint32_t>(data.size()));
    Put16(bytes_, static_cast<std::uint16_t>(name.size()));
    Put16(bytes_, 0);
    bytes_ += name;
    bytes_ += data;
    // The directory entry repeats the header's values in the fixed field order of the format, so a
    // field added or dropped here would shift everything after it.
    Put32(directory_, 0x02014b50);
    Put16(directory_, 20);
    Put16(directory_, 10);
    Put16(directory_, 0);
    Put16(directory_, 0);
    Put32(directory_, 0);
    Put32(directory_, crc);
    Put32(directory_, static_cast<std::uint32_t>(data.size()));
    Put32(directory_, static_cast<std::uint32_t>(data.size()));
    Put16(directory_, static_cast<std::uint16_t>(name.size()));
    Put32(directory_, 0);  // extra and comment lengths
    Put32(directory_, 0);  // disk, internal attributes
    Put32(directory_, 0);  // external attributes
    Put32(directory_, offset);
    directory_ += name;
    ++count_;
  }

  // The archive; more than 65535 members take the ZIP64 end records.
  std::string Bytes() const {
    // The directory starts right where the members end, so the size of bytes_ is also its offset.
    // Nothing in the object is changed, and more members can still be added after a call.
    std::string out = bytes_ + directory_;
    const std::uint64_t at = bytes_.size();
    const bool wide = count_ > 0xFFFF;
    if (wide) {
      const std::uint64_t end64 = out.size();
      Put32(out, 0x06064b50);
      // The bytes of this record that follow the length field itself: two 16-bit, two 32-bit and
      // four 64-bit fields, 4 + 8 + 32 = 44.
      Put64(out, 44);
      Put16(out, 45);
      Put16(out, 45);
      Put32(out, 0);
      Put32(out, 0);
      Put64(out, count_);
      Put64(out, count_);
      Put64(out, directory_.size());
      Put64(out, at);
      // The locator leads a reader back from the end of the archive to the ZIP64 record, whose
      // position was noted in end64 before the record was written.
      Put32(out, 0x07064b50);
      Put32(out, 0);
      Put64(out, end64);
      Put32(out, 1);
    }
    // The ordinary end record closes the archive in both forms. In the wide form 0xFFFF sends the
    // reader to the ZIP64 record for the counts, while the directory's size and offset are still
    // given here in 32 bits, so the archive has to stay below 4 GiB.
    Put32(out, 0x06054b50);
    Put32(out, 0);
    Put16(out, wide ? 0xFFFF : static_cast<std::uint16_t>(count_));
    Put16(out, wide ? 0xFFFF : static_cast<std::uint16_t>(count_));
    Put32(out, static_cast<std::uint32_t>(directory_.size()));
    Put32(out, static_cast<std::uint32_t>(at));
    Put16(out, 0);
    return out;
  }

 private:
  // Low byte first, as the format wants it whatever the machine's own byte order is. The wider
  // writers are built on this one: 0x04034b50 comes out as the bytes 50 4B 03 04.
  static void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  static void Put32(std::string& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
  }
  static void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
  }
  // The CRC-32 that zip uses, worked out bit by bit without a table. Empty data gives 0, since the
  // starting value is inverted again at the end.
  static std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : data) {
      // Without the cast a byte above 0x7F could be sign-extended where char is signed, and would
      // then flip the upper 24 bits as well.
      crc ^= static_cast<unsigned char>(c);
      // 0 minus the lowest bit is a mask of all ones when that bit is set and 0 when it is not, so
      // the polynomial is applied only after a 1 is shifted out.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  }

  std::string bytes_;
  // Kept apart from the members because it has to follow the last of them, which is not known
  // until Bytes() is called.
  std::string directory_;
  // Wider than the 16-bit field of the end record, so that Bytes() can tell when the count no
  // longer fits there.
  std::uint64_t count_ = 0;
};

// Adds a data folder and a folder to scan to the program's copy, both below root_, so that the
// base class removes them with everything else.
class FailureTest : public ProgramTest {
 protected:
  // The base class goes first, as it sets root_. The data folder is only named here: a test that
  // needs it before the first run creates it itself.
  void SetUp() override {
    ProgramTest::SetUp();
    data_ = root_ / "D";
    scanned_ = root_ / "S";
    fs::create_directories(scanned_);
  }

  // The options are put together at each call from the present data_, so a test may point data_
  // elsewhere between two runs.
  RunResult Scan(const std::vector<std::string>& args) { return Run(Prefixed(args)); }
  std::vector<std::string> Prefixed(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-silent",     "-accepteula", "-dontencrypt",
                                    "-customonly", "-d",          data_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Sets one value of the copied settings file: the value named name inside section.
  void SetSetting(const std::string& section, const std::string& name, const std::string& value) {
    const fs::path file = program_folder_ / "settings_quibl.dat";
    const std::string text = ReadFile(file);
    // The lazy match runs across lines from the section's opening tag to the first value of that
    // name. Section and name go into the pattern as they are, so they must hold no characters
    // special to a regular expression.
    const std::regex pattern("(<" + section + ">[\\s\\S]*?name=\"" + name +
                             "\"[^>]*>)[^<]*(</q:value>)");
    // The group numbers have two digits because the value may begin with one: "$1" followed by
    // "20" would be read as group 12, while "$0120" is group 1 and then 20.
    const std::string changed = std::regex_replace(text, pattern, "$01" + value + "$02",
                                                   std::regex_constants::format_first_only);
    // Fails when the setting is not found, and also when it already had this value, so a test
    // cannot go on unnoticed with the shipped setting.
    ASSERT_NE(changed, text) << section << "/" << name;
    WriteFile(file, changed);
  }

  // The runs that follow are made as nobody when the test runs as root (permissions hold then),
  // with the folders they need made theirs.
  void RunAsNobodyWhenRoot() {
    // An ordinary user is held by file permissions already, so the program is then started
    // directly, with launcher_ left empty.
    if (::geteuid() != 0) return;
    constexpr uid_t kNobody = 65534;
    // Every later run of the test goes through this launcher. The supplementary groups are dropped
    // too, since root's groups could otherwise still open files. The root folder needs its mode
    // widened because mkdtemp makes it 0700, which nobody could not pass through.
    launcher_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ::chmod(root_.c_str(), 0755);
    // It has to exist before its owner can be changed. The data and temporary folders are handed
    // over because the run writes into them; the scanned folder only needs to be readable.
    fs::create_directories(data_);
    ASSERT_EQ(::chown(data_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(tmp_.c_str(), kNobody, kNobody), 0);
    ::chmod(scanned_.c_str(), 0755);
  }

  // The first file whose name begins with "report_" is taken, in whatever order the directory
  // gives them. A missing Reports folder or no such file gives "", because FilesIn turns an error
  // into an empty list.
  std::string ScanReportText() {
    for (const fs::path& file : FilesIn(data_ / "Reports")) {
      if (file.filename().string().rfind("report_", 0) == 0) return ReadFile(file);
    }
    return {};
  }

  fs::path data_;
  fs::path scanned_;
};

TEST_F(FailureTest, APathToScanThatCannotBeScannedIsNamedAndTheOthersAreScanned) {
  WriteFile(scanned_ / "a.txt", "text\n");
  WriteFile(root_ / "file", "text\n");
  // The link leads to a folder that could well be scanned, so it can only be refused for being a
  // link.
  fs::create_directory_symlink(scanned_, root_ / "link");
  static const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"missing", "File not found"},
      {"link", "a symbolic link, which is not followed"},
      {"file", "not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (root_ / c.name).string();
    // The good folder comes after the bad path, which shows that the refusal does not stop the
    // paths behind it.
    const RunResult result = Scan({"-custom", path, "-custom", scanned_.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_TRUE(HasLine(result.out, "Path <" + path + "> is not scanned: " + c.why)) << result.out;
    // Only a.txt is processed; the refused path appears among the processing errors instead.
    EXPECT_TRUE(HasLine(result.out, "\tProcessed: 1")) << result.out;
    EXPECT_TRUE(HasLine(result.out, "\tProcessing errors: 1")) << result.out;
  }
  // Not one of them left: the run did nothing it was asked to do.
  const std::string missing = (root_ / "missing").string();
  const RunResult none = Scan({"-custom", missing});
  // The parent sees just the low eight bits of an exit status, so -1 arrives as 255.
  EXPECT_EQ(none.exitStatus, 255) << none.out;
  EXPECT_TRUE(HasLine(none.out, "Path <" + missing + "> is not scanned: File not found"))
      << none.out;
  EXPECT_TRUE(
      HasLine(none.out, std::string(kErrorWord) + "Not one of the paths to scan could be scanned"))
      << none.out;
  EXPECT_NE(ScanReportText().find("Not scanned"), std::string::npos);
}

TEST_F(FailureTest, EveryObjectLeftOutIsNamedWithItsCauseAndCounted) {
  // Below the archive of many members, above the file made to exceed it.
  SetSetting("ScanSettings", "maxFileSize", "10000000");
  const std::string threat = TestFileBytes();
  // Twelve archives deep, the threat at the bottom.
  std::string nested = threat;
  std::string inner = "t";
  // Each round wraps the archive of the round before: the first holds "t", the next holds n0.zip,
  // and the twelfth, which becomes nested.zip, holds n10.zip.
  for (int level = 0; level < 12; ++level) {
    StoredZip zip;
    zip.Add(inner, nested);
    nested = zip.Bytes();
    inner = "n" + std::to_string(level) + ".zip";
  }
  WriteFile(scanned_ / "nested.zip", nested);
  // The threat as the 100,001st member.
  StoredZip many;
  // One-byte members keep the archive small, about 8.9 million bytes in all. With the threat added
  // the count is 100001, which also takes the ZIP64 path of Bytes().
  for (int i = 0; i < 100000; ++i) many.Add("m" + std::to_string(i), "x");
  many.Add("last", threat);
  WriteFile(scanned_ / "many.zip", many.Bytes());
  // Two broken archives.
  WriteFile(scanned_ / "cut.zip", nested.substr(0, 100));
  // Neither archive has a directory or an end record: cut.zip keeps just the first 100 bytes of
  // the nested one, and this one has a member signature followed by zeros.
  WriteFile(scanned_ / "empty.zip", std::string("PK\x03\x04", 4) + std::string(200, '\0'));
  // A file over the scan's size limit.
  constexpr std::size_t kBigSize = 10000001;
  std::string big;
  // One byte over the limit of 10000000 set above, while many.zip stays under it and so is judged
  // by its members and not by its size.
  big.resize(kBigSize, 'b');
  WriteFile(scanned_ / "big.bin", big);

  const RunResult result = Scan({"-custom", scanned_.string(), "-details"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  const std::string object = "Object <" + scanned_.string();
  static const struct {
    const char* line;
  } expected[] = {
      {"/big.bin> is not fully scanned: larger than the scan's maxFileSize"},
      {"/many.zip> is not fully scanned: more archive members than the member count limit"},
      {"/cut.zip> is not fully scanned: corrupted or truncated"},
      {"/empty.zip> is not fully scanned: corrupted or truncated"},
  };
  for (const auto& e : expected) {
    EXPECT_TRUE(HasLine(result.out, object + e.line)) << e.line << "\n" << result.out;
  }
  // This object is matched by its beginning and its cause alone, because the name goes on inside
  // nested.zip to the level where the scan stopped, which the test leaves open.
  const std::string depth =
      "> is not fully scanned: archives nested deeper than the archive "
      "depth limit";
  bool depth_named = false;
  for (const std::string& line : SplitLines(result.out)) {
    depth_named = depth_named || (line.rfind(object + "/nested.zip", 0) == 0 &&
                                  line.find(depth) != std::string::npos);
  }
  EXPECT_TRUE(depth_named) << result.out;
  // The five objects divide into the two broken archives here and three processing errors below:
  // the big file, the many members and the nesting.
  EXPECT_TRUE(HasLine(result.out, "\tCorrupted: 2")) << result.out;
  EXPECT_TRUE(HasLine(result.out, "\tProcessing errors: 3")) << result.out;
  EXPECT_EQ(result.err, "");
  const std::string report = ScanReportText();
  EXPECT_NE(report.find("maxFileSize"), std::string::npos) << report;
}

TEST_F(FailureTest, AScanEndedWithAnErrorEndsTheRunWithMinusOne) {
  // More threads than a pool may have: the pool is refused, and so the scan ends with an error.
  SetSetting("CustomScanThreadpoolSettings", "threadCount", "4000000000");
  WriteFile(scanned_ / "a.txt", "text\n");
  const RunResult result = Scan({"-custom", scanned_.string()});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  const std::vector<std::string> lines = SplitLines(result.out);
  // Guards the call of back() below, which is undefined on an empty vector.
  ASSERT_FALSE(lines.empty());
  // The error has to be the last line of the output. The code after 0x is left open.
  EXPECT_EQ(lines.back().rfind(std::string(kErrorWord) + "Scan was ended with error 0x", 0), 0u)
      << result.out;
}

TEST_F(FailureTest, AThreatTheQuarantineRefusesStaysAndTheRunFails) {
  // The test file has 68 bytes, so a limit of 20 makes the quarantine refuse it while the scan
  // still detects it.
  SetSetting("QuarantineSettings", "maxFileSize", "20");
  const fs::path object = scanned_ / "t";
  WriteFile(object, TestFileBytes());
  const RunResult result = Scan({"-custom", scanned_.string(), "-processlevel", "3"});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  EXPECT_TRUE(HasLine(result.out, "Object <" + object.string() + "> is not quarantined: its size " +
                                      std::to_string(TestFileBytes().size()) +
                                      " bytes is above the quarantine limit 20 bytes "
                                      "(QuarantineSettings maxFileSize)"))
      << result.out;
  // A cure that was never chosen is not told as failed.
  EXPECT_EQ(result.out.find("<CureFailed>"), std::string::npos) << result.out;
  EXPECT_TRUE(HasLine(result.out, "\tCure failed: 0")) << result.out;
  EXPECT_TRUE(HasLine(
      result.out, std::string(kErrorWord) + "The chosen action failed for 1 threat, left in place"))
      << result.out;
  // A failed action must leave the threat byte for byte as it was.
  EXPECT_EQ(ReadFile(object), TestFileBytes());
}

TEST_F(FailureTest, AFullDataFolderLeavesTheThreatAndSaysSo) {
  fs::create_directories(data_);
  // Mounting needs privileges that an ordinary user or a container may lack, so the test is
  // skipped there. At 1 MiB the file system is filled quickly.
  if (::mount("quibl-e2e", data_.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  // The destructor also runs when an ASSERT leaves the test early, and before TearDown, which
  // could not remove a folder that is still a mount point. MNT_DETACH takes the mount away even
  // when something still has it open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data_};
  const fs::path object = scanned_ / "t";
  WriteFile(object, TestFileBytes());
  // A first run makes the folders; then the rest of the space is taken.
  ASSERT_EQ(Scan({"-custom", scanned_.string()}).exitStatus, 0);
  {
    std::FILE* filler = std::fopen((data_ / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, '\0');
    // Writes until a block no longer goes in whole, which is the sign that the space is used up.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
  }
  // Only reported: neither report can be written.
  const RunResult reported = Scan({"-custom", scanned_.string(), "-details"});
  // The run fails although no action was asked for, because its reports are part of what it had to
  // do.
  EXPECT_EQ(reported.exitStatus, 255) << reported.out;
  for (const char* report : {"scan report", "detailed report"}) {
    EXPECT_TRUE(
        HasLine(reported.out, std::string(kErrorWord) + "The " + report +
                                  " could not be written to the data folder: no space left"))
        << reported.out;
  }
  const RunResult result = Scan({"-custom", scanned_.string(), "-processlevel", "3"});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  EXPECT_TRUE(HasLine(result.out, "Object <" + object.string() +
                                      "> is not quarantined: no space left in the data folder"))
      << result.out;
  EXPECT_TRUE(HasLine(
      result.out, std::string(kErrorWord) + "The chosen action failed for 1 threat, left in place"))
      << result.out;
  EXPECT_EQ(ReadFile(object), TestFileBytes());
}

TEST_F(FailureTest, ARelativeDataFolderIsBelowTheCurrentFolder) {
  WriteFile(scanned_ / "a.txt", "text\n");
  // With a null buffer glibc allocates the string itself, which is why it is freed below.
  char* before = ::getcwd(nullptr, 0);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  // Run is called directly, since Scan would put the absolute data folder in front. The program
  // inherits the test's current folder, so that is changed before the start.
  const RunResult result = Run(
      {"-silent", "-accepteula", "-customonly", "-d", "rel/data", "-custom", scanned_.string()});
  // Changed back straight after the run, because the current folder belongs to the whole test
  // process and later tests would inherit it.
  ASSERT_EQ(::chdir(before), 0);
  std::free(before);
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_TRUE(HasLine(result.out, "Product folder <" + (root_ / "rel/data").string() + ">"))
      << result.out;
  EXPECT_TRUE(fs::is_directory(root_ / "rel/data/Reports"));
}

TEST_F(FailureTest, AMissingTemporaryFolderIsNamed) {
  WriteFile(scanned_ / "a.txt", "text\n");
  const std::string missing = (root_ / "no-tmp").string();
  // The extra entry replaces the TMP that the fixture sets, as Environment keeps the last entry of
  // a name.
  const RunResult result = Run(Prefixed({"-custom", scanned_.string()}), {"TMP=" + missing});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  // Matched only up to the slash after the folder, so the name of the lock file stays open.
  EXPECT_NE(result.out.find("Error: Can't create lock file <" + missing + "/"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(": No such file or directory"), std::string::npos) << result.out;
  // A lock file that cannot be created must not be mistaken for one that another run holds.
  EXPECT_EQ(result.out.find("Another instance"), std::string::npos) << result.out;
}

TEST_F(FailureTest, WithoutRootTheRunSaysItIsLimited) {
  WriteFile(scanned_ / "a.txt", "text\n");
  RunAsNobodyWhenRoot();
  const RunResult result = Scan({"-custom", scanned_.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(HasLine(result.out,
                      "\x1b[0;33mWarning: \x1b[mRunning without root: limited mode, "
                      "objects this user cannot read or change are left out"))
      << result.out;
  EXPECT_TRUE(HasLine(result.out, "\tProcessed: 1")) << result.out;
}

TEST_F(FailureTest, ASettingsFileThatCannotBeReadIsNamedWithTheCause) {
  WriteFile(scanned_ / "a.txt", "text\n");
  const fs::path settings = program_folder_ / "settings_quibl.dat";
  const std::string text = ReadFile(settings);
  const std::size_t broken = text.find("</q:value>");
  ASSERT_NE(broken, std::string::npos);
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(broken), '\n');
  const std::string named =
      std::string(kErrorWord) + "Can't read settings file <" + settings.string() + ">: ";
  static const struct {
    const char* name;
    bool xml_error;  // else the file cannot be opened by the user that runs
  } cases[] = {{"XML error", true}, {"unreadable", false}};
  // The order of the cases matters: the second may set launcher_, which would stay in force for
  // any case after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a data folder of its own, since files left there by a run as root could be
    // closed to the later run as nobody.
    data_ = root_ / ("D-" + std::string(c.xml_error ? "xml" : "unreadable"));
    // Undoes the damage of the case before, so that each one starts from the intact settings.
    WriteFile(settings, text);
    ::chmod(settings.c_str(), 0644);
    // The parser's offset is its own; the line is where the tag was broken.
    std::string cause = "Access denied";
    if (c.xml_error) {
      std::string bad = text;
      // Both tags are 10 characters long, so nothing after the broken one moves.
      bad.replace(broken, 10, "</q:other>");
      WriteFile(settings, bad);
      cause = "Start-end tags mismatch at line " + std::to_string(line) + " (byte offset ";
    } else {
      ::chmod(settings.c_str(), 0);
      // Root could read the file even with mode 0, so the denial shows only when the run is made
      // as another user.
      RunAsNobodyWhenRoot();
    }
    const RunResult result = Scan({"-custom", scanned_.string()});
    EXPECT_EQ(result.exitStatus, 255) << result.out;
    bool found = false;
    for (const std::string& out_line : SplitLines(result.out)) {
      found = found || out_line.rfind(named + cause, 0) == 0;
    }
    EXPECT_TRUE(found) << result.out;
    EXPECT_NE(result.out.find("Can't initialize services"), std::string::npos) << result.out;
  }
}

TEST_F(FailureTest, BasesThatCannotBeReadAreNamedNotCalledCorrupted) {
  WriteFile(scanned_ / "a.txt", "text\n");
  const fs::path manifest = program_folder_ / "Bases" / "ozvbase.mft";
  ASSERT_TRUE(fs::exists(manifest));
  ::chmod(manifest.c_str(), 0);
  // As with the settings file, mode 0 stops only a user without root's rights.
  RunAsNobodyWhenRoot();
  const RunResult result = Scan({"-custom", scanned_.string()});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  EXPECT_TRUE(HasLine(result.out, std::string(kErrorWord) + "Can't read bases file <" +
                                      manifest.string() + ">: Permission denied"))
      << result.out;
  EXPECT_EQ(result.out.find("Bases are corrupted"), std::string::npos) << result.out;
}

// The run with its standard error on a pseudo-terminal: what the terminal showed.
class ProgressTest : public FailureTest {
 protected:
  // Starts the program with only its standard error on the terminal and its output in stdout.txt,
  // then collects what the terminal receives. *status is set once the program has ended and is
  // left alone when it could not be started, in which case the result is "".
  std::string RunOnTerminal(const std::vector<std::string>& args, int* status) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return {};
    }
    // Copied at once, as ptsname returns a buffer that a later call may overwrite.
    const std::string slave = ::ptsname(master);
    // The two storage vectors must live until the program is started, because argv and envp only
    // point into their strings.
    std::vector<std::string> arg_storage = CommandLine(Prefixed(args));
    std::vector<char*> argv = Pointers(arg_storage);
    std::vector<std::string> env_storage = Environment({});
    std::vector<char*> envp = Pointers(env_storage);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (root_ / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = -1;
    // The path is not searched here, so this helper is for runs with an empty launcher_, where
    // argv[0] is the full path of the program.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ::close(master);
      ADD_FAILURE() << "cannot start the program";
      return {};
    }
    // Read until the child is gone and the terminal has nothing more.
    std::string seen;
    char buffer[4096];
    // The terminal is read while the program runs, because its buffer is limited and a program
    // writing to a full one would block. While the program lives, poll waits up to 100 ms; once it
    // is gone, poll no longer waits and only what is left is taken.
    for (bool exited = false;;) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, exited ? 0 : 100) > 0 && (ready.revents & POLLIN) != 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
          seen.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
      }
      if (exited) break;
      // Reached only when nothing could be read. The loop then goes round once more, so that
      // output written just before the end is not lost.
      exited = ::waitpid(pid, status, WNOHANG) == pid;
    }
    ::close(master);
    return seen;
  }
};

TEST_F(ProgressTest, AScanDrawsItsProgressLineOnATerminalOnly) {
  for (int i = 0; i < 20; ++i) WriteFile(scanned_ / ("f" + std::to_string(i)), "text\n");
  int status = 0;
  const std::string terminal = RunOnTerminal({"-custom", scanned_.string()}, &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The line is drawn from the start of the line and cleared at the end.
  EXPECT_NE(terminal.find("\r\x1b[K["), std::string::npos) << terminal;
  // Which file is named depends on when the line is drawn, so only the "/f" common to all of them
  // is expected.
  EXPECT_NE(terminal.find(" objects, 0 threats: " + scanned_.string() + "/f"), std::string::npos)
      << terminal;
  // The clearing sequence is four bytes long: carriage return, escape, "[" and "K".
  EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\x1b[K") << terminal;
  // The standard output is what it is without a terminal.
  const std::string out = ReadFile(root_ / "stdout.txt");
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("\tProcessed: 20\n"), std::string::npos) << out;
  // Without a terminal nothing is drawn.
  const RunResult plain = Scan({"-custom", scanned_.string()});
  // Here standard error goes to a file, so it has to stay empty.
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace quibl::e2e
