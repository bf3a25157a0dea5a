// Tests of the settings file: every key reaches its getter, the edge rows of the sections, and
// the failures of opening and parsing, all through the real XML storage.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "settings_test_support.h"

namespace zeph::test {
namespace {

using oqa::types::u16string_t;

// The text and the name go in unescaped, so callers must avoid characters that XML reserves, such
// as the ampersand. The q prefix is not declared here; the fragment relies on the document that is
// put around it.
std::string Value(const std::string& name, const char* type, const std::string& text) {
  return std::string("<q:value name=\"") + name + "\" type=\"" + type + "\">" + text + "</q:value>";
}

// Writes the name into both tags, so they match whatever the caller passes. An empty values string
// gives a section that is present but holds no key, which is not the same as leaving the section
// out.
std::string Section(const char* name, const std::string& values) {
  return std::string("<") + name + ">" + values + "</" + name + ">\n";
}

// The five keys that together make AvengineSettings count as read. Tests of other sections put
// this in front, because Init answers kNotInitialized when one of the five is missing, and that
// would hide the result they are after.
const std::string kCompleteAvengine =
    Section("AvengineSettings",
            Value("safeScan", "bool", "true") + Value("deadLoopTimeout", "u32", "60") +
                Value("heurLevelExe", "u32", "3") + Value("heurLevelScript", "u32", "3") +
                Value("scanFormatsFlags", "u32", "255"));

// Every key with a value that differs from its default.
const std::string kEveryKey =
    Section("AvengineSettings",
            Value("safeScan", "bool", "false") + Value("deadLoopTimeout", "u32", "120") +
                Value("heurLevelExe", "u32", "2") + Value("heurLevelScript", "u32", "4") +
                Value("scanFormatsFlags", "u32", "31")) +
    Section("RvkFormatsForCustomScan", Value("a", "u32", "11") + Value("b", "u32", "12")) +
    Section("RpnSettings",
            Value("hashMode", "str", "md5") + Value("rpnPingTimeout", "u32", "3000")) +
    Section("EnvironmentVariables",
            Value("Bases", "wstr", "/srv/bases") + Value("PCID", "wstr", "{id}")) +
    Section("DumpWriterSettings", Value("noExceptions", "bool", "true") +
                                      Value("dontCatchVectoredExceptions", "bool", "true") +
                                      Value("noDumpOnAssert", "bool", "true")) +
    Section("GUISettings",
            Value("waitBeforeReboot", "u32", "30") + Value("waitBeforeAD", "u32", "60") +
                Value("defaultRealTimeProtectionURL", "wstr", "https://rtp.example/[act-lang]") +
                Value("defaultHelpURL", "wstr", "https://help.example/[act-pv]")) +
    Section("QuarantineSettings",
            Value("bootQuarantineSize", "u32", "4096") + Value("maxFileSize", "u32", "2048")) +
    Section("ReportsSettings", Value("maxReportsFolderSize", "u64", "8589934592") +
                                   Value("reportExpiresDays", "u32", "30") +
                                   Value("maxReportsCount", "u32", "5")) +
    Section("CustomScanThreadpoolSettings",
            Value("threadCount", "u32", "8") + Value("threadQueueLength", "u32", "64")) +
    Section("ScanSettings", Value("maxFileSize", "u32", "1048576")) +
    Section("FileLimits", Value("maxFileDescriptors", "u32", "512") +
                              Value("maxDisinfectionFiles", "u32", "16")) +
    Section("UpdaterSettings", Value("defaultUpdateUrl", "wstr", "https://up.example/[act-pt]") +
                                   Value("configURL", "wstr", "https://cfg.example/[act-pv]") +
                                   Value("basesObsoleteAfter_online", "u32", "1") +
                                   Value("basesObsoleteAfter_offline", "u32", "2"));

// Carries one document through Init and then compares getter after getter with the values in
// kEveryKey. A key added to the settings needs a value there and a check here. The language is ru,
// not en, so that the expanded links also show that the argument of Init arrived.
TEST_F(SettingsTest, EveryKeyReachesItsGetter) {
  WriteSettings(Document(kEveryKey));
  ASSERT_EQ(Init(u"ru"), rc::kOk);
  EXPECT_TRUE(Logged("zph: sm: Config successfully read"));
  // The streamed part is evaluated only when the expectation fails, and then the list holds at
  // least one line, so front() is valid.
  EXPECT_TRUE(ErrorLines().empty()) << ErrorLines().front();

  avengine::EngineSettings engine;
  // Preset to the opposite of the file's false, so that the check below proves the getter wrote
  // the field.
  engine.safeScan = true;
  ASSERT_EQ(manager_->GetEngineSettings(&engine), rc::kOk);
  // A literal and not a sizeof, so a change of the record that alters its stated size fails here.
  EXPECT_EQ(engine.size, 432u);
  EXPECT_FALSE(engine.safeScan);
  EXPECT_EQ(engine.deadLoopTimeout, 120u);
  // None of these names and folders has a key in the document. The percent variables come back
  // unexpanded, even though the same file defines Bases as an environment variable.
  EXPECT_EQ(U8(engine.databaseFileName.view()), "ozvbase.qdl");
  EXPECT_EQ(U8(engine.manifestFileName.view()), "ozvbase.mft");
  EXPECT_EQ(U8(engine.basesFolder.view()), "%Bases%");
  EXPECT_EQ(U8(engine.basesCacheFolder.view()), "%Bases%/cache");
  EXPECT_EQ(U8(engine.productRootFolder.view()), "%ProductRoot%");
  EXPECT_EQ(U8(engine.dataFolder.view()), "%Data%");
  EXPECT_EQ(U8(engine.tempFolder.view()), "%Data%/Temp");
  EXPECT_EQ(engine.engineValues[0], 0x00020001u);
  EXPECT_EQ(engine.engineValues[5], 3u);

  AvengineSettings scan;
  ASSERT_EQ(manager_->GetAvengineSettings(&scan), rc::kOk);
  EXPECT_EQ(scan.size, 224u);
  EXPECT_EQ(scan.sflags, 0x201u);
  EXPECT_EQ(scan.hexelvl, 2u);
  EXPECT_EQ(scan.hscrlvl, 4u);
  // packers has no key of its own in the section: it takes the number of heurLevelScript, 4 here,
  // just as hscrlvl does.
  EXPECT_EQ(scan.packers, 4u);
  EXPECT_EQ(scan.format, 31u);
  EXPECT_EQ(scan.dmode, 1u);

  oqa::types::vector_t<std::uint32_t> formats;
  ASSERT_EQ(manager_->GetFormatsForCustomScan(&formats), rc::kOk);
  // Asserted and not merely expected, because the indexing below would run past the end of a
  // shorter vector. The names a and b are dropped; the numbers keep the order of the document.
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0], 11u);
  EXPECT_EQ(formats[1], 12u);
  EXPECT_EQ(manager_->GetHashMode(), kHashModeMd5);
  EXPECT_EQ(manager_->GetRpnPingTimeout(), 3000u);

