// A 50 MB "-customlist" file through the built program, against `sort -u` of the same file (what
// an administrator would run to merge its repeated lines), side by side: wall time and peak RSS
// of each, and their ratios. Two lists: every line a different folder, and a few hundred folders
// repeated over and over. The folders do not exist, so the run scans nothing and the figures are
// the list's own cost.
//
//   list_file_bench <build>/product/quibl [megabytes]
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
    std::printf("%-32s %10.2f %12.1f %10.2f %12.1f %8.2f %8.2f%s\n", list.name, ours.seconds,
                ours.peak_kib / 1024.0, sort.seconds, sort.peak_kib / 1024.0,
                sort.seconds > 0 ? ours.seconds / sort.seconds : 0.0,
                sort.peak_kib > 0 ? static_cast<double>(ours.peak_kib) / sort.peak_kib : 0.0,
                ours.status == 0 ? "" : "  (quibl ended with an error)");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
