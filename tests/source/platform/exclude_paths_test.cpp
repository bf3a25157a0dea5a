// Tests of the exclusion masks: folder masks, wildcard masks, order and the log lines.
#include "source/platform/exclude_paths.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace zeph {
namespace {

using test::CountLines;
using test::HasLine;
using test::Utf8;
namespace rc = oqa::rc;

// Checks the exclusion manager: masks are added with flags, then paths are asked about and the
// answers and trace lines compared. A mask is either a folder, which also covers what lies below
// it, or a wildcard pattern, depending on its flags. The table test makes a new manager for every
// row, while the ordering test relies on masks piling up in one manager. The last test creates the
// manager through its factory and checks that its memory comes back.
class ExcludePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(oqa::CreateObject<ExcludePathsManagerImpl>(&env_.locator, manager_), rc::kOk);
  }

  // Checks the call's result separately from its answer; a failed call marks the test but still
  // returns a value.
  bool Excluded(const char16_t* path) {
    bool excluded = false;
    EXPECT_EQ(manager_->IsExcluded(path, &excluded), rc::kOk);
    return excluded;
  }

  // Must outlive the manager, so it is declared first and destroyed last.
  oqa::test::TestEnvironment env_;
  oqa::objptr_t<IExcludePathsManager> manager_;
};

TEST_F(ExcludePathsTest, NoMasksExcludeNothing) {
  EXPECT_FALSE(Excluded(u"/"));
  EXPECT_FALSE(Excluded(u""));
}

