// The program's client as a user sees it: the interface module it looks for next to itself, a
// client module of the tests' own in that place, the modules it refuses, and the module's
// unloading at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace quibl::e2e {
namespace {

// Runs the copied program with different interface modules in its folder and checks which one is
// loaded, refused or closed. Evidence comes from three places: the program's output, its plain
// trace in the data folder, and a log in which the tests' client module records the calls it
// receives. A test that needs that module must install it before the run, and the log path is
// handed over with each run. Trace expects exactly one trace file, so a data folder can serve only
// one traced run before it is cleared. The runs here all end with exit status 255, because the
// start is stopped either at the client or at the service manager.
class ClientModuleTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    log_ = root_ / "client.log";
  }
  // The tests' client module as the interface module of the copied product. Without the
  // service-manager module, which these runs do not need, each start stops at the service
  // manager.
  void InstallClientModule() {
    // Overwriting must be allowed, since copy_file otherwise throws when the product's own module
    // is already there.
    fs::copy_file(QUIBL_TEST_CLIENT_MODULE, program_folder_ / "libQuibGui.so",
                  fs::copy_options::overwrite_existing);
    fs::remove(program_folder_ / "libapp_core.so");
  }
  RunResult RunWithClient(const std::vector<std::string>& args,
                          std::vector<std::string> extra = {}) {
    // Names the file that ClientCalls reads later, so both sides must use log_. The list is taken
    // by value, which leaves the caller's settings as they were.
    extra.push_back("QUIBL_TEST_CLIENT_LOG=" + log_.string());
    return Run(args, extra);
  }
  std::vector<std::string> ClientCalls() { return SplitLines(ReadFile(log_)); }
  // The trace of a run made with "-trace -dontencrypt".
  std::string Trace(const fs::path& data) {
    const std::vector<fs::path> traces = FilesIn(data / "Traces");
    EXPECT_EQ(traces.size(), 1u);
    // The count above is only an expectation, so execution goes on without a trace; the empty
    // string then fails the caller's checks instead of indexing an empty list.
    return traces.empty() ? std::string() : ReadFile(traces[0]);
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  fs::path log_;
};

TEST_F(ClientModuleTest, WithoutTheInterfaceModuleTheStartStopsAtTheClient) {
  const std::string module = (program_folder_ / "libQuibGui.so").string();
  fs::remove(module);
  // The same failure is reported twice, once for the module and once for the library. The whole
  // error output is compared, so any further message fails the test.
  const std::string expected_err = "Can't load client module <" + module +
                                   "> with error 0x80010100\nCan't load client library <" + module +
                                   "> with error 0x80010100\n";
  const fs::path data = root_ / "D";
  static const struct {
    const char* name;
    bool help;
  } cases[] = {{"a start", false}, {"help", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = c.help ? Run({"-h"}) : Run({"-d", data.string()});
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.err, expected_err);
    // Only the real start gets as far as printing its product folder, yet help depends on the
    // client module too and ends with the same error.
    EXPECT_EQ(Has(result.out, "Product folder <" + data.string() + ">\n"), !c.help) << result.out;
  }
}

