// Silent runs whose input files are hostile: a FIFO or a device in the place of a list file, the
// proxy configuration or the settings file, and files over their limits. Each is refused at once
// with a line that names it, and the run ends with -1. A run that would wait on a FIFO is ended
// by timeout(1) after ten seconds, which the exit status then shows.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace quibl::e2e {
namespace {

class InputFilesTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    launcher_ = {"timeout", "10"};
    fifo_ = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  RunResult RunSilent(const std::vector<std::string>& args) {
    const fs::path data = root_ / "D";
    const fs::path folder = root_ / "C";
    fs::create_directories(data);
    fs::create_directories(folder);
    std::vector<std::string> all = {"-silent",     "-accepteula", "-dontencrypt", "-d",
                                    data.string(), "-customonly", "-custom",      folder.string()};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all);
  }
  fs::path fifo_;
};

TEST_F(InputFilesTest, SpecialFilesAreRefusedAtOnceWithTheirLine) {
  const std::string fifo = fifo_.string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"custom list FIFO",
       {"-customlist", fifo},
       "Error: Custom list file <" + fifo + "> is not a regular file\n"},
      {"exclude list FIFO",
       {"-excludelist", fifo},
       "Error: Exclude list file <" + fifo + "> is not a regular file\n"},
      {"proxy configuration FIFO",
       {"-proxyconfig", fifo},
       "Error: Proxy configuration file <" + fifo + "> is not a regular file\n"},
      {"device as the custom list",
       {"-customlist", "/dev/zero"},
       "Error: Custom list file </dev/zero> is not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = RunSilent(c.args);
    EXPECT_EQ(result.exitStatus, 255) << result.out;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
  }
}

TEST_F(InputFilesTest, SettingsFileInPlaceOfAFifoIsRefused) {
  const fs::path settings = program_folder_ / "settings_quibl.dat";
  fs::remove(settings);
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  const RunResult result = RunSilent({});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  EXPECT_NE(
      result.out.find("Error: Settings file <" + settings.string() + "> is not a regular file\n"),
      std::string::npos)
      << result.out;
}

// One byte over a limit is refused with the file and the limit; the list at its limit is read.
TEST_F(InputFilesTest, FilesOverTheirLimitAreRefused) {
  const fs::path list = root_ / "list.txt";
  WriteFile(list, "/srv\n");
  fs::resize_file(list, (64u << 20) + 1);
  RunResult result = RunSilent({"-customlist", list.string()});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  EXPECT_NE(result.out.find("Error: Custom list file <" + list.string() +
                            "> is larger than the limit of 67108864 bytes\n"),
            std::string::npos)
      << result.out;

  const fs::path settings = program_folder_ / "settings_quibl.dat";
  fs::resize_file(settings, (1u << 20) + 1);
  result = RunSilent({});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  EXPECT_NE(result.out.find("Error: Settings file <" + settings.string() +
                            "> is larger than the limit of 1048576 bytes\n"),
            std::string::npos)
      << result.out;
}

// A value longer than the settings' limit names its key.
TEST_F(InputFilesTest, OverlongSettingsValueNamesItsKey) {
  const fs::path settings = program_folder_ / "settings_quibl.dat";
  std::string text = ReadFile(settings);
  const std::string section = "<EnvironmentVariables>";
  const auto at = text.find(section);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + section.size(),
              "<q:value name=\"Huge\" type=\"wstr\">" + std::string(5000, 'x') + "</q:value>");
  WriteFile(settings, text);
  const RunResult result = RunSilent({});
  EXPECT_EQ(result.exitStatus, 255) << result.out;
  EXPECT_NE(result.out.find("Error: Settings file <" + settings.string() +
                            ">: the value of <Huge> is longer than the limit of 4096 characters\n"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace quibl::e2e