  EnvironmentVariables variables;
  ASSERT_EQ(manager_->GetEnvironmentVariables(&variables), rc::kOk);
  // The list comes back ordered by name. Bases and PCID already stand in that order in the
  // document, so the sorting itself is left to the environment row of EdgeRowsOfTheSections.
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(U8(variables[0].name.view()), "Bases");
  EXPECT_EQ(U8(variables[0].value.view()), "/srv/bases");
  EXPECT_EQ(U8(variables[1].name.view()), "PCID");
  EXPECT_EQ(U8(variables[1].value.view()), "{id}");

  DumpWriterSettings dump;
  ASSERT_EQ(manager_->GetDumpWriterSettings(&dump), rc::kOk);
  EXPECT_TRUE(dump.noExceptions && dump.dontCatchVectoredExceptions && dump.noDumpOnAssert);
  EXPECT_EQ(manager_->GetWaitBeforeReboot(), 30u);
  EXPECT_EQ(manager_->GetWaitBeforeAD(), 60u);
  QuarantineSettings quarantine;
  ASSERT_EQ(manager_->GetQuarantineSettings(&quarantine), rc::kOk);
  EXPECT_EQ(quarantine.bootQuarantineSize, 4096u);
  // QuarantineSettings and ScanSettings both have a key called maxFileSize. The document gives
  // them different numbers, 2048 and 1048576, so a value taken from the wrong section is noticed.
  EXPECT_EQ(quarantine.maxFileSize, 2048u);
  ReportsSettings reports;
  ASSERT_EQ(manager_->GetReportsSettings(&reports), rc::kOk);
  // 8589934592 is 2 to the power of 33, so a path that cut the value to 32 bits would deliver 0
  // here.
  EXPECT_EQ(reports.maxReportsFolderSize, 8589934592u);
  EXPECT_EQ(reports.reportExpiresDays, 30u);
  EXPECT_EQ(reports.maxReportsCount, 5u);
  CustomScanThreadpoolSettings pool;
  ASSERT_EQ(manager_->GetCustomScanThreadpoolSettings(&pool), rc::kOk);
  EXPECT_EQ(pool.threadCount, 8u);
  EXPECT_EQ(pool.threadQueueLength, 64u);
  std::uint32_t max_size = 0;
  ASSERT_EQ(manager_->GetScanMaxFileSize(&max_size), rc::kOk);
  EXPECT_EQ(max_size, 1048576u);
  FileLimits limits;
  ASSERT_EQ(manager_->GetFileLimits(&limits), rc::kOk);
  EXPECT_EQ(limits.maxFileDescriptors, 512u);
  EXPECT_EQ(limits.maxDisinfectionFiles, 16u);
  // True asks for the online number of days and false for the offline one; the file gives 1 and 2
  // so that a swap shows.
  EXPECT_EQ(manager_->GetBasesObsoleteDays(true), 1u);
  EXPECT_EQ(manager_->GetBasesObsoleteDays(false), 2u);

