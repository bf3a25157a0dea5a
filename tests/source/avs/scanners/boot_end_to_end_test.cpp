// The boot scanner end to end: the engine side's boot scanner and disk factory of libapp_core.so
// over image files the test makes (a disk with an MBR partition table and one partition whose
// boot sector carries the test rule's marker), the scanning service's I/O proxies and the real
// engine. Nothing but the images is read, and they are never written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_stage.h"
#include "source/avs/scanners/boot_scanner.h"

namespace zeph::avs::test {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::uint32_t kPartitionStart = 2048;    // sectors
constexpr std::uint32_t kPartitionSectors = 2048;  // 1 MiB

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A boot sector: a jump, the text, the boot signature.
std::string BootSector(const std::string& text) {
  std::string sector(kSector, '\0');
  sector.replace(0, 3, "\xEB\x3C\x90");
  sector.replace(62, text.size(), text);
  sector[510] = '\x55';
  sector[511] = '\xAA';
  return sector;
}

class BootEndToEndTest : public IoScannerEndToEndTest {
 protected:
  void SetUp() override {
    IoScannerEndToEndTest::SetUp();
    scanner_.parameters = Parameters(kOsScannerActive, kScannerBoot);
    partition_ = BootSector(std::string("boot code ") + kMarker) +
                 std::string((kPartitionSectors - 1) * kSector, '\x22');
    std::string disk = BootSector("a clean master boot record");
    // One Linux partition in the first entry of the table.
    disk[446] = '\x80';
    disk[446 + 4] = '\x83';
    PutLe32(disk, 446 + 8, kPartitionStart);
    PutLe32(disk, 446 + 12, kPartitionSectors);
    disk += std::string((kPartitionStart - 1) * kSector, '\0') + partition_;
    disk_ = disk;
    WriteFile("dev/vda", disk_);
    WriteFile("dev/vda1", partition_);
    WriteFile("sys/block/vda/vda1/partition", "1\n");
    StartEngine("<config><engine verdictCache=\"false\"/><roots sys=\"" + folder_ +
                "/sys\" dev=\"" + folder_ + "/dev\"/></config>");
  }

  std::string ImageDigest(const std::string& name) {
    return avengine::test::Sha256Hex(avengine::test::ReadWhole(folder_ + "/dev/" + name));
  }

  std::string disk_;
  std::string partition_;
};

TEST_F(BootEndToEndTest, TheMarkedVolumeBootRecordIsReportedAndItsCureFailsWithoutAWrite) {
  const std::string disk_digest = ImageDigest("vda");
  const std::string partition_digest = ImageDigest("vda1");
  const oqa::objptr_t<IScanner> scanner = MakeScanner<BootScanner>(
      &stage_, [this](BootScanner& s) { return s.Init(scanner_.parameters); });
  ASSERT_TRUE(scanner);
  UseAsStageScanner(scanner.get());
  ASSERT_EQ(scanner->Scan(&io_stage_), oqa::rc::kOk) << AllLines();
  const int started = Find("zph: boot: Scan started");
  ASSERT_GE(started, 0) << AllLines();
  EXPECT_GT(Find("zph: boot: Scan finished with status 0x0", started), started) << AllLines();

  const std::vector<std::pair<std::string, std::uint32_t>> objects{{"/dev/vda", kObjectMbr},
                                                                   {"/dev/vda1", kObjectVbr}};
  EXPECT_EQ(kept_.Started(), objects);
  ASSERT_EQ(kept_.threats.size(), 1u) << AllLines();
  const ThreatFacts threat = FactsOf(kept_.threats[0].get());
  EXPECT_EQ(threat.name, "Test.Marker");
  EXPECT_EQ(threat.path, "/dev/vda1");
  EXPECT_EQ(kept_.threat_objects[0]->GetObjectType(), kObjectVbr);
  EXPECT_EQ(io_stage_.contexts, 2);

  // Each record opens through its own drive operation: the engine side's disk factory opens a
  // partition only as a volume and a disk only as a disk.
  for (const oqa::objptr_t<IAvsObject>& object : kept_.started) {
    SCOPED_TRACE(PathOf(object.get()));
    oqa::objptr_t<oqa::IIO> io;
    ASSERT_EQ(scanner->OpenIo(&io_stage_, &object, io.put()), oqa::rc::kOk) << AllLines();
    std::string head(kSector, '\0');
    std::uint32_t read = 0;
    ASSERT_EQ(io->Read(head.data(), kSector, &read), oqa::rc::kOk);
    EXPECT_EQ(head,
              (object->GetObjectType() == kObjectMbr ? disk_ : partition_).substr(0, kSector));
  }
  const oqa::objptr_t<IAvsObject> file =
      MakeObject(&stage_, kObjectFile, u"/dev/vda1", kScannerBoot);
  oqa::objptr_t<oqa::IIO> io;
  EXPECT_EQ(scanner->OpenIo(&io_stage_, &file, io.put()), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(Logged("zph: boot: Invalid object type <File> for boot scanner"));
  EXPECT_FALSE(io);

  // The cure rescans the record in cure mode; a boot record is never curable, and the disk
  // factory's I/O takes no write.
  oqa::types::vector_t<CureItem> entries;
  entries.push_back(CureEntryOf(scanner.get(), 0));
  cure_stage_ = true;
  const int cure_from = static_cast<int>(Lines().size());
  EXPECT_EQ(scanner->Cure(&io_stage_, &entries, &kept_.threats), oqa::rc::kOk) << AllLines();
  const std::vector<CallbackEvent> results = record_.Of(CallbackEvent::kCureResult);
  ASSERT_EQ(results.size(), 1u) << AllLines();
  EXPECT_EQ(results[0].path, "/dev/vda1");
  EXPECT_EQ(results[0].result, kResultCureFailed);
  EXPECT_LT(Find("zph: boot: Scan IO ended with error", cure_from), 0);
  entries.clear();
  EXPECT_EQ(ImageDigest("vda"), disk_digest);
  EXPECT_EQ(ImageDigest("vda1"), partition_digest);
}

}  // namespace
}  // namespace zeph::avs::test
