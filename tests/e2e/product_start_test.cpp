// Silent runs that bring the whole product up from a copied product folder: the service-manager
// module, the product services, the engine with its bases, the cloud checks and the default scan
// lists, and the way down again. A run that comes up scans one empty folder of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace quibl::e2e {
namespace {

class ProductStartTest : public ProgramTest {
 protected:
  RunResult RunSilent(std::vector<std::string> args = {}) {
    data_ = root_ / "D";
    const fs::path empty = root_ / "C";
    fs::create_directories(empty);
    std::vector<std::string> all = {"-silent",     "-accepteula",  "-trace",      "-tracelevel",
                                    "DBG",         "-dontencrypt", "-d",          data_.string(),
                                    "-customonly", "-custom",      empty.string()};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all);
  }
  std::vector<std::string> TraceLines() {
    const std::vector<fs::path> traces = FilesIn(data_ / "Traces");
    EXPECT_EQ(traces.size(), 1u);
    return traces.empty() ? std::vector<std::string>{} : SplitLines(ReadFile(traces[0]));
  }
  static std::size_t Find(const std::vector<std::string>& lines, const std::string& text,
                          std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return i;
    }
    return std::string::npos;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return Find(lines, text) != std::string::npos;
  }
  // Every text in this order, each after the one before.
  static void ExpectInOrder(const std::vector<std::string>& lines,
                            const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const std::string& text : texts) {
      const std::size_t found = Find(lines, text, at);
      ASSERT_NE(found, std::string::npos) << "missing after line " << at << ": " << text;
      at = found + 1;
    }
  }
  static std::vector<std::string> Matching(const std::vector<std::string>& lines,
                                           const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      const auto at = line.find(text);
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }

  fs::path data_;
};

TEST_F(ProductStartTest, WithoutAUsableServiceManagerModuleTheStartEnds) {
  static const struct {
    const char* name;
    const char* replacement;  // copied in as the module, or null to leave none
  } cases[] = {
      {"no module", nullptr},
      {"a module without the factory export", QUIBL_TEST_NOFACTORY_MODULE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(program_folder_ / "libapp_core.so");
    if (c.replacement != nullptr) fs::copy_file(c.replacement, program_folder_ / "libapp_core.so");
    fs::remove_all(root_ / "D");
    const RunResult result = RunSilent();
    EXPECT_EQ(result.exitStatus, 255);
    const std::vector<std::string> out = SplitLines(result.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), std::string(kErrorWord) + "Can't initialize service manager");
    const std::vector<std::string> trace = TraceLines();
    EXPECT_TRUE(Has(trace, "zph: bl: Can't create qvm factory with error 0x80010100"));
    EXPECT_FALSE(Has(trace, "was registered"));
  }
}

