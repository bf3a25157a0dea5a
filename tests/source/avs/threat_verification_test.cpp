// Threat verification: which detections are registered, with which allowed actions, what the
// cloud statistics are told, and the facts gathered for the object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "source/avs/threat_verification.h"
#include "test_support.h"
#include "verification_test_support.h"

namespace zeph::avs {
namespace {

using test::Detection;
using test::FactsEnvironment;
using test::MakeDetection;
using test::MemoryIo;

// The bits add up to 0xd. The table's "signed, not explicit" row leaves out 0x8 and its detection
// is registered, so all three bits matter for the trusted outcome.
constexpr std::uint32_t kSignedTrustedExplicit = 0x1 | 0x4 | 0x8;
// The path also appears literally in the expected log lines, so changing it here means changing
// those as well.
constexpr char16_t kPath[] = u"/srv/detected";

// gtest builds a new fixture for each test, so changes to env_ do not reach other tests. Within
// one test they stay, which is why the loops below reset what they touch.
class VerifyThreatTest : public ::testing::Test {
 protected:
  FactsEnvironment env_;
  test::CloudRecorder cloud_;
};

// Whether a word stands in a blank-separated list.
bool GivenHas(const char* words, const char* word) {
  // The blanks added at both ends let the first and last words match like the ones in the middle.
  // An empty list becomes two blanks, in which no word is found.
  const std::string list = std::string(" ") + words + " ";
  // Searches for the word with its blanks, so only whole words count: "io in-use" contains "io"
  // and "in-use", but not "in".
  return list.find(std::string(" ") + word + " ") != std::string::npos;
}

// Actions as letters: S skip, Q quarantine, C cure, R restore, D delete.
std::vector<std::uint32_t> ActionsNamed(const char* letters) {
  std::vector<std::uint32_t> actions;
  for (const char* p = letters; *p; ++p) {
    // The position in "SQCRD" plus one is the action's number: S is 1, Q is 2, C is 3, R is 4 and
    // D is 5. Any other letter gives 0, because npos plus one wraps around.
    actions.push_back(static_cast<std::uint32_t>(std::string("SQCRD").find(*p) + 1));
  }
  // Sorted by number, so the order of the letters in a row does not matter.
  std::sort(actions.begin(), actions.end());
  return actions;
}

// Each row prepares the environment from its words, runs VerifyThreat once, and then compares the
// result, the registration, the actions, the active mark, the cloud calls, the gathered facts and
// the log.
TEST_F(VerifyThreatTest, EdgeCases) {
  // Words of the given: "io" the engine handed an I/O; "critical", "backup" the system-critical
  // helpers' answer; "in-use" the active-detect answer; "bad-hash" a hash provider that fails.
  struct Expected {
    oqa::result_t result;
    bool registered;
    const char* actions;
    bool active;
    const char* cloud;     // the statistics sent: "ods", "fa2" or ""
    const char* gathered;  // "format", "signature": the facts asked for
    // Null where a row has no line of its own to check.
    const char* line;      // a line the case logs, behind "zph: avs: "
  };
  struct Given {
    std::uint8_t scanner;
    // In the rows 5 is the false alarm, which ends in kUnexpected, and 4 is the silent detection,
    // which succeeds but is not registered.
    std::uint32_t danger;
    // 0 stands for curable: the registered rows with 0 expect the letter C, and those with 1 do
    // not.
    std::uint32_t curability;
    std::uint32_t signature;
    // Set in one row only, where 0x2 overrides the trusted signature. With the same signature bits
    // as the row before it, the detection goes from unregistered with "S" and "fa2" to registered
    // with "SQCD" and "ods".
    std::uint32_t verdict_flags;
    const char* words;
  };
  // Rows that differ in one input are meant to be read in pairs. "custom, in use" and "custom, not
  // in use" change only the active mark, while the two FWT rows show that a backup adds Restore
  // and that Delete is missing either way.
  static const struct {
    const char* name;
    Given given;
    Expected expected;
  } cases[] = {
      {"false alarm",
       {kScannerCustom, 5, 0, 0, 0, "io"},
       {oqa::rc::kUnexpected, false, "S", false, "", "", "False alarm must not come here"}},
      {"silent",
       {kScannerCustom, 4, 0, 0, 0, "io"},
       {0, false, "S", false, "ods", "format", "Verify silent detect"}},
      {"trusted signature",
       {kScannerCustom, 0, 0, kSignedTrustedExplicit, 0, "io"},
       {0, false, "S", false, "fa2", "format signature",
        "Detected object is good by explicit trusted digital signature"}},
      {"trusted signature, skip mark",
       {kScannerCustom, 0, 0, kSignedTrustedExplicit, 0x2, "io in-use"},
       {0, true, "SQCD", true, "ods", "format signature", "Found skip trusted sign property"}},
      {"signed, not explicit",
       {kScannerCustom, 0, 1, 0x1 | 0x4, 0, "io"},
       {0, true, "SQD", false, "ods", "format signature", nullptr}},
      {"memory, curable",
       {kScannerMemory, 0, 0, 0, 0, ""},
       {0, true, "SC", true, "ods", "",
        "Skip calc hashes for scanner type <Memory> for object </srv/detected>"}},
      {"memory, incurable",
       {kScannerMemory, 1, 1, 0, 0, ""},
       {0, true, "S", false, "ods", "", "Only skip action is available"}},
      {"boot",
       {kScannerBoot, 0, 0, 0, 0, "io critical backup"},
       {0, true, "SC", true, "ods", "",
        "Skip calc hashes for scanner type <Boot> for object </srv/detected>"}},
      {"startup FWT with backup",
       {kScannerStartup, 0, 1, 0, 0, "io critical backup"},
       {0, true, "SQR", true, "ods", "format signature", "Backup for FWT found"}},
      {"startup FWT without backup",
       {kScannerStartup, 0, 0, 0, 0, "io critical"},
       {0, true, "SQC", true, "ods", "format signature", "FWT object found </srv/detected>"}},
      {"startup, ordinary",
       {kScannerStartup, 2, 1, 0, 0, "io"},
       {0, true, "SQD", true, "ods", "format signature", nullptr}},
      {"efi",
       {kScannerEfi, 0, 1, 0, 0, "io"},
       {0, true, "SQD", true, "ods", "format signature", nullptr}},
      {"custom, in use",
       {kScannerCustom, 0, 1, 0, 0, "io in-use"},
       {0, true, "SQD", true, "ods", "format signature",
        "Custom file </srv/detected> has active threat!"}},
      {"custom, not in use",
       {kScannerCustom, 0, 1, 0, 0, "io"},
       {0, true, "SQD", false, "ods", "format signature", nullptr}},
      {"custom without I/O",
       {kScannerCustom, 0, 0, 0, 0, "in-use"},
       {0, false, "S", false, "", "", nullptr}},
      // A file that cannot be hashed keeps its detection.
      {"failing hash provider",
       {kScannerCustom, 0, 1, 0, 0, "io bad-hash"},
       {0, true, "SQD", false, "ods", "format signature",
        "Can't calc object </srv/detected> hashes with error 0x80000045"}},
  };
  // Declared outside the loop so that it does not end with a case while the locator may still
  // refer to it.
  test::FailingHashProvider failing_hashes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Given& g = c.given;
    const Expected& e = c.expected;
    // HasLine looks through all the lines kept, so a message from an earlier row could satisfy
    // this one if they were not cleared.
    env_.ClearLines();
    env_.fwt.critical.clear();
    env_.fwt.with_backup.clear();
    if (GivenHas(g.words, "critical")) env_.fwt.critical.insert(kPath);
    if (GivenHas(g.words, "backup")) env_.fwt.with_backup.insert(kPath);
    env_.signatures.flags = g.signature;
    // The counters are reset because the checks further down only ask whether they are different
    // from zero.
    env_.signatures.calls = 0;
    env_.formats.calls = 0;
    env_.active_detect.active = GivenHas(g.words, "in-use");
    const bool bad_hash = GivenHas(g.words, "bad-hash");
    // Set for each row, the ordinary ones too, so a failing provider does not carry over to a
    // later row. The cast is needed because the two branches of the conditional have different
    // pointer types.
    env_.locator.Add(
        app_ctrl::IIoSha256Md5HashProvider::kIid, 0,
        bad_hash ? static_cast<oqa::IObject*>(&failing_hashes) : env_.app_manager.get());
    // A new recorder for each row, used in place of the fixture's cloud_, so the calls of earlier
    // rows are not counted again.
    test::CloudRecorder cloud;
    Detection d = MakeDetection(&env_.locator, kPath, g.scanner, g.danger, g.curability,
                                u"Test.Threat", g.verdict_flags);
    MemoryIo io(64);
    // Starts as the opposite of what is expected, so the check can only pass if VerifyThreat
    // writes the flag, even in the row where it returns an error.
    bool registered = !e.registered;
    // Rows without the word "io" pass a null I/O. The memory rows are still registered that way,
    // while the custom one is not and sends nothing to the cloud.
    EXPECT_EQ(VerifyThreat(&env_.locator, d.threat.get(), GivenHas(g.words, "io") ? &io : nullptr,
                           &cloud, &registered),
              e.result);
    EXPECT_EQ(registered, e.registered);
    EXPECT_EQ(test::ActionsOf(d.threat.get()), ActionsNamed(e.actions));
    EXPECT_EQ(d.threat->IsActive(), e.active);
    // Joins the calls into one text in the order they were made, so the kind, number and order are
    // checked at once: no call gives "", one statistics call "ods", and a false-alarm call with
    // value 2 "fa2".
    std::string sent;
    for (const test::CloudCall& call : cloud.Calls()) {
      sent += (sent.empty() ? "" : " ") +
              (call.fa ? "fa" + std::to_string(call.value) : std::string("ods"));
      EXPECT_EQ(call.path, kPath);
    }
    EXPECT_EQ(sent, e.cloud);
    // Compared in both directions: the format must be asked for where the row says so, and must
    // not be asked for where it does not.
    EXPECT_EQ(env_.formats.calls.load() != 0, GivenHas(e.gathered, "format"));
    EXPECT_EQ(env_.signatures.calls.load() != 0, GivenHas(e.gathered, "signature"));
    // A file-backed object keeps the hashes gathered for it.
    EXPECT_EQ(d.object->HasHashes(), GivenHas(e.gathered, "format") && !bad_hash);
    if (e.line) {
      EXPECT_TRUE(env_.HasLine(std::string("zph: avs: ") + e.line))
          << ::testing::PrintToString(env_.tracer.Lines());
    }
    // Expected in each row, so the line must be logged even for detections that are then refused.
    EXPECT_TRUE(
        env_.HasLine("zph: avs: Verify threat <Test.Threat> for object path </srv/detected>"));
  }
}

// First the failures of the active-detect question, which end the preparation with an error, then
// the setting sent in the request, and last a failing system-critical question, which does not end
// it.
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
    // The key must equal the one the environment registered the provider under, and the same key
    // is used to put it back at the end of the case.
    if (c.without_provider) env_.locator.Remove(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d);
    if (c.without_settings) {
      env_.locator.Remove(zeph::ISettingsManager::kIid, zeph::kSettingsManagerClassId);
    }
    env_.active_detect.result = c.detect_result;
    Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
    MemoryIo io(8);
    // The error of the failing step comes back unchanged: a missing service gives
    // kInterfaceNotSupported, and a provider that fails gives its own code.
    EXPECT_EQ(PrepareThreatActions(&env_.locator, d.threat.get(), &io), c.result);
    EXPECT_TRUE(env_.HasLine(c.line));
    // A question that could not be answered must not mark the threat as active.
    EXPECT_FALSE(d.threat->IsActive());
    // Both services are put back after each case, whether or not it removed them, so the next case
    // and the checks after the loop start from a complete environment.
    env_.locator.Add(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d, &env_.active_detect);
    env_.locator.Add(zeph::ISettingsManager::kIid, zeph::kSettingsManagerClassId,
                     env_.settings.get());
    env_.active_detect.result = oqa::rc::kOk;
  }
  // The request carries the active-disinfection setting.
  for (const bool on : {true, false}) {
    // Both values are tried, since a request that always carried the same one would pass a single
    // check.
    ASSERT_EQ(env_.settings->SetActiveDisinfection(on), oqa::rc::kOk);
    Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
    MemoryIo io(8);
    ASSERT_EQ(PrepareThreatActions(&env_.locator, d.threat.get(), &io), oqa::rc::kOk);
    EXPECT_EQ(env_.active_detect.last_request_active, on ? 1 : 0);
  }
  // A failed system-critical question adds neither Restore nor Delete.
  env_.fwt.is_fwt_result = oqa::rc::kAccessDenied;
  Detection d = MakeDetection(&env_.locator, kPath, kScannerStartup, 0, 1);
  // No I/O is passed here, and the preparation still succeeds for a startup object.
  ASSERT_EQ(PrepareThreatActions(&env_.locator, d.threat.get(), nullptr), oqa::rc::kOk);
  // Without an answer it is unknown whether the file is critical, so the set stays at what suits
  // both cases. With an answer, the table above expects Delete for an ordinary startup file and
  // Restore for a critical one with a backup.
  EXPECT_EQ(test::ActionsOf(d.threat.get()),
            (std::vector<std::uint32_t>{kActionSkip, kActionQuarantine}));
  // The active mark does not depend on the failed question.
  EXPECT_TRUE(d.threat->IsActive());
}

