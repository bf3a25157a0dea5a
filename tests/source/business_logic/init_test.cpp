// Tests of Init's first steps: what the command line sets, the command-line errors, and where
// Init ends when no client can be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bl_test_support.h"
#include "component/oqa/tracer/trace_stream.h"

namespace zeph::bl::test {
namespace {

using InitTest = BlTest;

TEST_F(InitTest, TheCommandLineFillsTheParameters) {
  const std::string data = Path("D");
  ASSERT_EQ(StartWith({"-d", data, "-trace", "-tracelevel", "dbg", "-dontencrypt", "-silent",
                       "-processlevel", "2", "-custom", "/srv"}),
            rc::kOk);
  const CmdlineParameters& p = Logic().cmdlineParameters;
  EXPECT_EQ(p.programPath, U16("quibl"));
  EXPECT_EQ(p.commandLine, U16("quibl -d " + data +
                               " -trace -tracelevel dbg -dontencrypt -silent -processlevel 2"
                               " -custom /srv"));
  EXPECT_EQ(p.dataFolder, U16(data));
  EXPECT_TRUE(p.traceEnabled);
  EXPECT_EQ(p.traceLevel, 800u);
  EXPECT_TRUE(p.dontEncrypt);
  EXPECT_TRUE(p.silent);
  EXPECT_EQ(p.processLevel, 2);
  ASSERT_EQ(Logic().productCmdlineParameters.customPaths.size(), 1u);
  EXPECT_EQ(Logic().productCmdlineParameters.customPaths[0], U16("/srv"));
}

TEST_F(InitTest, ACommandLineErrorInSilentModeIsShownAndLeavesTheSilentSettings) {
  static const struct {
    const char* name;
    std::vector<std::string> args;
    oqa::result_t result;
    const char* out;  // the whole standard output after the parse
    bool silent;
  } cases[] = {
      {"unknown option, silent",
       {"-silent", "-x"},
       rc::kNotFound,
       "Error: You are using an unsupported command-line parameter: <-x>\n",
       true},
      {"unknown option", {"-x"}, rc::kNotFound, "", false},
      // The option reader refuses the value: the console is to report it, not the interface.
      {"bad value, silent", {"-silent", "-processlevel", "9"}, rc::kInvalidState, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logic_.reset();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(StartWith(c.args), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(Logic().cmdlineParameters.silent, c.silent);
    EXPECT_EQ(Logic().cmdlineParameters.processLevel, c.silent ? 0 : -1);
  }
  EXPECT_TRUE(
      HasLine("zph: bl: Error parse of cmdline: You are using an unsupported command-line "
              "parameter: <-x>"));
}

// Without a trace file nothing keeps a line, so the root tracer lends no buffer to format one
// in; with one, lines up to the chosen level are made and kept.
TEST_F(InitTest, TheRootTracerMakesLinesOnlyForATraceFile) {
  const std::string traces = Path("Traces");
  std::filesystem::create_directories(traces);
  static const struct {
    const char* name;
    std::vector<std::string> args;
    bool lent;
  } cases[] = {
      {"no trace file", {"-silent"}, false},
      {"trace file", {"-silent", "-trace", "-tracelevel", "err", "-dontencrypt"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logic_.reset();
    ASSERT_EQ(StartWith(c.args), rc::kOk);
    Logic().traceFolder = U16(traces);
    ASSERT_EQ(Logic().StartTraceFile(), rc::kOk);
    const auto tracer = oqa::GetServiceAs<oqa::ITracer>(&root_);
    ASSERT_TRUE(tracer);
    char* buffer = nullptr;
    EXPECT_EQ(tracer->GetMessageBuffer(oqa::tracer::kTraceError, &buffer, 16),
              c.lent ? rc::kOk : rc::kNotMatched);
    EXPECT_EQ(buffer != nullptr, c.lent);
    if (buffer) {
      EXPECT_EQ(tracer->CommitMessage(buffer, 0), rc::kOk);
    }
    buffer = nullptr;
    EXPECT_EQ(tracer->GetMessageBuffer(oqa::tracer::kTraceInfo, &buffer, 16), rc::kNotMatched);
  }
}

TEST_F(InitTest, InitEndsWithTheCodeOfTheFailingStep) {
  const std::string file = Path("file");
  WriteFile(file, "x");
  static const struct {
    const char* name;
    std::vector<std::string> args;
    oqa::result_t result;
    const char* out;  // a line the standard output holds
  } cases[] = {
      {"command-line error", {"-silent", "-x"}, rc::kNotFound, "Error: You are using"},
      // The argument that the error quotes cannot start a line of its own.
      {"command-line error quoting a line break",
       {"-silent", "-x\nInfo: forged"},
       rc::kNotFound,
       "Error: You are using an unsupported command-line parameter: <-x\\nInfo: forged>\n"},
      // Help that no client can show is a failure, so that Run is not entered: no interface
      // module lies next to the test.
      {"help", {"-h"}, rc::kUnspecifiedPlatformError, ""},
      {"product folder refused",
       {"-silent", "-d", file},
       rc::kInvalidPathName,
       "Error: Create product folder <"},
      // The console client is the one in silent mode, and it cannot ask for the licence.
      {"the licence in silent mode",
       {"-silent", "-d", Path("D")},
       rc::kCancelled,
       "EULA must be accepted by command line argument\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (logic_) (void)logic_->UnregisterBaseServices();
    logic_.reset();
    std::string out;
    EXPECT_EQ(RunInit(c.args, &out), c.result);
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
  }
  EXPECT_TRUE(HasLine("zeph: clients: ZEPH silent factory has been created"));
  EXPECT_TRUE(HasLine("zph: clients: Automode init client has been initialized successfully"));
}

}  // namespace
}  // namespace zeph::bl::test
