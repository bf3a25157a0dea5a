// EFI boot enumeration over fixture efivars: load options with and without a file, a
// truncated one, and the candidate places of the file (ESP by partition GUID, then fallbacks).
#include "efi_load_options.h"
#include "modules/api/providers/efi.h"
#include "modules/api/providers/file_system.h"
#include "modules/avengine/providers/load_option.h"
#include "providers_internal.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

// Writes a small set of EFI variables, a partition link, a mount table and a loader file, and
// points the roots at them. The enumerator is then read to its end, and each variable's name,
// description and candidate paths are compared with a table. The path found first is opened
// through the universal provider, which ties the enumeration to a file that can be read. A
// separate test gives the parser every possible prefix of one load option.
class EfiEnumeratorTest : public ProvidersTest {
 protected:
  void SetUp() override {
    ProvidersTest::SetUp();
    const std::string full = LoadOptionBytes(u"test loader", true, u"\\EFI\\test\\grubx64.efi");
    Write("efivars/Boot0001" + kVarGuid, full);
    Write("efivars/Boot0002" + kVarGuid, LoadOptionBytes(u"network", true, u""));
    // Thirteen bytes are 4 of efivarfs attributes, 4 of option attributes, 2 of list length and 3
    // of description. The description thus breaks off inside its second character with no
    // terminator, and the variable is listed with an empty value.
    Write("efivars/Boot0003" + kVarGuid, full.substr(0, 13));
    // The explicit length of 6 keeps the zero bytes. BootOrder and Timeout aren't numbered boot
    // entries, so the count stays at 3.
    Write("efivars/BootOrder" + kVarGuid, std::string("\x07\0\0\0\x01\0", 6));
    Write("efivars/Timeout" + kVarGuid, "x");
    std::filesystem::create_directories(Path("dev/disk/by-partuuid"));
    // The link is named after the same GUID that the load option's Hard Drive node carries, and
    // its relative target leads back to dev/vda1.
    std::filesystem::create_symlink("../../vda1",
                                    Path("dev/disk/by-partuuid/" + FormatGuid(kPartGuid)));
    // This line completes the chain from GUID to /dev/vda1 to /esp, which makes /esp the first
    // candidate. The sysfs line is there to be passed over.
    Write("proc/self/mounts", "sysfs /sys sysfs rw 0 0\n/dev/vda1 /esp vfat rw 0 0\n");
    Write("root/esp/EFI/test/grubx64.efi", "MZ loader");
    SetRoots("efivars=\"" + Path("efivars") + "\" dev=\"" + Path("dev") + "\" proc=\"" +
             Path("proc") + "\" fs=\"" + Path("root") + "\"");
  }
};

TEST_F(EfiEnumeratorTest, ListsBootVariablesAndTheirCandidates) {
  oqa::objptr_t<IEfiBootEnumeratorFactory> factory;
  ASSERT_EQ(
      CreateEfiEnumeratorFactory(&env_.locator, reinterpret_cast<oqa::IObject**>(factory.put())),
      0);
  oqa::objptr_t<IEfiBootEnumerator> enumerator;
  ASSERT_EQ(factory->CreateEnumerator(&env_.locator, enumerator.put()), 0);
  std::uint64_t count = 0;
  ASSERT_EQ(enumerator->GetCount(&count), 0);
  EXPECT_EQ(count, 3u);

  static const struct {
    const char* name;
    const char* value;
    bool file;
    std::vector<const char*> paths;
  } cases[] = {
      {"Boot0001",
       "test loader",
       true,
       {"/esp/EFI/test/grubx64.efi", "/boot/efi/EFI/test/grubx64.efi", "/efi/EFI/test/grubx64.efi",
        "/boot/EFI/test/grubx64.efi"}},
      {"Boot0002", "network", false, {}},
      {"Boot0003", "", false, {}},
  };
  // Next must give the variables in the table's order. Boot0002 has a Hard Drive node but no file,
  // so it has no candidates.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::objptr_t<IEfiBootVariable> variable;
    ASSERT_EQ(enumerator->Next(variable.put()), 0);
    oqa::types::u16string_t name, value;
    ASSERT_EQ(variable->GetName(&name), 0);
    ASSERT_EQ(variable->GetValue(&value), 0);
    EXPECT_EQ(Narrow(name.data(), name.size()), c.name);
    EXPECT_EQ(Narrow(value.data(), value.size()), c.value);
    EXPECT_EQ(variable->IsFile(), c.file);
    std::uint64_t paths = 0;
    ASSERT_EQ(variable->GetPathCount(&paths), 0);
    // The exact count catches extra candidates as well as missing ones, and keeps the index below
    // in range.
    ASSERT_EQ(paths, c.paths.size());
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      zeph::UniversalPath path;
      ASSERT_EQ(variable->GetPath(i, &path), 0);
      EXPECT_EQ(Narrow(path.path.data(), path.path.size()), c.paths[i]);
    }
  }
  oqa::objptr_t<IEfiBootVariable> none;
  // The end of the list is kFalse and not an error code.
  EXPECT_EQ(enumerator->Next(none.put()), oqa::rc::kFalse);

  // The first candidate opens through the universal provider.
  oqa::objptr_t<IUniversalFsProvider> files;
  ASSERT_EQ(CreateUniversalFsProvider(&env_.locator, reinterpret_cast<oqa::IObject**>(files.put())),
            0);
  const std::u16string first = u"/esp/EFI/test/grubx64.efi";
  oqa::objptr_t<oqa::IIO> io;
  ASSERT_EQ(files->CreateIo(&env_.locator, first.data(), first.data() + first.size(), 1, 7, 4, 128,
                            io.put()),
            0);
  char buffer[16];
  std::uint32_t n = 0;
  ASSERT_EQ(io->Read(buffer, sizeof(buffer), &n), 0);
  // Read doesn't terminate the buffer, so the string is built from the n bytes reported.
  EXPECT_EQ(std::string(buffer, n), "MZ loader");
}

TEST(LoadOptionTest, EveryTruncationParsesWithoutFault) {
  // The first 4 bytes are the efivarfs attributes, which aren't part of the option that the parser
  // takes. What remains is 82 bytes.
  const std::string full = LoadOptionBytes(u"x", true, u"\\EFI\\a.efi").substr(4);
  // The bound is inclusive, so lengths 0 to 82 are all tried, the last being the whole option.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    const auto option = ParseLoadOption(reinterpret_cast<const std::uint8_t*>(full.data()), n);
    if (n == full.size()) {
      ASSERT_TRUE(option);
      EXPECT_TRUE(option->has_file);
      EXPECT_TRUE(option->partition_guid);
    } else if (option && option->has_file) {
      EXPECT_EQ(option->file_path, u"\\EFI\\a.efi");
    }
  }
}

}  // namespace
}  // namespace avengine::providers::test