TEST_F(ExcludePathsTest, MasksGiveTheirAnswers) {
  static const struct {
    const char16_t* mask;
    std::uint32_t flags;
    const char16_t* path;
    bool excluded;
  } cases[] = {
      // Folder masks.
      {u"/opt/data", 0x1, u"/opt/data", true},
      {u"/opt/data", 0x1, u"/opt/data/x", true},
      {u"/opt/data", 0x1, u"/opt/data/", true},
      {u"/opt/data", 0x1, u"/opt/database", false},
      {u"/opt/data", 0x1, u"/OPT/data", false},
      {u"/opt/data", 0x0, u"/OPT/DATA/x", true},
      {u"/opt/data/", 0x1, u"/opt/data/x", true},
      {u"/opt/data//", 0x1, u"/opt/database", false},
      {u"/opt/data", 0x1, u"/opt", false},
      {u"/", 0x1, u"/anything/at/all", true},
      {u"/opt/data", 0x101, u"/OPT/data", false},  // only the lowest byte counts
      {u"/opt/data", 0x100, u"/OPT/data", true},
      // Wildcard masks.
      {u"*.log", 0x3, u"/var/x.log", false},
      {u"/var/*.log", 0x3, u"/var/x.log", true},
      {u"/var/*.log", 0x3, u"/var/X.LOG", false},
      {u"/var/*.log", 0x2, u"/var/X.LOG", true},
      {u"/home/?ser", 0x3, u"/home/user", true},
      {u"/home/?ser", 0x3, u"/home/users", false},
      {u"/data/a**", 0x3, u"/data/abc", true},
      {u"/data/a**", 0x3, u"/data/a", false},
      {u"/data/a*", 0x3, u"/data/a", true},
      {u"/data/*a**", 0x3, u"/data/a", true},
      {u"/home/*", 0x3, u"/home/user", true},
      {u"/home/*", 0x3, u"/home/user/docs", false},
      {u"/home/*", 0x3, u"/home/user/", false},
      {u"/home/**", 0x3, u"/home", true},
      {u"/home/**", 0x3, u"/home/user/docs", true},
      {u"/home/**/cache", 0x3, u"/home/cache", true},
      {u"/home/**/cache", 0x3, u"/home/a/b/cache", true},
      {u"/home/**/cache", 0x3, u"/home/cache/x", false},
      {u"*/tmp", 0x3, u"/tmp", true},
      {u"*/tmp", 0x3, u"/var/tmp", false},
      {u"/*/tmp", 0x3, u"/var/tmp", true},
      {u"\\home\\**\\cache", 0x3, u"/home/a/cache", true},
      {u"/a/*b*c", 0x3, u"/a/xxbyyc", true},
      {u"/a/*b*c", 0x3, u"/a/xxbyyd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.mask) + " " + std::to_string(c.flags) + " " + Utf8(c.path));
    // A new manager keeps the masks of earlier rows from answering for this one.
    oqa::objptr_t<IExcludePathsManager> manager;
    ASSERT_EQ(oqa::CreateObject<ExcludePathsManagerImpl>(&env_.locator, manager), rc::kOk);
    ASSERT_EQ(manager->AddUserExcludeMask(c.mask, c.flags), rc::kOk);
    // Starting from the opposite of the expected answer exposes a call that succeeds without
    // writing its output.
    bool excluded = !c.excluded;
    EXPECT_EQ(manager->IsExcluded(c.path, &excluded), rc::kOk);
    EXPECT_EQ(excluded, c.excluded);
  }
}

TEST_F(ExcludePathsTest, FirstHitIsNamedAndEveryAddIsLogged) {
  ASSERT_EQ(manager_->AddUserExcludeMask(u"/tmp/cache", 1), rc::kOk);
  ASSERT_EQ(manager_->AddSystemExcludeMask(u"/tmp/**", 0x3), rc::kOk);
  ASSERT_EQ(manager_->AddUserExcludeMask(u"/tmp/cache", 1), rc::kOk);  // duplicates are kept
  // Both the folder mask and the wildcard mask cover this path; the log check below expects the
  // one added earlier. /tmp/other is covered by the wildcard alone.
  EXPECT_TRUE(Excluded(u"/tmp/cache/x"));
  EXPECT_TRUE(Excluded(u"/tmp/other"));
  EXPECT_FALSE(Excluded(u"/var/tmp"));
  const auto lines = env_.tracer.Lines();
  // The repeated add writes its own line, hence two.
  EXPECT_EQ(CountLines(lines, "zph: excl: Add user exclude mask </tmp/cache>, flags = 0x1"), 2);
  EXPECT_TRUE(HasLine(lines, "zph: excl: Add system exclude mask </tmp/**>, flags = 0x3"));
  EXPECT_TRUE(HasLine(lines, "zph: excl: Skip path </tmp/cache/x> by mask </tmp/cache>"));
  EXPECT_TRUE(HasLine(lines, "zph: excl: Skip path </tmp/other> by mask </tmp/**>"));
  // A path that no mask hits leaves no line.
  EXPECT_FALSE(HasLine(lines, "</var/tmp>"));
}

TEST_F(ExcludePathsTest, EmptyMasksAreRefused) {
  EXPECT_EQ(manager_->AddUserExcludeMask(u"", 1), rc::kInvalidArgument);
  EXPECT_EQ(manager_->AddUserExcludeMask(nullptr, 1), rc::kInvalidArgument);
  EXPECT_EQ(manager_->AddSystemExcludeMask(u"", 1), rc::kInvalidArgument);
  EXPECT_FALSE(Excluded(u"/"));
  // A refused mask is not logged as added, and the check above shows that it excludes nothing.
  EXPECT_FALSE(HasLine(env_.tracer.Lines(), "exclude mask"));
}

TEST_F(ExcludePathsTest, FactoryAndMemory) {
  // A separate environment is needed because the fixture's own manager is still alive and would
  // blur the allocation count.
  oqa::test::TestEnvironment env;
  {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    // An unknown class id is answered with an error, not with a factory for the known class.
    EXPECT_EQ(GetExcludePathsManagerFactory(&env.locator, 1, factory.put()), rc::kNotImplemented);
    ASSERT_EQ(GetExcludePathsManagerFactory(&env.locator, ExcludePathsManagerImpl::kClassId,
                                            factory.put()),
              rc::kOk);
    oqa::objptr_t<IExcludePathsManager> manager;
    ASSERT_EQ(factory->CreateInstance(&env.locator, IExcludePathsManager::kIid, manager.put_void()),
              rc::kOk);
    // Whatever the manager allocates for this long mask has to be returned by the time the scope
    // ends.
    ASSERT_EQ(manager->AddUserExcludeMask(u"/a/rather/long/folder/name/to/leave/inline", 1), 0);
  }
  EXPECT_EQ(env.allocator.live.load(), 0);
}

}  // namespace
}  // namespace zeph
