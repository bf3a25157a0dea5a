// The anomaly output of I/O scans: with the run's report offered, a detected file and a startup
// object under /tmp each give their line in report.txt and a byte-identical copy; names can't
// break the report's lines.
#include <filesystem>
#include <sstream>

#include "action_test_support.h"
#include "engine_test_support.h"

namespace avengine::test {
namespace {

// Scans files with an engine whose base holds a test rule file, and checks what reaches the
// anomaly report. Each test gets its own temporary folder and engine, and offers the report by
// registering it on the locator that the scan context is made with. One test checks the newest
// line and numbered copy after every scan; the other registers no report and expects just the
// detection.
class AnomalyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("avengine-anomaly");
    // The first and third cases scan the same bytes, so with the cache off neither can lean on the
    // other's verdict.
    UseConfig("<config><engine verdictCache=\"false\"/></config>");
    engine_.MakeWith(root_ + "/bases", {{"rules/test.yar", TestRule()}});
    // The report double creates report.txt but not its folder, so this must come first.
    std::filesystem::create_directories(root_ + "/report");
  }
  void TearDown() override {
    UseConfig("<config/>");
    oqa::test::RemoveTempFolder(root_);
  }

  std::string root_;
  EngineUnderTest engine_;
};

TEST_F(AnomalyTest, HitsAndStartupObjectsInTemporaryFoldersAreReportedAndCopied) {
  // One report serves all cases, so the copies run from anomaly0000.zrq to anomaly0002.zrq.
  AnomalyReport report(root_ + "/report");
  const std::string startup = "/tmp/quibl-startup-" + RandomHex(8);  // a name only: never made
  static const struct {
    const char* name;
    std::string bytes;
    std::string object;  // the name the scan gives
    std::uint32_t procmode;
    std::uint32_t type;
    std::string line;
  } cases[] = {
      {"a detected file", TestSample(), "eicar.com", 1, 0, "file\t<object>\tTest.EICAR"},
      {"a startup object under /tmp", "#!/bin/sh\necho hello\n", startup, 5, 5,
       "startup\t<object>\tstartup object in a temporary folder"},
      {"a detected file whose name holds a line break and a tab", TestSample(), "evil\nname\tx", 1,
       0, "file\tevil\\x0aname\\x09x\tTest.EICAR"},
  };
  int copy = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/files/" + std::to_string(copy);
    WriteFile(path, c.bytes);
    // The bytes sit at path; the scan is told this other name, which is the one the line must
    // show.
    const std::string object = c.object.rfind("/tmp/", 0) == 0 ? c.object : root_ + "/" + c.object;
    RecordingLocator locator;
    locator.services[zeph::IAnomalyDetectorReport::kIid] =
        static_cast<zeph::IAnomalyDetectorReport*>(&report);
    auto context = engine_.Context(&locator);
    auto io = OpenCounting(path, nullptr);
    ScanIoSettings settings = MakeScanSettings(object, c.procmode);
    settings.type = c.type;
    ASSERT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
    locator.ExpectAllCompleted();

    std::string line = c.line;
    if (const std::size_t at = line.find("<object>"); at != std::string::npos) {
      line.replace(at, 8, object);
    } else {
      // Only the folder is added here: the expected text keeps \x0a and \x09 as escapes, while the
      // scanned name holds the raw characters.
      line.replace(line.find("evil"), 4, root_ + "/evil");
    }
    std::istringstream lines(ReadWhole(root_ + "/report/report.txt"));
    std::string last;
    for (std::string l; std::getline(lines, l);) last = l;
    EXPECT_EQ(last, line);
    // The double counts a copy even if creating its file fails, so the byte comparison below is
    // still needed.
    ASSERT_EQ(report.copies(), copy + 1);
    EXPECT_EQ(ReadWhole(report.CopyPath(copy)), c.bytes);
    ++copy;
  }
  // Nothing went to report.txt but the three lines.
  const std::string all = ReadWhole(root_ + "/report/report.txt");
  // Catches an extra line written before the last one, which the loop would miss.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3);
}

TEST_F(AnomalyTest, WithoutTheReportNothingIsWritten) {
  const std::string path = root_ + "/files/eicar.com";
  WriteFile(path, TestSample());
  RecordingLocator locator;
  auto context = engine_.Context(&locator);
  auto io = OpenCounting(path, nullptr);
  const ScanIoSettings settings = MakeScanSettings(path);
  ASSERT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
  // Shows that the scan did detect the file, so the silence comes from the absent report.
  EXPECT_EQ(locator.Detections().size(), 1u);
  EXPECT_FALSE(engine_.Logged("zph: avengine: anomaly: "));
}

}  // namespace
}  // namespace avengine::test
