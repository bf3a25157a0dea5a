// Threat verification: which detections are registered, with which allowed actions, what the
// cloud statistics are told, and the facts gathered for the object.
#include <gtest/gtest.h>

#include "source/avs/threat_verification.h"
#include "verification_test_support.h"

namespace zeph::avs {
namespace {

using test::Detection;
using test::FactsEnvironment;
using test::MakeDetection;
using test::MemoryIo;

constexpr std::uint32_t kSignedTrustedExplicit = 0x1 | 0x4 | 0x8;
constexpr char16_t kPath[] = u"/srv/detected";

class VerifyThreatTest : public ::testing::Test {
 protected:
  FactsEnvironment env_;
  test::CloudRecorder cloud_;
};

TEST_F(VerifyThreatTest, EdgeCases) {
  using Actions = std::vector<std::uint32_t>;
  const Actions skip = {kActionSkip};
  static const struct {
    const char* name;
    std::uint8_t scanner;
    std::uint32_t danger;
    std::uint32_t curability;
    std::uint32_t signature;
    std::uint32_t verdict_flags;
    bool critical;
    bool backup;
    bool active;  // what the active-detect provider answers
    bool with_io;
    bool failing_hash;
    oqa::result_t result;
    bool registered;
    Actions actions;
    bool marked_active;
    const char* cloud;  // "ods", "fa2" or ""
    bool format_asked;
    bool signature_asked;
    const char* line;  // a line the case must log, behind "zph: avs: "
  } cases[] = {
      {"false alarm",
       kScannerCustom,
       5,
       0,
       0,
       0,
       false,
       false,
       false,
       true,
       false,
       oqa::rc::kUnexpected,
       false,
       {kActionSkip},
       false,
       "",
       false,
       false,
       "False alarm must not come here"},
      {"silent",
       kScannerCustom,
       4,
       0,
       0,
       0,
       false,
       false,
       false,
       true,
       false,
       oqa::rc::kOk,
       false,
       {kActionSkip},
       false,
       "ods",
       true,
       false,
       "Verify silent detect"},
      {"trusted signature",
       kScannerCustom,
       0,
       0,
       kSignedTrustedExplicit,
       0,
       false,
       false,
       false,
       true,
       false,
       oqa::rc::kOk,
       false,
       {kActionSkip},
       false,
       "fa2",
       true,
       true,
       "Detected object is good by explicit trusted digital signature"},
      {"trusted signature, skip mark",
       kScannerCustom,
       0,
       0,
       kSignedTrustedExplicit,
       0x2,
       false,
       false,
       true,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionCure, kActionDelete},
       true,
       "ods",
       true,
       true,
       "Found skip trusted sign property"},
      {"signed, not explicit",
       kScannerCustom,
       0,
       1,
       0x1 | 0x4,
       0,
       false,
       false,
       false,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionDelete},
       false,
       "ods",
       true,
       true,
       nullptr},
      {"memory, curable",
       kScannerMemory,
       0,
       0,
       0,
       0,
       false,
       false,
       false,
       false,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionCure},
       true,
       "ods",
       false,
       false,
       "Skip calc hashes for scanner type <Memory> for object </srv/detected>"},
      {"memory, incurable",
       kScannerMemory,
       1,
       1,
       0,
       0,
       false,
       false,
       false,
       false,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip},
       false,
       "ods",
       false,
       false,
       "Only skip action is available"},
      {"boot",
       kScannerBoot,
       0,
       0,
       0,
       0,
       true,
       true,
       false,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionCure},
       true,
       "ods",
       false,
       false,
       "Skip calc hashes for scanner type <Boot> for object </srv/detected>"},
      {"startup FWT with backup",
       kScannerStartup,
       0,
       1,
       0,
       0,
       true,
       true,
       false,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionRestore},
       true,
       "ods",
       true,
       true,
       "Backup for FWT found"},
      {"startup FWT without backup",
       kScannerStartup,
       0,
       0,
       0,
       0,
       true,
       false,
       false,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionCure},
       true,
       "ods",
       true,
       true,
       "FWT object found </srv/detected>"},
      {"startup, ordinary",
       kScannerStartup,
       2,
       1,
       0,
       0,
       false,
       false,
       false,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionDelete},
       true,
       "ods",
       true,
       true,
       nullptr},
      {"efi",
       kScannerEfi,
       0,
       1,
       0,
       0,
       false,
       false,
       false,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionDelete},
       true,
       "ods",
       true,
       true,
       nullptr},
      {"custom, in use",
       kScannerCustom,
       0,
       1,
       0,
       0,
       false,
       false,
       true,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionDelete},
       true,
       "ods",
       true,
       true,
       "Custom file </srv/detected> has active threat!"},
      {"custom, not in use",
       kScannerCustom,
       0,
       1,
       0,
       0,
       false,
       false,
       false,
       true,
       false,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionDelete},
       false,
       "ods",
       true,
       true,
       nullptr},
      {"custom without I/O",
       kScannerCustom,
       0,
       0,
       0,
       0,
       false,
       false,
       true,
       false,
       false,
       oqa::rc::kOk,
       false,
       {kActionSkip},
       false,
       "",
       false,
       false,
       nullptr},
      // A file that cannot be hashed keeps its detection.
      {"failing hash provider",
       kScannerCustom,
       0,
       1,
       0,
       0,
       false,
       false,
       false,
       true,
       true,
       oqa::rc::kOk,
       true,
       {kActionSkip, kActionQuarantine, kActionDelete},
       false,
       "ods",
       true,
       true,
       "Can't calc object </srv/detected> hashes with error 0x80000045"},
  };
  test::FailingHashProvider failing_hashes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.ClearLines();
    test::Fwt().critical.clear();
    test::Fwt().with_backup.clear();
    if (c.critical) test::Fwt().critical.insert(kPath);
    if (c.backup) test::Fwt().with_backup.insert(kPath);
    env_.signatures.flags = c.signature;
    env_.signatures.calls = 0;
    env_.formats.calls = 0;
    env_.active_detect.active = c.active;
    env_.locator.Add(
        app_ctrl::IIoSha256Md5HashProvider::kIid, 0,
        c.failing_hash ? static_cast<oqa::IObject*>(&failing_hashes) : env_.app_manager.get());
    test::CloudRecorder cloud;
    Detection d = MakeDetection(&env_.locator, kPath, c.scanner, c.danger, c.curability,
                                u"Test.Threat", c.verdict_flags);
    MemoryIo io(64);
    bool registered = !c.registered;
    EXPECT_EQ(
        VerifyThreat(&env_.locator, d.threat.get(), c.with_io ? &io : nullptr, &cloud, &registered),
        c.result);
    EXPECT_EQ(registered, c.registered);
    EXPECT_EQ(test::ActionsOf(d.threat.get()), c.actions);
    EXPECT_EQ(d.threat->IsActive(), c.marked_active);
    const std::vector<test::CloudCall> calls = cloud.Calls();
    std::string sent;
    for (const test::CloudCall& call : calls) {
      sent += (sent.empty() ? "" : " ") +
              (call.fa ? "fa" + std::to_string(call.value) : std::string("ods"));
      EXPECT_EQ(call.path, kPath);
    }
    EXPECT_EQ(sent, c.cloud);
    EXPECT_EQ(env_.formats.calls.load() != 0, c.format_asked);
    EXPECT_EQ(env_.signatures.calls.load() != 0, c.signature_asked);
    if (c.line) {
      EXPECT_TRUE(env_.HasLine(std::string("zph: avs: ") + c.line))
          << ::testing::PrintToString(env_.tracer.Lines());
    }
    if (c.danger != 5) {
      EXPECT_TRUE(
          env_.HasLine("zph: avs: Verify threat <Test.Threat> for object path "
                       "</srv/detected>"));
    }
    // A file-backed object keeps the facts gathered for it.
    const bool gathered = c.format_asked && !c.failing_hash;
    EXPECT_EQ(d.object->HasHashes(), gathered);
  }
}

