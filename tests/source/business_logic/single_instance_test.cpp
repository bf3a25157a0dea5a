// Tests of the single-instance lock: its file's name and place, a second holder, the entries in
// the temporary folder that are not ours to lock, and the file deleter at release.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "bl_test_support.h"
#include "source/platform/environment.h"

namespace zeph::bl::test {
namespace {

// A fixed identifier set by the fixture, as EnsureSingleInstance fails when the environment has
// none.
constexpr char16_t kPcid[] = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

class SingleInstanceTest : public BlTest {
 protected:
  void SetUp() override {
    BlTest::SetUp();
    oqa::objptr_t<IEnvironmentController> controller;
    ASSERT_EQ(oqa::GetServiceAs(static_cast<oqa::IServiceLocator*>(&root_), 0, controller),
              rc::kOk);
    ASSERT_EQ(controller->SetVariable(u"PCID", kPcid), rc::kOk);
    ASSERT_TRUE(Logic().GetProductInfo());
  }

  // The lock file a first EnsureSingleInstance made, found by its name pattern.
  std::string LockFile(const std::string& folder) {
    // Anchored at both ends and limited to 32 upper-case hex digits, so other entries of the
    // folder are passed over. No match gives an empty string, which tests use as proof that no
    // lock file is there.
    const std::regex pattern("^oqa_named_mutex_[0-9A-F]{32}$");
    std::string found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (std::regex_match(entry.path().filename().string(), pattern)) {
        EXPECT_TRUE(found.empty()) << "two lock files";
        found = entry.path().string();
      }
    }
    return found;
  }

