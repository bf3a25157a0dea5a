// Boot scan over fixture sys and dev roots: which records are scanned, what the disk factory
// lets through, and that no image changes.
#include <openssl/evp.h>

#include <algorithm>

#include "engine_files.h"
#include "modules/api/providers/scanners.h"
#include "providers_internal.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

// Lays out a disk image, a partition image and a loop device with their sysfs entries, then runs
// the boot scanner and the disk factory over them. The stage records the objects it is given with
// their bytes, the progress and the yields, and the tests compare these with what the fixture
// wrote. SetUp hashes both images once they are written, and tests hash them again at the end, so
// a changed byte shows up. Sha256 gives the raw 32 bytes of the digest, not hexadecimal, which is
// enough for comparing.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), n);
}

class BootScannerTest : public ProvidersTest {
 protected:
  void SetUp() override {
    ProvidersTest::SetUp();
    std::string mbr(512, '\0');
    mbr.replace(64, kBootMarker.size(), kBootMarker);
    // Bytes 0x55 0xAA at offsets 510 and 511 are the signature that ends a boot sector.
    mbr[510] = '\x55';
    mbr[511] = '\xaa';
    // 512 bytes of boot record plus 1,048,064 of filler make exactly 1 MiB. This agrees with the
    // sysfs size below: 2,048 sectors of 512 bytes.
    std::string disk = mbr + std::string((1 << 20) - 512, '\x11');
    Write("dev/vda", disk);
    Write("dev/vda1", std::string(512 << 10, '\x22'));
    // The loop device is present in both dev and sys, so leaving it out has to be the scanner's
    // and the factory's decision and not the result of a missing file.
    Write("dev/loop0", "not a disk");
    Write("sys/block/vda/vda1/partition", "1\n");
    Write("sys/block/vda/size", "2048\n");
    Write("sys/block/loop0/size", "1\n");
    SetRoots("sys=\"" + Path("sys") + "\" dev=\"" + Path("dev") + "\"");
    // The hash is taken from the file as read back, so it covers what is really on disk before a
    // test starts.
    disk_sha_ = Sha256(Read(Path("dev/vda")));
    part_sha_ = Sha256(Read(Path("dev/vda1")));
  }
  std::string disk_sha_;
  std::string part_sha_;
};

TEST_F(BootScannerTest, ScansTheMbrAndTheVbrThroughTheStage) {
  oqa::objptr_t<IBootScanner> scanner;
  ASSERT_EQ(CreateBootScanner(&env_.locator, reinterpret_cast<oqa::IObject**>(scanner.put())), 0);
  ProcessSettings settings;
  settings.procmode = 1;
  BootScanRequest request{kRequestActiveDisinfection, 0, &settings};
  // The starting value of 7 makes the later check for 0 prove that Scan wrote the result.
  std::uint32_t out = 7;
  ASSERT_EQ(scanner->Scan(&stage_, &request, &out), 0);
  EXPECT_EQ(out, 0u);

  const Recording& rec = stage_.recording;
  // The order matters, since entry i is compared with the i-th recorded object: the disk first,
  // then its partition.
  static const struct {
    const char* path;
    std::uint32_t type;
    bool marker;
  } cases[] = {{"/dev/vda", 3, true}, {"/dev/vda1", 2, false}};
  // Exactly two objects also means that loop0 wasn't scanned. The assertion stops the test before
  // the loop could index past the recorded ones.
  ASSERT_EQ(rec.objects.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(rec.kinds_asked[i], IIOContext::kIid);
    EXPECT_EQ(rec.objects[i].path, cases[i].path);
    EXPECT_EQ(rec.objects[i].type, cases[i].type);
    // The caller's procmode of 1 arrives as 5, that is 1 | 4: its own bit is kept and another is
    // added for this request, which carries kRequestActiveDisinfection.
    EXPECT_EQ(rec.objects[i].procmode, 5u);
    // The images are 1 MiB and 512 KiB, yet both objects have the same size, so the engine sees a
    // fixed window and not the whole device.
    EXPECT_EQ(rec.objects[i].data.size(), kBootRecordWindow);
    EXPECT_EQ(rec.objects[i].data.find(kBootMarker) != std::string::npos, cases[i].marker);
  }
  ASSERT_FALSE(rec.progress.empty());
  EXPECT_EQ(rec.progress.back(), std::make_pair(2u, 2u));
  EXPECT_GE(rec.yields, 2);
  EXPECT_EQ(Sha256(Read(Path("dev/vda"))), disk_sha_);
  EXPECT_EQ(Sha256(Read(Path("dev/vda1"))), part_sha_);
}

