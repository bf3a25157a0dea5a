// System-critical objects and backups over a fixture dpkg root and a .deb written by the test.
#include <utility>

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
  void SetUp() override {
    ProvidersTest::SetUp();
    Write("dpkg/status",
          "Package: tool\nStatus: install ok installed\nPriority: required\nArchitecture: amd64\n"
          "Version: 1:1.0-1\nDescription: a tool\n continued\n\n"
          "Package: extra\nStatus: install ok installed\nPriority: optional\n"
          "Architecture: all\nVersion: 2\n\n"
          "Package: gone\nStatus: deinstall ok config-files\nPriority: required\n"
          "Architecture: all\nVersion: 3\n");
    Write("dpkg/info/tool.list", "/.\n/usr\n/usr/bin\n/usr/bin/tool\n");
    Write("dpkg/info/tool.md5sums", DigestHex(kTool, EVP_md5()) + "  usr/bin/tool\n");
    Write("dpkg/info/extra.list", "/usr/bin/extra\n");
    Write("dpkg/info/extra.md5sums", DigestHex("extra", EVP_md5()) + "  usr/bin/extra\n");
    deb_ = MakeDeb(kTool);
    Write("apt/archives/tool_1%3a1.0-1_amd64.deb", deb_);
    std::filesystem::create_directories(Path("lists"));
    SetRoots("", "dpkg=\"" + Path("dpkg") + "\" apt=\"" + Path("apt") + "\" aptLists=\"" +
                     Path("lists") + "\"");
    ASSERT_EQ(CreateFwtService(&env_.locator, reinterpret_cast<oqa::IObject**>(fwt_.put())), 0);
    backups_ = oqa::QueryInterfaceAs<fwt::IBackupProvider>(fwt_.get());
    ASSERT_TRUE(backups_);
  }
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
  static const struct {
    const char16_t* path;
    bool critical;
  } cases[] = {
      {u"/usr/bin/tool", true},     {u"/bin/tool", true},   {u"/usr/bin/extra", false},
      {u"/usr/bin/unowned", false}, {u"/etc/passwd", true}, {u"/usr/bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path, std::char_traits<char16_t>::length(c.path)));
    bool critical = !c.critical;
    ASSERT_EQ(fwt_->IsFwtObject(&env_.locator, c.path, &critical), 0);
    EXPECT_EQ(critical, c.critical);
  }
}

TEST_F(FwtServiceTest, BackupIsTheVerifiedPackageMember) {
  EXPECT_TRUE(FindBackup(u"/bin/tool"));
  oqa::objptr_t<oqa::IIO> io;
  ASSERT_EQ(backups_->GetBackup(&env_.locator, u"/bin/tool", io.put()), 0);
  std::uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), 0);
  std::string image(size, '\0');
  std::uint32_t read = 0;
  ASSERT_EQ(io->Read(image.data(), static_cast<std::uint32_t>(size), &read), 0);
  EXPECT_EQ(image, kTool);
  auto descriptor = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(io.get());
  ASSERT_TRUE(descriptor);
  std::uint32_t written = 0;
  EXPECT_EQ(io->Write("x", 1, &written), oqa::rc::kAccessDenied);
  EXPECT_FALSE(FindBackup(u"/usr/bin/unowned"));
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
    const std::string sha = c.sha256.empty() ? DigestHex(deb_, EVP_sha256()) : c.sha256;
    Write("lists/deb.example_dists_stable_main_binary-amd64_Packages",
          "Package: tool\nVersion: 1:1.0-1\nArchitecture: amd64\nSHA256: " + sha + "\n\n");
    EXPECT_EQ(FindBackup(u"/usr/bin/tool"), c.found);
  }
  EXPECT_TRUE(HasLine("zph: avengine: fwt: Package <" +
                      Path("apt/archives/tool_1%3a1.0-1_amd64.deb") +
                      "> does not match the apt lists"));
}

TEST_F(FwtServiceTest, Md5MismatchGivesNoBackup) {
  Write("apt/archives/tool_1%3a1.0-1_amd64.deb", MakeDeb(kTool + "tampered"));
  EXPECT_FALSE(FindBackup(u"/usr/bin/tool"));
  EXPECT_TRUE(HasLine("zph: avengine: fwt: Image of </usr/bin/tool> does not match md5sums"));
  oqa::objptr_t<oqa::IIO> io;
  EXPECT_EQ(backups_->GetBackup(&env_.locator, u"/usr/bin/tool", io.put()), oqa::rc::kNotFound);
  EXPECT_FALSE(io);
}

TEST(PackageParsersTest, AliasesAndMd5Sums) {
  EXPECT_EQ(MergedUsrAliases("/bin/ls"), (std::vector<std::string>{"/bin/ls", "/usr/bin/ls"}));
  EXPECT_EQ(MergedUsrAliases("/usr/lib/x"), (std::vector<std::string>{"/usr/lib/x", "/lib/x"}));
  const auto sums = ParseMd5Sums("0123456789ABCDEF0123456789abcdef  usr/bin/a\nbad line\n");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums.at("/usr/bin/a"), "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace avengine::providers::test
