// The OS provider: the running system named by its machine id, the offline root with its
// description and fstab mount points, and paths resolved inside a system.
#include <climits>
#include <cstdlib>

#include "modules/api/providers/os_provider.h"
#include "providers_internal.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

// Compares the systems the provider reports with the machine's own id file and with an offline
// root built in the fixture. SetUp writes that root and names it in the config before creating the
// provider. One test then walks the enumerator and questions the objects it gives, and the other
// goes by id, first to the system and then to paths inside it. This helper turns a 16-byte id into
// 32 lowercase digits, the form of the machine-id file; each step's terminator is overwritten by
// the next, and the last one fills the 33rd byte.
std::string HexId(const std::uint8_t* id) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + i * 2, 3, "%02x", id[i]);
  return text;
}

class OsProviderTest : public ProvidersTest {
 protected:
  void SetUp() override {
    ProvidersTest::SetUp();
    char buffer[PATH_MAX];
    // The resolver gives back paths with links resolved, and the tests compare them with Path. If
    // the temporary folder itself lay behind a link the two would differ, so dir_ is made
    // canonical before anything is built from it.
    ASSERT_TRUE(::realpath(dir_.c_str(), buffer));
    dir_ = buffer;
    Write("off/etc/machine-id", "00112233445566778899aabbccddeeff\n");
    Write("off/usr/lib/os-release", "NAME=\"Fixture\"\nPRETTY_NAME=\"Fixture Linux 12\"\n");
    // The target is relative, so it leads from off/etc to off/usr/lib and stays within the offline
    // root.
    std::filesystem::create_symlink("../usr/lib/os-release", Path("off/etc/os-release"));
    // Only two of the four lines are mount points: the comment and the swap entry, whose mount
    // field is "none", must not be counted.
    Write("off/etc/fstab",
          "# comment\nUUID=1234 / ext4 defaults 0 1\n/dev/vda2 /home ext4 defaults 0 2\n"
          "/swapfile none swap sw 0 0\n");
    Write("off/etc/hostname", "fixture\n");
    SetRoots("offline=\"" + Path("off") + "\"");
    ASSERT_EQ(CreateOsProvider(&env_.locator, reinterpret_cast<oqa::IObject**>(provider_.put())),
              0);
  }
  oqa::objptr_t<IOsProvider> provider_;
};

TEST_F(OsProviderTest, ListsTheRunningAndTheOfflineSystem) {
  oqa::objptr_t<IOsEnumerator> systems;
  ASSERT_EQ(provider_->EnumerateSystems(systems.put()), 0);
  oqa::objptr_t<IOsObject> running, offline, none;
  // The order matters: the running system comes first, then the configured offline one, then
  // kFalse marks the end.
  ASSERT_EQ(systems->Next(running.put()), 0);
  ASSERT_EQ(systems->Next(offline.put()), 0);
  EXPECT_EQ(systems->Next(none.put()), oqa::rc::kFalse);

  std::uint8_t id[16];
  ASSERT_EQ(running->GetUniqueId(id), 0);
  const auto machine_id = Read("/etc/machine-id");
  // A machine without an id file, or with a shorter one, skips this comparison instead of failing.
  if (machine_id.size() >= 32) {
    EXPECT_EQ(HexId(id), machine_id.substr(0, 32));
  }
  auto running_description = oqa::QueryInterfaceAs<IOsDescription>(running.get());
  std::uint32_t kind = 0;
  ASSERT_EQ(running_description->GetKind(&kind), 0);
  EXPECT_EQ(kind, kOsRunning);

  ASSERT_EQ(offline->GetUniqueId(id), 0);
  EXPECT_EQ(HexId(id), "00112233445566778899aabbccddeeff");
  auto description = oqa::QueryInterfaceAs<IOsDescription>(offline.get());
  ASSERT_TRUE(description);
  oqa::types::u16string_t name;
  ASSERT_EQ(description->GetName(&name), 0);
  // The name comes from PRETTY_NAME, not from NAME, which would give just "Fixture".
  EXPECT_EQ(Narrow(name.data(), name.size()), "Fixture Linux 12");
  ASSERT_EQ(description->GetKind(&kind), 0);
  EXPECT_EQ(kind, kOsOffline);

  auto mounts = oqa::QueryInterfaceAs<IOsMountPoints>(offline.get());
  ASSERT_TRUE(mounts);
  static const struct {
    const char* mount;
    const char* device;
  } cases[] = {{"/", "UUID=1234"}, {"/home", "/dev/vda2"}};
  std::uint64_t count = 0;
  ASSERT_EQ(mounts->GetCount(&count), 0);
  // Must stop the test on a mismatch, because the loop below uses the table's indexes to ask for
  // mount points.
  ASSERT_EQ(count, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].mount);
    oqa::types::u16string_t mount, device;
    ASSERT_EQ(mounts->GetMountPoint(i, &mount, &device), 0);
    EXPECT_EQ(Narrow(mount.data(), mount.size()), cases[i].mount);
    EXPECT_EQ(Narrow(device.data(), device.size()), cases[i].device);
  }
}

TEST_F(OsProviderTest, SystemsAreFoundByIdAndResolvePathsInsideTheirRoot) {
  // The same bytes as the text in off/etc/machine-id, so the lookup depends on the provider
  // parsing that file.
  const std::uint8_t id[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  oqa::objptr_t<IOsObject> system;
  ASSERT_EQ(provider_->GetSystem(id, system.put()), 0);
  const std::uint8_t unknown[16] = {1};
  oqa::objptr_t<IOsObject> missing;
  EXPECT_EQ(provider_->GetSystem(unknown, missing.put()), oqa::rc::kNotFound);

  auto resolver = oqa::QueryInterfaceAs<IOsPathResolver>(provider_.get());
  ASSERT_TRUE(resolver);
  // A link is followed to its target inside the root, and leading ".." parts stop at the root:
  // "/../../etc/hostname" still ends in off/etc/hostname.
  static const struct {
    const char16_t* name;
    const char* relative;  // null: not found
  } cases[] = {{u"/etc/hostname", "off/etc/hostname"},
               {u"/etc/os-release", "off/usr/lib/os-release"},
               {u"/../../etc/hostname", "off/etc/hostname"},
               {u"/etc/missing", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name, std::char_traits<char16_t>::length(c.name)));
    oqa::types::u16string_t path;
    // Takes the system's id and not the object found above; the resolver is an interface of the
    // provider itself.
    const oqa::result_t r = resolver->ResolvePath(id, c.name, &path);
    if (!c.relative) {
      EXPECT_EQ(r, oqa::rc::kNotFound);
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Narrow(path.data(), path.size()), Path(c.relative));
  }
}

}  // namespace
}  // namespace avengine::providers::test