TEST_F(VerifyThreatTest, ActiveDetectAndFwtFailures) {
  static const struct {
    const char* name;
    bool without_provider;
    bool without_settings;
    oqa::result_t detect_result;
    oqa::result_t result;
    const char* line;
  } cases[] = {
      {"no provider", true, false, oqa::rc::kOk, oqa::rc::kInterfaceNotSupported,
       "zph: avs: Can't query active detect provider with error 0x80000001"},
      {"no settings", false, true, oqa::rc::kOk, oqa::rc::kInterfaceNotSupported,
       "zph: avs: Can't query setting manager with error 0x80000001"},
      {"provider fails", false, false, oqa::rc::kAccessDenied, oqa::rc::kAccessDenied,
       "zph: avs: Can't get active detect info with error 0x80000045"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.ClearLines();
    if (c.without_provider) env_.locator.Remove(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d);
    if (c.without_settings) {
      env_.locator.Remove(zeph::ISettingsManager::kIid, zeph::kSettingsManagerClassId);
    }
    env_.active_detect.result = c.detect_result;
    Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
    MemoryIo io(8);
    EXPECT_EQ(PrepareThreatActions(&env_.locator, d.threat.get(), &io), c.result);
    EXPECT_TRUE(env_.HasLine(c.line));
    EXPECT_FALSE(d.threat->IsActive());
    env_.locator.Add(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d, &env_.active_detect);
    env_.locator.Add(zeph::ISettingsManager::kIid, zeph::kSettingsManagerClassId,
                     env_.settings.get());
    env_.active_detect.result = oqa::rc::kOk;
  }
  // The request carries the active-disinfection setting.
  for (const bool on : {true, false}) {
    ASSERT_EQ(env_.settings->SetActiveDisinfection(on), oqa::rc::kOk);
    Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
    MemoryIo io(8);
    ASSERT_EQ(PrepareThreatActions(&env_.locator, d.threat.get(), &io), oqa::rc::kOk);
    EXPECT_EQ(env_.active_detect.last_request_active, on ? 1 : 0);
  }
  // A failed system-critical question adds neither Restore nor Delete.
  test::Fwt().is_fwt_result = oqa::rc::kAccessDenied;
  Detection d = MakeDetection(&env_.locator, kPath, kScannerStartup, 0, 1);
  ASSERT_EQ(PrepareThreatActions(&env_.locator, d.threat.get(), nullptr), oqa::rc::kOk);
  EXPECT_EQ(test::ActionsOf(d.threat.get()),
            (std::vector<std::uint32_t>{kActionSkip, kActionQuarantine}));
  EXPECT_TRUE(d.threat->IsActive());
}

TEST_F(VerifyThreatTest, ObjectFactsAreGatheredOnceAndLogged) {
  Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
  MemoryIo io(3);
  std::memcpy(io.data.data(), "abc", 3);
  env_.formats.format_id = kFormatIdPe;
  env_.signatures.flags = 0x1 | 0x4;
  env_.signatures.organization = u"Maker Ltd";
  ASSERT_EQ(CalcObjectHashes(&env_.locator, d.object.get(), &io), oqa::rc::kOk);
  EXPECT_TRUE(
      env_.HasLine("zph: avs: MD5    for </srv/detected> is 900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_TRUE(
      env_.HasLine("zph: avs: SHA256 for </srv/detected> is "
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  ASSERT_EQ(RecognizeIoFormat(&env_.locator, d.object.get(), &io), oqa::rc::kOk);
  FormatInfo format;
  std::uint8_t is_pe = 0;
  ASSERT_EQ(d.object->GetFormatInfo(&format, &is_pe), oqa::rc::kOk);
  EXPECT_EQ(format.formatId, kFormatIdPe);
  EXPECT_EQ(is_pe, 1);
  ASSERT_EQ(GetObjectSignatureInfo(&env_.locator, d.object.get(), &io), oqa::rc::kOk);
  EXPECT_TRUE(
      env_.HasLine("zph: avs: Signature info for object </srv/detected>: flags = 0x5, organization "
                   "= Maker Ltd"));
  SignatureInfo signature;
  ASSERT_EQ(d.object->GetSignatureInfo(&signature), oqa::rc::kOk);
  EXPECT_EQ(signature.signatureFlags, 0x5u);

  // An object that holds hashes is not hashed again.
  io.reads.clear();
  bool registered = false;
  ASSERT_EQ(VerifyThreat(&env_.locator, d.threat.get(), &io, &cloud_, &registered), oqa::rc::kOk);
  EXPECT_TRUE(registered);
  EXPECT_EQ(
      env_.CountLines("zph: avs: MD5    for </srv/detected> is 900150983cd24fb0d6963f7d28e17f72"),
      1);

  // Memory objects have none of these facts.
  Detection memory = MakeDetection(&env_.locator, u"/usr/bin/evil (pid 7)", kScannerMemory, 0, 0);
  EXPECT_EQ(CalcObjectHashes(&env_.locator, memory.object.get(), &io), oqa::rc::kNotSupported);
  EXPECT_TRUE(
      env_.HasLine("zph: avs: Invalid scanner type for calc hashes <Memory> for object "
                   "</usr/bin/evil (pid 7)>"));
  EXPECT_EQ(RecognizeIoFormat(&env_.locator, memory.object.get(), &io), oqa::rc::kNotSupported);
  EXPECT_EQ(GetObjectSignatureInfo(&env_.locator, memory.object.get(), &io),
            oqa::rc::kNotSupported);
  bool flag = true;
  EXPECT_EQ(VerifyThreat(&env_.locator, d.threat.get(), &io, nullptr, &flag),
            oqa::rc::kInvalidArgument);
  EXPECT_EQ(CalcObjectHashes(&env_.locator, d.object.get(), nullptr), oqa::rc::kInvalidArgument);
}

}  // namespace
}  // namespace zeph::avs
