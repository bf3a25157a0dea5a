// Tests of the mount-point snapshot: classes, the /sys removable test, lookups and fallbacks.
#include "source/platform/mount_points.h"

#include <gtest/gtest.h>

#include "platform_fixture.h"
#include "platform_test_support.h"

namespace platform_lib {
namespace {

using zeph::MountPointInfos;
using zeph::test::CountLines;
using zeph::test::HasLine;
using zeph::test::Utf8;
using zeph::test::Wide;
namespace fs = std::filesystem;
namespace rc = oqa::rc;

using Enumerator = oqa::Object<LinuxMountPointsEnumerator, oqa::LocatorObjectFactory>;

class MountPointsTest : public zeph::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // A /sys of our own: three disks behind the character devices 1:3 (/dev/null), 1:5
    // (/dev/zero) and 1:7 (/dev/full), with removable flags "1", "0" and nothing.
    sys_ = root_ / "sys";
    for (const auto& [number, disk, flag] :
         {std::tuple{"1:3", "sdb", "1\n"}, {"1:5", "sdc", "0\n"}, {"1:7", "sdd", ""}}) {
      const fs::path partition =
          sys_ / "devices/pci0000:00/block" / disk / (std::string(disk) + "1");
      fs::create_directories(partition);
      fs::create_directories(sys_ / "dev/block");
      fs::create_symlink(partition, sys_ / "dev/block" / number);
      Write(fs::path("sys/block") / disk / "removable", flag);
    }
    empty_ = Write("empty", "");
  }

  // An enumerator whose own snapshot reads the given tables.
  oqa::objptr_t<zeph::IMountPointsEnumerator> Create(const fs::path& primary,
                                                     const fs::path& fallback,
                                                     Enumerator** raw = nullptr) {
    primary_ = primary.string();
    fallback_ = fallback.string();
    sys_root_ = sys_.string();
    MountTableSources sources;
    sources.primary = primary_.c_str();
    sources.fallback = fallback_.c_str();
    sources.sys_root = sys_root_.c_str();
    Enumerator* object = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<LinuxMountPointsEnumerator>(&env_.locator, &object, sources),
              rc::kOk);
    oqa::objptr_t<zeph::IMountPointsEnumerator> result;
    result.attach(object);
    if (raw) *raw = object;
    return result;
  }

  oqa::test::TestEnvironment env_;
  fs::path sys_;
  fs::path empty_;
  std::string primary_, fallback_, sys_root_;
};

TEST_F(MountPointsTest, ClassifiesEveryMount) {
  const std::string d = root_.string();
  const std::string table = "/dev/sda1 " + d +
                            " ext4 rw 0 0\n"
                            "proc " +
                            d +
                            " proc rw 0 0\n"
                            "nfsd " +
                            d +
                            " nfsd rw 0 0\n"
                            "tmpfs " +
                            d +
                            " TMPFS rw 0 0\n"
                            "udev " +
                            d +
                            " devtmpfs rw 0 0\n"
                            "/dev/sr0 " +
                            d +
                            " iso9660 ro 0 0\n"
                            "server:/x " +
                            d +
                            " nfs4 rw 0 0\n"
                            "//srv/share " +
                            d +
                            " cifs rw 0 0\n"
                            "/dev/loop/0 " +
                            d +
                            " squashfs ro 0 0\n"
                            "/dev/loop0 " +
                            d +
                            " squashfs ro 0 0\n"
                            "/dev/sda2 " +
                            d +
                            " ext4 rw,rbind 0 0\n"
                            "systemd-1 " +
                            d +
                            " autofs rw 0 0\n"
                            "/dev/null /run/media/u/KEY vfat rw 0 0\n"
                            "/dev/null /mnt/key vfat rw 0 0\n"
                            "/dev/zero /media/u/DISK vfat rw 0 0\n"
                            "/dev/full /run/user/1000/x ext4 rw 0 0\n"
                            "/dev/sda9 /media/cdrom ext4 rw 0 0\n";
  Enumerator* raw = nullptr;
  auto enumerator = Create(empty_, empty_, &raw);
  MountPointInfos list;
  // Some directories do not exist, so the table is incomplete; the list stays.
  EXPECT_EQ(raw->ParseMountPoints(Write("mtab", table).c_str(), list), rc::kNotInitialized);
  static const struct {
    std::uint32_t type;  // 0: no class
  } expected[] = {
      {zeph::kVolume},
      {zeph::kKernelSpecial},
      {zeph::kKernelSpecial},
      {zeph::kTemporary},
      {zeph::kTemporary},
      {zeph::kCdRom},
      {zeph::kVolume},
      {zeph::kNetworkShare},
      {zeph::kImage},
      {zeph::kVolume},
      {0},
      {0},
      {zeph::kRemovalVolume},
      {zeph::kVolume},
      {zeph::kVolume},
      {zeph::kVolume},
      {zeph::kVolume},
  };
  ASSERT_EQ(list.size(), std::size(expected));
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(std::to_string(i + 1) + ": " + Utf8(list[i].device.value));
    EXPECT_EQ(list[i].mount_type.present, expected[i].type != 0);
    if (expected[i].type != 0) {
      EXPECT_EQ(list[i].mount_type.value, expected[i].type)
          << MountPointTypeName(list[i].mount_type.value);
    }
  }
  EXPECT_TRUE(list[0].filesystem_id.present);
  EXPECT_FALSE(list[12].filesystem_id.present);
  const auto lines = env_.tracer.Lines();
  EXPECT_TRUE(
      HasLine(lines, "zph: linux mp: sys block device </dev/null> is found for device <sdb>"));
  EXPECT_TRUE(HasLine(lines, "zph: linux mp: Read 0 bytes from <"));
  EXPECT_EQ(CountLines(lines, "zph: linux mp: Stat </dev/null>"), 1);  // /mnt/key is not tested
  EXPECT_TRUE(HasLine(lines, "zph: linux mp: Can't filesystem stat for </run/media/u/KEY>"));
  EXPECT_TRUE(HasLine(lines, "zph: linux mp: Processing 17 parsed mount points"));
  EXPECT_TRUE(HasLine(lines, ") Mount point <" + d + ">, ID <proc, 0x"));
}