  // The file's templates replace the product information's, and are expanded in turn.
  EXPECT_EQ(Url(&ISettingsManager::GetRealTimeProtectionUrl), "https://rtp.example/ru");
  // The three placeholders resolve to what Init was given: act-lang to ru, act-pv to the version
  // 24.0 and act-pt to the product type quibl.
  EXPECT_EQ(Url(&ISettingsManager::GetHelpUrl), "https://help.example/24.0");
  EXPECT_EQ(Url(&ISettingsManager::GetUpdateUrl), "https://up.example/quibl");
  EXPECT_EQ(Url(&ISettingsManager::GetConfigUrl), "https://cfg.example/24.0");
}

// Init has to join folder and file name with exactly one slash, whether or not the folder already
// ends in one. Both rows therefore expect the same path.
TEST_F(SettingsTest, FileIsOpenedForReadingThroughThePlainFactory) {
  static const struct { std::string folder_suffix; } cases[] = {{""}, {"/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder_suffix);
    // Each row gets a new manager, so nothing from the Init of the previous row can carry over.
    manager_ = Create();
    ASSERT_TRUE(manager_);
    WriteSettings(Document(kCompleteAvengine));
    // Calls Init directly and not through the fixture's helper, because the data folder is what
    // varies here.
    EXPECT_EQ(manager_->Init(product_.info, u"/opt/quibl", U16(dir_ + c.folder_suffix).c_str(),
                             u"en", false, false),
              rc::kOk);
    EXPECT_EQ(U8(files_.last_path), dir_ + "/settings_quibl.dat");
    // Access 1, share 7 and disposition 4 are the same numbers that SettingsSectionsTest::Read
    // passes to CreateFile. The flags differ: Init opens with kOpenInputFile, while Read passes 0.
    EXPECT_EQ(files_.last_access, 1u);
    EXPECT_EQ(files_.last_share, 7u);
    EXPECT_EQ(files_.last_disposition, 4u);
    EXPECT_EQ(files_.last_flags, oqa::kOpenInputFile);
  }
}

// The test writes no file under the usual name, so Init can succeed only if it took the name from
// the product information. The name has to be set before Init.
TEST_F(SettingsTest, FileNameComesFromTheProductInformation) {
  WriteSettings(Document(kCompleteAvengine), "other.dat");
  product_.info.settingsFileName = u"other.dat";
  EXPECT_EQ(Init(), rc::kOk);
  EXPECT_EQ(U8(files_.last_path), dir_ + "/other.dat");
}

// Each failure before the sections are read leaves every default and fails Init.
TEST_F(SettingsTest, FailuresBeforeTheSectionsLeaveTheDefaults) {
  // files and xml say which of the two factories the locator offers in a row. An empty text still
  // writes a file, of zero length, whereas a null text writes none; that is how a missing file and
  // a missing factory are kept apart.
  static const struct {
    const char* name;
    const char* text;  // null: no file
    bool files;
    bool xml;
    const char* logged;
    const char* cause;  // after the file's name in the kept error line; null: no line
  } cases[] = {
      {"no file factory", "", false, true,
       "zph: sm: Can't query file factory with error 0x80000001", nullptr},
      {"no file", nullptr, true, true, "zph: sm: Can't open settings file <", ">: File not found"},
      {"no xml factory", "", true, false, "zph: sm: Can't get xml factory with error 0x80000001",
       nullptr},
      {"not xml", "<Settings>\n<AvengineSettings>", true, true,
       "zph: sm: Can't open xml config with error 0x80000310",
       ">: Start-end tags mismatch at line 2 (byte offset 28)"},
  };
  // Keeps hold of the real XML factory, because the loop overwrites the locator's pointer with
  // null in one row and the next row needs the factory back.
  oqa::objptr_t<app_core::IXmlStorageFactory> xml = locator_.xml;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row wrote, so that the row without a file really has none. Removing
    // a path that does not exist is no error for this call.
    std::filesystem::remove(dir_ + "/settings_quibl.dat");
    if (c.text) WriteSettings(c.text);
    // The locator is changed before Create, so the row holds no matter whether a factory is looked
    // up at creation or in Init.
    locator_.files = c.files ? &files_ : nullptr;
    locator_.xml = c.xml ? xml : nullptr;
    manager_ = Create();
    ASSERT_TRUE(manager_);
    // The four causes share this one result, so the log line and the kept error line below are
    // what tells them apart.
    EXPECT_EQ(Init(), rc::kNotInitialized);
    EXPECT_TRUE(Logged(c.logged));
    oqa::types::string_t error;
    // Asking for the error succeeds even when there is none to tell; the two rows with a missing
    // factory get an empty string, since no file was at fault.
    ASSERT_EQ(manager_->GetConfigError(&error), rc::kOk);
    EXPECT_EQ(std::string(error.c_str()),
              c.cause ? "Can't read settings file <" + dir_ + "/settings_quibl.dat" + c.cause : "");
    AvengineSettings scan;
    EXPECT_EQ(manager_->GetAvengineSettings(&scan), rc::kNotInitialized);
    // The link is still the product information's template with its placeholders filled in, so the
    // expansion does not depend on a settings file being read.
    EXPECT_EQ(Url(&ISettingsManager::GetUpdateUrl),
              Link("?hl=en&version=24.0&pid=quibl&link=product_app"));
  }
}

