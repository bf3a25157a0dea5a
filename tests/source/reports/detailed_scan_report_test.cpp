// The detailed scan report: the file byte for byte with an injected clock, the values' forms,
// the names of files of one second, the ring's whole-element drops and wrapped runs, and the
// installed systems of the offline mode.
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quibl/constants.h"
#include "reports_test_support.h"

namespace zeph::report::test {
namespace {

using malware_scan::ObjectDisinfectionResult;
using malware_scan::ObjectInfo;
using malware_scan::ObjectScanResult;
using malware_scan::ThreatInfo;
using oqa::datetime::datetime_t;

// Times count in steps of 100 nanoseconds, so 10,000 of them make a millisecond: 125 *
// kMillisecond is 1,250,000 and prints as ".125".
constexpr datetime_t kMillisecond = 10'000;

// 2024-03-13 15:26:32 local time.
datetime_t ExampleSecond() {
  // std::tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. The -1 in
  // tm_isdst leaves it to the library to find out whether daylight saving time applies, which
  // keeps the expected text the same in any time zone of the test machine.
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 13;
  local.tm_hour = 15;
  local.tm_min = 26;
  local.tm_sec = 32;
  local.tm_isdst = -1;
  return oqa::datetime::FromLocalTime(local);
}

// The file's lines after the byte-order mark, each without its CR LF; a line without CR LF at
// its end is kept with "<no CRLF>".
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  // rfind with position 0 is a prefix test: it can match at the start only. The mark takes three
  // bytes, and a file without it is read from its first byte.
  std::size_t at = bytes.rfind(kUtf8Bom, 0) == 0 ? 3 : 0;
  while (at < bytes.size()) {
    // "a\r\nb" gives "a" and "b<no CRLF>", so a missing line end shows up as a difference in the
    // compared lists. A file that ends in CR LF adds no empty last line, since at then equals the
    // size.
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(at) + "<no CRLF>");
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Fixture whose reports read the time from now_ instead of the system clock, so names and time
// stamps can be compared as fixed text. A test sets the time with At before Make, because the file
// name is taken from the clock at creation.
class DetailedScanReportTest : public ReportsTest {
 protected:
  // A failed creation is recorded but does not stop the test, as ASSERT macros cannot be used in a
  // function that returns a value; callers therefore check the pointer themselves. The clock
  // function captures the fixture, so a report has to be released before the fixture goes away.
  oqa::objptr_t<malware_scan::IScanEventObserver> Make(bool scramble = false,
                                                       std::int32_t mode = kOsModeActive) {
    oqa::objptr_t<malware_scan::IScanEventObserver> report;
    EXPECT_EQ(CreateDetailedScanReport(&reports_, U16(data_).c_str(), scramble, mode, report.put(),
                                       [this] { return now_.load(); }),
              rc::kOk);
    return report;
  }
  // The cast is unchecked and holds only for objects made by CreateDetailedScanReport. Tests need
  // it for Path, WriteString and DroppedElements, which they call on the class and not on the
  // observer interface.
  static DetailedScanReport* Impl(malware_scan::IScanEventObserver* report) {
    return static_cast<DetailedScanReport*>(report);
  }
  std::string Reports() const { return data_ + "/Reports/"; }
  void At(datetime_t offset) { now_ = ExampleSecond() + offset; }

