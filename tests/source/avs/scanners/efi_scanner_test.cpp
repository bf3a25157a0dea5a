// The EFI scanner against a recording enumerator and file provider of the engine side and the
// doubles of the stage: which candidates are opened and scanned, the progress it reports, the
// lines and results of every failure, the cure, the refused restore and clean-up, and OpenIo.
#include "source/avs/scanners/efi_scanner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "modules/api/avengine/engine_init.h"
#include "source/avs/scanners/scanner_factory.h"
#include "system_scan_doubles.h"

namespace zeph::avs::test {
namespace {

// Drives a real EfiScanner over scripted boot variables and an in-memory file provider, then
// compares its return codes, log lines, progress, opens and engine scans with tables. A test fills
// a script, the enumerator hands out one variable object per entry, the scanner asks the provider
// for each candidate path, and what opens reaches the recording engine. Two locators keep apart
// what Init takes from the scanner's own side and what a call takes from the stage. The doubles
// keep their state between calls, so a test must reset scripts, records and tracer before each
// case.
struct EfiVariableScript {
  std::string name;
  std::string value;
  bool file = true;
  std::vector<std::string> paths;
  oqa::result_t nameResult = oqa::rc::kOk;
  oqa::result_t valueResult = oqa::rc::kOk;
  oqa::result_t countResult = oqa::rc::kOk;
  std::size_t failPathAt = 0;  // the 1-based candidate whose GetPath fails, 0 for none
};

// Holds a bare pointer into the enumerator's variables vector and owns nothing of it. Replacing or
// growing that vector while such an object is alive would leave the pointer dangling, so the tests
// change it between scans.
class ScriptedEfiVariableImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                public oqa::Implements<avengine::IEfiBootVariable> {
 public:
  explicit ScriptedEfiVariableImpl(const EfiVariableScript* script) : script_(script) {}
  oqa::result_t GetName(oqa::types::u16string_t* name) override {
    // A scripted failure returns before the out string is touched, so the caller keeps whatever it
    // held. GetValue and GetPathCount do the same.
    if (oqa::Failed(script_->nameResult)) return script_->nameResult;
    *name = Widen(script_->name).c_str();
    return oqa::rc::kOk;
  }
  oqa::result_t GetValue(oqa::types::u16string_t* value) override {
    if (oqa::Failed(script_->valueResult)) return script_->valueResult;
    *value = Widen(script_->value).c_str();
    return oqa::rc::kOk;
  }
  oqa::result_t Reserved5() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved6() override { return oqa::rc::kNotImplemented; }
  // Independent of the path list: a variable can count as a file and still have no candidates,
  // which the table tests as a case of its own.
  bool IsFile() override { return script_->file; }
  oqa::result_t GetPathCount(std::uint64_t* count) override {
    if (oqa::Failed(script_->countResult)) return script_->countResult;
    *count = script_->paths.size();
    return oqa::rc::kOk;
  }
  oqa::result_t GetPath(std::uint64_t index, zeph::UniversalPath* path) override {
    // The index is 0-based and failPathAt 1-based, so failPathAt 2 fails index 1, and the default
    // 0 matches no index the scanner can reach by counting up from 0.
    if (index + 1 == script_->failPathAt) return oqa::rc::kNotFound;
    path->kind = zeph::kUniversalPathFile;
    // at() throws for an index past the list, so a scanner that asks beyond the count it was given
    // fails the test instead of reading stray memory.
    path->path = Widen(script_->paths.at(index)).c_str();
    return oqa::rc::kOk;
  }