// A settings file that is no regular file or too large, and a value that is too long, are
// refused: Init fails at once with its own code and names the file, or the key, and the limit.
TEST_F(SettingsTest, RefusedInputIsNamedWithItsLimit) {
  const std::string path = dir_ + "/settings_quibl.dat";
  // One character over the limit and exactly at the limit: with a limit of 4096 these are 4097 and
  // 4096 characters, the two sides of the boundary.
  const std::string too_long(static_cast<std::size_t>(kSettingsValueLimit) + 1, 'x');
  const std::string longest(static_cast<std::size_t>(kSettingsValueLimit), 'x');
  // The document rows start from kCompleteAvengine, so the result stems from the long value and
  // not from an incomplete section. The link row also gives both waiting times, because
  // GUISettings stops at a missing waitBeforeReboot and the link would not be reached. A
  // variable's name is held to the same limit as its value, and the last row shows that a length
  // equal to the limit is accepted.
  static const struct {
    const char* name;
    int kind;  // 0 document, 1 FIFO, 2 one byte over the file limit
    std::string sections;
    result_t result;
    std::string line;
  } cases[] = {
      {"FIFO", 1, "", rc::kNotRegularFile, "Settings file <" + path + "> is not a regular file"},
      {"over the file limit", 2, "", rc::kFileIsTooBig,
       "Settings file <" + path + "> is larger than the limit of 1048576 bytes"},
      {"long link", 0,
       kCompleteAvengine +
           Section("GUISettings", Value("waitBeforeReboot", "u32", "5") +
                                      Value("waitBeforeAD", "u32", "5") +
                                      Value("defaultRealTimeProtectionURL", "wstr", too_long)),
       rc::kInvalidSize,
       "Settings file <" + path +
           ">: the value of <defaultRealTimeProtectionURL> is longer than the limit of 4096 "
           "characters"},
      {"long variable", 0,
       kCompleteAvengine + Section("EnvironmentVariables", Value("Long", "wstr", too_long)),
       rc::kInvalidSize,
       "Settings file <" + path +
           ">: the value of <Long> is longer than the limit of 4096 characters"},
      {"long variable name", 0,
       kCompleteAvengine + Section("EnvironmentVariables", Value(too_long, "wstr", "v")),
       rc::kInvalidSize,
       "Settings file <" + path + ">: the value of <" + too_long +
           "> is longer than the limit of 4096 characters"},
      {"values at the limit", 0,
       kCompleteAvengine + Section("EnvironmentVariables", Value(longest, "wstr", longest)),
       rc::kOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed between rows: mkfifo fails on a path that exists, and a FIFO left behind would make
    // the next row's write wait for a reader.
    std::filesystem::remove(path);
    if (c.kind == 1) {
      // Nobody opens the writing end, so an ordinary blocking open for reading would wait here
      // without end. Init has to find out what kind of file it is and return.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (c.kind == 2) {
      WriteSettings(Document(kCompleteAvengine));
      // Growing the file pads it with zero bytes after the document. One byte over the limit,
      // 1048577, is the smallest size that must be refused.
      std::filesystem::resize_file(path, kSettingsFileLimit + 1);
    }
    if (c.kind == 0) WriteSettings(Document(c.sections));
    // The refused line is kept in the manager, so a new one per row makes sure that the line
    // compared below belongs to this row.
    manager_ = Create();
    ASSERT_TRUE(manager_);
    EXPECT_EQ(Init(), c.result);
    oqa::types::string_t line;
    // The call succeeds whether or not something was refused; for the row at the limit it gives an
    // empty line.
    EXPECT_EQ(manager_->GetRefusedInput(&line), rc::kOk);
    // Built from data and size, so a zero character inside the line would show up as a difference
    // and not cut the comparison short.
    EXPECT_EQ(std::string(line.data(), line.size()), c.line);
  }
}

// The edge rows of the sections, read into the settings record directly so that the keys that
// an early end leaves at their defaults can be seen even where Init would refuse the engine
// records.
class SettingsSectionsTest : public SettingsTest {
 protected:
  // Writes the document, opens and parses it as Init would, then runs ReadSettingsSections on the
  // caller's record, with no manager in between. Returns false only if the storage could not be
  // opened, and then the record is untouched. Defaults or markers that a test wants to see survive
  // must be in values before the call.
  bool Read(const std::string& sections, SettingsValues& values, bool& avengine_read) {
    WriteSettings(Document(sections));
    oqa::objptr_t<oqa::IIO> io;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot stand in
    // a function that returns bool.
    EXPECT_EQ(files_.CreateFile(U16(dir_ + "/settings_quibl.dat").c_str(), 1, 7, 4, 0, io.put()),
              rc::kOk);
    oqa::objptr_t<oqa::IStorage> root;
    EXPECT_EQ(locator_.xml->OpenStorage(io.get(), 1, root.put()), rc::kOk);
    // The expectations above do not stop the function, so this keeps a null root from being
    // dereferenced below.
    if (!root) return false;
    // Starts as true so that a false afterwards must have been set by ReadSettingsSections.
    avengine_read = true;
    std::string long_key;
    ReadSettingsSections(&tracer_, root.get(), values, &avengine_read, &long_key);
    // Receives the key of a value over the length limit. The documents of these tests stay below
    // that limit, so it has to remain empty.
    EXPECT_EQ(long_key, "");
    return true;
  }
};

TEST_F(SettingsSectionsTest, EdgeRowsOfTheSections) {
  // Each check is a lambda without captures, which converts to the plain function pointer in the
  // table; it can see only the record handed to it. Most rows hold a single section, so the other
  // sections are logged as missing, and logged and not_logged pick out the lines that matter.
  static const struct {
    const char* name;
    std::string sections;
    bool avengine_read;
    const char* logged;      // must be logged, or null
    const char* not_logged;  // must not be logged, or null
    void (*check)(const SettingsValues&);
  } cases[] = {
      {"heurLevelExe missing keeps the earlier keys and defaults the later ones",
       Section("AvengineSettings",
               Value("safeScan", "bool", "false") + Value("deadLoopTimeout", "u32", "77") +
                   Value("heurLevelScript", "u32", "5") + Value("scanFormatsFlags", "u32", "9")),
       false, "zph: sm: <heurLevelExe> isn't found with error 0x8000004c", "<heurLevelScript>",
       [](const SettingsValues& v) {
         // Keys are read in a fixed order, not in that of the document: safeScan and
         // deadLoopTimeout come before heurLevelExe and are kept. The 5 and the 9 that the
         // document gives for later keys are not looked at, so the defaults 3 and 255 stand.
         EXPECT_FALSE(v.engine.safeScan);
         EXPECT_EQ(v.engine.deadLoopTimeout, 77u);
         EXPECT_EQ(v.avengine.hexelvl, 3u);
         EXPECT_EQ(v.avengine.hscrlvl, 3u);
         // The default of packers is 0 while that of hscrlvl is 3; the two agree only once
         // heurLevelScript has been read.
         EXPECT_EQ(v.avengine.packers, 0u);
         EXPECT_EQ(v.avengine.format, 255u);
       }},
      {"deadLoopTimeout 0 ends the section silently",
       Section("AvengineSettings",
               Value("safeScan", "bool", "false") + Value("deadLoopTimeout", "u32", "0") +
                   Value("heurLevelExe", "u32", "5") + Value("heurLevelScript", "u32", "5") +
                   Value("scanFormatsFlags", "u32", "9")),
       false, nullptr, "<deadLoopTimeout>",
       [](const SettingsValues& v) {
         EXPECT_FALSE(v.engine.safeScan);
         EXPECT_EQ(v.engine.deadLoopTimeout, 0u);
         // The zero stops the section just as a missing key does, but without a log line. The
         // level 5 given after it is not taken, and the default 3 stays.
         EXPECT_EQ(v.avengine.hexelvl, 3u);
         EXPECT_EQ(v.avengine.format, 255u);
       }},
      {"heurLevelScript 5 gives both levels 5",
       Section("AvengineSettings",
               Value("safeScan", "bool", "true") + Value("deadLoopTimeout", "u32", "30") +
                   Value("heurLevelExe", "u32", "1") + Value("heurLevelScript", "u32", "5") +
                   Value("scanFormatsFlags", "u32", "9")),
       true, nullptr, "<AvengineSettings>",
       [](const SettingsValues& v) {
         EXPECT_EQ(v.avengine.hexelvl, 1u);
         // The two levels meant are hscrlvl and packers, both fed by heurLevelScript; hexelvl has
         // its own key and stays at 1.
         EXPECT_EQ(v.avengine.hscrlvl, 5u);
         EXPECT_EQ(v.avengine.packers, 5u);
         EXPECT_EQ(v.avengine.format, 9u);
       }},
      {"hashMode in capitals leaves the mode and reads the ping timeout",
       Section("RpnSettings",
               Value("hashMode", "str", "MD5") + Value("rpnPingTimeout", "u32", "999")),
       false, "zph: sm: <AvengineSettings> isn't found with error 0x8000004c", "<hashMode>",
       [](const SettingsValues& v) {
         // The comparison respects case, so MD5 is not md5 and the default mode stays. As the key
         // is present, nothing is logged about it; the line that is logged concerns the absent
         // AvengineSettings section.
         EXPECT_EQ(v.hashMode, kHashModeMd5Sha256);
         EXPECT_EQ(v.rpnPingTimeout, 999u);
       }},
      {"hashMode missing is logged and the ping timeout still read",
       Section("RpnSettings", Value("rpnPingTimeout", "u32", "999")), false,
       "zph: sm: <hashMode> isn't found with error 0x8000004c", "<rpnPingTimeout>",
       [](const SettingsValues& v) {
         EXPECT_EQ(v.hashMode, kHashModeMd5Sha256);
         // Unlike a missing heurLevelExe, a missing hashMode does not end its section: 999 is
         // taken although the key before it failed.
         EXPECT_EQ(v.rpnPingTimeout, 999u);
       }},
      {"hashMode md5",
       Section("RpnSettings",
               Value("hashMode", "str", "md5") + Value("rpnPingTimeout", "u32", "0")),
       false, nullptr, "<rpnPingTimeout>",
       [](const SettingsValues& v) {
         EXPECT_EQ(v.hashMode, kHashModeMd5);
         // A timeout of 0 counts as not given, so the default of 45000 stays, without a log line.
         EXPECT_EQ(v.rpnPingTimeout, 45000u);
       }},
      {"waitBeforeReboot missing leaves the later GUI keys unread",
       Section("GUISettings", Value("waitBeforeAD", "u32", "5") +
                                  Value("defaultRealTimeProtectionURL", "wstr", "rtp") +
                                  Value("defaultHelpURL", "wstr", "help")),
       false, "zph: sm: <waitBeforeReboot> settings isn't found with error 0x8000004c",
       "<waitBeforeAD>",
       [](const SettingsValues& v) {
         // The first missing key ends GUISettings, so the 5 for waitBeforeAD is ignored and 1800
         // stays. The word template was put into both links by the loop below, so finding it again
         // proves that neither link was written.
         EXPECT_EQ(v.waitBeforeReboot, 15u);
         EXPECT_EQ(v.waitBeforeAd, 1800u);
         EXPECT_EQ(U8(v.realTimeProtectionLink.view()), "template");
         EXPECT_EQ(U8(v.helpLink.view()), "template");
       }},
      {"defaultHelpURL present and empty empties the help link",
       Section("GUISettings", Value("waitBeforeReboot", "u32", "20") +
                                  Value("waitBeforeAD", "u32", "5") +
                                  Value("defaultRealTimeProtectionURL", "wstr", "rtp") +
                                  Value("defaultHelpURL", "wstr", "")),
       false, nullptr, "<defaultHelpURL>",
       [](const SettingsValues& v) {
         EXPECT_EQ(v.waitBeforeReboot, 20u);
         EXPECT_EQ(v.waitBeforeAd, 5u);
         EXPECT_EQ(U8(v.realTimeProtectionLink.view()), "rtp");
         // A key that is present with no text replaces the link, whereas a missing key would have
         // left the word template in place.
         EXPECT_EQ(U8(v.helpLink.view()), "");
       }},
      {"ScanSettings maxFileSize 0 is taken",
       Section("ScanSettings", Value("maxFileSize", "u32", "0")), false, nullptr, "<maxFileSize>",
       [](const SettingsValues& v) { EXPECT_EQ(v.scanMaxFileSize, 0u); }},
      {"QuarantineSettings maxFileSize 0 keeps 10485760",
       Section("QuarantineSettings",
               Value("bootQuarantineSize", "u32", "512") + Value("maxFileSize", "u32", "0")),
       false, nullptr, "<maxFileSize>",
       [](const SettingsValues& v) {
         EXPECT_EQ(v.quarantine.bootQuarantineSize, 512u);
         // Zero is ignored here and the default of 10 times 1024 times 1024 bytes stays, while
         // ScanSettings takes a zero for its key of the same name. The two must not share one
         // rule.
         EXPECT_EQ(v.quarantine.maxFileSize, 10485760u);
       }},
      {"formats 5, 0, 7 give 5, 7",
       Section("RvkFormatsForCustomScan", Value("x", "u32", "5") + Value("y", "u32", "0") +
                                              Value("z", "u32", "7") + Value("w", "str", "text")),
       false, nullptr, "<RvkFormatsForCustomScan>",
       [](const SettingsValues& v) {
         // Four values go in and two come out: the zero is skipped, and so is w, whose type is
         // str. Neither ends the section, since the 7 after the zero arrives. A failing ASSERT
         // leaves just this lambda, which is enough to protect the indexing.
         ASSERT_EQ(v.formatsForCustomScan.size(), 2u);
         EXPECT_EQ(v.formatsForCustomScan[0], 5u);
         EXPECT_EQ(v.formatsForCustomScan[1], 7u);
       }},
      {"environment: the first value of a name stays, names in code-unit order",
       Section("EnvironmentVariables", Value("b", "wstr", "first") + Value("B", "wstr", "upper") +
                                           Value("b", "wstr", "second") + Value("a", "wstr", "/a")),
       false, nullptr, "<EnvironmentVariables>",
       [](const SettingsValues& v) {
         // B is 0x42, a is 0x61 and b is 0x62, hence the order B, a, b. Names that differ in case
         // are separate entries, and of the two values for b the later one is dropped, leaving
         // three.
         ASSERT_EQ(v.environment.size(), 3u);
         EXPECT_EQ(U8(v.environment[0].name.view()), "B");
         EXPECT_EQ(U8(v.environment[1].name.view()), "a");
         EXPECT_EQ(U8(v.environment[1].value.view()), "/a");
         EXPECT_EQ(U8(v.environment[2].name.view()), "b");
         EXPECT_EQ(U8(v.environment[2].value.view()), "first");
       }},
      {"a value of another type counts as missing",
       Section("CustomScanThreadpoolSettings",
               Value("threadCount", "str", "many") + Value("threadQueueLength", "u32", "9")),
       false, "zph: sm: threadCount settings isn't found with error 0x8000005d",
       "<threadQueueLength>",
       [](const SettingsValues& v) {
         // The log carries 0x8000005d and not the 0x8000004c of an absent key, but the effect is
         // the same: the section ends, so the valid 9 for threadQueueLength is not taken either.
         EXPECT_EQ(v.customScanThreadpool.threadCount, 3u);
         EXPECT_EQ(v.customScanThreadpool.threadQueueLength, 1000u);
       }},
      {"values as attributes of ordinary XML",
       "<FileLimits maxFileDescriptors=\"100\" maxDisinfectionFiles=\"10\"/>\n"
       "<ReportsSettings maxReportsFolderSize=\"0x100000\" reportExpiresDays=\"0\" "
       "maxReportsCount=\"9\"/>\n",
       false, nullptr, "<reportExpiresDays>",
       [](const SettingsValues& v) {
         EXPECT_EQ(v.fileLimits.maxFileDescriptors, 100u);
         EXPECT_EQ(v.fileLimits.maxDisinfectionFiles, 10u);
         // Numbers may be written in hexadecimal: the text 0x100000 is read as 1048576.
         EXPECT_EQ(v.reports.maxReportsFolderSize, 0x100000u);
         EXPECT_EQ(v.reports.reportExpiresDays, 180u);
         // The zero for reportExpiresDays keeps the 180 days and also ends the section silently,
         // which is why the 9 for maxReportsCount is not taken and 50 stays.
         EXPECT_EQ(v.reports.maxReportsCount, 50u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines and levels belong together by index, so they are cleared together. Without this the
    // lines of earlier rows would satisfy or spoil the checks of the current one.
    tracer_.lines.clear();
    tracer_.levels.clear();
    SettingsValues values(&allocator_);
    // Markers that no row's document contains, so a link the reader left alone can be told from
    // one it emptied.
    values.realTimeProtectionLink = U16("template");
    values.helpLink = U16("template");
    bool avengine_read = true;
    ASSERT_TRUE(Read(c.sections, values, avengine_read));
    EXPECT_EQ(avengine_read, c.avengine_read);
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged));
    }
    if (c.not_logged) {
      EXPECT_FALSE(Logged(c.not_logged));
    }
    c.check(values);
  }
}

// A missing ReportsSettings section is a warning, every other missing section an error.
TEST_F(SettingsSectionsTest, MissingSectionsAreLoggedByTheirLevel) {
  // The fixture's manager logs its construction to the same tracer; those lines would upset the
  // exact count below.
  tracer_.lines.clear();
  tracer_.levels.clear();
  SettingsValues values(&allocator_);
  bool avengine_read = true;
  ASSERT_TRUE(Read("", values, avengine_read));
  EXPECT_FALSE(avengine_read);
  // Listed in the order in which the sections are read, because line i is compared with name i. A
  // new section has to be entered at its place in the reading order.
  static const char* const kSectionNames[] = {
      "AvengineSettings",
      "RvkFormatsForCustomScan",
      "RpnSettings",
      "EnvironmentVariables",
      "DumpWriterSettings",
      "GUISettings",
      "QuarantineSettings",
      "ReportsSettings",
      "CustomScanThreadpoolSettings",
      "ScanSettings",
      "FileLimits",
      "UpdaterSettings",
  };
  // The tracer's fields are read directly from here on, so its mutex is held to the end of the
  // test.
  std::lock_guard<std::mutex> lock(tracer_.mutex);
  // Twelve sections give twelve lines and nothing more: an absent section is logged once, and none
  // of its keys is logged on top.
  ASSERT_EQ(tracer_.lines.size(), std::size(kSectionNames));
  for (std::size_t i = 0; i < std::size(kSectionNames); ++i) {
    SCOPED_TRACE(kSectionNames[i]);
    EXPECT_EQ(tracer_.lines[i],
              std::string("zph: sm: <") + kSectionNames[i] + "> isn't found with error 0x8000004c");
    EXPECT_EQ(tracer_.levels[i], std::string(kSectionNames[i]) == "ReportsSettings"
                                     ? oqa::tracer::kTraceWarning
                                     : oqa::tracer::kTraceError);
  }
}

// A name that does not convert in the process's locale ends the reading: AvengineSettings,
// already read, still decides Init, and the later sections keep their defaults.
TEST_F(SettingsTest, UnconvertibleVariableNameEndsTheReading) {
  // The two escaped bytes are the UTF-8 form of an accented e. One good variable stands before the
  // bad name and a whole section follows it, to show what is kept and what is lost.
  WriteSettings(Document(kCompleteAvengine +
                         Section("EnvironmentVariables",
                                 Value("ok", "wstr", "1") + Value("caf\xc3\xa9", "wstr", "2")) +
                         Section("GUISettings", Value("waitBeforeReboot", "u32", "99"))));
  EXPECT_EQ(Init(), rc::kOk);
  // Compared only up to the line number, which would change with edits to the source.
  EXPECT_TRUE(Logged("zph: sm: Exception caught at line "));
  EXPECT_FALSE(Logged("Config successfully read"));
  // The default, not the 99 of the document, since GUISettings comes after the point where the
  // reading stopped.
  EXPECT_EQ(manager_->GetWaitBeforeReboot(), 15u);
  EnvironmentVariables variables;
  ASSERT_EQ(manager_->GetEnvironmentVariables(&variables), rc::kOk);
  // The variable read before the failure is kept; the records are not rolled back.
  ASSERT_EQ(variables.size(), 1u);
  EXPECT_EQ(U8(variables[0].name.view()), "ok");
  // The links are still expanded after the failed reading.
  EXPECT_EQ(Url(&ISettingsManager::GetUpdateUrl),
            Link("?hl=en&version=24.0&pid=quibl&link=product_app"));
}

// Covers the ways the section can fall short: a key missing in the middle, a zero that ends it,
// and the very last key missing. In the last row four of the five keys are good, and that is still
// not enough.
TEST_F(SettingsTest, IncompleteAvengineSettingsFailsInitAndRefusesTheEngineRecords) {
  static const struct {
    const char* name;
    std::string values;
  } cases[] = {
      {"heurLevelExe missing",
       Value("safeScan", "bool", "true") + Value("deadLoopTimeout", "u32", "1") +
           Value("heurLevelScript", "u32", "5") + Value("scanFormatsFlags", "u32", "9")},
      {"deadLoopTimeout 0",
       Value("safeScan", "bool", "true") + Value("deadLoopTimeout", "u32", "0") +
           Value("heurLevelExe", "u32", "5") + Value("heurLevelScript", "u32", "5") +
           Value("scanFormatsFlags", "u32", "9")},
      {"scanFormatsFlags missing",
       Value("safeScan", "bool", "true") + Value("deadLoopTimeout", "u32", "1") +
           Value("heurLevelExe", "u32", "5") + Value("heurLevelScript", "u32", "5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager_ = Create();
    ASSERT_TRUE(manager_);
    WriteSettings(Document(Section("AvengineSettings", c.values) +
                           Section("ScanSettings", Value("maxFileSize", "u32", "77"))));
    EXPECT_EQ(Init(), rc::kNotInitialized);
    // The file was read to its end, so this line is logged although Init fails. Success of the
    // reading and success of Init are separate things here.
    EXPECT_TRUE(Logged("zph: sm: Config successfully read"));
    avengine::EngineSettings engine;
    EXPECT_EQ(manager_->GetEngineSettings(&engine), rc::kNotInitialized);
    AvengineSettings scan;
    EXPECT_EQ(manager_->GetAvengineSettings(&scan), rc::kNotInitialized);
    // The other sections are read all the same.
    std::uint32_t max_size = 0;
    // ScanSettings stands after the incomplete section, so the 77 shows that the reading went on
    // past it.
    EXPECT_EQ(manager_->GetScanMaxFileSize(&max_size), rc::kOk);
    EXPECT_EQ(max_size, 77u);
  }
}

}  // namespace
}  // namespace zeph::test
