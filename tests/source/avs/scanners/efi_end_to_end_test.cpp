// The EFI scanner end to end: the engine side's EFI boot enumerator over a fixture folder in the
// efivarfs layout in place of the firmware's variables, its universal file-system provider over a
// fixture root with an ESP, the scanning service's I/O proxies and the real engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_load_options.h"
#include "engine_stage.h"
#include "source/avs/scanners/efi_scanner.h"

namespace zeph::avs::test {
namespace {

using avengine::providers::test::kVarGuid;
using avengine::providers::test::LoadOptionBytes;

class EfiEndToEndTest : public IoScannerEndToEndTest {
 protected:
  void SetUp() override {
    IoScannerEndToEndTest::SetUp();
    scanner_.parameters = Parameters(kOsScannerOffline, kScannerEfi);
    WriteFile("efivars/Boot0000" + kVarGuid,
              LoadOptionBytes(u"marked loader", false, u"\\EFI\\test\\marked.efi"));
    WriteFile("efivars/Boot0001" + kVarGuid,
              LoadOptionBytes(u"clean loader", false, u"\\EFI\\test\\clean.efi"));
    WriteFile("efivars/Boot0002" + kVarGuid, LoadOptionBytes(u"network", false, u""));
    WriteFile("efivars/BootOrder" + kVarGuid, std::string("\x07\0\0\0\0\0\x01\0", 8));
    WriteFile("root/boot/efi/EFI/test/marked.efi", std::string("MZ loader ") + kMarker);
    WriteFile("root/efi/EFI/test/clean.efi", "MZ a clean loader");
    const std::string folder = RealFolder();
    StartEngine("<config><engine verdictCache=\"false\"/><roots fs=\"" + folder +
                "/root\" efivars=\"" + folder + "/efivars\" dev=\"" + folder + "/dev\" proc=\"" +
                folder + "/proc\"/></config>");
  }
};

TEST_F(EfiEndToEndTest, TheMarkedLoaderOfABootVariableIsReported) {
  const oqa::objptr_t<IScanner> scanner =
      MakeScanner<EfiScanner>(&stage_, [](EfiScanner& s) { return s.Init(); });
  ASSERT_TRUE(scanner) << AllLines();
  UseAsStageScanner(scanner.get());
  ASSERT_EQ(scanner->Scan(&io_stage_), oqa::rc::kOk) << AllLines();
  EXPECT_TRUE(Logged("zph: efi scanner: Found 3 EFI vars")) << AllLines();
  EXPECT_TRUE(Logged("zph: efi scanner: Scan finished with status Ok")) << AllLines();
  EXPECT_TRUE(Logged("zph: efi scanner: EFI value <Boot0002> isn't file"));
  // Each file is tried at /boot/efi, /efi and /boot and found at one of them.
  EXPECT_EQ(Count("zph: efi scanner: Can't open file "), 4) << AllLines();
  const std::vector<std::pair<std::string, std::uint32_t>> scanned{
      {"/boot/efi/EFI/test/marked.efi", kObjectFile}, {"/efi/EFI/test/clean.efi", kObjectFile}};
  EXPECT_EQ(kept_.Started(), scanned);
  ASSERT_EQ(kept_.threats.size(), 1u) << AllLines();
  EXPECT_EQ(FactsOf(kept_.threats[0].get()).path, "/boot/efi/EFI/test/marked.efi");
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> progress{
      {33, 100}, {66, 100}, {99, 100}};
  EXPECT_EQ(io_stage_.progress, progress);

  // The found loader reopens through the provider and is rescanned in cure mode; a binary is
  // never curable, so it is reported as not cured and the file stays as it was.
  oqa::types::vector_t<CureItem> entries;
  entries.push_back(CureEntryOf(scanner.get(), 0));
  cure_stage_ = true;
  EXPECT_EQ(scanner->Cure(&io_stage_, &entries, &kept_.threats), oqa::rc::kOk) << AllLines();
  const std::vector<CallbackEvent> results = record_.Of(CallbackEvent::kCureResult);
  ASSERT_EQ(results.size(), 1u) << AllLines();
  EXPECT_EQ(results[0].path, "/boot/efi/EFI/test/marked.efi");
  EXPECT_EQ(results[0].result, kResultCureFailed);
  entries.clear();
  EXPECT_EQ(avengine::test::ReadWhole(folder_ + "/root/boot/efi/EFI/test/marked.efi"),
            std::string("MZ loader ") + kMarker);
}

}  // namespace
}  // namespace zeph::avs::test
