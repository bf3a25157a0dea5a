// The boot scanner against doubles of the stage: what it answers before and after Init, and
// which drive operation opens which record.
#include "source/avs/scanners/boot_scanner.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "modules/api/providers/scanners.h"
#include "system_scan_doubles.h"

namespace zeph::avs::test {
namespace {

// Drives the boot scanner directly and compares result codes, recorded calls and log lines, with
// no real engine or disk behind it. The fixture makes the scanner without initialising it, so each
// test calls Init itself and can also look at the state before. A call is given stage_, which
// hands out the recording doubles of the engine and the disk factory; afterwards the test reads
// what they kept. The scanner and the stage share the tracer and allocator of env_, so one log and
// one count of live blocks cover both.
class BootScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stage_.allocator = &env_.allocator;
    stage_.tracer = &env_.tracer;
    stage_.Offer(avengine::IEngine::kIid, avengine::kEngineServiceKey, &engine_);
    stage_.Offer(oqa::IDiskFactory::kIid, avengine::kScannerServiceKey, &disks_);
    // The callback is the place to run Init; here it only answers kOk, so the scanner exists but
    // is not initialised. The first test depends on that state.
    scanner_ = MakeScanner<BootScanner>(&env_.locator, [](BootScanner&) { return oqa::rc::kOk; });
    ASSERT_TRUE(scanner_);
  }
  void TearDown() override {
    // The scanner is released before the count is read, since memory it still held from this
    // allocator would make the count nonzero.
    scanner_ = nullptr;
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }
  BootScanner& Boot() { return *static_cast<BootScanner*>(scanner_.get()); }
  std::vector<std::string> BootLines() { return LinesWith(env_.tracer, "zph: boot: "); }
  std::vector<std::string> BootErrors() { return ErrorLinesWith(env_.tracer, "zph: boot: "); }

  // Declared first and so destroyed last, because stage_ and scanner_ use its allocator, tracer
  // and locator.
  AvsEnvironment env_;
  RecordingLocator stage_;
  RecordingIoEngine engine_;
  DiskFactoryDouble disks_;
  oqa::objptr_t<IScanner> scanner_;
};

