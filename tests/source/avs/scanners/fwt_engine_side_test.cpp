// The backup helpers over the engine side's own FWT service: the running system's files, and a
// restore from a verified package of a fixture dpkg and apt tree below the test's folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "component/oqa_helpers/file_object.h"
#include "deb_fixture.h"
#include "modules/api/providers/fwt.h"
#include "modules/app_core/module_config.h"
#include "modules/avengine/providers/services.h"
#include "scanners_test_support.h"
#include "source/avs/scanners/fwt_backup.h"

namespace zeph::avs::test {
namespace {

using avengine::providers::test::kToolImage;

// The fixture creates the engine's service from its registration row, then puts the two interfaces
// it queries from that one object into the locator the service was created with. The helpers under
// test get only that locator, so both entries must be in place before a test calls them. A test
// may install a module config later, after the service exists; TearDown clears it again.
class FwtEngineSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = oqa::test::MakeTempFolder("fwt-engine-side");
    app_core::ServiceTable table;
    avengine_providers::AppendServices(table);
    // Rows are picked by the interface ids they list, not by name. If none matches, service_ stays
    // empty and the check after the loop ends SetUp.
    for (const app_core::ServiceRow& row : table) {
      if (std::find(row.iids.begin(), row.iids.end(), ::fwt::IFwtService::kIid) == row.iids.end()) {
        continue;
      }
      ASSERT_EQ(row.create(&env_.locator, service_.put()), oqa::rc::kOk) << row.name;
    }
    ASSERT_TRUE(service_);
    fwt_ = oqa::QueryInterfaceAs<::fwt::IFwtService>(service_.get());
    backups_ = oqa::QueryInterfaceAs<::fwt::IBackupProvider>(service_.get());
    ASSERT_TRUE(fwt_ && backups_);
    env_.locator.services[::fwt::IFwtService::kIid] = fwt_.get();
    env_.locator.services[::fwt::IBackupProvider::kIid] = backups_.get();
  }
  void TearDown() override {
    // The config is set through a free function and would outlast the fixture. Clearing it here
    // also covers a test that stopped at a failed assertion.
    app_core::SetModuleConfig(nullptr);
    oqa::test::RemoveTempFolder(folder_);
  }
  std::string Write(const std::string& relative, const std::string& bytes) {
    const std::string path = folder_ + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before a caller opens or stats the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  bool Critical(const std::string& path) {
    bool critical = false;
    // Widening char by char is right for ASCII paths only.
    EXPECT_EQ(fwt::IsFwtObject(&env_.locator, std::u16string(path.begin(), path.end()).c_str(),
                               &critical),
              oqa::rc::kOk);
    return critical;
  }

  // Declared first and so destroyed last: the service holds a locator inside env_, and the
  // pointers below are released before it goes.
  AvsEnvironment env_;
  oqa::objptr_t<oqa::IObject> service_;
  oqa::objptr_t<::fwt::IFwtService> fwt_;
  oqa::objptr_t<::fwt::IBackupProvider> backups_;
  std::string folder_;
};

TEST_F(FwtEngineSideTest, SystemFilesAreFwtAndTheTestsFilesAreNot) {
  EXPECT_TRUE(Critical("/etc/passwd"));
  // The tracer keeps earlier lines, so back() picks the verdict of the latest call.
  EXPECT_EQ(LinesWith(env_.tracer, "zph: fwt: ").back(), "zph: fwt: Object is FWT");
  EXPECT_FALSE(Critical(Write("notes.txt", "nothing of the system")));
  EXPECT_EQ(LinesWith(env_.tracer, "zph: fwt: ").back(), "zph: fwt: Object isn't FWT");
}

TEST_F(FwtEngineSideTest, RestoreTakesTheImageOfTheVerifiedPackage) {
  const std::string fwt = avengine::providers::test::WriteInstalledTool(folder_, kToolImage);
  std::string error;
  const auto config = app_core::ModuleConfig::Parse(
      "<config><roots fs=\"" + folder_ + "/root\"/><fwt " + fwt + "/></config>", &error);
  ASSERT_TRUE(config) << error;
  app_core::SetModuleConfig(config);

  // These bytes differ from kToolImage, so the comparison after the restore can't pass on an
  // untouched file.
  const std::string object = Write("root/usr/bin/tool", "a tool that a threat has rewritten");
  ASSERT_EQ(::chmod(object.c_str(), 0755), 0);
  EXPECT_TRUE(Critical(object));
  oqa::objptr_t<oqa::IFileFactory> files;
  ASSERT_EQ(oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&env_.locator, files), oqa::rc::kOk);
  oqa::objptr_t<oqa::IIO> io;
  ASSERT_EQ(files->CreateFile(std::u16string(object.begin(), object.end()).c_str(),
                              oqa::kAccessRead, oqa::kShareRead, oqa::kOpenExisting, 0, io.put()),
            oqa::rc::kOk);
  ASSERT_EQ(fwt::RestoreBackupImage(&env_.locator, io.get()), oqa::rc::kOk);
  std::ifstream in(object, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kToolImage);
  struct stat st {};
  ASSERT_EQ(::stat(object.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
  // clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  const std::vector<std::string> lines = LinesWith(env_.tracer, "zph: fwt: ");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "zph: fwt: Backup I/O path is <" + object + ">"),
            lines.end());
  EXPECT_EQ(lines.back(), "zph: fwt: Backup image was restored");
}

}  // namespace
}  // namespace zeph::avs::test