// The threats of one scan ask the active-detect provider for one view and put every later
// question to it; without a view each question goes to the provider, and a provider that offers
// no view answers them all itself.
TEST_F(VerifyThreatTest, OneActiveViewAnswersEveryThreatOfAScan) {
  // One object plays both roles, provider and source of views, and counts each separately, so the
  // test can tell where a question ended up.
  class ScopedDetectImpl
      : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
        public oqa::Implements<avengine::IActiveDetectProvider, avengine::IActiveDetectScope> {
   public:
    oqa::result_t Detect(oqa::IServiceLocator*, oqa::IIO*, const avengine::ActiveDetectRequest*,
                         avengine::ActiveDetectAnswer*) override {
      // Counts the question but leaves the answer untouched, so an active mark cannot come from
      // this method.
      ++calls;
      return oqa::rc::kOk;
    }
    oqa::result_t CreateScanView(avengine::IActiveDetectProvider** out) override {
      ++views;
      // Makes the view answer "active", which ties the IsActive check in the loop to the view and
      // not to the provider.
      view.active = true;
      *out = &view;
      // The reference the caller will release. The view is a member, so it lives as long as the
      // provider whatever the count says.
      view.AddRef();
      return oqa::rc::kOk;
    }
    test::ActiveDetect view;
    int views = 0;
    int calls = 0;
  };
  oqa::AutoObject<ScopedDetectImpl> scoped;
  env_.locator.Remove(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d);
  // The class has two interface bases, and the cast picks the one that the locator is asked for.
  env_.locator.Add(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d,
                   static_cast<avengine::IActiveDetectProvider*>(&scoped));
  constexpr int kThreats = 5;
  // Declared outside the loop because it carries the view from the first threat to the others. One
  // holder per threat would create five views.
  ActiveDetectView scan;
  for (int i = 0; i < kThreats; ++i) {
    Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
    MemoryIo io(8);
    ASSERT_EQ(PrepareThreatActions(&env_.locator, d.threat.get(), &io, &scan), oqa::rc::kOk);
    EXPECT_TRUE(d.threat->IsActive());
  }
  // Five threats lead to one view, five questions to that view and none to the provider.
  EXPECT_EQ(scoped.views, 1);
  EXPECT_EQ(scoped.view.calls, kThreats);
  EXPECT_EQ(scoped.calls, 0);
  // Without a view, the provider itself.
  Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
  MemoryIo io(8);
  // The holder is left out here, so the question goes straight to the provider: its count rises
  // from 0 to 1 and the number of views stays at 1.
  ASSERT_EQ(PrepareThreatActions(&env_.locator, d.threat.get(), &io), oqa::rc::kOk);
  EXPECT_EQ(scoped.calls, 1);
  EXPECT_EQ(scoped.views, 1);
  // A provider with no view answers through the scan's view holder.
  env_.locator.Remove(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d);
  env_.locator.Add(avengine::IActiveDetectProvider::kIid, 0x9ce93f2d, &env_.active_detect);
  // A new holder is needed, since the first one already has the view of the other provider.
  ActiveDetectView plain;
  for (int i = 0; i < 2; ++i) {
    Detection other = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
    ASSERT_EQ(PrepareThreatActions(&env_.locator, other.threat.get(), &io, &plain), oqa::rc::kOk);
  }
  // One question per threat. The holder saves the creation of views, not the questions, so the
  // second threat is asked about again although it has the same path and I/O.
  EXPECT_EQ(env_.active_detect.calls, 2);
}