  // Takes and gives up the lock once, so that the test knows the file's name.
  std::string NameOfLockFile() {
    // A logic of its own on the same locator gets the same file name as Logic() will, and leaves
    // that one untouched. Its release deletes the file, so a test can then put something else
    // under the name.
    oqa::AutoObject<TestLogic> probe(static_cast<oqa::IServiceLocator*>(&front_));
    EXPECT_TRUE(probe.GetProductInfo());
    EXPECT_EQ(probe.EnsureSingleInstance(), rc::kOk);
    const std::string name = LockFile(folder_);
    EXPECT_EQ(probe.ReleaseSingleInstance(), rc::kOk);
    EXPECT_FALSE(fs::exists(name));
    return name;
  }
};

TEST_F(SingleInstanceTest, TheLockFileLiesInTmpAndIsHeldUntilRelease) {
  ASSERT_EQ(Logic().EnsureSingleInstance(), rc::kOk);
  const std::string name = LockFile(folder_);
  ASSERT_FALSE(name.empty());
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(HasLine("File deleter: File <" + name + "> has been added in list"));

  // A second instance of the same user on the same machine is refused; the lock stays.
  {
    // The scope ends before the file is checked again, so the check also covers the destruction of
    // an instance that never held the lock. Its lockFile of -1 means that it holds no descriptor.
    oqa::AutoObject<TestLogic> second(static_cast<oqa::IServiceLocator*>(&front_));
    ASSERT_TRUE(second.GetProductInfo());
    EXPECT_EQ(second.EnsureSingleInstance(), rc::kAlreadyExists);
    EXPECT_TRUE(HasLine("zph: bl: Can't lock unique run mutex with error 0x1"));
    EXPECT_EQ(second.lockFile, -1);
  }
  EXPECT_TRUE(fs::exists(name));
  // So is a second call of the one holding it.
  EXPECT_EQ(Logic().EnsureSingleInstance(), rc::kAlreadyExists);

  ASSERT_EQ(Logic().ReleaseSingleInstance(), rc::kOk);
  EXPECT_FALSE(fs::exists(name));
  EXPECT_TRUE(HasLine("File deleter: File <" + name + "> has been deleted successfully"));
  EXPECT_TRUE(HasLine("File deleter: File <" + name + "> has been removed from list"));
  EXPECT_FALSE(Logic().fileDeleter.HasFile());
}

TEST_F(SingleInstanceTest, WithoutTmpTheLockFileLiesInTemp) {
  const std::string temp = Path("temp");
  ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
  // Removes TMP for this test, so that TEMP is the next choice.
  const ScopedEnv no_tmp("TMP", std::nullopt);
  const ScopedEnv with_temp("TEMP", temp);
  ASSERT_EQ(Logic().EnsureSingleInstance(), rc::kOk);
  EXPECT_FALSE(LockFile(temp).empty());
  EXPECT_EQ(Logic().ReleaseSingleInstance(), rc::kOk);
  EXPECT_EQ(LockFile(temp), "");
}

TEST_F(SingleInstanceTest, EntriesThatAreNotOursAreNeverLockedOrFollowed) {
  // The name has to be known beforehand, because each case plants its entry exactly where the lock
  // file would go.
  const std::string name = NameOfLockFile();
  // Only root may give a file to another user, so the foreign case is skipped for everyone else.
  const bool root = ::geteuid() == 0;
  static const struct {
    const char* name;
    const char* setup;  // "link", "hard link", "foreign", "folder"
    oqa::result_t result;
  } cases[] = {
      {"a link to another file", "link", rc::kInvalidState},
      {"a file with a second name", "hard link", rc::kInvalidPathName},
      {"another user's file", "foreign", rc::kInvalidPathName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string setup = c.setup;
    if (setup == "foreign" && !root) continue;
    const std::string target = Path("target");
    WriteFile(target, "must stay as it is");
    if (setup == "link") {
      ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
    } else if (setup == "hard link") {
      // Both names now lead to one file with a link count of 2, so writing through the lock name
      // would change the target.
      ASSERT_EQ(::link(target.c_str(), name.c_str()), 0);
    } else {
      WriteFile(name, "must stay as it is");
      ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    }
    // Each case starts with a new logic that holds no lock.
    logic_.reset();
    ASSERT_TRUE(Logic().GetProductInfo());
    EXPECT_EQ(Logic().EnsureSingleInstance(), c.result);
    char code[16];
    std::snprintf(code, sizeof(code), "%x", static_cast<unsigned>(c.result));
    EXPECT_TRUE(HasLine(std::string("zph: bl: Can't create unique run mutex with error 0x") + code))
        << AllLines();
    EXPECT_EQ(Logic().lockFile, -1);
    // Shows that neither kind of link was written through.
    EXPECT_EQ(ReadFile(target), "must stay as it is");
    EXPECT_FALSE(Logic().fileDeleter.HasFile());
    // unlink removes the planted name and not what a link points to. The name must be free again
    // for the next case.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::unlink(target.c_str()), 0);
  }
}

TEST_F(SingleInstanceTest, TheDeleterRemovesOnlyTheFileItLocked) {
  static const struct {
    const char* name;
    bool replace;  // another file put in its place, else the file removed by someone
    const char* line;
  } cases[] = {
      {"replaced meanwhile", true, "> was replaced, it is left in place"},
      {"removed meanwhile", false, "> is not exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logic_.reset();
    ASSERT_TRUE(Logic().GetProductInfo());
    ASSERT_EQ(Logic().EnsureSingleInstance(), rc::kOk);
    const std::string name = LockFile(folder_);
    // Frees the name while the lock is held. The open descriptor keeps the old file alive, so a
    // file written under the name now is certain to be a different one, and the deleter can tell
    // them apart.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    if (c.replace) WriteFile(name, "someone else's");
    // The release succeeds in both cases: a lock file that is gone or replaced is only logged.
    EXPECT_EQ(Logic().ReleaseSingleInstance(), rc::kOk);
    EXPECT_TRUE(HasLine("File deleter: File <" + name + c.line)) << AllLines();
    EXPECT_EQ(fs::exists(name), c.replace);
    if (c.replace) {
      EXPECT_EQ(ReadFile(name), "someone else's");
      ASSERT_EQ(::unlink(name.c_str()), 0);
    }
  }
}

TEST_F(SingleInstanceTest, AMissingMachineIdentifierTouchesNoFile) {
  // A root locator whose path variables know no PCID.
  oqa::AutoObject<ZephRootServiceLocator> other_root;
  FrontLocator front;
  front.root = &other_root;
  // The fixture's tracer is shared, so HasLine sees what this logic writes.
  front.tracer = &tracer_;
  {
    oqa::AutoObject<TestLogic> logic(static_cast<oqa::IServiceLocator*>(&front));
    ASSERT_TRUE(logic.GetProductInfo());
    EXPECT_EQ(logic.EnsureSingleInstance(), rc::kUnspecifiedError);
  }
  EXPECT_TRUE(HasLine("zph: bl: Can't get PCID"));
  EXPECT_EQ(LockFile(folder_), "");
}

}  // namespace
}  // namespace zeph::bl::test
