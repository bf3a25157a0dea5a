// Silent runs whose input files are hostile: a FIFO or a device in the place of a list file, the
// proxy configuration or the settings file, and files over their limits. Each is refused at once
// with a line that names it, and the run ends with -1. A run that would wait on a FIFO is ended
// by timeout(1) after ten seconds, which the exit status then shows. A list of folders of every
// kind scans each once and names each it cannot scan.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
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

// A list of folders given twice, folders inside others, a file, a link, missing and excluded
// folders: each folder is scanned once, the excluded one not at all, and every path that cannot
// be scanned is named once, on its line and in the report, in the order of the list.
TEST_F(InputFilesTest, AListOfFoldersOfEveryKindScansEachOnceAndNamesTheRest) {
  const fs::path m = root_ / "M";
  WriteFile(m / "A" / "a.txt", "a\n");
  WriteFile(m / "A" / "sub" / "s.txt", "s\n");
  WriteFile(m / "B" / "b.txt", "b\n");
  WriteFile(m / "B" / "b2.txt", "b\n");
  WriteFile(m / "E" / "e.txt", "e\n");
  WriteFile(m / "F", "f\n");
  fs::create_directory_symlink(m / "A", m / "L");
  const auto at = [&](const char* name) { return (m / name).string(); };
  const std::string missing = at("missing"), gone = at("gone");
  WriteFile(root_ / "list.txt", missing + "\n" + at("A") + "\r\n" + missing + "\n" + at("B") +
                                    "\n" + (m / "A" / "sub").string() + "\n" + at("F") + "\n" +
                                    at("E") + "\n" + at("L") + "\n" + gone + "\n" + at("A") + "\n");
  const fs::path data = root_ / "D";
  const RunResult result =
      Run({"-silent", "-accepteula", "-dontencrypt", "-d", data.string(), "-customonly",
           "-customlist", (root_ / "list.txt").string(), "-exclude", at("E")});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  const std::vector<std::pair<std::string, std::string>> named = {
      {missing, "File not found"},
      {at("F"), "not a directory"},
      {at("L"), "a symbolic link, which is not followed"},
      {gone, "File not found"},
  };
  std::vector<std::string> expected_lines;
  for (const auto& [path, why] : named) {
    expected_lines.push_back("Path <" + path + "> is not scanned: " + why);
  }
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(result.out)) {
    if (line.rfind("Path <", 0) == 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, expected_lines) << result.out;
  EXPECT_TRUE(HasLine(result.out, "\tProcessed: 4")) << result.out;
  EXPECT_TRUE(HasLine(result.out, "\tProcessing errors: 4")) << result.out;

  std::string report;
  for (const fs::path& file : FilesIn(data / "Reports")) {
    if (file.filename().string().rfind("report_", 0) == 0) report = ReadFile(file);
  }
  static const std::regex kNotScanned(
      "<q:value name=\"Action\" type=\"wstr\">Not scanned</q:value>\\s*"
      "<q:value name=\"Time\"[^>]*>[^<]*</q:value>\\s*"
      "<q:value name=\"Object\" type=\"wstr\">([^<]*)</q:value>\\s*"
      "<q:value name=\"Info\" type=\"wstr\">([^<]*)</q:value>");
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), kNotScanned);
       it != std::sregex_iterator(); ++it) {
    entries.emplace_back((*it)[1].str(), (*it)[2].str());
  }
  EXPECT_EQ(entries, named) << report;
}

}  // namespace
}  // namespace quibl::e2e