TEST_F(BootScannerTest, YieldStopsTheScanBeforeTheNextRecord) {
  oqa::objptr_t<IBootScanner> scanner;
  ASSERT_EQ(CreateBootScanner(&env_.locator, reinterpret_cast<oqa::IObject**>(scanner.put())), 0);
  // Cancelling after one yield leaves the first record scanned and the second untouched, and Scan
  // must report kCancelled instead of success.
  stage_.recording.cancel_after_yields = 1;
  ProcessSettings settings;
  BootScanRequest request{0, 0, &settings};
  std::uint32_t out = 0;
  EXPECT_EQ(scanner->Scan(&stage_, &request, &out), oqa::rc::kCancelled);
  EXPECT_EQ(stage_.recording.objects.size(), 1u);
}

TEST_F(BootScannerTest, DiskFactoryOpensBootRecordsReadOnly) {
  oqa::objptr_t<oqa::IDiskFactory> disks;
  ASSERT_EQ(CreateDiskFactory(&env_.locator, reinterpret_cast<oqa::IObject**>(disks.put())), 0);

  oqa::objptr_t<oqa::IIO> io;
  ASSERT_EQ(disks->OpenPhysicalDrive(u"/dev/vda", oqa::kAccessRead, io.put()), 0);
  std::uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), 0);
  EXPECT_EQ(size, kBootRecordWindow);
  std::uint32_t written = 0;
  EXPECT_EQ(io->Write("x", 1, &written), oqa::rc::kAccessDenied);
  auto access = oqa::QueryInterfaceAs<oqa::IAccessModeController>(io.get());
  ASSERT_TRUE(access);
  // Asking for write access later is refused just like the direct write above, and the refusal is
  // logged.
  EXPECT_EQ(access->ChangeAccessMode(oqa::kAccessReadWrite), oqa::rc::kAccessDenied);
  EXPECT_TRUE(HasLine("zph: avengine: boot: Disk writes are not supported"));
  auto bag = oqa::QueryInterfaceAs<oqa::IPropertyBag>(io.get());
  const auto yes = oqa::PropertyValue::FromBool(true);
  // Delete-on-close would remove the device node, so the property is refused on boot records.
  EXPECT_EQ(bag->SetProperty(oqa::kDeleteOnCloseProperty, &yes), oqa::rc::kAccessDenied);
  io = nullptr;

  static const struct {
    const char16_t* path;
    bool physical;
    std::uint32_t access;
    oqa::result_t expected;
  } cases[] = {
      {u"/dev/vda1", false, oqa::kAccessRead, 0},
      {u"/dev/vda", true, oqa::kAccessReadWrite, oqa::rc::kAccessDenied},
      {u"/etc/passwd", true, oqa::kAccessRead, oqa::rc::kNotFound},
      {u"/dev/vda", false, oqa::kAccessRead, oqa::rc::kNotFound},
      {u"/dev/vda1", true, oqa::kAccessRead, oqa::rc::kNotFound},
      {u"/dev/loop0", true, oqa::kAccessRead, oqa::rc::kNotFound},
      {u"/dev/../etc/passwd", true, oqa::kAccessRead, oqa::rc::kNotFound},
  };
  // The table shows that the two calls aren't interchangeable: a disk isn't found as a logical
  // drive, nor a partition as a physical one. Paths outside the known devices, including one that
  // climbs out with "..", give kNotFound, while write access to a known disk gives kAccessDenied.
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path, std::char_traits<char16_t>::length(c.path)));
    oqa::objptr_t<oqa::IIO> opened;
    const oqa::result_t r = c.physical ? disks->OpenPhysicalDrive(c.path, c.access, opened.put())
                                       : disks->OpenLogicalDrive(c.path, c.access, opened.put());
    EXPECT_EQ(r, c.expected);
    // An object is returned exactly when the call succeeds.
    EXPECT_EQ(opened == nullptr, c.expected != 0);
  }
  EXPECT_EQ(Sha256(Read(Path("dev/vda"))), disk_sha_);
}

}  // namespace
}  // namespace avengine::providers::test
