// Tests of the PCID calculation over fixture identity files, its cache and the GUID parser.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_fixture.h"
#include "platform_test_support.h"
#include "source/platform/machine_id.h"

namespace zeph::midcalc {
namespace {

using oqa::types::string_t;
using oqa::types::u16string_t;
using zeph::test::CountLines;
using zeph::test::HasLine;
using zeph::test::Utf8;
namespace rc = oqa::rc;

// Checks how a machine gets its PCID, a GUID in braces, from several identity sources with a fixed
// default behind them. The fixture points SystemFiles at paths in a temp folder, and each test
// writes just the files it wants to exist, then asks either a single source function or an
// Identifiers object that caches the answer. Trace lines are checked along with their levels,
// since several failures lead to the same PCID and differ only in the log. The last tests cover
// the GUID parser and the real system's files.
constexpr const char* kAbsent = nullptr;
// The trailing newline is not part of the 36-character id; reading stops at the first blank.
constexpr char kBoard[] = "1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8b\n";
constexpr char kBoardPcid[] = "{1B2C3D4E-5F60-4718-9A2B-3C4D5E6F7A8B}";
// A placeholder id that does not identify a single board, so the calculation must not use it as
// the PCID.
constexpr char kDummyBoard[] = "03000200-0400-0500-0006-000700080009\n";
constexpr char kDbus[] = "0123456789abcdef0123456789abcdef\n";
constexpr char kDbusPcid[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
constexpr char kBoot[] = "c0ffee00-1111-4222-8333-444455556666\n";
constexpr char kBootPcid[] = "{C0FFEE00-1111-4222-8333-444455556666}";
constexpr char kDefault[] = "{DEFA1111-2222-3333-4444-555555555555}";

// A unit serial number page as the kernel shows it: header, then the 20 serial bytes.
std::string SerialPage(const char* serial, unsigned char page_code = 0x80) {
  // The length is given because the header starts with a zero byte, which would otherwise end the
  // string at once. The last byte, 0x14, announces 20 serial bytes, so a full page has 24. Read as
  // a little-endian number the header is 0x14008000; page code 0x83 makes it 0x14008300, as the
  // log line in the table shows.
  std::string page("\x00\x80\x00\x14", 4);
  page[1] = static_cast<char>(page_code);
  return page + serial;
}

class MachineIdTest : public zeph::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Only the paths are set here; no file exists until a test writes one. SystemFiles keeps
    // pointers into these member strings, so they must not be reassigned afterwards.
    board_ = (root_ / "product_uuid").string();
    dbus_ = (root_ / "machine-id").string();
    page_ = (root_ / "vpd_pg80").string();
    boot_ = (root_ / "boot_id").string();
    files_.mainboard_id = board_.c_str();
    files_.dbus_machine_id = dbus_.c_str();
    files_.disk_serial_page = page_.c_str();
    files_.boot_id = boot_.c_str();
  }

  void Put(const std::string& path, const char* content) {
    // A null content writes no file at all, which differs from "", which creates an empty one; the
    // sources report the two cases differently.
    if (content != kAbsent) std::ofstream(path, std::ios::binary) << content;
  }
  // Serial pages need this overload: they contain zero bytes, and a plain character pointer would
  // stop at the first of them.
  void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  // The level of the first line that holds text, or 0.
  std::uint32_t LevelOf(const std::string& text) {
    // Reads the tracer's members directly under its mutex, because the level has to be taken at
    // the same index as the line.
    std::lock_guard<std::mutex> lock(env_.tracer.mutex);
    for (std::size_t i = 0; i < env_.tracer.lines.size(); ++i) {
      if (env_.tracer.lines[i].find(text) != std::string::npos) return env_.tracer.levels[i];
    }
    // No row expects level 0, so a missing line fails the comparison.
    return 0;
  }