 private:
  const EfiVariableScript* script_;
};

// One instance serves a whole test. The position and the recorded resets live here, so consecutive
// scans share them, and Reset is what makes a second scan start from the first variable again.
class ScriptedEfiEnumeratorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                  public oqa::Implements<avengine::IEfiBootEnumerator> {
 public:
  // Records the flags and rewinds even when it is scripted to fail, so the resets list counts
  // attempts, not successes.
  oqa::result_t Reset(std::uint32_t flags) override {
    resets.push_back(flags);
    next = 0;
    return resetResult;
  }
  oqa::result_t GetCount(std::uint64_t* count) override {
    // A failing count leaves the out value as it was: the scanner must not trust it.
    if (oqa::Failed(countResult)) return countResult;
    *count = count_override >= 0 ? static_cast<std::uint64_t>(count_override) : variables.size();
    return oqa::rc::kOk;
  }
  // Past the last variable it returns endResult and leaves the out pointer alone. The default 1 is
  // an ordinary end, after which Scan returns kOk; a failure code put here instead becomes the
  // result of Scan.
  oqa::result_t Next(avengine::IEfiBootVariable** out) override {
    if (next == variables.size()) return endResult;
    oqa::objptr_t<avengine::IEfiBootVariable> variable;
    // The position moves on as the entry's address is taken, so a failed creation would still
    // consume that entry. The new object points at the entry and does not copy it.
    const oqa::result_t r =
        oqa::CreateSimpleObject<ScriptedEfiVariableImpl>(variable, nullptr, &variables[next++]);
    *out = variable.detach();
    return r;
  }
  std::vector<EfiVariableScript> variables;
  // Lets the count disagree with what Next delivers. With 2 here and three variables the scanner
  // still gets all three; 0 is a real answer and not a request for the true number.
  std::int64_t count_override = -1;  // what GetCount says, -1 for the number of variables
  oqa::result_t countResult = oqa::rc::kOk;
  oqa::result_t resetResult = oqa::rc::kOk;
  // Returned once the variables have run out, so a failure here strikes after every scripted
  // variable has been delivered.
  oqa::result_t endResult = 1;
  std::size_t next = 0;
  std::vector<std::uint32_t> resets;
};
using ScriptedEfiEnumerator = oqa::AutoObject<ScriptedEfiEnumeratorImpl>;

// Hands out the fixture's one enumerator on every call, so scanners made one after another in a
// test see the same variables and position.
class ScriptedEfiFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                               public oqa::Implements<avengine::IEfiBootEnumeratorFactory> {
 public:
  oqa::result_t CreateEnumerator(oqa::IServiceLocator*,
                                 avengine::IEfiBootEnumerator** out) override {
    // The scripted failure comes first, so neither the enumerator nor the out pointer is touched
    // by it.
    if (oqa::Failed(answer)) return answer;
    // The caller receives a reference of its own to release. Without this, the scanner's release
    // would not be matched by any reference taken.
    enumerator->AddRef();
    *out = enumerator;
    return oqa::rc::kOk;
  }
  // Not owned: the fixture sets it in SetUp and keeps the enumerator as a member of its own.
  avengine::IEfiBootEnumerator* enumerator = nullptr;
  oqa::result_t answer = oqa::rc::kOk;
};
using ScriptedEfiFactory = oqa::AutoObject<ScriptedEfiFactoryImpl>;

// Opens the paths it holds as in-memory files and records every request.
class RecordingUniversalFsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                 public oqa::Implements<avengine::IUniversalFsProvider> {
 public:
  // The path arrives as the range from begin up to but not including end, so its length comes from
  // the two pointers and not from a terminator.
  oqa::result_t CreateIo(oqa::IServiceLocator* locator, const char16_t* begin, const char16_t* end,
                         std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                         std::uint32_t flags, oqa::IIO** out) override {
    const std::string path = Narrow(oqa::types::u16string_t(
        begin, static_cast<oqa::types::u16string_t::size_type>(end - begin)));
    // Recorded before the lookup, so refused opens count too: three candidates with one of them
    // present leave three calls here.
    calls.push_back({locator, path, access, share, disposition, flags});
    // This is the code that the expected lines show as 0x8000004c.
    if (!existing.count(path)) return oqa::rc::kNotFound;
    oqa::objptr_t<oqa::IIO> io;
    const oqa::result_t r = oqa::CreateSimpleObject<MemoryIoImpl>(io, nullptr, std::uint64_t{32});
    *out = io.detach();
    return r;
  }
  oqa::result_t GetServedRoot(oqa::types::u16string_t* out) override {
    *out = u"/";
    return oqa::rc::kOk;
  }
  // This and CreateFolder answer with a failure, so a scanner that came to depend on either would
  // show it in these tests.
  oqa::result_t OpenObject(oqa::IServiceLocator*, const char16_t*, const char16_t*,
                           avengine::IFsObject**) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t CreateFolder(oqa::IServiceLocator*, const char16_t*, const char16_t*, std::uint32_t,
                             avengine::IFsObject**) override {
    return oqa::rc::kNotImplemented;
  }
  // The locator is kept as a bare pointer for comparing identity; it tells whether the scanner
  // passed on the stage's locator or its own.
  struct Call {
    oqa::IServiceLocator* locator;
    std::string path;
    std::uint32_t access, share, disposition, flags;
  };
  std::vector<Call> calls;
  // Paths must match exactly. An empty set makes every open fail with kNotFound.
  std::set<std::string> existing;
};
using RecordingUniversalFs = oqa::AutoObject<RecordingUniversalFsImpl>;

// Builds a variable that names a file and whose calls all succeed. The value is derived from the
// name, so Boot0000 gives "loader Boot0000", the text the first table case looks for in the log.
// Cases that need a failure change the returned copy.
EfiVariableScript FileVariable(const std::string& name, std::vector<std::string> paths) {
  EfiVariableScript v;
  v.name = name;
  v.value = "loader " + name;
  v.paths = std::move(paths);
  return v;
}

// The scanner is made over own_ and called with stage_. Keeping the two apart lets a test take a
// service away from one side and see which side the scanner asked.
class EfiScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    own_.allocator = stage_.allocator = &env_.allocator;
    own_.tracer = stage_.tracer = &env_.tracer;
    factory_.enumerator = &enumerator_;
    // The enumerator factory and the file provider are on the scanner's side; the settings manager
    // and the engine below are on the stage's side. A lookup made on the wrong locator finds
    // nothing.
    own_.Offer(avengine::IEfiBootEnumeratorFactory::kIid, 0, &factory_);
    own_.Offer(avengine::IUniversalFsProvider::kIid, 0, &files_);
    stage_.Offer(ISettingsManager::kIid, kSettingsManagerClassId, &settings_);
    stage_.Offer(avengine::IEngine::kIid, avengine::kEngineServiceKey, &engine_);
    stage_.offer_progress = true;
  }
  void TearDown() override {
    // The scanner must go before the count is read, since what it still holds would show up as
    // live allocations.
    scanner_ = nullptr;
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }
  // Replaces the fixture's scanner and returns the code of Init. The result starts as kUnexpected,
  // so one that is not filled in cannot pass for success. After a failed Init the scanner is still
  // there, and the Init test goes on to call it.
  oqa::result_t Make() {
    oqa::result_t r = oqa::rc::kUnexpected;
    scanner_ = MakeScanner<EfiScanner>(
        &own_, [](EfiScanner& s) { return s.Init(); }, &r);
    return r;
  }
  std::vector<std::string> EfiLines() { return LinesWith(env_.tracer, "zph: efi scanner: "); }
  // Counts lines, not occurrences: a line that holds the text twice adds 1. The match is by
  // substring, so a short needle also finds longer lines.
  int Count(const std::string& needle) {
    int n = 0;
    for (const std::string& line : EfiLines()) n += line.find(needle) != std::string::npos;
    return n;
  }