TEST_F(MountPointsTest, DeviceTestWithoutUsableSys) {
  sys_ = root_ / "no-sys";
  Enumerator* raw = nullptr;
  auto enumerator = Create(empty_, empty_, &raw);
  bool removable = true;
  EXPECT_EQ(raw->FindSysBlockDevice("/dev/null", removable), rc::kNotSupported);
  EXPECT_FALSE(removable);
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "/no-sys/block> is not exists"));

  sys_ = root_ / "sys";
  auto with_sys = Create(empty_, empty_, &raw);
  EXPECT_EQ(raw->FindSysBlockDevice(root_.c_str(), removable), rc::kInvalidArgument);
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "> is not devices "));
  EXPECT_EQ(raw->FindSysBlockDevice((root_ / "none").c_str(), removable), rc::kFileNotFound);
  EXPECT_EQ(raw->FindSysBlockDevice("/dev/urandom", removable), rc::kFileNotFound);  // no 1:9
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "zph: linux mp: Error resolve symlink <"));
  EXPECT_EQ(raw->FindSysBlockDevice("", removable), rc::kInvalidArgument);
}

TEST_F(MountPointsTest, AnswersFromTheSnapshot) {
  const std::string d = root_.string();
  const auto table = Write("mtab", "/dev/sda1 " + d +
                                       " ext4 rw 0 0\n"
                                       "tmpfs " +
                                       d +
                                       " tmpfs rw 0 0\n"
                                       "proc " +
                                       d +
                                       " proc rw 0 0\n"
                                       "/dev/sda2 /mnt ext4 rw,bind 0 0\n"
                                       "/dev/sda3 " +
                                       d + " ext4 rw 0 0\n");
  auto enumerator = Create(table, empty_);
  static const struct {
    const char16_t* path;
    bool mount_point;
  } lookups[] = {{u"/mnt", true}, {u"/mnt/", false}, {u"/MNT", false}, {u"/mn", false}};
  for (const auto& c : lookups) {
    SCOPED_TRACE(Utf8(c.path));
    bool answer = !c.mount_point;
    EXPECT_EQ(enumerator->IsMountPoint(c.path, &answer), rc::kOk);
    EXPECT_EQ(answer, c.mount_point);
  }
  bool answer = true;
  EXPECT_EQ(enumerator->IsMountPoint(u"", &answer), rc::kInvalidArgument);
  EXPECT_FALSE(answer);

  static const struct {
    std::uint32_t mask;
    oqa::result_t result;
    std::vector<const char*> devices;
  } queries[] = {
      {0x83, rc::kOk, {"/dev/sda1", "tmpfs", "/dev/sda3"}},
      {0x20, rc::kOk, {"proc"}},
      {0x8, rc::kNotFound, {}},
      {0, rc::kInvalidArgument, {}},
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(q.mask);
    MountPointInfos found;
    EXPECT_EQ(enumerator->GetMountPoints(q.mask, &found), q.result);
    ASSERT_EQ(found.size(), q.devices.size());
    for (std::size_t i = 0; i < found.size(); ++i)
      EXPECT_EQ(Utf8(found[i].device.value), q.devices[i]);
  }
  const auto lines = env_.tracer.Lines();
  EXPECT_TRUE(HasLine(lines, "zph: linux mp: Retrieving OS mount points with mask 0x83:"));
  EXPECT_TRUE(HasLine(lines, "zph: linux mp:    2) mount point <" + d + ">, type <Temporary>"));
  EXPECT_TRUE(
      HasLine(lines, "zph: linux mp: Skip mount point <" + d + "> due to type <KernelSpecial>"));
  EXPECT_TRUE(HasLine(lines, "zph: linux mp: Path </mnt> is mount point"));
  EXPECT_TRUE(HasLine(lines, "zph: linux mp: Path </mnt/> isn't mount point"));
  // A bind mount last no longer makes a sound table suspect.
  EXPECT_FALSE(HasLine(lines, "Can't read <" + table.string()));
}