  oqa::test::TestEnvironment env_;
  std::string board_, dbus_, page_, boot_;
  SystemFiles files_;
};

TEST_F(MachineIdTest, FirstSourceThatAnswersNamesTheMachine) {
  // The rows rank the board id above the D-Bus id, both the D-Bus id and the disk serial above the
  // boot id, and the default last. A malformed source is passed over, not fatal. A dummy board
  // still matters to the hardware source: with the same serial it yields another PCID than no
  // board at all, and without a serial that source is skipped. Some rows repeat the same files to
  // check a second log line.
  static const struct {
    const char* name;
    const char* board;
    const char* dbus;
    std::string page;  // empty: no page file
    const char* boot;
    const char* pcid;
    const char* line;  // after "zph: midcalc: "
    std::uint32_t level;
  } cases[] = {
      {"board uuid", kBoard, kDbus, "", kBoot, kBoardPcid,
       "PCID generated via Mainboard id {1B2C3D4E-5F60-4718-9A2B-3C4D5E6F7A8B}", 700},
      {"board read as its first word", "  \t1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8b trailing", kAbsent,
       "", kAbsent, kBoardPcid, "Mainboard id <1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8b>", 700},
      {"no board: dbus id", kAbsent, kDbus, "", kBoot, kDbusPcid,
       "Can't open mainboard info with error 0x2 (No such file or directory)", 300},
      {"dbus line", kAbsent, kDbus, "", kBoot, kDbusPcid,
       "PCID generated via dbus info {01234567-89AB-CDEF-0123-456789ABCDEF}", 700},
      {"dummy board falls to dbus", kDummyBoard, kDbus, "", kAbsent, kDbusPcid,
       "Regenerate PCID <{03000200-0400-0500-0006-000700080009}> due dummy motherboard", 700},
      {"empty board file", "", kDbus, "", kAbsent, kDbusPcid,
       "Unexpected mainboard info size 0. Expected 36", 300},
      {"board that is no GUID is passed over", "1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8g", kDbus, "",
       kAbsent, kDbusPcid,
       "Unexpected mainboard info <1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8g>. Expected a GUID", 300},
      {"dbus id of 31 bytes", kAbsent, "0123456789abcdef0123456789abcde", "", kBoot, kBootPcid,
       "Unexpected dbus info size 31. Expected 32", 300},
      {"dbus id of 33 bytes", kAbsent, "0123456789abcdef0123456789abcdef0", "", kBoot, kBootPcid,
       "Unexpected dbus info size 33. Expected 32", 300},
      {"dbus text after the first word", kAbsent, "0123456789abcdef0123456789abcdef extra words",
       "", kAbsent, kDbusPcid, "PCID generated via dbus info", 700},
      {"dbus id that is no GUID", kAbsent, "0123456789abcdef0123456789abcdez", "", kBoot, kBootPcid,
       "Unexpected dbus info <01234567-89ab-cdef-0123-456789abcdez>. Expected a GUID", 300},
      {"serial alone", kAbsent, kAbsent, SerialPage("SERIAL-0123456789ABC"), kBoot,
       "{AD670CCD-0669-F9C5-263C-A4E776ECEF91}",
       "PCID generated via hardware info {AD670CCD-0669-F9C5-263C-A4E776ECEF91}", 700},
      {"serial and dummy board", kDummyBoard, kAbsent, SerialPage("SERIAL-0123456789ABC"), kBoot,
       "{951FABD2-FB00-2082-A81F-DE34FBBF7DDA}", "Harddisk id <SERIAL-0123456789ABC>", 700},
      {"another page code", kAbsent, kAbsent, SerialPage("SERIAL-0123456789ABC", 0x83), kBoot,
       kBootPcid, "Unexpected harddisk pg header 0x14008300. Expected 0x14008000", 300},
      {"serial byte below blank", kAbsent, kAbsent, SerialPage("SERIAL-0123456789AB\x1f"), kBoot,
       kBootPcid, "Unexpected harddisk pg byte 0x1f", 300},
      {"short page", kAbsent, kAbsent, SerialPage("SERIAL-0123456789AB"), kBoot, kBootPcid,
       "Unexpected harddisk pg size 23. Expected 24", 300},
      {"no page", kAbsent, kAbsent, "", kBoot, kBootPcid,
       "Can't open harddisk pg with error 0x2 (No such file or directory)", 500},
      {"dummy board without serial", kDummyBoard, kAbsent, "", kAbsent, kDefault,
       "Skip hardware info due dummy motherboard <03000200-0400-0500-0006-000700080009>", 700},
      {"boot id alone is a warning", kAbsent, kAbsent, "", kBoot, kBootPcid,
       "PCID generated via boot info {C0FFEE00-1111-4222-8333-444455556666}", 500},
      {"nothing", kAbsent, kAbsent, "", kAbsent, kDefault, "Generate PCID failed", 300},
      {"nothing: the default", kAbsent, kAbsent, "", kAbsent, kDefault,
       "PCID generated via default {DEFA1111-2222-3333-4444-555555555555}", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the previous row have to go, since Put writes nothing for an absent source and the
    // old one would answer. Removing a missing file is not an error.
    for (const std::string& path : {board_, dbus_, page_, boot_}) std::filesystem::remove(path);
    Put(board_, c.board);
    Put(dbus_, c.dbus);
    if (!c.page.empty()) Put(page_, c.page);
    Put(boot_, c.boot);
    {
      std::lock_guard<std::mutex> lock(env_.tracer.mutex);
      // LevelOf returns the first match, so lines left from an earlier row could satisfy this one.
      // Both lists are cleared together to keep their indexes aligned.
      env_.tracer.lines.clear();
      env_.tracer.levels.clear();
    }

    // Built inside the loop because a cached PCID would otherwise serve all later rows.
    Identifiers identifiers(files_);
    u16string_t pcid(u"stale");
    ASSERT_EQ(identifiers.GetPcid(&env_.locator, &pcid), rc::kOk);
    EXPECT_EQ(Utf8(pcid), c.pcid);
    // The text is matched as a part of the line, so a row may give only its beginning.
    EXPECT_EQ(LevelOf(std::string("zph: midcalc: ") + c.line), c.level);
  }
}

TEST_F(MachineIdTest, EmptySerialPageIsAWarning) {
  Put(page_, "");
  string_t serial("kept");
  EXPECT_EQ(ReadDiskSerial(&env_.locator, files_, &serial), rc::kUnexpected);
  EXPECT_EQ(serial.view(), oqa::types::string_view("kept"));
  // An empty page is logged at 500, while the 23-byte page in the table is logged at 300.
  EXPECT_EQ(LevelOf("zph: midcalc: Harddisk pg is empty"), 500u);
}

TEST_F(MachineIdTest, SourcesAnswerTheirCodesAndWriteNothingOnFailure) {
  Put(page_, SerialPage("SERIAL-0123456789ABC", 0x83));
  Put(board_, kDummyBoard);
  u16string_t out(u"kept");
  string_t serial;
  // The page code 0x83 is refused before any serial is stored. Without a serial, the dummy board
  // then makes the hardware source answer kProhibited, while the two missing files give
  // kUnexpected.
  EXPECT_EQ(ReadDiskSerial(&env_.locator, files_, &serial), rc::kNotSupported);
  EXPECT_TRUE(serial.empty());
  EXPECT_EQ(FromHardwareInfo(&env_.locator, files_, &out), rc::kProhibited);
  EXPECT_EQ(FromDbusMachineId(&env_.locator, files_, &out), rc::kUnexpected);
  EXPECT_EQ(FromBootId(&env_.locator, files_, &out), rc::kUnexpected);
  EXPECT_EQ(Utf8(out), "kept");
  // This step reports that no source answered; the default id appears only when asking through
  // GetPcid.
  EXPECT_EQ(GenerateMachineIdOnline(&env_.locator, files_, &out), rc::kUnexpected);
  EXPECT_EQ(Utf8(out), "kept");
  // Reading the board id succeeds even for the dummy; recognising it is a separate step that the
  // caller has to make.
  ASSERT_EQ(FromMainboardId(&env_.locator, files_, &out), rc::kOk);
  EXPECT_TRUE(IsDummyMainboard(&env_.locator, out));
}

TEST_F(MachineIdTest, PcidIsComputedOnceAndTheMachineIdIsThePcid) {
  Put(board_, kBoard);
  Identifiers identifiers(files_);
  u16string_t first;
  ASSERT_EQ(identifiers.GetPcid(&env_.locator, &first), rc::kOk);
  // Changing the system files changes nothing for the rest of the process.
  std::filesystem::remove(board_);
  // A second calculation would now find only the D-Bus id and return a different PCID, so the old
  // answer proves the cache.
  Put(dbus_, kDbus);
  u16string_t again;
  ASSERT_EQ(identifiers.GetPcid(&env_.locator, &again), rc::kOk);
  EXPECT_EQ(Utf8(again), kBoardPcid);
  u16string_t machine_id;
  ASSERT_EQ(identifiers.GetMachineId(&env_.locator, &machine_id), rc::kOk);
  EXPECT_EQ(Utf8(machine_id), kBoardPcid);
  // One line for three requests: GetMachineId also drew on the cached PCID.
  EXPECT_EQ(CountLines(env_.tracer.Lines(), "Online way of generating a MachineId"), 1);

  // Null arguments are refused even though a cached answer is ready.
  EXPECT_EQ(identifiers.GetMachineId(nullptr, &machine_id), rc::kInvalidArgument);
  EXPECT_EQ(identifiers.GetPcid(&env_.locator, nullptr), rc::kInvalidArgument);
}

TEST_F(MachineIdTest, DefaultIsCachedAndNotLoggedAgain) {
  // No file was written, so every source fails, and that outcome is kept as well.
  Identifiers identifiers(files_);
  u16string_t pcid;
  ASSERT_EQ(identifiers.GetPcid(&env_.locator, &pcid), rc::kOk);
  ASSERT_EQ(identifiers.GetPcid(&env_.locator, &pcid), rc::kOk);
  EXPECT_EQ(Utf8(pcid), kDefault);
  EXPECT_EQ(CountLines(env_.tracer.Lines(), "PCID generated via default"), 1);
}

TEST_F(MachineIdTest, ConcurrentCallersGetOneCalculation) {
  Put(dbus_, kDbus);
  Identifiers identifiers(files_);
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements stay in place and each thread writes to its
  // own.
  std::vector<u16string_t> answers(4);
  for (auto& answer : answers) {
    threads.emplace_back(
        [&] { EXPECT_EQ(identifiers.GetMachineId(&env_.locator, &answer), rc::kOk); });
  }
  // The answers may be read only after all threads have ended.
  for (auto& t : threads) t.join();
  for (const auto& answer : answers) EXPECT_EQ(Utf8(answer), kDbusPcid);
  EXPECT_EQ(CountLines(env_.tracer.Lines(), "Online way of generating a MachineId"), 1);
}

TEST(ParseGuidTest, AcceptsBothFormsAndRejectsTheRest) {
  // Two lengths are valid, 36 characters bare and 38 with braces, and the length alone is not
  // enough. The row with "0011223344-55-" also has 36 characters but its dashes are misplaced, and
  // the one framed by 'x' has 38 without braces.
  static const struct {
    const char* text;
    oqa::result_t result;
  } cases[] = {
      {"00112233-4455-6677-8899-aabbccddeeff", rc::kOk},
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}", rc::kOk},
      {"{00112233-4455-6677-8899-AaBbCcDdEeFf}", rc::kOk},
      {"x00112233-4455-6677-8899-AABBCCDDEEFFx", rc::kGuidSyntaxError},  // 38 without braces
      {"{00112233-4455-6677-8899-AABBCCDDEEFF", rc::kGuidSyntaxError},
      {"00112233-4455-6677-8899-aabbccddeef", rc::kGuidSyntaxError},
      {"00112233-4455-6677-8899-aabbccddeeff0", rc::kGuidSyntaxError},
      {"0011223344-55-6677-8899-aabbccddeeff", rc::kGuidSyntaxError},
      {"00112233-4455-6677-8899-aabbccddeefg", rc::kGuidSyntaxError},
      {"00112233+4455-6677-8899-aabbccddeeff", rc::kGuidSyntaxError},
      {"", rc::kGuidSyntaxError},
  };
  // Bytes follow the order of the text: the group 00112233 becomes 00 11 22 33, with no swapping
  // in the first groups. Both letter cases give the same bytes.
  static const std::uint8_t kExpected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint8_t id[16] = {};
    ASSERT_EQ(ParseGuid(c.text, std::strlen(c.text), id), c.result);
    if (c.result == rc::kOk) {
      EXPECT_EQ(std::memcmp(id, kExpected, 16), 0);
    }
  }
  std::uint8_t id[16];
  // The fallback id must itself parse, since the machine id is also handed out as 16 bytes.
  ASSERT_EQ(ParseGuid("{DEFA1111-2222-3333-4444-555555555555}", 38, id), rc::kOk);
  static const std::uint8_t kDefaultBytes[16] = {0xde, 0xfa, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33,
                                                 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
  EXPECT_EQ(std::memcmp(id, kDefaultBytes, 16), 0);
}

// The real machine, read only: the process's PCID is a GUID in braces, the same on every call,
// and on a board with a UUID it is that UUID.
TEST(ProcessPcidTest, RealSystemGivesOneBracedUpperCaseGuid) {
  oqa::test::TestEnvironment env;
  u16string_t first;
  u16string_t second;
  ASSERT_EQ(GetPcid(&env.locator, &first), rc::kOk);
  ASSERT_EQ(GetPcid(&env.locator, &second), rc::kOk);
  EXPECT_EQ(first, second);
  const std::string pcid = Utf8(first);
  // 32 digits, 4 dashes and 2 braces. An assertion is used because the parsing below relies on the
  // length.
  ASSERT_EQ(pcid.size(), 38u) << pcid;
  std::uint8_t id[16];
  EXPECT_EQ(ParseGuid(pcid.c_str(), pcid.size(), id), rc::kOk) << pcid;
  for (char c : pcid) EXPECT_FALSE(c >= 'a' && c <= 'z') << pcid;

  u16string_t machine_id;
  ASSERT_EQ(GetMachineId(&env.locator, &machine_id), rc::kOk);
  EXPECT_EQ(machine_id, first);

  std::ifstream board("/sys/class/dmi/id/product_uuid");
  std::string uuid;
  // The board file is commonly readable by root alone, so a failed read is normal and leads to the
  // D-Bus check, as does the dummy id.
  if (!(board >> uuid) || uuid.size() != 36 || uuid == "03000200-0400-0500-0006-000700080009") {
    // Without a board UUID the D-Bus machine id names the machine, when there is one.
    std::ifstream dbus("/var/lib/dbus/machine-id");
    std::string word;
    // Without either file the PCID comes from a source this test does not work out again, so it is
    // skipped with the value shown.
    if (!(dbus >> word) || word.size() != 32) GTEST_SKIP() << "the PCID here is " << pcid;
    // The positions are those in the finished text and must be applied in rising order, because
    // each insertion shifts the rest: 0123456789ab first becomes 01234567-89ab.
    for (std::size_t at : {8, 13, 18, 23}) word.insert(at, "-");
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(pcid, "{" + word + "}");
    return;
  }
  for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(pcid, "{" + uuid + "}");
  // The PCID is cached for the whole process, so the calculation may have been logged to another
  // tracer by an earlier call. The source line is expected only if this tracer saw the
  // calculation.
  if (HasLine(env.tracer.Lines(), "Online way of generating a MachineId")) {
    EXPECT_TRUE(
        HasLine(env.tracer.Lines(), "zph: midcalc: PCID generated via Mainboard id " + pcid));
  }
}

}  // namespace
}  // namespace zeph::midcalc