  AvsEnvironment env_;
  RecordingLocator own_;
  RecordingLocator stage_;
  ScriptedEfiEnumerator enumerator_;
  ScriptedEfiFactory factory_;
  RecordingUniversalFs files_;
  ScriptedSettings settings_;
  RecordingIoEngine engine_;
  oqa::objptr_t<IScanner> scanner_;
};

// One scanner runs the whole table, so the cases also show that a scan which ended in an error
// leaves nothing behind that disturbs the next.
TEST_F(EfiScannerTest, EveryVariableIsScannedAtTheCandidatesThatExist) {
  static const struct {
    const char* name;
    std::vector<EfiVariableScript> variables;
    std::vector<std::string> existing;
    std::int64_t count;  // what GetCount says, -1 for the number of variables
    oqa::result_t count_result;
    oqa::result_t end_result;
    // Counted over the engine's scans within one case, not over variables or candidates.
    std::size_t fail_scan;  // the 1-based file scan that fails, 0 for none
    // What goes wrong with a single file, such as a missing candidate or a failed scan, leaves
    // this at kOk. A failure to read the name, the path count or a candidate ends the scan with
    // its own code.
    oqa::result_t result;
    // The values fit variables done * 100 / count, held at 99. Four variables give 25, 50, 75 and
    // then 99 in place of 100; a count of 2 with three variables gives 50, 99, 99; a count of 0
    // gives 99 each time. A variable whose reading fails adds no entry.
    std::vector<std::uint32_t> progress;
    // Files handed to the engine, in order, including one whose scan then fails.
    std::vector<std::string> scanned;
    // Further lines may be logged without failing the case; those listed must each appear exactly
    // once.
    std::vector<std::string> lines;  // each logged, after the tag
    int cannot_open;                 // "Can't open file " lines
  } cases[] = {
      {"four variables",
       {FileVariable("Boot0000", {"/efi/a.efi"}), FileVariable("Boot0001", {"/efi/b.efi"}),
        FileVariable("Boot0002", {"/efi/c.efi"}), FileVariable("Boot0003", {"/efi/d.efi"})},
       {"/efi/a.efi", "/efi/b.efi", "/efi/c.efi", "/efi/d.efi"},
       -1,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kOk,
       {25, 50, 75, 99},
       {"/efi/a.efi", "/efi/b.efi", "/efi/c.efi", "/efi/d.efi"},
       {"Found 4 EFI vars", "EFI value <Boot0000> \"loader Boot0000\"",
        "EFI value <Boot0000> has 1 candidate of path", "Scan finished with status Ok"},
       0},
      {"a variable that names no file",
       {[] {
         EfiVariableScript v = FileVariable("Boot0007", {});
         // Such a variable still counts as done, so the case expects progress 99 with no file
         // opened or scanned.
         v.file = false;
         return v;
       }()},
       {},
       -1,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kOk,
       {99},
       {},
       {"EFI value <Boot0007> isn't file", "Scan finished with status Ok"},
       0},
      {"three candidates, only the second there",
       {FileVariable("Boot0001", {"/boot/efi/x.efi", "/efi/x.efi", "/boot/x.efi"})},
       {"/efi/x.efi"},
       -1,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kOk,
       {99},
       {"/efi/x.efi"},
       {"EFI value <Boot0001> has 3 candidate of path",
        "Can't open file /boot/efi/x.efi with error 0x8000004c",
        "Can't open file /boot/x.efi with error 0x8000004c"},
       2},
      {"no candidates",
       {FileVariable("Boot0001", {})},
       {},
       -1,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kOk,
       {99},
       {},
       {"EFI value <Boot0001> has 0 candidate of path"},
       0},
      {"a count of 0",
       {FileVariable("Boot0000", {"/efi/a.efi"}), FileVariable("Boot0001", {"/efi/b.efi"})},
       {"/efi/a.efi", "/efi/b.efi"},
       0,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kOk,
       {99, 99},
       {"/efi/a.efi", "/efi/b.efi"},
       {"Found 0 EFI vars", "Scan finished with status Ok"},
       0},
      {"more variables than counted",
       {FileVariable("Boot0000", {}), FileVariable("Boot0001", {}), FileVariable("Boot0002", {})},
       {},
       2,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kOk,
       {50, 99, 99},
       {},
       {"Found 2 EFI vars"},
       0},
      {"no count",
       {FileVariable("Boot0000", {})},
       {},
       -1,
       oqa::rc::kAccessDenied,
       1,
       0,
       oqa::rc::kOk,
       {99},
       {},
       {"Can't get count of EFI vars with error 0x80000045", "Found 0 EFI vars"},
       0},
      {"no variables at all",
       {},
       {},
       -1,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kOk,
       {},
       {},
       {"Found 0 EFI vars", "Scan finished with status Ok"},
       0},
      {"a file whose scan fails",
       {FileVariable("Boot0000", {"/efi/a.efi"}), FileVariable("Boot0001", {"/efi/b.efi"})},
       {"/efi/a.efi", "/efi/b.efi"},
       -1,
       oqa::rc::kOk,
       1,
       1,
       oqa::rc::kOk,
       {50, 99},
       {"/efi/a.efi", "/efi/b.efi"},
       {"EFI file </efi/a.efi> has been scanned with error 0x80000044",
        "Scan finished with status Ok"},
       0},
      {"the enumeration fails",
       {FileVariable("Boot0000", {"/efi/a.efi"})},
       {"/efi/a.efi"},
       -1,
       oqa::rc::kOk,
       oqa::rc::kAccessDenied,
       0,
       oqa::rc::kAccessDenied,
       {99},
       {"/efi/a.efi"},
       {"Scan finished with status 0x80000045"},
       0},
      {"a name that cannot be read",
       {[] {
          EfiVariableScript v = FileVariable("Boot0000", {"/efi/a.efi"});
          // The second variable is sound and its file exists, yet nothing is expected to be
          // scanned: the unreadable name ends the walk at the first variable.
          v.nameResult = oqa::rc::kOutOfMemory;
          return v;
        }(),
        FileVariable("Boot0001", {"/efi/b.efi"})},
       {"/efi/a.efi", "/efi/b.efi"},
       -1,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kOutOfMemory,
       {},
       {},
       {"Can't query EFI value name with error 0x80000041", "Scan finished with status 0x80000041"},
       0},
      {"a path count that cannot be read, and no value",
       {[] {
         EfiVariableScript v = FileVariable("Boot0001", {"/efi/a.efi"});
         // Both calls fail with different codes, which shows whose code wins: the scan must end
         // with kAccessDenied from the count, not with kNotFound from the value.
         v.countResult = oqa::rc::kAccessDenied;
         v.valueResult = oqa::rc::kNotFound;
         return v;
       }()},
       {"/efi/a.efi"},
       -1,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kAccessDenied,
       {},
       {},
       {"Can't query count of uPaths <Boot0001 with error 80000045"},
       0},
      {"a candidate that cannot be read",
       {[] {
         EfiVariableScript v = FileVariable("Boot0001", {"/efi/a.efi", "/efi/b.efi", "/c"});
         // Index 1 of 3 fails, after the first candidate has been scanned. The third path is not
         // among the existing files, so trying it would log a "Can't open file" line; the expected
         // 0 of those shows that the walk stopped before it.
         v.failPathAt = 2;
         return v;
       }()},
       {"/efi/a.efi", "/efi/b.efi"},
       -1,
       oqa::rc::kOk,
       1,
       0,
       oqa::rc::kNotFound,
       {},
       {"/efi/a.efi"},
       {"Can't query uPaths <Boot0001 (index = 1 of 3) with error 8000004c"},
       0},
  };
  ASSERT_EQ(Make(), oqa::rc::kOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enumerator_.variables = c.variables;
    enumerator_.count_override = c.count;
    enumerator_.countResult = c.count_result;
    enumerator_.endResult = c.end_result;
    files_.existing = std::set<std::string>(c.existing.begin(), c.existing.end());
    files_.calls.clear();
    // A fresh script drops both the recorded scans and the scripted failures of the case before.
    engine_.script = IoEngineScript{};
    // The key is the 1-based number of the scan, so 1 fails /efi/a.efi while /efi/b.efi is still
    // scanned. The code appears as 0x80000044 in the expected line.
    if (c.fail_scan) engine_.script.scanResults[c.fail_scan] = avengine::kResultLimitReached;
    stage_.progress.clear();
    ClearTracer(env_.tracer);
    EXPECT_EQ(scanner_->Scan(&stage_), c.result);

    std::vector<std::uint32_t> progress;
    for (const auto& p : stage_.progress) {
      progress.push_back(p.first);
      // The total stays 100 whatever the number of variables, so the first value reads as a
      // percentage.
      EXPECT_EQ(p.second, 100u);
    }
    EXPECT_EQ(progress, c.progress);
    std::vector<std::string> scanned;
    for (const IoEngineScript::Scan& scan : engine_.script.scans) {
      scanned.push_back(scan.name);
      // A scan uses mode 5 and a cure mode 8; the cure test checks the other value.
      EXPECT_EQ(scan.procmode, 5u);
    }
    EXPECT_EQ(scanned, c.scanned);
    for (const std::string& line : c.lines) {
      // Exactly one match, so a line logged twice fails the case just as a missing one does.
      EXPECT_EQ(Count("zph: efi scanner: " + line), 1) << line;
    }
    EXPECT_EQ(Count("Can't open file "), c.cannot_open);
    // Covers the refused opens too. The locator must be the one given to Scan, although the
    // provider itself came from the scanner's own. Sharing and flags differ from those of OpenIo,
    // which the last test checks.
    for (const RecordingUniversalFsImpl::Call& call : files_.calls) {
      EXPECT_EQ(call.locator, &stage_);
      EXPECT_EQ(call.access, oqa::kAccessRead);
      EXPECT_EQ(call.share, 7u);
      EXPECT_EQ(call.disposition, oqa::kOpenExisting);
      EXPECT_EQ(call.flags, 128u);
    }
  }
  // The tracer is cleared before each case, so this is the opening line of the last one, a scan
  // that ended in a failure.
  EXPECT_EQ(EfiLines().front(),
            "zph: efi scanner: ================ Scan EFI objects =============================");
  // The parentheses build one 3 per case, where braces would make a list of two numbers. Each case
  // must have reset the enumerator once with flags 3.
  EXPECT_EQ(enumerator_.resets, std::vector<std::uint32_t>(std::size(cases), 3));
}

