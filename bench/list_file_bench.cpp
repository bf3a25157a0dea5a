// A 50 MB "-customlist" file through the built program, against `sort -u` of the same file (what
// an administrator would run to merge its repeated lines), side by side: wall time and peak RSS
// of each, and their ratios. Two lists: every line a different folder, and a few hundred folders
// repeated over and over. The folders do not exist, so the run scans nothing and the figures are
// the list's own cost.
//
// Then lists of folders that exist (empty ones the bench makes), at two sizes ten times apart:
// each folder once, a folder inside every tenth one, every tenth one again, and at the end the
// parents of the last tenth, each covering a thousand listed folders. Each runs plain and with
// "-customresume" over a progress file that marks the first half finished and one in progress.
// The ratio of the two sizes' times shows whether the cost grows with the list alone.
//
//   list_file_bench <build>/product/quibl [megabytes] [folders]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ListBenchRun {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs argv with its output to /dev/null; the wall time and the child's peak resident set.
ListBenchRun RunMeasured(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ListBenchRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A list of about `bytes` bytes: folder names below root, `distinct` different ones in turn.
void WriteList(const fs::path& path, const fs::path& root, std::size_t bytes,
               std::size_t distinct) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  char line[256];
  for (std::size_t i = 0; written < bytes; ++i) {
    const int n = std::snprintf(line, sizeof line, "%s/folder-%09zu\n", root.c_str(), i % distinct);
    out.write(line, n);
    written += static_cast<std::size_t>(n);
  }
}

// The folders of an existing-folder list: count leaves in groups of a thousand below tree.
std::string LeafOf(const fs::path& tree, std::size_t i) {
  char name[64];
  std::snprintf(name, sizeof name, "/g%05zu/f%07zu", i / 1000, i);
  return tree.string() + name;
}

std::string GroupOf(const fs::path& tree, std::size_t group) {
  char name[32];
  std::snprintf(name, sizeof name, "/g%05zu", group);
  return tree.string() + name;
}

// Makes the folders and writes the list; the number of lines.
std::size_t WriteExistingList(const fs::path& path, const fs::path& tree, std::size_t count) {
  std::ofstream out(path, std::ios::binary);
  std::size_t lines = 0;
  const auto line = [&](const std::string& folder) {
    out << folder << '\n';
    ++lines;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::string leaf = LeafOf(tree, i);
    fs::create_directories(i % 10 == 0 ? leaf + "/inside" : leaf);
    line(leaf);
  }
  for (std::size_t i = 0; i < count; i += 10) line(LeafOf(tree, i) + "/inside");
  for (std::size_t i = 0; i < count; i += 10) line(LeafOf(tree, i));
  const std::size_t groups = (count + 999) / 1000;
  for (std::size_t g = groups - (groups + 9) / 10; g < groups; ++g) line(GroupOf(tree, g));
  return lines;
}

// A progress file as a stopped scan of the list leaves it: the first half finished, the next
// folder in progress.
void WriteProgress(const fs::path& path, const fs::path& tree, std::size_t count) {
  std::ofstream out(path, std::ios::binary);
  out << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CustomScanProgress>\r\n";
  for (std::size_t i = 0; i < count / 2; ++i) {
    out << "    <Scanner type=\"Custom\" Status=\"Finished\" >\r\n        <TargetPath>"
        << LeafOf(tree, i) << "</TargetPath>\r\n    </Scanner>\r\n";
  }
  out << "    <Scanner type=\"Custom\" Status=\"InProgress\" >\r\n        <TargetPath>"
      << LeafOf(tree, count / 2) << "</TargetPath>\r\n        <LastCheckedPath>"
      << LeafOf(tree, count / 2) << "/none</LastCheckedPath>\r\n    </Scanner>\r\n";
  out << "</CustomScanProgress>\r\n";
}

void PrintRow(const char* name, const ListBenchRun& ours, const ListBenchRun& sort) {
  std::printf("%-32s %10.2f %12.1f %10.2f %12.1f %8.2f %8.2f%s\n", name, ours.seconds,
              static_cast<double>(ours.peak_kib) / 1024.0, sort.seconds,
              static_cast<double>(sort.peak_kib) / 1024.0,
              sort.seconds > 0 ? ours.seconds / sort.seconds : 0.0,
              sort.peak_kib > 0
                  ? static_cast<double>(ours.peak_kib) / static_cast<double>(sort.peak_kib)
                  : 0.0,
              ours.status == 0 ? "" : "  (quibl ended with an error)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <build>/product/quibl [megabytes]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
  std::string pattern = (fs::temp_directory_path() / "list-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path data = root / "data";
  fs::create_directories(data);

  const struct {
    const char* name;
    std::size_t distinct;
  } lists[] = {{"every line a different folder", static_cast<std::size_t>(-1)},
               {"300 folders repeated", 300}};
  std::printf("%zu MB list files; quibl -silent -customonly -customlist against sort -u\n",
              megabytes);
  std::printf("%-32s %10s %12s %10s %12s %8s %8s\n", "list", "quibl s", "quibl MiB", "sort s",
              "sort MiB", "time x", "RSS x");
  for (const auto& list : lists) {
    const fs::path file = root / "list.txt";
    WriteList(file, root / "missing", megabytes << 20, list.distinct);
    const ListBenchRun ours =
        RunMeasured({program, "-silent", "-accepteula", "-dontencrypt", "-d", data.string(),
                     "-customonly", "-customlist", file.string()});
    const ListBenchRun sort =
        RunMeasured({"sort", "-u", "-o", (root / "sorted").string(), file.string()});
    PrintRow(list.name, ours, sort);
  }

  const std::size_t folders = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10000;
  std::printf("\nlists of folders that exist; the same runs, and with -customresume\n");
  double plain_seconds[2] = {};
  double resumed_seconds[2] = {};
  for (int size = 0; size < 2; ++size) {
    const std::size_t count = size == 0 ? folders : folders * 10;
    const fs::path tree = root / ("tree" + std::to_string(count));
    const fs::path file = root / "existing.txt";
    const std::size_t lines = WriteExistingList(file, tree, count);
    const ListBenchRun sort =
        RunMeasured({"sort", "-u", "-o", (root / "sorted").string(), file.string()});
    const std::vector<std::string> run = {program,        "-silent",     "-accepteula",
                                          "-dontencrypt", "-d",          data.string(),
                                          "-customonly",  "-customlist", file.string()};
    const ListBenchRun plain = RunMeasured(run);
    WriteProgress(data / "scanProgress.xml", tree, count);
    std::vector<std::string> resume = run;
    resume.push_back("-customresume");
    const ListBenchRun resumed = RunMeasured(resume);
    plain_seconds[size] = plain.seconds;
    resumed_seconds[size] = resumed.seconds;
    char name[64];
    std::snprintf(name, sizeof name, "%zu folders, %zu lines", count, lines);
    PrintRow(name, plain, sort);
    std::snprintf(name, sizeof name, "  the same, -customresume");
    PrintRow(name, resumed, sort);
    std::error_code ignored;
    fs::remove_all(tree, ignored);
    fs::remove(data / "scanProgress.xml", ignored);
  }
  std::printf("ten times the folders: %.1f times the time plain, %.1f with -customresume\n",
              plain_seconds[0] > 0 ? plain_seconds[1] / plain_seconds[0] : 0.0,
              resumed_seconds[0] > 0 ? resumed_seconds[1] / resumed_seconds[0] : 0.0);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
