// The engine-side file objects: read-only opens after a no-follow walk, write access and
// delete-on-close only on the very file opened.
#include <sys/stat.h>
#include <unistd.h>

#include "engine_files.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

// Opens files for reading through the file factory and checks what a later request to write or
// delete may touch. The tests swap names, folders and links between the opening and that request,
// so the path and the opened file no longer agree. Open makes a new factory and a new file object
// on each call, which lets two objects for one path be compared.
class EngineFileTest : public ProvidersTest {
 protected:
  oqa::objptr_t<oqa::IIO> Open(const std::string& path, oqa::result_t* r = nullptr) {
    oqa::objptr_t<oqa::IFileFactory> files;
    EXPECT_EQ(CreateFileFactory(&env_.locator, reinterpret_cast<oqa::IObject**>(files.put())), 0);
    oqa::objptr_t<oqa::IIO> io;
    // Every byte becomes one UTF-16 unit, which is right for ASCII paths such as those used here.
    const std::u16string wide(path.begin(), path.end());
    const oqa::result_t got =
        files->CreateFile(wide.c_str(), oqa::kAccessRead, 1, oqa::kOpenExisting, 0, io.put());
    if (r) *r = got;
    return io;
  }
};

// The links below are planted in a folder anyone may write, as a hostile user would plant them;
// only a link that no one but root can have made is passed (see OpenFolderNoFollow).
TEST_F(EngineFileTest, OpensOnlyRegularFilesWithoutFollowingLinks) {
  Write("d/file", "contents");
  ASSERT_EQ(::chmod(Path("").c_str(), 01777), 0);
  std::filesystem::create_directory_symlink(Path("d"), Path("linked"));
  std::filesystem::create_symlink(Path("d/file"), Path("d/link"));
  // The links cover both positions: "linked/file" has one among the folders, "d/link" as the last
  // part. The folder "d" itself is refused because it isn't a regular file.
  static const struct {
    const char* relative;
    oqa::result_t expected;
  } cases[] = {
      {"d/file", 0},
      {"d/missing", oqa::rc::kNotFound},
      {"linked/file", oqa::rc::kAccessDenied},
      {"d/link", oqa::rc::kAccessDenied},
      {"d", oqa::rc::kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    oqa::result_t r = 0;
    auto io = Open(Path(c.relative), &r);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(io == nullptr, c.expected != 0);
  }
  auto io = Open(Path("d/file"));
  ASSERT_TRUE(io);
  std::uint32_t written = 0;
  // An object opened for reading refuses writes until ChangeAccessMode has succeeded on it.
  EXPECT_EQ(io->Write("x", 1, &written), oqa::rc::kAccessDenied);
}

TEST_F(EngineFileTest, WriteAccessIsRefusedOnceTheFolderIsALink) {
  Write("d/file", "old");
  auto io = Open(Path("d/file"));
  ASSERT_TRUE(io);
  auto access = oqa::QueryInterfaceAs<oqa::IAccessModeController>(io.get());
  ASSERT_TRUE(access);

  auto second = Open(Path("d/file"));
  auto second_access = oqa::QueryInterfaceAs<oqa::IAccessModeController>(second.get());
  // This second object gets write access while the path is still intact, so the refusal further
  // down is due to the swapped folder and not to the file.
  ASSERT_EQ(second_access->ChangeAccessMode(oqa::kAccessReadWrite), 0);
  std::uint32_t written = 0;
  ASSERT_EQ(second->Write("new", 3, &written), 0);
  EXPECT_EQ(Read(Path("d/file")), "new");

  std::filesystem::rename(Path("d"), Path("d.moved"));
  // Through the link, d/file still leads to the very file that was opened. The refusal must
  // therefore come from the link in the path, not from finding a different file.
  std::filesystem::create_directory_symlink(Path("d.moved"), Path("d"));
  ASSERT_EQ(::chmod(Path("").c_str(), 01777), 0);
  EXPECT_EQ(access->ChangeAccessMode(oqa::kAccessReadWrite), oqa::rc::kAccessDenied);
  EXPECT_EQ(io->Write("x", 1, &written), oqa::rc::kAccessDenied);
  // The refused change leaves the first object read-only, so the content is still what the second
  // one wrote.
  EXPECT_EQ(Read(Path("d.moved/file")), "new");
}

TEST_F(EngineFileTest, DeleteOnCloseRemovesTheOpenedInodeOnly) {
  static const struct {
    const char* name;
    bool replace;
  } cases[] = {{"same file", false}, {"file planted under the name", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("f/victim", "opened");
    auto io = Open(Path("f/victim"));
    ASSERT_TRUE(io);
    if (c.replace) {
      // Renaming keeps the inode, so the open object now belongs to f/moved while a new file takes
      // the old name.
      std::filesystem::rename(Path("f/victim"), Path("f/moved"));
      Write("f/victim", "planted");
    }
    auto bag = oqa::QueryInterfaceAs<oqa::IPropertyBag>(io.get());
    const auto yes = oqa::PropertyValue::FromBool(true);
    ASSERT_EQ(bag->SetProperty(oqa::kDeleteOnCloseProperty, &yes), 0);
    // The property bag is a second reference to the same object. Both must be released before the
    // file closes and the deletion can be checked.
    io = nullptr;
    bag = nullptr;
    if (c.replace) {
      // The planted file isn't the one opened, and the opened one no longer has that name, so both
      // must survive.
      EXPECT_EQ(Read(Path("f/victim")), "planted");
      EXPECT_EQ(Read(Path("f/moved")), "opened");
    } else {
      EXPECT_FALSE(std::filesystem::exists(Path("f/victim")));
    }
    // Clearing the folder keeps f/moved and the planted file out of a following case.
    std::filesystem::remove_all(Path("f"));
  }
}

}  // namespace
}  // namespace avengine::providers::test
