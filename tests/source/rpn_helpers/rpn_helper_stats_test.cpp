// The statistics slots of the cloud helper through the cloud library and its loopback server:
// the records as the server receives them (read back with the server's decoder), the lines and
// results of their failures, and the user's consent.
#include <map>
#include <string>
#include <vector>

#include "rpn_helpers_test_support.h"

namespace rpn_helpers::test {
namespace {

using Fields = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Sends statistic records through the helper and compares the fields that the loopback server
// received with the expected text. Detection and FalseAlarm build filled-in records for the tests
// to vary, and StatsTest::Records decodes the requests of one record type that arrived after a
// count taken before the send. Other tests make a send fail, by bad arguments, an error status, an
// empty serializer, hidden queues or missing consent, and check its result and traced lines. The
// last test calls the text helpers directly.
RPN_Lib::OdsStatInfo Detection(const char16_t* path) {
  RPN_Lib::OdsStatInfo info;
  info.detectName = u"Test.Threat";
  info.silent = true;
  info.baseRecordId = 77;
  info.baseRecordRevision = 3;
  info.baseRecordType = 4;
  info.lastBaseUpdateTime = 133515648000000000ull;
  info.objectPath = path;
  // One byte at the start of the MD5 and one at the end of the SHA-256 are set, so a digest that
  // is cut short or shifted shows in the decoded record.
  info.md5[0] = 0xab;
  info.sha256[31] = 0xcd;
  info.objectSize = 4096;
  info.isPe = true;
  info.fileTypeEx = 12;
  info.actionId = 6;
  return info;
}

RPN_Lib::FaStatInfo FalseAlarm() {
  RPN_Lib::FaStatInfo info;
  info.detectName = u"Test.Threat";
  info.baseRecordId = 78;
  info.objectPath = u"/usr/bin/tool";
  info.objectSize = 10;
  // This value and the next need more than one byte, so that the test can tell the full number in
  // the log from the shortened one in the record.
  info.detectionMethod = 0x102;
  info.faType = 0x203;
  return info;
}

class StatsTest : public CloudHelperTest {
 protected:
  void SetUp() override {
    CloudHelperTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to look for it
    // before it uses what the base would have prepared.
    if (IsSkipped()) return;
    product.Add(rpn::requirements::IMachineIdProvider::kIid, &machine_id);
    UseVariables({{u"Localization", u"ru"}});
  }
  // The fields of the records the server took for a type since the count given.
  std::vector<Fields> Records(std::size_t since, const std::string& type) {
    // Keeps the requests whose path names the wanted type and passes over others, such as status
    // queries. In the decoded fields strings keep their quotes, and so do some integers such as
    // object_size, while others are bare.
    std::vector<Fields> out;
    for (const auto& r : RequestsSince(since)) {
      if (r.Path() == "/v1/stats/" + type) out.push_back(rpn::test::DecodeStatBody(r.body));
    }
    return out;
  }
  // Waits (bounded) until the server has taken n requests in all.
  void AwaitRequests(std::size_t n) { ASSERT_TRUE(server->WaitForRequests(n, 10000)); }