TEST_F(MountPointsTest, FallsBackWhenThePrimaryTableFails) {
  const std::string d = root_.string();
  const auto good = Write("mounts", "/dev/sda1 " + d + " ext4 rw 0 0\n");
  static const struct {
    const char* name;
    const char* content;  // null: the file does not exist
  } primaries[] = {
      {"missing", nullptr},
      {"empty-table", ""},
      {"only-broken-lines", "\xff\xfe\n\n"},
      {"unexaminable", "/dev/sdz1 /nonexistent/quibl/dir ext4 rw 0 0\n"},
  };
  for (const auto& p : primaries) {
    SCOPED_TRACE(p.name);
    const fs::path primary = p.content ? Write(p.name, p.content) : root_ / p.name;
    env_.tracer.lines.clear();
    Enumerator* raw = nullptr;
    auto enumerator = Create(primary, good, &raw);
    ASSERT_EQ(raw->mount_points().size(), 1u);
    EXPECT_EQ(Utf8(raw->mount_points()[0].device.value), "/dev/sda1");
    EXPECT_TRUE(HasLine(env_.tracer.Lines(),
                        "zph: linux mp: Can't read <" + primary.string() + "> file with error 0x"));
  }
  // A broken line among good ones is skipped and the rest of the table counts.
  const auto mixed = Write("mixed", "/dev/sda2 " + d + " ext4 rw 0 0\nbad\xff line x y\n");
  Enumerator* raw = nullptr;
  auto enumerator = Create(mixed, good, &raw);
  ASSERT_EQ(raw->mount_points().size(), 1u);
  EXPECT_EQ(Utf8(raw->mount_points()[0].device.value), "/dev/sda2");

  // Both failing: the service stays, with nothing to answer.
  auto none = Create(root_ / "a", root_ / "b", &raw);
  EXPECT_TRUE(raw->mount_points().empty());
  MountPointInfos found;
  EXPECT_EQ(none->GetMountPoints(0xff, &found), rc::kNotFound);
}

TEST_F(MountPointsTest, ReadsLargeTablesCompletely) {
  std::string table;
  int count = 0;
  while (table.size() < 100 * 1024) {
    table += "/dev/mapper/vg-lv" + std::to_string(count) + " " + root_.string() +
             " ext4 rw,relatime 0 0\n";
    ++count;
  }
  ASSERT_GT(table.size(), 65536u);
  Enumerator* raw = nullptr;
  auto enumerator = Create(Write("big", table), empty_, &raw);
  EXPECT_EQ(raw->mount_points().size(), static_cast<std::size_t>(count));
  EXPECT_EQ(CountLines(env_.tracer.Lines(), ") Mount point <"), count);
}

TEST_F(MountPointsTest, FactoryGetterAnswersOnlyItsClass) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  EXPECT_EQ(GetMountPointsEnumeratorFactory(&env_.locator, 0x12345678, factory.put()),
            rc::kNotImplemented);
  ASSERT_EQ(GetMountPointsEnumeratorFactory(&env_.locator, LinuxMountPointsEnumerator::kClassId,
                                            factory.put()),
            rc::kOk);
  oqa::objptr_t<zeph::IMountPointsEnumerator> enumerator;
  EXPECT_EQ(factory->CreateInstance(&env_.locator, zeph::IMountPointsEnumerator::kIid,
                                    enumerator.put_void()),
            rc::kOk);
  EXPECT_TRUE(enumerator);
}

// The machine's own table, through the default sources.
TEST(MountPointsOnThisMachineTest, RootIsAVolumeAndEveryMountIsLogged) {
  oqa::test::TestEnvironment env;
  oqa::objptr_t<zeph::IMountPointsEnumerator> enumerator;
  ASSERT_EQ(oqa::CreateObject<LinuxMountPointsEnumerator>(&env.locator, enumerator), rc::kOk);
  MountPointInfos volumes;
  ASSERT_EQ(enumerator->GetMountPoints(zeph::kVolume, &volumes), rc::kOk);
  bool root_found = false;
  for (const auto& v : volumes) root_found = root_found || Utf8(v.directory.value) == "/";
  EXPECT_TRUE(root_found);
  const auto lines = env.tracer.Lines();
  EXPECT_TRUE(HasLine(lines, "zph: linux mp: Mount points:"));
  EXPECT_GT(CountLines(lines, ") Mount point <"), 0);
  EXPECT_TRUE(HasLine(lines, ") Mount point </proc>, ID <proc, 0x9fa0>, type <KernelSpecial>"));
  bool is_mount_point = false;
  EXPECT_EQ(enumerator->IsMountPoint(u"/", &is_mount_point), rc::kOk);
  EXPECT_TRUE(is_mount_point);
}

}  // namespace
}  // namespace platform_lib