TEST_F(BootScannerTest, NothingWorksBeforeInitAndInitNeedsAnOsType) {
  const std::regex created("zph: boot: BootScanner 0x[0-9a-f]+ was created");
  ASSERT_EQ(BootLines().size(), 1u);
  EXPECT_TRUE(std::regex_match(BootLines()[0], created)) << BootLines()[0];
  EXPECT_EQ(scanner_->GetScannerType(), kScannerBoot);
  EXPECT_EQ(scanner_->GetOsScannerType(), kOsScannerUnknown);
  EXPECT_FALSE(scanner_->SupportsRestore());

  const oqa::types::vector_t<CureItem> entries = MakeCureEntries(1);
  oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> ios;
  // One entry is enough to get past the refusal of empty lists, so the answers to this list come
  // from the scanner's state or from the operation itself.
  ios.push_back(entries[0].io);
  const oqa::objptr_t<IAvsObject> mbr = MakeObject(&env_.locator, kObjectMbr, u"/dev/sda", 3);
  oqa::IIO* io = nullptr;
  ScannerParameters parameters;
  // The refused Init at the end of the first round sets up the second: the same calls must still
  // answer kNotInitialized, so a failed Init must not leave the scanner half initialised.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never initialised" : "after Init with OS type 0");
    EXPECT_EQ(scanner_->Scan(&stage_), oqa::rc::kNotInitialized);
    EXPECT_EQ(scanner_->Cure(&stage_, &entries, nullptr), oqa::rc::kNotInitialized);
    EXPECT_EQ(scanner_->Restore(&stage_, &ios), oqa::rc::kNotInitialized);
    EXPECT_EQ(scanner_->Cleanup(&stage_, &ios), oqa::rc::kNotInitialized);
    EXPECT_EQ(scanner_->OpenIo(&stage_, &mbr, &io), oqa::rc::kNotInitialized);
    EXPECT_EQ(scanner_->GetParameters(&parameters), oqa::rc::kNotInitialized);
    EXPECT_EQ(Boot().Init(Parameters(kOsScannerUnknown, kScannerBoot)), oqa::rc::kInvalidArgument);
  }
  // The creation line is still the only one, so neither the early calls nor the refused Init calls
  // wrote to the log.
  EXPECT_EQ(BootLines().size(), 1u);

  ASSERT_EQ(Boot().Init(Parameters(kOsScannerOffline, kScannerBoot)), oqa::rc::kOk);
  EXPECT_EQ(scanner_->GetOsScannerType(), kOsScannerOffline);
  ASSERT_EQ(scanner_->GetParameters(&parameters), oqa::rc::kOk);
  EXPECT_EQ(parameters.osScannerType, kOsScannerOffline);
  EXPECT_EQ(parameters.scannerType, kScannerBoot);

  // Refusals need no service and write nothing.
  const oqa::types::vector_t<CureItem> no_entries;
  const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> no_ios;
  EXPECT_EQ(scanner_->Scan(nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(scanner_->Cure(&stage_, &no_entries, nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(scanner_->Cure(nullptr, &entries, nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(scanner_->Restore(&stage_, &no_ios), oqa::rc::kInvalidArgument);
  EXPECT_EQ(scanner_->Cleanup(&stage_, &no_ios), oqa::rc::kInvalidArgument);
  // With a filled list the arguments pass and the answer is kNotSupported; the empty lists above
  // are turned away earlier with kInvalidArgument.
  EXPECT_EQ(scanner_->Restore(&stage_, &ios), oqa::rc::kNotSupported);
  EXPECT_EQ(scanner_->Cleanup(&stage_, &ios), oqa::rc::kNotSupported);
  EXPECT_EQ(scanner_->OpenIo(&stage_, nullptr, &io), oqa::rc::kInvalidArgument);
  EXPECT_EQ(scanner_->OpenIo(&stage_, &mbr, nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(BootLines().size(), 1u);
  // The double notes the kind of each context it is asked for, so an empty list means the refused
  // cures stopped before asking for one.
  EXPECT_TRUE(engine_.script.kinds.empty());
}

TEST_F(BootScannerTest, AVbrOpensAsItsVolumeAndAnMbrAsItsDiskForReadingOnly) {
  ASSERT_EQ(Boot().Init(Parameters(kOsScannerActive, kScannerBoot)), oqa::rc::kOk);
  // In each row, answer is what the factory double returns and result is what OpenIo must return.
  // They agree when the factory is reached: a VBR with answer kAccessDenied gives one "logical"
  // call, kAccessDenied and the line ending in 0x80000045.
  static const struct {
    const char* name;
    std::uint32_t type;
    bool factory;
    oqa::result_t answer;
    oqa::result_t result;
    const char* operation;  // the disk factory's operation, or null when it is not reached
    const char* error;      // the one error line, or null
  } cases[] = {
      {"VBR", kObjectVbr, true, oqa::rc::kOk, oqa::rc::kOk, "logical", nullptr},
      {"MBR", kObjectMbr, true, oqa::rc::kOk, oqa::rc::kOk, "physical", nullptr},
      {"File", kObjectFile, true, oqa::rc::kOk, oqa::rc::kInvalidArgument, nullptr,
       "zph: boot: Invalid object type <File> for boot scanner"},
      {"Startup", kObjectStartup, true, oqa::rc::kOk, oqa::rc::kInvalidArgument, nullptr,
       "zph: boot: Invalid object type <Startup> for boot scanner"},
      {"Generic", kObjectGeneric, true, oqa::rc::kOk, oqa::rc::kInvalidArgument, nullptr,
       "zph: boot: Invalid object type <Generic> for boot scanner"},
      {"type 7", 7, true, oqa::rc::kOk, oqa::rc::kInvalidArgument, nullptr,
       "zph: boot: Invalid object type <> for boot scanner"},
      {"no disk factory", kObjectMbr, false, oqa::rc::kOk, oqa::rc::kInterfaceNotSupported, nullptr,
       "zph: boot: Can't query disk factory with error 0x80000001"},
      {"volume not opened", kObjectVbr, true, oqa::rc::kAccessDenied, oqa::rc::kAccessDenied,
       "logical", "zph: boot: Can't open logical drive </dev/sda1> with error 0x80000045"},
      {"disk not opened", kObjectMbr, true, oqa::rc::kNotFound, oqa::rc::kNotFound, "physical",
       "zph: boot: Can't open physical drive </dev/sda1> with error 0x8000004c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The factory is taken away first and offered again only if the row wants it, so a row does
    // not depend on the one before.
    stage_.services.erase({oqa::IDiskFactory::kIid, avengine::kScannerServiceKey});
    if (c.factory) stage_.Offer(oqa::IDiskFactory::kIid, avengine::kScannerServiceKey, &disks_);
    disks_.calls.clear();
    disks_.answer = c.answer;
    ClearTracer(env_.tracer);
    // The path is the same in each row, even for the MBR, so only the object type can decide
    // between the logical and the physical operation.
    const oqa::objptr_t<IAvsObject> object =
        MakeObject(&env_.locator, c.type, u"/dev/sda1", kScannerBoot);
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(scanner_->OpenIo(&stage_, &object, io.put()), c.result);
    // An I/O object must come back exactly when the call succeeds; a failed open leaves the
    // pointer empty.
    EXPECT_EQ(static_cast<bool>(io), oqa::Succeeded(c.result));
    if (c.operation) {
      ASSERT_EQ(disks_.calls.size(), 1u);
      EXPECT_EQ(disks_.calls[0].operation, c.operation);
      EXPECT_EQ(disks_.calls[0].path, "/dev/sda1");
      EXPECT_EQ(disks_.calls[0].access, oqa::kAccessRead);
    } else {
      EXPECT_TRUE(disks_.calls.empty());
    }
    EXPECT_EQ(BootErrors(),
              c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zeph::avs::test