  MachineId machine_id;
};

TEST_F(StatsTest, ScanSummaryCarriesTheCaseTheSystemAndTheLanguage) {
  for (const bool threats : {true, false}) {
    SCOPED_TRACE(threats);
    const std::size_t seen = server->requests().size();
    const std::size_t mark = Mark();
    const RPN_Lib::Pmx2StatInfo info{1, true, false, threats};
    ASSERT_EQ(helper->SendPmx2Stat(&info, true), rc::kOk);
    const std::vector<Fields> records = Records(seen, "0xcaa50378");
    ASSERT_EQ(records.size(), 1u);
    // A copy that can be changed, because operator[] may insert. A field that is not there then
    // reads as an empty text and fails its comparison.
    Fields f = records[0];
    // The case follows from the threats alone: 1 when some were found, 3 when none were.
    EXPECT_EQ(f["caseNumber"], threats ? "1" : "3");
    EXPECT_EQ(f["scanTaskResult"], "1");
    EXPECT_EQ(f["isStartedByUser"], "true");
    EXPECT_EQ(f["isSilentVisibilityMode"], "true");
    EXPECT_EQ(f["isFullScan"], "false");
    EXPECT_EQ(f["AVState"], "0");
    EXPECT_EQ(f["AVTitle"], "\"\"");
    // The two letters as hexadecimal character codes: r is 72 and u is 75.
    EXPECT_EQ(f["productLang"], "\"7275\"");  // "ru"
    const std::string os = f["operationSystem"];
    // Keeps the two cuts below within the text; with fewer than 8 characters the subtraction would
    // wrap round.
    ASSERT_GE(os.size(), 9u);
    EXPECT_EQ(os.substr(0, 7), "\"Linux ");
    EXPECT_EQ(os.substr(os.size() - 8), " x86_64\"");
    EXPECT_EQ(HelperLinesSince(mark)[0], std::string("PMX2 stat 1 silent scan not full scan ") +
                                             (threats ? "threats found" : "threats not found") +
                                             " sync");
  }
}

TEST_F(StatsTest, PqkStatisticIsQueuedWithTheLanguageAndTheMachineId) {
  static const struct {
    const char16_t* language;
    // The numbers fit the first letter's place in the alphabet plus 32 times the second's: en is 5
    // + 32 * 14 = 453, ru is 18 + 32 * 21 = 690. The region does not count, so en-US equals en.
    const char* packed;
  } cases[] = {{u"en", "453"}, {u"ru", "690"}, {u"en-US", "453"}, {u"de", "164"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed);
    UseVariables({{u"Localization", c.language}});
    const std::size_t seen = server->requests().size();
    const RPN_Lib::PqkStatInfo info{true, 4242};
    ASSERT_EQ(helper->SendPqkStat(&info, false), rc::kOk);
    // The queue sends on the library's worker: the record, and its status query before it.
    std::vector<Fields> records;
    // Counted from `seen`, so requests that arrived before a wait began are not waited for again.
    for (std::size_t n = seen + 1; records.empty() && n <= seen + 3; ++n) {
      // A failed wait ends only AwaitRequests and not the test. The loop makes at most three
      // waits, and the check on the record count after it stops the test if the record never came.
      AwaitRequests(n);
      records = Records(seen, "0x139ed45f");
    }
    ASSERT_EQ(records.size(), 1u);
    Fields f = records[0];
    EXPECT_EQ(f["ProdLocalization"], c.packed);
    EXPECT_EQ(f["MachineId"], "\"00112233445566778899aabbccddeeff\"");
    EXPECT_EQ(f["UseRpn"], "true");
    EXPECT_EQ(f["RealAppId"], "4242");
    EXPECT_EQ(f["LicenseId"], "\"\"");
    EXPECT_EQ(f["ConnectedToVJN"], "null");
    EXPECT_NE(f["RpnEnqueueTime"], "\"0\"");
  }
}

TEST_F(StatsTest, DetectionCarriesItsNameAndThePathCodersAnswer) {
  PathCoder coder;
  static const struct {
    const char* name;
    const char16_t* path;
    int coder;  // 0: the library's, 1: fails, 2: answers template 300
    const char* object_name;
    const char* base_path;
    // The home case has template 1 in both fields. Template 300 stands only in the second field,
    // and the first then reads 0.
    const char* template1;
    const char* template2;
  } cases[] = {
      {"absolute", u"/bin/ls", 0, "\"ls\"", "\"/bin/ls\"", "0", "0"},
      {"bare name", u"ls", 0, "\"ls\"", "\"ls\"", "0", "0"},
      {"folder", u"/tmp/", 0, "\"\"", "\"/tmp/\"", "0", "0"},
      {"home", u"/home/alice/x/tool", 0, "\"tool\"", "\"x/tool\"", "1", "1"},
      {"coder fails", u"/bin/ls", 1, "\"ls\"", "\"\"", "0", "0"},
      {"template 300", u"/bin/ls", 2, "\"ls\"", "\"coded/path\"", "0", "300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes out the coder of the case before, so that the cases marked 0 get the library's own.
    product.Remove(rpn::IFilePathCoder::kIid);
    if (c.coder) {
      // A coder that fails does not stop the send: the record still goes out, with an empty base
      // path and template 0.
      coder.answer = c.coder == 1 ? rc::kUnexpected : rc::kOk;
      coder.answer_template = 300;
      product.Add(rpn::IFilePathCoder::kIid, &coder);
    }
    const std::size_t seen = server->requests().size();
    const RPN_Lib::OdsStatInfo info = Detection(c.path);
    ASSERT_EQ(helper->SendOdsStat(&info, true), rc::kOk);
    const std::vector<Fields> records = Records(seen, "0x3fd7948a");
    ASSERT_EQ(records.size(), 1u);
    Fields f = records[0];
    EXPECT_EQ(f["version"], "8");
    EXPECT_EQ(f["flags"], "1");
    EXPECT_EQ(f["verdict"], "\"Test.Threat\"");
    EXPECT_EQ(f["verdict_info.base_rec_id"], "\"77\"");
    EXPECT_EQ(f["verdict_info.base_rec_revision"], "3");
    EXPECT_EQ(f["verdict_info.base_rec_type"], "4");
    EXPECT_EQ(f["verdict_info.last_base_update_time"], "\"133515648000000000\"");
    EXPECT_EQ(f["object_name"], c.object_name);
    EXPECT_EQ(f["object_base_path"], c.base_path);
    EXPECT_EQ(f["object_path_template"], c.template1);
    EXPECT_EQ(f["object_path_template2"], c.template2);
    EXPECT_EQ(f["object_md5"], "\"ab000000000000000000000000000000\"");
    // The last three characters are the final byte of the digest and the closing quote.
    EXPECT_EQ(f["object_sha2"].substr(f["object_sha2"].size() - 3), "cd\"");
    EXPECT_EQ(f["object_size"], "\"4096\"");
    EXPECT_EQ(f["object_type"], "1");
    EXPECT_EQ(f["object_is_pe"], "true");
    EXPECT_EQ(f["file_type_ex"], "12");
    EXPECT_EQ(f["action_id"], "6");
    EXPECT_EQ(f["vulnerability_code"], "0");
    EXPECT_EQ(f["hdr.os_sp"], "\"\"");
    EXPECT_EQ(f["hdr.os_version"].substr(0, 7), "\"Linux ");
  }
  // Removed because coder is a local object that was registered by address, and because the send
  // below is to work without it.
  product.Remove(rpn::IFilePathCoder::kIid);
  const std::size_t mark = Mark();
  const RPN_Lib::OdsStatInfo info = Detection(u"/bin/ls");
  ASSERT_EQ(helper->SendOdsStat(&info, false), rc::kOk);
  EXPECT_EQ(HelperLinesSince(mark)[0],
            "ODS stat for threat <Test.Threat> silent 77 </bin/ls> 4096 PE file 6 async");
}

TEST_F(StatsTest, FalseAlarmCarriesItsMethodAndType) {
  const std::size_t seen = server->requests().size();
  const std::size_t mark = Mark();
  const RPN_Lib::FaStatInfo info = FalseAlarm();
  ASSERT_EQ(helper->SendFaStat(&info, true), rc::kOk);
  EXPECT_EQ(HelperLinesSince(mark)[0],
            "FA stat for threat <Test.Threat> 78 </usr/bin/tool> 10 not PE file 258 515 sync");
  const std::vector<Fields> records = Records(seen, "0x90dbe9b1");
  ASSERT_EQ(records.size(), 1u);
  Fields f = records[0];
  EXPECT_EQ(f["version"], "2");
  // The record has just the low byte of each value: 0x102, logged as 258, becomes 2, and 0x203,
  // logged as 515, becomes 3.
  EXPECT_EQ(f["detection_method"], "2");
  EXPECT_EQ(f["fa_type"], "3");
  EXPECT_EQ(f["object_name"], "\"tool\"");
  EXPECT_EQ(f["object_type"], "0");
  // Asked with count, since operator[] would add the field it is looking for.
  EXPECT_EQ(f.count("flags"), 0u);
}

TEST_F(StatsTest, ArgumentErrorsAndTheLanguagesWrongValue) {
  RPN_Lib::OdsStatInfo ods = Detection(u"/bin/ls");
  RPN_Lib::FaStatInfo fa = FalseAlarm();
  std::size_t mark = Mark();
  ods.detectName.clear();
  EXPECT_EQ(helper->SendOdsStat(&ods, true), rc::kInvalidArgument);
  ods = Detection(u"");
  EXPECT_EQ(helper->SendOdsStat(&ods, true), rc::kInvalidArgument);
  fa.objectPath.clear();
  EXPECT_EQ(helper->SendFaStat(&fa, true), rc::kInvalidArgument);
  // All three calls were refused before they traced a line of their own.
  EXPECT_TRUE(HelperLinesSince(mark).empty());

  // A name the C locale cannot write in its 8-bit form is a bad cast.
  ods = Detection(u"/bin/ls");
  ods.detectName = u"\u0422\u0435\u0441\u0442";
  EXPECT_EQ(helper->SendOdsStat(&ods, true), rc::kBadCast);
  EXPECT_TRUE(Traced("zph: rpnlib: Exception caught at line 701 => "));

  // A single letter is no usable language. The record is still sent, with a warning in the log and
  // 0000 as its language.
  UseVariables({{u"Localization", u"r"}});
  const std::size_t seen = server->requests().size();
  mark = Mark();
  const RPN_Lib::Pmx2StatInfo info{0, false, true, false};
  ASSERT_EQ(helper->SendPmx2Stat(&info, true), rc::kOk);
  // The second line, because the summary of the scan is traced first.
  EXPECT_EQ(HelperLinesSince(mark)[1], "Environment variable %Localization% has wrong value <r>");
  const std::vector<Fields> records = Records(seen, "0xcaa50378");
  ASSERT_EQ(records.size(), 1u);
  Fields f = records[0];
  EXPECT_EQ(f["productLang"], "\"0000\"");
  EXPECT_EQ(f["scanTaskResult"], "0");

  mark = Mark();
  // The value 3 has no name, so the first line ends after "status: " and the refusal follows in a
  // line of its own.
  EXPECT_EQ(helper->SendAdsStat(static_cast<RPN_Lib::AdsStatus>(3), true), rc::kInvalidArgument);
  EXPECT_EQ(HelperLinesSince(mark),
            (Lines{"Send ads statistics info status: ", "Invalid adsStatus value <3>"}));
  mark = Mark();
  const std::size_t before_offer = server->requests().size();
  EXPECT_EQ(helper->SendAdsStat(RPN_Lib::AdsStatus::kAgreeInstall, true), rc::kOk);
  EXPECT_EQ(HelperLinesSince(mark)[0], "Send ads statistics info status: ADS_AGREE_INSTALL");
  // An ads answer travels as the same record type as the scan summary and is told apart by its
  // case number, 10 for this status.
  const std::vector<Fields> offers = Records(before_offer, "0xcaa50378");
  ASSERT_EQ(offers.size(), 1u);
  f = offers[0];
  EXPECT_EQ(f["caseNumber"], "10");
  EXPECT_EQ(f["isStartedByUser"], "false");
}

TEST_F(StatsTest, RefusedSendsAndMissingServices) {
  const RPN_Lib::OdsStatInfo ods = Detection(u"/bin/ls");
  const RPN_Lib::FaStatInfo fa = FalseAlarm();
  const RPN_Lib::Pmx2StatInfo pmx2{0, false, false, false};
  const RPN_Lib::PqkStatInfo pqk{false, 1};

  // The service refuses the record.
  {
    std::lock_guard lock(answers_mutex);
    stats_status = 500;
  }
  std::size_t mark = Mark();
  // A synchronous send checks the delivery, so the server's status 500 comes back as an error of
  // the call.
  EXPECT_EQ(helper->SendPmx2Stat(&pmx2, true), rc::kUnspecifiedError);
  Lines lines = HelperLinesSince(mark);
  EXPECT_EQ(lines.back(), "Can't send PMX2 stat sync");
  EXPECT_TRUE(Traced("rpnhelper: Can't send and check delivery with error 0x80000071"));
  {
    std::lock_guard lock(answers_mutex);
    // Put back, so that the failures further down have their own causes and not this one.
    stats_status = 200;
  }

  // A serializer that answers success without bytes.
  EmptySerializer serializer;
  product.Add(rpn::IBinarySerializer::kIid, &serializer);
  // Taken just before the send, so that the comparison afterwards shows whether the failed send
  // has left an allocation behind.
  const int live = env.allocator.live;
  EXPECT_EQ(helper->SendPmx2Stat(&pmx2, true), rc::kUnspecifiedError);
  // The error is 0x0 because the serializer itself reported success; the missing bytes are what
  // makes the send fail.
  EXPECT_TRUE(Traced("rpnhelper: Can't serialize object with error 0x0"));
  EXPECT_EQ(env.allocator.live, live);
  product.Remove(rpn::IBinarySerializer::kIid);

  // Without a queue every asynchronous send fails with its own line.
  product.hidden = {rpn::IQueuedStatisticsSender::kIid, rpn::IQueuedRecordSender::kIid};
  mark = Mark();
  EXPECT_EQ(helper->SendOdsStat(&ods, false), rc::kUnspecifiedError);
  EXPECT_EQ(helper->SendFaStat(&fa, false), rc::kUnspecifiedError);
  EXPECT_EQ(helper->SendPmx2Stat(&pmx2, false), rc::kUnspecifiedError);
  EXPECT_EQ(helper->SendPqkStat(&pqk, false), rc::kUnspecifiedError);
  EXPECT_EQ(helper->SendAdsStat(RPN_Lib::AdsStatus::kAlwaysOff, false), rc::kUnspecifiedError);
  lines = HelperLinesSince(mark);
  for (const char* line : {"Can't send ODS stat async", "Can't send FA stat async",
                           "Can't send PMX2 stat async", "Can't send PQK stat async"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  // Twice, because SendAdsStat fails with the same line as SendPmx2Stat.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Can't send PMX2 stat async"), 2);
}

TEST_F(StatsTest, ConsentDecidesWhichRecordsGo) {
  const RPN_Lib::OdsStatInfo ods = Detection(u"/bin/ls");
  const RPN_Lib::FaStatInfo fa = FalseAlarm();
  const RPN_Lib::Pmx2StatInfo pmx2{0, false, false, true};
  const RPN_Lib::PqkStatInfo pqk{true, 1};
  static const struct {
    std::uint32_t state;
    result_t result;
  } cases[] = {{kRpnStateReputationOnly, rc::kProhibited}, {kRpnStateAll, rc::kOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    SetConsent(c.state);
    const std::size_t seen = server->requests().size();
    const std::size_t mark = Mark();
    EXPECT_EQ(helper->SendOdsStat(&ods, true), c.result);
    EXPECT_EQ(helper->SendFaStat(&fa, true), c.result);
    EXPECT_EQ(helper->SendPmx2Stat(&pmx2, true), c.result);
    EXPECT_EQ(helper->SendAdsStat(RPN_Lib::AdsStatus::kCancelInstall, true), c.result);
    EXPECT_EQ(helper->SendPqkStat(&pqk, true), c.result);
    std::size_t records = 0;
    // Counts requests under the statistics path alone, so that other traffic, such as a status
    // query, does not change the number.
    for (const auto& r : RequestsSince(seen)) records += r.Path().rfind("/v1/stats/", 0) == 0;
    const Lines lines = HelperLinesSince(mark);
    if (c.result == rc::kOk) {
      // Five synchronous sends make five records, one of each kind.
      EXPECT_EQ(records, 5u);
      continue;
    }
    EXPECT_EQ(records, 0u);
    // There are four texts for five sends; the ads record has none of its own here.
    for (const char* line :
         {"We don't need to send this ODS stat", "We don't need to send this FA stat",
          "We don't need to send this PMX2 stat", "We don't need to send this PQK stat"}) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
  }
}

TEST_F(OfflineHelperTest, ScanSummaryOfflineReturnsWithoutTheNetwork) {
  const RPN_Lib::Pmx2StatInfo pmx2{0, false, false, true};
  const std::size_t mark = Mark();
  // The send is refused with a result of its own before a connection is tried, which the zero at
  // the end confirms.
  EXPECT_EQ(helper->SendPmx2Stat(&pmx2, true), rc::kProhibited);
  EXPECT_EQ(HelperLinesSince(mark).back(), "We don't need to send this PMX2 stat");
  EXPECT_EQ(server->connections(), 0);
}

TEST(StatHelpersTest, OsDescriptionKeyAndFileName) {
  static const struct {
    const char16_t* architecture;
    const char16_t* description;
  } architectures[] = {
      {u"x64", u"Linux 6.1.0 x86_64"},
      {u"x86", u"Linux 6.1.0 i386"},
      {u"arm64", u"Linux 6.1.0 arm64"},
      {u"", u"Linux 6.1.0"},
  };
  // x64 is written as x86_64 and x86 as i386, while arm64 stays as it is. An empty architecture
  // also leaves out the space before it.
  for (const auto& c : architectures) {
    const oqa::types::u16string_t d =
        RPN_Lib::FormatOsDescription(u"Linux", u"6.1.0", c.architecture);
    EXPECT_TRUE(d.view() == oqa::types::u16string_view(c.description));
  }
  EXPECT_TRUE(RPN_Lib::MakeStatKey(0xcaa50378).view() == oqa::types::u16string_view(u"0xcaa50378"));
  // Leading zeros are dropped, so 0x0000abcd gives 0xabcd and not eight digits.
  EXPECT_TRUE(RPN_Lib::MakeStatKey(0x0000abcd).view() == oqa::types::u16string_view(u"0xabcd"));
  // The result is the position after the last slash: in /bin/ls the slash is at 4, so the name
  // starts at 5. Without a slash it is 0, and for /tmp/ it equals the length, which means an empty
  // name.
  EXPECT_EQ(RPN_Lib::FindFileName(u"/bin/ls"), 5u);
  EXPECT_EQ(RPN_Lib::FindFileName(u"ls"), 0u);
  EXPECT_EQ(RPN_Lib::FindFileName(u"/tmp/"), 5u);
}

}  // namespace
}  // namespace rpn_helpers::test
