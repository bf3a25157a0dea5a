// System-critical objects and backups over a fixture dpkg root and a .deb written by the test.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "deb_fixture.h"
#include "modules/api/providers/fwt.h"
#include "modules/avengine/providers/package_index.h"
#include "providers_internal.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

const std::string kTool =
    "\x7f"
    "ELF tool image bytes \x01\x02\x03";

class FwtServiceTest : public ProvidersTest {
 protected:
  // The base SetUp has to run first, because it makes the temporary folder that Path and Write
  // build on.
  void SetUp() override {
    ProvidersTest::SetUp();
    // Only "tool" is both installed and required. "extra" is installed but optional, and "gone" is
    // required but deinstalled, so each fails one of the two conditions. The description's second
    // line checks that a continuation line does not upset the fields.
    Write("dpkg/status",
          "Package: tool\nStatus: install ok installed\nPriority: required\nArchitecture: amd64\n"
          "Version: 1:1.0-1\nDescription: a tool\n continued\n\n"
          "Package: extra\nStatus: install ok installed\nPriority: optional\n"
          "Architecture: all\nVersion: 2\n\n"
          "Package: gone\nStatus: deinstall ok config-files\nPriority: required\n"
          "Architecture: all\nVersion: 3\n");
    Write("dpkg/info/tool.list", "/.\n/usr\n/usr/bin\n/usr/bin/tool\n");
    // Paths in md5sums have no leading slash, unlike those in the .list file; the two must be
    // matched all the same.
    Write("dpkg/info/tool.md5sums", DigestHex(kTool, EVP_md5()) + "  usr/bin/tool\n");
    Write("dpkg/info/extra.list", "/usr/bin/extra\n");
    // "extra" has a list and a digest but no .deb in the archive, so it is a package without a
    // backup.
    Write("dpkg/info/extra.md5sums", DigestHex("extra", EVP_md5()) + "  usr/bin/extra\n");
    deb_ = MakeDeb(kTool);
    // The colon of the epoch is written as %3a in the archive's file name: version 1:1.0-1 becomes
    // 1%3a1.0-1.
    Write("apt/archives/tool_1%3a1.0-1_amd64.deb", deb_);
    // The folder stays empty except in the apt lists test; with no entry for the package, the
    // backup is still expected to be found.
    std::filesystem::create_directories(Path("lists"));
    SetRoots("", "dpkg=\"" + Path("dpkg") + "\" apt=\"" + Path("apt") + "\" aptLists=\"" +
                     Path("lists") + "\"");
    ASSERT_EQ(CreateFwtService(&env_.locator, reinterpret_cast<oqa::IObject**>(fwt_.put())), 0);
    backups_ = oqa::QueryInterfaceAs<fwt::IBackupProvider>(fwt_.get());
    ASSERT_TRUE(backups_);
  }
  // Having no backup is a normal answer, result 0 with false. The flag starts as true so that a
  // call which never writes it fails the negative checks.
  bool FindBackup(const char16_t* path) {
    bool found = true;
    EXPECT_EQ(backups_->FindBackup(&env_.locator, path, &found), 0);
    return found;
  }
  std::string deb_;
  oqa::objptr_t<fwt::IFwtService> fwt_;
  oqa::objptr_t<fwt::IBackupProvider> backups_;
};

TEST_F(FwtServiceTest, CriticalFilesAreThoseOfRequiredPackagesAndTheList) {
  // "/bin/tool" is critical although the package lists only "/usr/bin/tool". "/etc/passwd" belongs
  // to no fixture package, so its answer has to come from the service's own list. "/usr/bin" is in
  // tool.list and still must not count.
  static const struct {
    const char16_t* path;
    bool critical;
  } cases[] = {
      {u"/usr/bin/tool", true},     {u"/bin/tool", true},   {u"/usr/bin/extra", false},
      {u"/usr/bin/unowned", false}, {u"/etc/passwd", true}, {u"/usr/bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path, std::char_traits<char16_t>::length(c.path)));
    // Starts as the opposite of the expected answer, so a call that leaves it untouched is
    // noticed.
    bool critical = !c.critical;
    ASSERT_EQ(fwt_->IsFwtObject(&env_.locator, c.path, &critical), 0);
    EXPECT_EQ(critical, c.critical);
  }
}

TEST_F(FwtServiceTest, BackupIsTheVerifiedPackageMember) {
  // Asked by the /bin spelling, while the package's list and md5sums know the file under /usr/bin.
  EXPECT_TRUE(FindBackup(u"/bin/tool"));
  oqa::objptr_t<oqa::IIO> io;
  ASSERT_EQ(backups_->GetBackup(&env_.locator, u"/bin/tool", io.put()), 0);
  std::uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), 0);
  std::string image(size, '\0');
  std::uint32_t read = 0;
  ASSERT_EQ(io->Read(image.data(), static_cast<std::uint32_t>(size), &read), 0);
  EXPECT_EQ(image, kTool);
  // The backup has to offer a file descriptor interface besides plain reads.
  auto descriptor = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(io.get());
  ASSERT_TRUE(descriptor);
  std::uint32_t written = 0;
  // The backup is read-only: a write is refused with an access error.
  EXPECT_EQ(io->Write("x", 1, &written), oqa::rc::kAccessDenied);
  EXPECT_FALSE(FindBackup(u"/usr/bin/unowned"));
  // Owned by an installed package, but the archive has no .deb to take it from.
  EXPECT_FALSE(FindBackup(u"/usr/bin/extra"));
}