// At detection the object keeps the identity of the descriptor the scan read: device, inode,
// size and both times in nanoseconds; an I/O without a file behind it leaves none.
TEST_F(VerifyThreatTest, DetectionKeepsTheIdentityOfTheFileRead) {
  const std::string folder = oqa::test::MakeTempFolder("identity");
  const std::string file = folder + "/detected";
  // The stream is a temporary that closes at the end of the statement, so the three bytes are on
  // disk before stat reads the size.
  std::ofstream(file) << "abc";
  // The expected values are read from the file system, as device, inode and times differ from run
  // to run.
  struct stat facts {};
  ASSERT_EQ(::stat(file.c_str(), &facts), 0);
  oqa::objptr_t<oqa::IIO> io;
  // Widens byte by byte, which is right only for ASCII paths.
  const std::u16string path16(file.begin(), file.end());
  ASSERT_EQ(env_.file_factory->CreateFile(path16.c_str(), oqa::kAccessRead, 1, oqa::kOpenExisting,
                                          0, io.put()),
            oqa::rc::kOk);
  Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
  oqa::FileIdentity kept;
  // A new detection has no identity, so what is found after the next call must come from
  // KeepFileIdentity.
  EXPECT_EQ(d.object->GetFileIdentity(&kept), oqa::rc::kNotFound);
  ASSERT_EQ(KeepFileIdentity(d.object.get(), io.get()), oqa::rc::kOk);
  ASSERT_EQ(d.object->GetFileIdentity(&kept), oqa::rc::kOk);
  EXPECT_EQ(kept.dev, facts.st_dev);
  EXPECT_EQ(kept.ino, facts.st_ino);
  EXPECT_EQ(kept.size, 3u);
  // Seconds are scaled to nanoseconds and the remainder added: 2 s and 5 ns give 2000000005. The
  // LL suffix keeps the product in 64 bits.
  EXPECT_EQ(kept.mtime, facts.st_mtim.tv_sec * 1000000000LL + facts.st_mtim.tv_nsec);
  EXPECT_EQ(kept.ctime, facts.st_ctim.tv_sec * 1000000000LL + facts.st_ctim.tv_nsec);
  // A clone has to take the identity along, and comparing the inode shows that it is that of the
  // same file.
  oqa::objptr_t<IAvsObject> clone;
  ASSERT_EQ(d.object->Clone(clone.put()), oqa::rc::kOk);
  oqa::FileIdentity cloned;
  ASSERT_EQ(clone->GetFileIdentity(&cloned), oqa::rc::kOk);
  EXPECT_EQ(cloned.ino, kept.ino);

  Detection memory = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
  MemoryIo bytes(3);
  // The in-memory I/O has no descriptor to ask. The call must fail and leave the object without an
  // identity, and not with a zeroed one.
  EXPECT_NE(KeepFileIdentity(memory.object.get(), &bytes), oqa::rc::kOk);
  // Here only the result code tells, because kept still has the values read from the first object.
  EXPECT_EQ(memory.object->GetFileIdentity(&kept), oqa::rc::kNotFound);
  // Lets go of the open file before its folder is removed.
  io = nullptr;
  oqa::test::RemoveTempFolder(folder);
}