TEST_F(ClientModuleTest, TheModuleNextToTheProgramServesTheStart) {
  InstallClientModule();
  // The start goes as far as the service manager.
  const fs::path data = root_ / "D";
  const RunResult result =
      RunWithClient({"-d", data.string(), "-trace", "-dontencrypt", "-lang", "ru"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.err, "");

  const std::string module = (program_folder_ / "libQuibGui.so").string();
  const std::string trace = Trace(data);
  EXPECT_TRUE(Has(trace, "zph: clients: Use client module <" + module + ">")) << trace;
  EXPECT_TRUE(Has(trace, "zph: clients: Module <" + module + "> init client has been initialized"))
      << trace;

  // The complete call list is compared, so an extra, lost or reordered call fails. Loading reaches
  // 40 before the message and the final status, and the factory is released last. The language
  // comes from the "-lang ru" switch.
  const std::vector<std::string> expected = {
      "Verify 0",
      "Init 0",
      "GetInitializationClient lang=ru module=" + program_folder_.string() +
          " data=" + data.string() + " noAds=0 flags=0",
      "SetLoadPercentage 15 0",
      "GetClientLanguage",
      "SetLoadPercentage 25 0",
      "SetLoadPercentage 30 0",
      "ShowEula " + data.string() + "/Legal notices not accepted",
      "SetLoadPercentage 35 0",
      "SetLoadPercentage 40 0",
      "ShowMessage 2 10",
      "SetInitializationStatus 10",
      "factory released",
  };
  EXPECT_EQ(ClientCalls(), expected);

  // The module goes with the last reference to the clients logic, after its Deinit.
  const auto deinit = trace.find("zph: clients: Deinitializing...");
  // This prefix is spelled zeph, while the line before it has zph; both are matched exactly as
  // they are traced.
  const auto closing = trace.find("zeph: clients: Closing module...");
  ASSERT_NE(deinit, std::string::npos);
  ASSERT_NE(closing, std::string::npos);
  EXPECT_LT(deinit, closing);
  // Searching from the closing line onward makes sure that "Done" comes after it.
  EXPECT_TRUE(Has(trace.substr(closing), "zeph: clients: Done"));
}

TEST_F(ClientModuleTest, AFactoryThatFailsToVerifyIsNotKept) {
  InstallClientModule();
  const fs::path data = root_ / "D";
  // The extra setting makes the test module answer Verify with a failure.
  const RunResult result = RunWithClient({"-d", data.string(), "-trace", "-dontencrypt"},
                                         {"QUIBL_TEST_CLIENT_VERIFY=fail"});
  EXPECT_EQ(result.exitStatus, 255);
  // One text serves both checks: it stands alone in the error output and follows the "zph:
  // clients: " prefix in the trace.
  const std::string line = "Can't verify client factory 0x8b0b9706 object with error 0x80000045";
  EXPECT_TRUE(Has(result.err, line + "\n")) << result.err;
  EXPECT_TRUE(Has(Trace(data), "zph: clients: " + line));
  // No Init appears between the two calls: after a failed Verify the factory is released without
  // being used.
  const std::vector<std::string> expected = {"Verify 0", "factory released"};
  EXPECT_EQ(ClientCalls(), expected);
}

TEST_F(ClientModuleTest, AUiModuleOutsideTheProgramsFolderIsRefused) {
  InstallClientModule();
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  // This is a copy of the module that works in the program's folder, so the absolute path is
  // refused for its location and not for a missing or unusable file.
  fs::copy_file(QUIBL_TEST_CLIENT_MODULE, elsewhere / "lib.so");
  const fs::path data = root_ / "D";
  static const struct {
    const char* name;
    std::string ui;
  } cases[] = {
      {"an absolute path elsewhere", (elsewhere / "lib.so").string()},
      {"a way out of the folder", (program_folder_ / ".." / "elsewhere" / "lib.so").string()},
      {"a relative path", "../elsewhere/lib.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both must go before each case: a second trace file would break Trace, and old log entries
    // could pass for calls of this run.
    fs::remove_all(data);
    fs::remove(log_);
    const RunResult result =
        RunWithClient({"-d", data.string(), "-trace", "-dontencrypt", "-ui", c.ui});
    EXPECT_EQ(result.exitStatus, 255);
    // The message repeats the path just as it was given, not in a resolved form.
    const std::string line = "Can't load client module <" + c.ui + "> with error 0x80010109";
    EXPECT_TRUE(Has(result.err, line + "\n")) << result.err;
    const std::string trace = Trace(data);
    EXPECT_TRUE(Has(trace, "zph: clients: " + line)) << trace;
    // The default module serves the start instead; the refused one was never loaded.
    EXPECT_TRUE(Has(trace, "zph: clients: Use client module <" +
                               (program_folder_ / "libQuibGui.so").string() + ">"));
    EXPECT_FALSE(Has(trace, "Use client module <" + c.ui));
    EXPECT_EQ(ClientCalls().at(0), "Verify 0");
  }
}

// Being in the right folder is enough to get this module opened, so it fails one step later than
// the refused ones, when its factory is requested.
TEST_F(ClientModuleTest, AUiModuleWithoutAFactoryIsClosedAndTheDefaultOneLoads) {
  InstallClientModule();
  fs::copy_file(QUIBL_TEST_NOFACTORY_MODULE, program_folder_ / "libnofactory.so");
  const fs::path data = root_ / "D";
  const RunResult result =
      RunWithClient({"-d", data.string(), "-trace", "-dontencrypt", "-ui", "libnofactory.so"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_TRUE(Has(result.err,
                  "Can't create client factory 0x8b0b9706 object with error "
                  "0x80010100\n"))
      << result.err;
  const std::string trace = Trace(data);
  const std::string module = (program_folder_ / "libQuibGui.so").string();
  // The switch names only the file, and the trace shows it joined to the program's folder.
  EXPECT_TRUE(Has(trace, "Use client module <" + (program_folder_ / "libnofactory.so").string()));
  EXPECT_TRUE(Has(trace,
                  "zph: clients: Can't initialize client <libnofactory.so> language () "
                  "with error 0x80010100"));
  EXPECT_TRUE(Has(trace, "zph: clients: Module <" + module + "> init client has been initialized"))
      << trace;
  // The first logged call shows that the default module took over and began with the usual
  // verification.
  EXPECT_EQ(ClientCalls().at(0), "Verify 0");
}

}  // namespace
}  // namespace quibl::e2e