  // Atomic, so that the clock may be read on another thread than the one that moves it.
  std::atomic<datetime_t> now_{0};
};

TEST_F(DetailedScanReportTest, AnOrdinaryTaskGivesTheExampleFileByteForByte) {
  const std::string expected = std::string(kUtf8Bom) +
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                               "<DetailedReport>\r\n"
                               "\t<Block Type=\"Scan\" StartTime=\"2024.03.13 15:26:32.125\">\r\n"
                               "\t\t<Event Time=\"15:26:32.904\" Action=\"Checked\" "
                               "Object=\"/home/user/a.txt\" Info=\"OK\" />\r\n"
                               "\t</Block>\r\n"
                               "\t<Summary ProcessedObjects=\"1\" DetectedObjects=\"0\" "
                               "NeutralizedObjects=\"0\" />\r\n"
                               "</DetailedReport>\r\n";
  struct Case {
    bool scramble;
    const char* name;
    std::uint8_t key;
  };
  // Both cases replay the same events and expect the same text; only the name and the XOR key
  // differ. Key 0 leaves the plain file's bytes as they are, so one comparison serves both.
  for (const Case& c :
       {Case{false, "details_2024.03.13_15.26.32.zrp", 0},
        Case{true, "details_2024.03.13_15.26.32.zrp.enc1", quibl::constants::kEnc1Key}}) {
    SCOPED_TRACE(c.name);
    // The file name uses this time down to the second, and the block's StartTime shows its
    // milliseconds too.
    At(125 * kMillisecond);
    oqa::objptr_t<malware_scan::IScanEventObserver> report = Make(c.scramble);
    ASSERT_TRUE(report);
    EXPECT_EQ(Utf8(Impl(report.get())->Path()), Reports() + c.name);
    report->OnScanStarted({}, false);
    const ObjectInfo object = Object("/home/user/a.txt");
    report->OnObjectScanStarted(object);
    // The clock moves between the start and the end of the object, which proves that the event
    // carries the time of the finish, 32.904, and not that of the start, 32.125.
    At(904 * kMillisecond);
    report->OnObjectScanFinished(object, ObjectScanResult{});
    report->OnScanFinished(false);
    EXPECT_EQ(report->OnTaskFinish(nullptr), rc::kOk);
    // Releasing the last reference ends the file, so the bytes must not be read before this.
    report = nullptr;
    std::string bytes = ReadBytes(Reports() + c.name);
    // XOR with the same byte undoes itself, which turns the scrambled file back into plain text,
    // byte-order mark included.
    for (char& b : bytes) b = static_cast<char>(b ^ c.key);
    EXPECT_EQ(bytes, expected);
    std::filesystem::remove(Reports() + c.name);
  }
}

TEST_F(DetailedScanReportTest, EventsEscapeTheirValuesAndLeaveOutEmptyAttributes) {
  At(0);
  oqa::objptr_t<malware_scan::IScanEventObserver> report = Make();
  ASSERT_TRUE(report);
  const std::string path = Reports() + "details_2024.03.13_15.26.32.zrp";
  report->OnScanStarted({}, false);
  // The name holds all five characters that XML escapes in attribute values: ampersand, both angle
  // brackets, the double quote and the apostrophe.
  const ObjectInfo odd = Object("/tmp/a&b<c>\"d'.txt");
  struct Case {
    std::uint8_t result;
    const char* info;
  };
  // An archive as such is no problem to report, so its result reads "OK" like that of an ordinary
  // file.
  for (const Case& c : {Case{malware_scan::kScanResultProcessingError, "ProcessingError"},
                        Case{malware_scan::kScanResultPasswordProtected, "PasswordProtected"},
                        Case{malware_scan::kScanResultArchive, "OK"}}) {
    ObjectScanResult result;
    result.result = c.result;
    report->OnObjectScanFinished(odd, result);
  }
  ObjectScanResult infected;
  infected.result = malware_scan::kScanResultInfected;
  // This result alone makes DetectedObjects 1 in the summary; the OnThreatDetected call below
  // writes the "Detect" line but does not raise the count again.
  report->OnObjectScanFinished(odd, infected);  // counted, no line
  report->OnThreatDetected(Threat("/v", "Virus<1>"));
  // A lone surrogate, a control character, a byte that is not UTF-8 (as the walk decodes it) and
  // a line break: the printable form of names, which XML 1.0 accepts.
  ObjectInfo odd_bytes;
  for (const char16_t unit : {u'\xD800', u'a', u'\x01', u'\xDCFF', u'\n', u'&'}) {
    odd_bytes.path.path.push_back(unit);
  }
  report->OnObjectScanFinished(odd_bytes, ObjectScanResult{});
  // This call gives the "Scan break" event. It has to come before OnScanFinished, which closes the
  // block the event belongs to.
  report->OnScanFinishing(false);
  report->OnScanFinished(false);
  const std::uint8_t cure = malware_scan::kThreatActionCure;
  report->OnActionSelected(Threat("/tmp/x&y", "V"), &cure);
  // With an empty path the whole Object attribute is left out, rather than written as an empty
  // one.
  report->OnActionSelected(Threat("", "V"), &cure);
  report->OnDisinfectionStarted(false);
  // Both results get an event line, yet the summary says NeutralizedObjects 1: only one of the two
  // is counted.
  ObjectDisinfectionResult on_reboot;
  on_reboot.result = malware_scan::kDisinfectCureOnReboot;
  report->OnObjectDisinfectionFinished(Threat("/v", "V"), on_reboot);
  ObjectDisinfectionResult deleted;
  deleted.result = malware_scan::kDisinfectDeleted;
  report->OnObjectDisinfectionFinished(Threat("/v", "V"), deleted);
  report->OnDisinfectionFinished(false);
  report = nullptr;

  const std::string object = "Object=\"/tmp/a&amp;b&lt;c&gt;&quot;d&apos;.txt\"";
  // ProcessedObjects is 0 although several objects were finished, because the count is raised by
  // OnObjectScanStarted, which this test never calls.
  EXPECT_EQ(LinesOf(ReadBytes(path)),
            (std::vector<std::string>{
                R"(<?xml version="1.0" encoding="UTF-8"?>)",
                "<DetailedReport>",
                "\t<Block Type=\"Scan\" StartTime=\"2024.03.13 15:26:32.000\">",
                "\t\t<Event Time=\"15:26:32.000\" Action=\"Checked\" " + object +
                    " Info=\"ProcessingError\" />",
                "\t\t<Event Time=\"15:26:32.000\" Action=\"Checked\" " + object +
                    " Info=\"PasswordProtected\" />",
                "\t\t<Event Time=\"15:26:32.000\" Action=\"Checked\" " + object + " Info=\"OK\" />",
                std::string("\t\t<Event Time=\"15:26:32.000\" Action=\"Detect\" Object=\"/v\" ") +
                    "Info=\"Virus&lt;1&gt;\" />",
                std::string("\t\t<Event Time=\"15:26:32.000\" Action=\"Checked\" ") +
                    "Object=\"\\uD800a\\x01\\xFF\\n&amp;\" Info=\"OK\" />",
                "\t\t<Event Time=\"15:26:32.000\" Action=\"Scan break\" />",
                "\t</Block>",
                "\t<SelectAction Action=\"Cure\" Object=\"/tmp/x&amp;y\" />",
                "\t<SelectAction Action=\"Cure\" />",
                "\t<Block Type=\"Disinfection\" StartTime=\"2024.03.13 15:26:32.000\">",
                "\t\t<Event Time=\"15:26:32.000\" Action=\"Cure on reboot\" Object=\"/v\" />",
                "\t\t<Event Time=\"15:26:32.000\" Action=\"Deleted\" Object=\"/v\" />",
                "\t</Block>",
                std::string("\t<Summary ProcessedObjects=\"0\" DetectedObjects=\"1\" ") +
                    "NeutralizedObjects=\"1\" />",
                "</DetailedReport>",
            }));
}

TEST_F(DetailedScanReportTest, ReportsOfOneSecondGetNumberedNames) {
  At(0);
  // The vector keeps every report alive, so the earlier files are still open when the next name is
  // chosen. The first gets the plain name, and the number starts at _1 with the second.
  std::vector<oqa::objptr_t<malware_scan::IScanEventObserver>> reports;
  for (const char* name : {"details_2024.03.13_15.26.32.zrp", "details_2024.03.13_15.26.32_1.zrp",
                           "details_2024.03.13_15.26.32_2.zrp"}) {
    reports.push_back(Make());
    ASSERT_TRUE(reports.back());
    EXPECT_EQ(Utf8(Impl(reports.back().get())->Path()), Reports() + name);
  }
  // The scrambled name differs by its ending, so it is free and needs no number, even with three
  // plain reports of the same second.
  oqa::objptr_t<malware_scan::IScanEventObserver> scrambled = Make(true);
  ASSERT_TRUE(scrambled);
  EXPECT_EQ(Utf8(Impl(scrambled.get())->Path()),
            Reports() + "details_2024.03.13_15.26.32.zrp.enc1");
}

TEST_F(DetailedScanReportTest, AnAdvancedPassAddsItsBlocksAndOneSummaryCoversTheTask) {
  At(0);
  oqa::objptr_t<malware_scan::IScanEventObserver> report = Make();
  ASSERT_TRUE(report);
  const std::string path = Reports() + "details_2024.03.13_15.26.32.zrp";
  ObjectScanResult infected;
  infected.result = malware_scan::kScanResultSuspicion;
  ObjectDisinfectionResult cured;
  cured.result = malware_scan::kDisinfectCured;
  // The second round repeats the first as the advanced pass, which adds " AD" to the block types.
  // The same object "/a" is counted in both rounds, so each total of the summary is 2. A suspicion
  // counts as a detection, and a cure as neutralized.
  for (const bool ad : {false, true}) {
    report->OnScanStarted({}, ad);
    report->OnObjectScanStarted(Object("/a"));
    report->OnObjectScanFinished(Object("/a"), infected);
    report->OnScanFinished(ad);
    report->OnDisinfectionStarted(ad);
    report->OnObjectDisinfectionFinished(Threat("/a", "V"), cured);
    report->OnDisinfectionFinished(ad);
  }
  report = nullptr;
  std::vector<std::string> blocks;
  for (const std::string& line : LinesOf(ReadBytes(path))) {
    if (line.rfind("\t<Block", 0) == 0 || line.rfind("\t<Summary", 0) == 0) {
      // A block line is cut before its StartTime. The summary has none, so find returns npos and
      // substr keeps the line whole.
      blocks.push_back(line.substr(0, line.find(" StartTime")));
    }
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{
                        "\t<Block Type=\"Scan\"",
                        "\t<Block Type=\"Disinfection\"",
                        "\t<Block Type=\"Scan AD\"",
                        "\t<Block Type=\"Disinfection AD\"",
                        std::string("\t<Summary ProcessedObjects=\"2\" DetectedObjects=\"2\" ") +
                            "NeutralizedObjects=\"2\" />",
                    }));
}

TEST_F(DetailedScanReportTest, TheRingTakesElementsWholeAndWritesAWrappedRunEndFirst) {
  RecordingFileFactory files;
  // The file must be held before the report is made, since its writer starts on the header at
  // once.
  files.io.held = true;
  reports_.plain.copy_from(&files);
  At(0);
  oqa::objptr_t<malware_scan::IScanEventObserver> report = Make();
  ASSERT_TRUE(report);
  DetailedScanReport* impl = Impl(report.get());
  // The writer waits inside its first write: everything queued so far is still pending.
  files.io.WaitEntered();
  const std::string header =
      std::string(kUtf8Bom) + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DetailedReport>\r\n";
  // The ring holds one byte less than its size, and the header already takes part of that. The
  // filler uses up exactly the rest, so 131,071 of 131,072 bytes are pending.
  const std::string filler(kDetailedRingSize - 1 - header.size(), '.');
  ASSERT_EQ(impl->WriteString(filler.data(), static_cast<std::int64_t>(filler.size())), rc::kOk);
  EXPECT_EQ(impl->DroppedElements(), 0u);
  // A dropped element is not an error for the caller: WriteString still answers kOk, and only the
  // counter shows the loss.
  EXPECT_EQ(impl->WriteString("x", 1), rc::kOk);  // 131,071 pending: no room for one more byte
  report->OnScanStarted({}, false);               // nor for a whole element
  EXPECT_EQ(impl->DroppedElements(), 2u);
  files.io.Open();
  // Neither the "x" nor the start of the block appears here: a dropped element is not queued again
  // once there is room.
  EXPECT_EQ(files.io.WaitForBytes(kDetailedRingSize - 1), header + filler);

  // The ring's last byte and then its first two: two writes, the end part first.
  const std::size_t writes_before = files.io.Writes().size();
  // The 131,071 bytes so far filled the places 0 to 131,070, so "a" goes to place 131,071 and "bc"
  // to 0 and 1. A length of -1 takes the text up to its terminating zero.
  ASSERT_EQ(impl->WriteString("abc", -1), rc::kOk);
  files.io.WaitForBytes(kDetailedRingSize + 2);
  const std::vector<std::string> writes = files.io.Writes();
  ASSERT_EQ(writes.size(), writes_before + 2);
  EXPECT_EQ(writes[writes_before], "a");
  EXPECT_EQ(writes[writes_before + 1], "bc");

  // Everything queued before the end, the summary included, is in the file when it closes.
  report->OnObjectScanStarted(Object("/a"));
  report = nullptr;
  EXPECT_EQ(files.io.Joined(), header + filler + "abc" +
                                   "\t<Summary ProcessedObjects=\"1\" DetectedObjects=\"0\" "
                                   "NeutralizedObjects=\"0\" />\r\n</DetailedReport>\r\n");
  EXPECT_TRUE(HasLine("zph: dsr: Ring was full: 2 elements were dropped"));
  // The locator must let go of the factory while it still exists: it is a local of this test, and
  // TearDown runs after the locals are gone.
  reports_.plain = nullptr;
}

TEST_F(DetailedScanReportTest, AFailedWriteLosesItsRunAndLaterTextIsStillWritten) {
  RecordingFileFactory files;
  files.io.held = true;
  files.io.fail_next = true;
  reports_.plain.copy_from(&files);
  At(0);
  oqa::objptr_t<malware_scan::IScanEventObserver> report = Make();
  ASSERT_TRUE(report);
  // Waiting here settles which text is lost. The block start queued below cannot be part of the
  // failing run, so it must turn up in the file.
  files.io.WaitEntered();  // the writer's first run, which will fail, is taken
  files.io.Open();
  report->OnScanStarted({}, false);
  // The end of the task waits for what was queued and answers with the failed write.
  EXPECT_EQ(report->OnTaskFinish(nullptr), static_cast<oqa::result_t>(0x80000062));
  report = nullptr;
  const std::string written = files.io.Joined();
  // The failed run is not tried again, so the byte-order mark is missing from the start of what
  // was stored.
  EXPECT_NE(written.rfind(kUtf8Bom, 0), 0u);  // the failed run was the file's first bytes
  EXPECT_NE(written.find("\t<Block Type=\"Scan\" StartTime=\"2024.03.13 15:26:32.000\">\r\n"),
            std::string::npos);
  EXPECT_NE(written.find("</DetailedReport>\r\n"), std::string::npos);
  EXPECT_TRUE(HasLine("zph: dsr: Error write string with error 0x80000062"));
  // The file reported 0 bytes written. The expected text stops before the size asked for, because
  // that depends on how much the writer had taken into its first run.
  EXPECT_TRUE(HasLine("zph: dsr: Error write string (0 != "));
  reports_.plain = nullptr;
}

TEST_F(DetailedScanReportTest, CreationFailsWithoutItsFolderOrWithBadArguments) {
  // A plain pointer is enough, as no call here succeeds and there is nothing to release; the last
  // check makes sure it was left null.
  malware_scan::IScanEventObserver* out = nullptr;
  EXPECT_EQ(CreateDetailedScanReport(nullptr, U16(data_).c_str(), false, 1, &out),
            rc::kInvalidArgument);
  EXPECT_EQ(CreateDetailedScanReport(&reports_, U16(data_).c_str(), false, 1, nullptr),
            rc::kInvalidArgument);
  EXPECT_EQ(CreateDetailedScanReport(&reports_, u"", false, 1, &out), rc::kInvalidArgument);
  // Only "Reports" itself is made, never the folders above it.
  EXPECT_EQ(CreateDetailedScanReport(&reports_, U16(folder_ + "/missing").c_str(), false, 1, &out),
            oqa::ResultFromErrno(ENOENT));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/missing"));
  EXPECT_TRUE(HasLine("zph: dsr: Can't create report directory <" + folder_ +
                      "/missing/Reports> with error 0x"));
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace zeph::report::test