TEST_F(VerifyThreatTest, ObjectFactsAreGatheredOnceAndLogged) {
  Detection d = MakeDetection(&env_.locator, kPath, kScannerCustom, 0, 1);
  MemoryIo io(3);
  // The bytes "abc" have widely published MD5 and SHA-256 digests, which the two log lines below
  // repeat, so the hashing is checked against known values.
  std::memcpy(io.data.data(), "abc", 3);
  env_.formats.format_id = kFormatIdPe;
  // Gives 0x5, without the 0x8 of an explicitly trusted signature. The VerifyThreat call further
  // down therefore registers the threat and does not drop it as good.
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
  // Starts at 0, so the 1 expected below has to be written on account of the PE format id.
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
  // CalcObjectHashes logged this line once above. A second hashing inside VerifyThreat would log
  // it again and make the count 2.
  EXPECT_EQ(
      env_.CountLines("zph: avs: MD5    for </srv/detected> is 900150983cd24fb0d6963f7d28e17f72"),
      1);

  // Memory objects have none of these facts.
  Detection memory = MakeDetection(&env_.locator, u"/usr/bin/evil (pid 7)", kScannerMemory, 0, 0);
  // The I/O passed here is valid and was used above, so the refusal comes from the scanner type
  // alone. The two calls after it follow the same rule.
  EXPECT_EQ(CalcObjectHashes(&env_.locator, memory.object.get(), &io), oqa::rc::kNotSupported);
  EXPECT_TRUE(
      env_.HasLine("zph: avs: Invalid scanner type for calc hashes <Memory> for object "
                   "</usr/bin/evil (pid 7)>"));
  EXPECT_EQ(RecognizeIoFormat(&env_.locator, memory.object.get(), &io), oqa::rc::kNotSupported);
  EXPECT_EQ(GetObjectSignatureInfo(&env_.locator, memory.object.get(), &io),
            oqa::rc::kNotSupported);
  bool flag = true;
  // The cloud recorder is required: a null one is refused even though the threat and the I/O are
  // the ones that were accepted before.
  EXPECT_EQ(VerifyThreat(&env_.locator, d.threat.get(), &io, nullptr, &flag),
            oqa::rc::kInvalidArgument);
  EXPECT_EQ(CalcObjectHashes(&env_.locator, d.object.get(), nullptr), oqa::rc::kInvalidArgument);
}

}  // namespace
}  // namespace zeph::avs
