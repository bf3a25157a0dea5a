// The universal provider over a fixture offline root: paths stay inside it, writes only create
// new files, the deleter acts below the root only; volume sizes and the path converter.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>

#include "engine_files.h"
#include "modules/api/avengine/path_converter.h"
#include "modules/api/providers/file_system.h"
#include "providers_internal.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

// Exercises the universal provider over a fixture tree at "off", with one link whose absolute
// target must be read inside the root and another leading to a real folder outside it. SetUp sets
// the offline root before creating the provider, and the tests then call it directly or through
// CreateIo. They compare result codes with what the real file system shows, so a refusal that
// still changed something is caught. The volume and path converter tests create their own objects
// over the same root.
class UniversalFsTest : public ProvidersTest {
 protected:
  void SetUp() override {
    ProvidersTest::SetUp();
    char buffer[PATH_MAX];
    ASSERT_TRUE(::realpath(dir_.c_str(), buffer));
    dir_ = buffer;
    Write("off/etc/passwd", "root:x:0:0:fixture:/root:/bin/sh\n");
    Write("off/usr/bin/tool", "tool");
    std::filesystem::create_symlink("/etc/passwd", Path("off/etc/link"));
    std::filesystem::create_directories(Path("outside"));
    std::filesystem::create_directory_symlink(Path("outside"), Path("off/linkdir"));
    SetRoots("offline=\"" + Path("off") + "\"");
    ASSERT_EQ(
        CreateUniversalFsProvider(&env_.locator, reinterpret_cast<oqa::IObject**>(provider_.put())),
        0);
  }
  oqa::result_t CreateIo(const std::u16string& path, std::uint32_t access,
                         std::uint32_t disposition, oqa::objptr_t<oqa::IIO>* io) {
    return provider_->CreateIo(&env_.locator, path.data(), path.data() + path.size(), access, 1,
                               disposition, 0, io->put());
  }
  static std::string ReadAll(oqa::IIO* io) {
    std::string text;
    char buffer[4096];
    std::uint32_t n = 0;
    while (oqa::Succeeded(io->Read(buffer, sizeof(buffer), &n)) && n > 0) text.append(buffer, n);
    return text;
  }
  oqa::objptr_t<IUniversalFsProvider> provider_;
};