// The scanner is made once with everything in place, so each failure comes from what the stage
// offers, or from the enumerator, at the time of the scan.
TEST_F(EfiScannerTest, AStageWithoutItsServicesEndsWithTheirCode) {
  ASSERT_EQ(Make(), oqa::rc::kOk);
  static const struct {
    const char* name;
    bool settings;
    oqa::result_t settings_result;
    oqa::result_t reset_result;
    oqa::result_t result;
    const char* line;
  } cases[] = {
      {"no settings manager", false, oqa::rc::kOk, oqa::rc::kOk, oqa::rc::kInterfaceNotSupported,
       "zph: efi scanner: Can't query settings manager with error 0x80000001"},
      {"no process settings", true, oqa::rc::kNotInitialized, oqa::rc::kOk,
       oqa::rc::kNotInitialized,
       "zph: efi scanner: Can't get avengine settings with error 0x8000006b"},
      {"no reset", true, oqa::rc::kOk, oqa::rc::kAccessDenied, oqa::rc::kAccessDenied,
       "zph: efi scanner: Error reset EFI enumerator with error 0x80000045"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first and offered again only where the case wants it, so the outcome does not depend
    // on the case before.
    stage_.services.erase({ISettingsManager::kIid, kSettingsManagerClassId});
    if (c.settings) stage_.Offer(ISettingsManager::kIid, kSettingsManagerClassId, &settings_);
    settings_.settings_result = c.settings_result;
    enumerator_.resetResult = c.reset_result;
    ClearTracer(env_.tracer);
    EXPECT_EQ(scanner_->Scan(&stage_), c.result);
    // Compares the whole list of error lines, so a second error after the first failure would be
    // caught too.
    EXPECT_EQ(ErrorLinesWith(env_.tracer, "zph: efi scanner: "), std::vector<std::string>{c.line});
  }
  // Without an engine every file is logged and passed over.
  enumerator_.resetResult = oqa::rc::kOk;
  // The last case left the settings manager offered and answering kOk, so with the reset result
  // restored the engine is the one service missing here.
  enumerator_.variables = {FileVariable("Boot0000", {"/efi/a.efi"})};
  files_.existing = {"/efi/a.efi"};
  stage_.services.erase({avengine::IEngine::kIid, avengine::kEngineServiceKey});
  ClearTracer(env_.tracer);
  // The missing engine costs one line for the lookup and one for the file, but the scan itself
  // still succeeds.
  EXPECT_EQ(scanner_->Scan(&stage_), oqa::rc::kOk);
  EXPECT_EQ(ErrorLinesWith(env_.tracer, "zph: efi scanner: "),
            (std::vector<std::string>{
                "zph: efi scanner: Can't query avengine with error 0x80000001",
                "zph: efi scanner: EFI file </efi/a.efi> has been scanned with error 0x80000001"}));
}

// Each case makes a new scanner over a different set of services, then checks what a scanner
// answers after its Init has failed as well as after it has succeeded.
TEST_F(EfiScannerTest, InitNeedsTheEnumeratorAndTheProviderOfItsOwnLocator) {
  static const struct {
    const char* name;
    bool factory;
    oqa::result_t create_result;
    bool provider;
    oqa::result_t result;
    const char* line;
  } cases[] = {
      {"no enumerator factory", false, oqa::rc::kOk, true, oqa::rc::kInterfaceNotSupported,
       "zph: efi scanner: Can't query IEfiBootEnumeratorFactory interface"},
      {"no enumerator", true, oqa::rc::kAccessDenied, true, oqa::rc::kAccessDenied,
       "zph: efi scanner: Can't create IEfiBootEnumerator 80000045"},
      {"no provider", true, oqa::rc::kOk, false, oqa::rc::kInterfaceNotSupported,
       "zph: efi scanner: Can't query universal FS provider with error 0x80000001"},
      {"all there", true, oqa::rc::kOk, true, oqa::rc::kOk, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from no services at all, so a case holds just what its flags add.
    own_.services.clear();
    if (c.factory) own_.Offer(avengine::IEfiBootEnumeratorFactory::kIid, 0, &factory_);
    if (c.provider) own_.Offer(avengine::IUniversalFsProvider::kIid, 0, &files_);
    factory_.answer = c.create_result;
    ClearTracer(env_.tracer);
    EXPECT_EQ(Make(), c.result);
    // The wider prefix also catches error lines of other components, not only those of the EFI
    // scanner.
    EXPECT_EQ(ErrorLinesWith(env_.tracer, "zph: "),
              c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    // Unlike the other scanners it writes no line of its own life.
    EXPECT_TRUE(EfiLines().size() == (c.line ? 1u : 0u));
    ScannerParameters parameters;
    // Parameters are refused after a failed Init, while the two type getters below answer
    // regardless of it.
    EXPECT_EQ(scanner_->GetParameters(&parameters),
              oqa::Failed(c.result) ? oqa::rc::kNotInitialized : oqa::rc::kOk);
    EXPECT_EQ(scanner_->GetOsScannerType(), kOsScannerOffline);
    EXPECT_EQ(scanner_->GetScannerType(), kScannerEfi);
    if (oqa::Failed(c.result)) {
      // The stage offers all that a scan needs, so the refusal can come only from the failed Init.
      EXPECT_EQ(scanner_->Scan(&stage_), oqa::rc::kNotInitialized);
    } else {
      EXPECT_EQ(parameters.osScannerType, kOsScannerOffline);
      EXPECT_EQ(parameters.scannerType, kScannerEfi);
    }
  }

  // Through the factory: OS type 1 is refused before anything is made.
  oqa::objptr_t<IScannerFactory> factory;
  // The last case left own_ with both services and the enumerator factory answering kOk, which the
  // successful creation below relies on.
  ASSERT_EQ(CreateScannerFactoryObject(&own_, factory.put()), oqa::rc::kOk);
  ClearTracer(env_.tracer);
  const ScannerParameters active = Parameters(kOsScannerActive, kScannerEfi);
  const ScannerParameters offline = Parameters(kOsScannerOffline, kScannerEfi);
  oqa::objptr_t<IScanner> made;
  EXPECT_EQ(factory->CreateScanner(&active, nullptr, made.put()), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(ErrorLinesWith(env_.tracer, "zph: ").empty());
  ASSERT_EQ(factory->CreateScanner(&offline, nullptr, made.put()), oqa::rc::kOk);
  EXPECT_EQ(made->GetScannerType(), kScannerEfi);
  made = nullptr;
  // The factory object already exists, so the failure that follows shows that services are looked
  // up when a scanner is created and not when the factory is. The scanner logs its own reason
  // first and the factory adds a line with the code.
  own_.services.clear();
  EXPECT_EQ(factory->CreateScanner(&offline, nullptr, made.put()), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(
      ErrorLinesWith(env_.tracer, "zph: "),
      (std::vector<std::string>{"zph: efi scanner: Can't query IEfiBootEnumeratorFactory interface",
                                "zph: scanner: Can't init efi scanner with error 0x80000001"}));
}

TEST_F(EfiScannerTest, ACureRescansEveryFileAndRestoreAndCleanupAreRefused) {
  ASSERT_EQ(Make(), oqa::rc::kOk);
  const oqa::types::vector_t<CureItem> entries = MakeCureEntries(3);
  // Fails the second of three files. The third must still be scanned and Cure still returns kOk;
  // the failure shows only in the closing line, as 0x80000045.
  engine_.script.scanResults[2] = oqa::rc::kAccessDenied;
  ClearTracer(env_.tracer);
  EXPECT_EQ(scanner_->Cure(&stage_, &entries, nullptr), oqa::rc::kOk);
  ASSERT_EQ(engine_.script.scans.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(engine_.script.scans[i].name, "/cure/" + std::to_string(i));
    EXPECT_EQ(engine_.script.scans[i].procmode, 8u);
    // The engine must get the very I/O object of the entry, not one opened anew from the path.
    EXPECT_EQ(engine_.script.scans[i].io, entries[i].io.get());
  }
  EXPECT_EQ(EfiLines(),
            (std::vector<std::string>{
                "zph: efi scanner: ================ Cure EFI files ==============================",
                "zph: efi scanner: Cure ended with error 0x80000045"}));

  oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> ios;
  ios.push_back(entries[0].io);
  // Empty on purpose: an empty list is refused as an invalid argument before the banner is
  // written, while a list with an entry gets the banner, the refusal line and kNotSupported.
  const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> none;
  static const struct {
    bool restore;
    const char* banner;
    const char* line;
  } cases[] = {
      {true, "================ Restore EFI files ==============================",
       "Restore EFI files is not supported"},
      {false, "================ Cleanup EFI files =============================",
       "Cleanup EFI files is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ClearTracer(env_.tracer);
    EXPECT_EQ(c.restore ? scanner_->Restore(&stage_, &ios) : scanner_->Cleanup(&stage_, &ios),
              oqa::rc::kNotSupported);
    EXPECT_EQ(EfiLines(), (std::vector<std::string>{std::string("zph: efi scanner: ") + c.banner,
                                                    std::string("zph: efi scanner: ") + c.line}));
    ClearTracer(env_.tracer);
    EXPECT_EQ(c.restore ? scanner_->Restore(&stage_, &none) : scanner_->Cleanup(&stage_, &none),
              oqa::rc::kInvalidArgument);
    EXPECT_TRUE(EfiLines().empty());
  }
  EXPECT_FALSE(scanner_->SupportsRestore());
  const oqa::types::vector_t<CureItem> no_entries;
  // An empty list is invalid for a cure too, although a cure is supported.
  EXPECT_EQ(scanner_->Cure(&stage_, &no_entries, nullptr), oqa::rc::kInvalidArgument);
}

// Opens through the provider once per accepted object and checks that other object types are
// turned away before the provider is called.
TEST_F(EfiScannerTest, OpenIoOpensAFileObjectThroughTheProvider) {
  ASSERT_EQ(Make(), oqa::rc::kOk);
  files_.existing = {"/boot/efi/EFI/debian/grubx64.efi"};
  static const struct {
    const char* name;
    std::uint32_t type;
    const char16_t* path;
    bool provider;
    oqa::result_t result;
    const char* error;
  } cases[] = {
      {"file", kObjectFile, u"/boot/efi/EFI/debian/grubx64.efi", true, oqa::rc::kOk, nullptr},
      {"missing file", kObjectFile, u"/boot/efi/gone.efi", true, oqa::rc::kNotFound,
       "zph: efi scanner: Can't create I/O for </boot/efi/gone.efi> with error 0x8000004c"},
      {"VBR", kObjectVbr, u"/dev/sda1", true, oqa::rc::kInvalidArgument,
       "zph: efi scanner: Invalid object type <VBR> for custom scanner"},
      {"System Memory", kObjectSystemMemory, u"memory:1", true, oqa::rc::kInvalidArgument,
       "zph: efi scanner: Invalid object type <System Memory> for custom scanner"},
      {"no provider", kObjectFile, u"/boot/efi/x.efi", false, oqa::rc::kInterfaceNotSupported,
       "zph: efi scanner: Can't query uni fs service with error 0x80000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Init has already succeeded with the provider offered, yet the case without it expects a
    // failed lookup: OpenIo asks the scanner's own locator again on each call.
    own_.services.erase({avengine::IUniversalFsProvider::kIid, 0});
    if (c.provider) own_.Offer(avengine::IUniversalFsProvider::kIid, 0, &files_);
    files_.calls.clear();
    ClearTracer(env_.tracer);
    const oqa::objptr_t<IAvsObject> object = MakeObject(&env_.locator, c.type, c.path, kScannerEfi);
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(scanner_->OpenIo(&stage_, &object, io.put()), c.result);
    // The out pointer must be filled on success and stay null on every failure.
    EXPECT_EQ(static_cast<bool>(io), oqa::Succeeded(c.result));
    EXPECT_EQ(ErrorLinesWith(env_.tracer, "zph: efi scanner: "),
              c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    // A wrong type or an absent provider ends before any open. The missing file does not belong
    // here: its one call is recorded and then refused, so it goes on to the checks below.
    if (c.type != kObjectFile || !c.provider) {
      EXPECT_TRUE(files_.calls.empty());
      continue;
    }
    ASSERT_EQ(files_.calls.size(), 1u);
    EXPECT_EQ(files_.calls[0].locator, &stage_);
    // Unlike a scan, which opens with share 7 and flags 128, this open shares reading alone and
    // passes no flags.
    EXPECT_EQ(files_.calls[0].share, oqa::kShareRead);
    EXPECT_EQ(files_.calls[0].disposition, oqa::kOpenExisting);
    EXPECT_EQ(files_.calls[0].flags, 0u);
  }
}

}  // namespace
}  // namespace zeph::avs::test