TEST_F(ProductStartTest, AFullFolderComesUpAndGoesDownInOrder) {
  const RunResult result = RunSilent();
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  const std::vector<std::string> trace = TraceLines();
  static const char* const kServices[] = {"IDiskFactory",
                                          "IFileFactory",
                                          "ISettingsManager",
                                          "IQuarantineManager",
                                          "IReportManager",
                                          "IModuleInfoProvider",
                                          "IHashMD5",
                                          "IHashModeProvider",
                                          "IProxyAuthentication",
                                          "IObjectsCache",
                                          "rpn::IPermissionsChecker",
                                          "IMachineIdProvider",
                                          "avengine::IRpnFacade",
                                          "IZephRpnHelper",
                                          "IExcludePathsManager",
                                          "IMountPointsEnumerator"};
  std::vector<std::string> registered;
  std::vector<std::string> unregistered;
  for (const char* name : kServices) {
    registered.push_back(std::string("zph: srv: Service <") + name + "> was registered");
  }
  for (std::size_t i = 16; i-- != 0;) {
    const std::string name = i == 8 ? "IProxySettingsProvider" : kServices[i];
    unregistered.push_back("zph: srv: Service <" + name + "> was unregistered");
  }
  EXPECT_EQ(Matching(trace, "zph: srv: Service <"), [&] {
    std::vector<std::string> all = registered;
    all.insert(all.end(), unregistered.begin(), unregistered.end());
    return all;
  }()) << result.out;

  ExpectInOrder(trace, {"zph: srv: Service <IMountPointsEnumerator> was registered",
                        "zph: bl: 1) Check FWT:",
                        "zph: bl: => FWT is OK",
                        "zph: bl: 2) Check GJW2:",
                        "zph: bl: => GJW2 is OK",
                        "zph: bl: 3) Check RPN:",
                        "zph: bl: => RPN is OK",
                        "zph: bl: All updatable OQA services are OK",
                        "zph: bl: Make RPN ping...",
                        "zph: bl: RPN ping was finished with result 0x",
                        "zph: bl: User cancel network request",
                        "zph: bl: No network access",
                        "zph: srv: Successfully init engine",
                        "zeph: bl: Setup default task parameters",
                        "zeph: bl: System volume </>",
                        "zph: bl: Updater init is skipped due to silent mode",
                        "zph: bl: BL was initialized successfully!",
                        "zph: bl: Init complete",
                        "zph: automode: Exit from main loop with code 0x0",
                        "zph: srv: Service <IMountPointsEnumerator> was unregistered",
                        "zph: srv: Service <IDiskFactory> was unregistered",
                        "zph: bl: Releasing QVM...",
                        "zph: bl: QVM has been released"});
  EXPECT_FALSE(Has(trace, "Databases hash mismatch"));
  EXPECT_NE(result.out.find("Network is unavailable!"), std::string::npos) << result.out;
  // One line per mounted volume other than the root, and only after the root.
  const std::size_t root_line = Find(trace, "zeph: bl: System volume </>");
  for (const std::string& line : Matching(trace, "zeph: bl: Volume <")) {
    EXPECT_NE(line, "zeph: bl: Volume </>");
  }
  EXPECT_EQ(Find(trace, "zeph: bl: Volume <"), Find(trace, "zeph: bl: Volume <", root_line));
  // The memory check closes the trace, after everything was released.
  const std::vector<std::string> leaks = Matching(trace, "alloc: MEM LEAK = ");
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0], "alloc: MEM LEAK = 0 chunks");
  EXPECT_GT(Find(trace, "alloc: MEM LEAK = "), Find(trace, "zph: bl: QVM has been released"));
}

TEST_F(ProductStartTest, WithTheCloudOffNeitherPingNorStatisticsNorQuestion) {
  const RunResult result = RunSilent({"-rpnstate", "off"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  const std::vector<std::string> trace = TraceLines();
  EXPECT_TRUE(Has(trace, "zph: bl: RPN ping skipped due rpnstate setting"));
  EXPECT_FALSE(Has(trace, "Make RPN ping..."));
  EXPECT_FALSE(Has(trace, "Send PQK statistic..."));
  EXPECT_TRUE(Has(trace, "zph: bl: Send PQK statistic skipped due rpnstate setting"));
  EXPECT_TRUE(Has(trace, "zph: bl: BL was initialized successfully!"));
  EXPECT_EQ(result.out.find("Network is unavailable!"), std::string::npos) << result.out;
}

TEST_F(ProductStartTest, DamagedBasesStopASilentStart) {
  // One byte more in a listed file breaks its size and its digest.
  fs::path damaged;
  for (const auto& entry : fs::recursive_directory_iterator(program_folder_ / "Bases")) {
    if (entry.is_regular_file() && entry.path().extension() == ".yar") {
      damaged = entry.path();
      break;
    }
  }
  ASSERT_FALSE(damaged.empty());
  {
    std::ofstream out(damaged, std::ios::app | std::ios::binary);
    out << "\n// changed\n";
  }
  const RunResult result = RunSilent();
  EXPECT_EQ(result.exitStatus, 255);
  const std::vector<std::string> trace = TraceLines();
  ExpectInOrder(trace, {"zph: bl: Databases hash mismatch", "zph: bl: Invalid bases"});
  EXPECT_FALSE(Has(trace, "BL was initialized successfully!"));
  EXPECT_NE(result.out.find(std::string(kErrorWord) + "Bases are corrupted"), std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace quibl::e2e