// The word "fixture" in the passwd text tells this file from the host's. It must come back for the
// absolute link as well, and for "/../../etc/passwd", where ".." at the root stays at the root as
// it does under chroot.
TEST_F(UniversalFsTest, PathsResolveInsideTheRoot) {
  static const struct {
    const char16_t* path;
    const char* contents;  // null: refused
  } cases[] = {
      {u"/etc/passwd", "root:x:0:0:fixture:/root:/bin/sh\n"},
      {u"/etc/link", "root:x:0:0:fixture:/root:/bin/sh\n"},
      {u"/../../etc/passwd", "root:x:0:0:fixture:/root:/bin/sh\n"},
      {u"/usr/bin/tool", "tool"},
      {u"/missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path, std::char_traits<char16_t>::length(c.path)));
    oqa::objptr_t<oqa::IIO> io;
    const oqa::result_t r = CreateIo(c.path, oqa::kAccessRead, oqa::kOpenExisting, &io);
    if (!c.contents) {
      EXPECT_EQ(r, oqa::rc::kNotFound);
      // A refused open leaves no stream to read, so the row ends here.
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(ReadAll(io.get()), c.contents);
  }
}

// An existing file is refused under each disposition tried, with a different code depending on the
// request: even kCreateAlways reports that the file exists instead of replacing it. A new name is
// refused when its folder is a link out of the root.
TEST_F(UniversalFsTest, WritesOnlyCreateNewFiles) {
  static const struct {
    const char16_t* path;
    std::uint32_t access;
    std::uint32_t disposition;
    oqa::result_t expected;
  } cases[] = {
      {u"/etc/passwd", oqa::kAccessReadWrite, oqa::kCreateNew, oqa::rc::kAlreadyExists},
      {u"/etc/passwd", oqa::kAccessReadWrite, oqa::kCreateAlways, oqa::rc::kAlreadyExists},
      {u"/etc/passwd", oqa::kAccessReadWrite, oqa::kOpenExisting, oqa::rc::kAccessDenied},
      {u"/etc/passwd", oqa::kAccessReadWrite, oqa::kTruncateExisting, oqa::rc::kNotSupported},
      {u"/linkdir/planted", oqa::kAccessReadWrite, oqa::kCreateNew, oqa::rc::kAccessDenied},
      {u"/etc/new.conf", oqa::kAccessReadWrite, oqa::kCreateNew, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path, std::char_traits<char16_t>::length(c.path)));
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(CreateIo(c.path, c.access, c.disposition, &io), c.expected);
  }
  // Result codes alone would not show a file truncated, or one planted through the link, before
  // the refusal, so the disk is checked as well.
  EXPECT_EQ(Read(Path("off/etc/passwd")), "root:x:0:0:fixture:/root:/bin/sh\n");
  EXPECT_TRUE(std::filesystem::is_empty(Path("outside")));

  oqa::objptr_t<oqa::IIO> io;
  ASSERT_EQ(CreateIo(u"/etc/restored", oqa::kAccessReadWrite, oqa::kCreateNew, &io), 0);
  std::uint32_t written = 0;
  ASSERT_EQ(io->Write("abc", 3, &written), 0);
  // Lets go of the stream before the file is read back by path.
  io = nullptr;
  EXPECT_EQ(Read(Path("off/etc/restored")), "abc");

  oqa::objptr_t<IFsObject> folder;
  const std::u16string made = u"/var/lib/made";
  // Neither /var nor /var/lib is in the fixture, so missing parents must be created too. The mode
  // asked for is 0777 and 0755 is expected, which means write permission for group and others is
  // dropped.
  ASSERT_EQ(provider_->CreateFolder(&env_.locator, made.data(), made.data() + made.size(), 0777,
                                    folder.put()),
            0);
  struct stat st {};
  ASSERT_EQ(::stat(Path("off/var/lib/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(UniversalFsTest, DeleterActsOnlyBelowTheRoot) {
  Write("off/tmp/victim", "x");
  Write("host-file", "stays");
  oqa::objptr_t<oqa::IIO> inside;
  ASSERT_EQ(CreateIo(u"/tmp/victim", oqa::kAccessRead, oqa::kOpenExisting, &inside), 0);
  // The deleter is obtained from the open stream, so deletion acts on the file that was opened and
  // takes no path argument.
  auto deleter = oqa::QueryInterfaceAs<IFileDeleter>(inside.get());
  ASSERT_TRUE(deleter);
  EXPECT_EQ(deleter->Delete(), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("off/tmp/victim")));

  oqa::objptr_t<oqa::IIO> outside;
  ASSERT_EQ(OpenEngineFile(&env_.locator, Path("host-file"), outside.put()), 0);
  auto refused = oqa::QueryInterfaceAs<IFileDeleter>(outside.get());
  // A file outside the root also offers the deleter interface; having the interface is therefore
  // no sign that Delete will work.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Delete(), oqa::rc::kNotSupported);
  EXPECT_EQ(Read(Path("host-file")), "stays");
}

TEST_F(UniversalFsTest, ObjectsEnumerateTheTree) {
  oqa::objptr_t<IFsObject> root;
  const std::u16string slash = u"/";
  ASSERT_EQ(provider_->OpenObject(&env_.locator, slash.data(), slash.data() + 1, root.put()), 0);
  bool is_root = false;
  ASSERT_EQ(root->IsRoot(&is_root), 0);
  EXPECT_TRUE(is_root);
  oqa::objptr_t<IFsObjectEnumerator> entries;
  ASSERT_EQ(root->CreateEnumerator(3, entries.put()), 0);
  // The rows are in name order and the loop takes one entry per row, so enumeration has to be
  // sorted. A link to a folder is reported as a link with type 0, not as a folder with type 1.
  static const struct {
    const char* path;
    std::uint32_t type;
    bool link;
  } cases[] = {{"/etc", 1, false}, {"/linkdir", 0, true}, {"/usr", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    oqa::objptr_t<IFsObject> entry;
    ASSERT_EQ(entries->Next(entry.put()), 0);
    oqa::types::u16string_t path;
    ASSERT_EQ(entry->GetPath(&path), 0);
    EXPECT_EQ(Narrow(path.data(), path.size()), c.path);
    // GetType's result is not checked, so the variable starts at 9, which no row expects; a call
    // that leaves it alone fails the comparison.
    std::uint32_t type = 9;
    bool link = false;
    entry->GetType(&type);
    entry->IsSymlink(&link);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(link, c.link);
  }
  oqa::objptr_t<IFsObject> end;
  // The end has its own code, distinct from the 0 of a delivered entry, and reaching it here shows
  // that nothing follows the three rows.
  EXPECT_EQ(entries->Next(end.put()), oqa::rc::kFalse);
}

TEST_F(UniversalFsTest, VolumeSizesAreThoseOfStatvfs) {
  oqa::objptr_t<IFileSystemProvider> fs;
  ASSERT_EQ(CreateFileSystemProvider(&env_.locator, reinterpret_cast<oqa::IObject**>(fs.put())), 0);
  oqa::objptr_t<IVolume> volume;
  const oqa::types::u16string_t path(u"/usr");
  ASSERT_EQ(fs->GetVolume(&path, volume.put()), 0);
  oqa::objptr_t<IFileSystem> system;
  ASSERT_EQ(volume->GetFileSystem(system.put()), 0);
  FsSizeInfo info;
  ASSERT_EQ(system->GetSizeInfo(&info), 0);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(Path("off/usr").c_str(), &st), 0);
  // statvfs counts blocks in units of f_frsize: 1000 blocks of 4096 bytes make 4096000. The cast
  // keeps the product in 64 bits where the block count is a narrower type.
  EXPECT_EQ(info.total_bytes, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
  // Free space can change between the two queries, so a difference of 64 MiB is tolerated. The
  // figure compared is f_bavail, the space open to unprivileged users, which leaves out reserved
  // blocks.
  EXPECT_NEAR(static_cast<double>(info.free_bytes), static_cast<double>(st.f_bavail) * st.f_frsize,
              64.0 * 1024 * 1024);
}

TEST_F(UniversalFsTest, PathConverterNamesFilesAndMemory) {
  oqa::objptr_t<IPathConverter> converter;
  ASSERT_EQ(CreatePathConverter(&env_.locator, reinterpret_cast<oqa::IObject**>(converter.put())),
            0);
  zeph::UniversalPath file{zeph::kUniversalPathFile, oqa::types::u16string_t(u"/etc/passwd")};
  oqa::types::u16string_t unique;
  ASSERT_EQ(converter->GetFsUniquePath(&env_.locator, &file, &unique), 0);
  struct stat st {};
  ASSERT_EQ(::stat(Path("off").c_str(), &st), 0);
  char expected[64];
  // The unique path joins the device number in lower-case hex to the path as seen inside the root:
  // device 0x801 would give "fs:801:/etc/passwd". The host's prefix must not appear.
  std::snprintf(expected, sizeof(expected), "fs:%llx:/etc/passwd",
                static_cast<unsigned long long>(st.st_dev));
  EXPECT_EQ(Narrow(unique.data(), unique.size()), expected);

  // Sixteen bytes become 32 hex digits in array order. The leading 0 and the final 0xff check that
  // zeros are padded and that high bytes are not sign-extended.
  const std::uint8_t id[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};
  zeph::UniversalPath memory;
  ASSERT_EQ(converter->GetMemoryPath(&env_.locator, id, &memory), 0);
  EXPECT_EQ(memory.kind, zeph::kUniversalPathSystemMemory);
  EXPECT_EQ(Narrow(memory.path.data(), memory.path.size()),
            "memory:000102030405060708090a0b0c0d0eff");
}

// A scan's open (no final link, no wait, regular files only) refuses a link and a FIFO at once;
// a name that is not UTF-8 comes back in the lossless form and opens by it; each object tells
// its own device and inode.
TEST_F(UniversalFsTest, ScanOpensAndNamesThatAreNotUtf8) {
  // The byte 0xff never occurs in valid UTF-8, so this name has no ordinary UTF-16 form.
  Write("off/home/bad\xff.bin", "odd");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so an open
  // that waited would hang the test.
  ASSERT_EQ(::mkfifo(Path("off/home/fifo").c_str(), 0600), 0);
  static const struct {
    const char16_t* path;
    oqa::result_t plain;  // flags 0
    oqa::result_t scan;   // oqa::kOpenRegularOnly
  } cases[] = {
      {u"/etc/passwd", 0, 0},
      {u"/etc/link", 0, oqa::rc::kAccessDenied},
      {u"/home/fifo", oqa::rc::kAccessDenied, oqa::rc::kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path, std::char_traits<char16_t>::length(c.path)));
    const std::u16string path = c.path;
    // Each path is opened both ways. Only the link's outcome differs: it is followed with flags 0
    // and refused with kOpenRegularOnly.
    for (const std::uint32_t flags : {0u, oqa::kOpenRegularOnly}) {
      oqa::objptr_t<oqa::IIO> io;
      EXPECT_EQ(provider_->CreateIo(&env_.locator, path.data(), path.data() + path.size(),
                                    oqa::kAccessRead, 1, oqa::kOpenExisting, flags, io.put()),
                flags ? c.scan : c.plain);
    }
  }

  oqa::objptr_t<IFsObject> home;
  const std::u16string folder = u"/home";
  ASSERT_EQ(provider_->OpenObject(&env_.locator, folder.data(), folder.data() + folder.size(),
                                  home.put()),
            0);
  oqa::objptr_t<IFsObjectEnumerator> entries;
  ASSERT_EQ(home->CreateEnumerator(3, entries.put()), 0);
  oqa::objptr_t<IFsObject> odd;
  // "bad" sorts before "fifo", so the first entry is the oddly named file.
  ASSERT_EQ(entries->Next(odd.put()), 0);
  oqa::types::u16string_t name;
  ASSERT_EQ(odd->GetName(&name), 0);
  // The undecodable byte maps to 0xDC00 + 0xFF = 0xDCFF, a lone low surrogate. Valid UTF-8 never
  // decodes to one, so the original byte can be recovered.
  EXPECT_EQ(std::u16string(name.data(), name.size()),
            std::u16string(u"bad") + char16_t(0xDCFF) + u".bin");
  oqa::objptr_t<oqa::IIO> io;
  // Opening through the object shows that the name survives the way back to its raw bytes.
  ASSERT_EQ(odd->OpenIo(oqa::kAccessRead, 3, oqa::kOpenExisting, oqa::kOpenRegularOnly, io.put()),
            0);
  EXPECT_EQ(ReadAll(io.get()), "odd");
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  ASSERT_EQ(home->GetFileId(&device, &inode), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(Path("off/home").c_str(), &st), 0);
  EXPECT_EQ(device, st.st_dev);
  EXPECT_EQ(inode, st.st_ino);
}

}  // namespace
}  // namespace avengine::providers::test