TEST_F(FwtServiceTest, AptListsDecideWhichDebIsTrusted) {
  static const struct {
    const char* name;
    std::string sha256;
    bool found;
  } cases[] = {
      {"matching entry", "", true},
      {"other digest", std::string(64, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case uses the true SHA-256 of the .deb that SetUp wrote; the second uses 64
    // letters "a", well formed but wrong.
    const std::string sha = c.sha256.empty() ? DigestHex(deb_, EVP_sha256()) : c.sha256;
    // Both cases write the same list file under one living service, so the second answer is right
    // only if the changed list is noticed.
    Write("lists/deb.example_dists_stable_main_binary-amd64_Packages",
          "Package: tool\nVersion: 1:1.0-1\nArchitecture: amd64\nSHA256: " + sha + "\n\n");
    EXPECT_EQ(FindBackup(u"/usr/bin/tool"), c.found);
  }
  EXPECT_TRUE(HasLine("zph: avengine: fwt: Package <" +
                      Path("apt/archives/tool_1%3a1.0-1_amd64.deb") +
                      "> does not match the apt lists"));
}

TEST_F(FwtServiceTest, Md5MismatchGivesNoBackup) {
  // The .deb is replaced while md5sums keeps the digest of the plain image. The lists folder is
  // empty in this test, so the MD5 comparison is what has to refuse it.
  Write("apt/archives/tool_1%3a1.0-1_amd64.deb", MakeDeb(kTool + "tampered"));
  EXPECT_FALSE(FindBackup(u"/usr/bin/tool"));
  EXPECT_TRUE(HasLine("zph: avengine: fwt: Image of </usr/bin/tool> does not match md5sums"));
  oqa::objptr_t<oqa::IIO> io;
  // Where FindBackup answers false, GetBackup returns a not-found error and leaves the pointer
  // null.
  EXPECT_EQ(backups_->GetBackup(&env_.locator, u"/usr/bin/tool", io.put()), oqa::rc::kNotFound);
  EXPECT_FALSE(io);
}

// The owner of a path is the first installed package, in status order, that lists it under one
// of its merged-/usr spellings; only an essential owner makes it critical. Each case is a dpkg
// folder of its own.
TEST_F(FwtServiceTest, OwnerIsTheFirstPackageThatListsThePath) {
  // Each entry ends with a blank line, so joining the results with + gives a valid status file in
  // that order, and the order decides the owner.
  const auto package = [](const std::string& name, const std::string& priority,
                          const std::string& status = "install ok installed") {
    return "Package: " + name + "\nStatus: " + status + "\nPriority: " + priority +
           "\nArchitecture: amd64\nVersion: 1\n\n";
  };
  const std::string kFolder = "(folder)";  // a folder where the list file should be
  struct Question {
    const char16_t* path;
    bool critical;
  };
  // The case with a NUL gives its length, 52 bytes (20 + 17 + 15 for its three lines), because a
  // plain literal would end at the NUL. That line must yield no "/usr/bin/nul", and
  // "/usr/bin/tool" must not match as a prefix of "/usr/bin/toolbox".
  const struct {
    const char* name;
    std::string status;
    std::vector<std::pair<std::string, std::string>> files;  // of dpkg/info
    std::vector<Question> questions;
  } cases[] = {
      {"an optional package lists it before the required one",
       package("opt", "optional") + package("req", "required"),
       {{"opt.list", "/usr/bin/both\n"}, {"req.list", "/usr/bin/both\n/usr/bin/only\n"}},
       {{u"/usr/bin/both", false}, {u"/bin/both", false}, {u"/usr/bin/only", true}}},
      {"the required package lists it first",
       package("req", "required") + package("opt", "optional"),
       {{"req.list", "/usr/bin/both\n"}, {"opt.list", "/usr/bin/both\n"}},
       {{u"/usr/bin/both", true}, {u"/bin/both", true}}},
      {"an earlier package lists the other merged-/usr spelling",
       package("opt", "optional") + package("imp", "important"),
       {{"opt.list", "/usr/bin/a\n/lib/b\n"}, {"imp.list", "/bin/a\n/usr/lib/b\n/lib64/c\n"}},
       {{u"/bin/a", false},
        {u"/usr/bin/a", false},
        {u"/lib/b", false},
        {u"/usr/lib/b", false},
        {u"/usr/lib64/c", true}}},
      {"spaces, a carriage return, a NUL and prefixes",
       package("req", "required"),
       {{"req.list", std::string("  /usr/bin/padded \r\n/usr/bin/toolbox\n/usr/bin/nul\0x\n", 52)}},
       {{u"/usr/bin/padded", true},
        {u"/usr/bin/toolbox", true},
        {u"/usr/bin/tool", false},
        {u"/usr/bin/toolbox/x", false},
        {u"/usr/bin/nul", false}}},
      {"the architecture-qualified list is read instead of the plain one",
       package("req", "required"),
       {{"req:amd64.list", "/usr/bin/q\n"}, {"req.list", "/usr/bin/p\n"}},
       {{u"/usr/bin/q", true}, {u"/usr/bin/p", false}}},
      {"an unreadable qualified list is not replaced by the plain one",
       package("req", "required"),
       {{"req:amd64.list", kFolder}, {"req.list", "/usr/bin/p\n"}},
       {{u"/usr/bin/p", false}}},
      {"an earlier package whose list is missing or unreadable owns nothing",
       package("gone", "optional") + package("odd", "optional") + package("req", "required"),
       {{"odd.list", kFolder}, {"req.list", "/usr/bin/m\n"}},
       {{u"/usr/bin/m", true}}},
      {"a package that is not installed owns nothing",
       package("old", "required", "deinstall ok config-files") + package("opt", "optional"),
       {{"old.list", "/usr/bin/o\n"}, {"opt.list", "/usr/bin/o\n"}},
       {{u"/usr/bin/o", false}}},
      {"no status", "", {}, {{u"/usr/bin/anything", false}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dpkg = "case" + std::to_string(++n) + "/dpkg";
    // The last case writes no status file at all: a missing database makes nothing critical and is
    // not an error.
    if (!c.status.empty()) Write(dpkg + "/status", c.status);
    std::filesystem::create_directories(Path(dpkg + "/info"));
    for (const auto& [name, text] : c.files) {
      // A folder in place of the list exists but cannot be read as a file, which differs from a
      // list that is missing.
      if (text == kFolder) {
        std::filesystem::create_directories(Path(dpkg + "/info/" + name));
      } else {
        Write(dpkg + "/info/" + name, text);
      }
    }
    // The same service is turned to another database for each case, so it must not answer from
    // what it read under the previous roots. The fs root moves too, to the case's own folder.
    SetRoots("fs=\"" + Path("case" + std::to_string(n)) + "\"", "dpkg=\"" + Path(dpkg) + "\"");
    for (const Question& q : c.questions) {
      SCOPED_TRACE(Narrow(q.path, std::char_traits<char16_t>::length(q.path)));
      bool critical = !q.critical;
      ASSERT_EQ(fwt_->IsFwtObject(&env_.locator, q.path, &critical), 0);
      EXPECT_EQ(critical, q.critical);
    }
  }
}

// The spelling that was asked for comes first in the aliases and the other one second. The md5sums
// parser lowers the digest's case, puts a slash before the path and skips a line it cannot parse.
TEST(PackageParsersTest, AliasesAndMd5Sums) {
  EXPECT_EQ(MergedUsrAliases("/bin/ls"), (std::vector<std::string>{"/bin/ls", "/usr/bin/ls"}));
  EXPECT_EQ(MergedUsrAliases("/usr/lib/x"), (std::vector<std::string>{"/usr/lib/x", "/lib/x"}));
  const auto sums = ParseMd5Sums("0123456789ABCDEF0123456789abcdef  usr/bin/a\nbad line\n");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums.at("/usr/bin/a"), "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace avengine::providers::test
