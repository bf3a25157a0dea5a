// The end-to-end fixture: a copy of the built product folder in a temporary folder of the test's
// own, TMP pointing there, and the program run from the copy with its output kept.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quibl::e2e {

namespace fs = std::filesystem;

// How the console client starts an error line.
inline constexpr char kErrorWord[] = "\x1b[0;91mError: \x1b[m";

// What one run of the program left.
struct RunResult {
  pid_t pid = -1;
  int exitStatus = -1;  // the status the parent sees (255 for -1), or -1 when it did not exit
  std::string out;
  std::string err;
};

// The standard anti-virus test file, put together from its two halves so that no source holds it
// whole, and its SHA-256.
inline std::string TestFileBytes() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}
inline constexpr char kTestFileSha256[] =
    "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether one line of the output is exactly line.
inline bool HasLine(const std::string& out, const std::string& line) {
  for (const std::string& each : SplitLines(out)) {
    if (each == line) return true;
  }
  return false;
}

// How many lines of the output begin with prefix.
inline std::size_t CountPrefix(const std::string& out, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& line : SplitLines(out)) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// Writes the bytes to the path, making its folders first.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One container of a data folder's quarantine, as the quarantine tool lists it.
struct QuarantineEntry {
  std::string path;
  std::string original;
  std::string sha256;      // as its metadata records it
  std::string dataSha256;  // of the data it holds
};

// The quarantine tool run on the data folder with the further arguments (each quoted): its
// standard output and error, and its exit status.
inline std::pair<std::string, int> RunQuarantineTool(const fs::path& data,
                                                     const std::string& command,
                                                     const std::vector<std::string>& args = {}) {
  std::string line =
      std::string("'") + QUIBL_QUARANTINE_TOOL + "' " + command + " '" + data.string() + "'";
  for (const std::string& arg : args) line += " '" + arg + "'";
  line += " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return {"cannot run the quarantine tool", -1};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;)
    text.append(buffer, n);
  return {text, ::pclose(pipe)};
}

// The quarantine of the data folder, through the quarantine manager.
inline std::vector<QuarantineEntry> ListQuarantine(const fs::path& data) {
  std::vector<QuarantineEntry> containers;
  const auto [text, status] = RunQuarantineTool(data, "list");
  EXPECT_EQ(status, 0) << text;
  for (const std::string& line : SplitLines(text)) {
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    const auto third = line.find('\t', second + 1);
    if (third == std::string::npos) continue;
    containers.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                          line.substr(second + 1, third - second - 1), line.substr(third + 1)});
  }
  return containers;
}

// xmllint's verdict on the file: its exit status (0 for well-formed XML) and what it said.
inline std::pair<int, std::string> XmlLint(const fs::path& file) {
  const std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot run xmllint"};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;) {
    text.append(buffer, n);
  }
  return {::pclose(pipe), text};
}

// Every copy of the test file named folder/"t0" to "t<count-1>" is in place as it was, or is the
// data of exactly one complete container of the data folder's quarantine (a kill may leave the
// container it was writing unfinished, of a copy still in place: one without metadata).
inline void ExpectCopiesInPlaceOrHeldOnce(const fs::path& data, const fs::path& folder, int count) {
  std::map<std::string, int> held;
  for (const QuarantineEntry& container : ListQuarantine(data)) {
    if (container.sha256.empty()) continue;
    ++held[container.original];
    EXPECT_EQ(container.sha256, kTestFileSha256) << container.path;
    EXPECT_EQ(container.dataSha256, kTestFileSha256) << container.path;
  }
  for (int i = 0; i < count; ++i) {
    const fs::path copy = folder / ("t" + std::to_string(i));
    if (fs::exists(copy)) {
      EXPECT_EQ(ReadFile(copy), TestFileBytes()) << copy;
    } else {
      EXPECT_EQ(held[copy.string()], 1) << copy;
    }
  }
}

// Where the run's lock file lay, as its trace names it ("" when it does not).
inline std::string LockFileOf(const std::vector<std::string>& lines) {
  const std::string start = "File deleter: File <";
  for (const std::string& line : lines) {
    const auto at = line.find(start);
    if (at == std::string::npos) continue;
    const auto end = line.find('>', at);
    return line.substr(at + start.size(), end - at - start.size());
  }
  return {};
}

// Each fragment occurs in text, each after the one before.
inline void ExpectInOrder(const std::string& text, const std::vector<std::string>& fragments) {
  std::size_t next = 0;
  for (const std::string& fragment : fragments) {
    const std::size_t at = text.find(fragment, next);
    if (at == std::string::npos) {
      ADD_FAILURE() << "\"" << fragment << "\" is missing or out of order";
      return;
    }
    next = at + fragment.size();
  }
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "quibl-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    program_folder_ = root_ / "product";
    fs::copy(QUIBL_PRODUCT_DIR, program_folder_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(fs::exists(program_folder_ / "quibl")) << "the program is not built";
    tmp_ = root_ / "tmp";
    fs::create_directory(tmp_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Runs the copied program with args, TMP set to the test's own folder and `extra` added to the
  // environment ("NAME=value").
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    return Spawn(args, extra, {});
  }

  // The same, but the run is killed with SIGKILL as soon as the count-th line of its standard
  // output that begins with marker has come (the run's output up to then is kept).
  RunResult RunKilledAt(const std::vector<std::string>& args, const std::string& marker,
                        int count) {
    return Spawn(args, {}, {{marker, count, SIGKILL}});
  }

  // A signal sent to the run when the count-th line of its standard output that begins with
  // marker has come.
  struct SignalAt {
    std::string marker;
    int count;
    int signal;
    std::function<void()> act = {};  // when set, run in place of the signal
  };
  // The same with one signal after the other, each at its own line; the output is read to its
  // end.
  RunResult RunSignalledAt(const std::vector<std::string>& args,
                           const std::vector<SignalAt>& signals) {
    return Spawn(args, {}, signals);
  }

  // The same, but instead of the kill `act` runs (in the test, while the program waits for
  // nothing) as soon as the first line that begins with marker has come; the run then goes on to
  // its end with all of its output kept.
  RunResult RunActingAt(const std::vector<std::string>& args, const std::string& marker,
                        const std::function<void()>& act) {
    return Spawn(args, {}, {{marker, 1, 0, act}});
  }

 private:
  RunResult Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                  const std::vector<SignalAt>& signals) {
    const bool watched = !signals.empty();
    const fs::path out_file = root_ / "stdout.txt";
    const fs::path err_file = root_ / "stderr.txt";
    const std::string program = (program_folder_ / "quibl").string();
    std::vector<std::string> arg_storage = CommandLine(args);
    std::vector<char*> argv = Pointers(arg_storage);
    std::vector<std::string> env_storage = Environment(extra);
    std::vector<char*> envp = Pointers(env_storage);

    int out_pipe[2] = {-1, -1};
    if (watched && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return RunResult();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (watched) {
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int spawned =
        launcher_.empty()
            ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
            : posix_spawnp(&pid, launcher_[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (watched) ::close(out_pipe[1]);
    if (spawned != 0) {
      if (watched) ::close(out_pipe[0]);
      ADD_FAILURE() << "cannot start " << program;
      return result;
    }
    result.pid = pid;
    if (watched) {
      // Line by line until the output ends; each signal goes at its marked line, the next one
      // counted from there. After a SIGKILL the rest of the output is not waited for.
      std::size_t next = 0;
      int seen = 0;
      bool killed = false;
      std::string pending;
      char buffer[4096];
      for (ssize_t n; !killed && (n = ::read(out_pipe[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; !killed && (end = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, end + 1);
          pending.erase(0, end + 1);
          result.out += line;
          if (next < signals.size() && line.rfind(signals[next].marker, 0) == 0 &&
              ++seen == signals[next].count) {
            if (signals[next].act) {
              signals[next].act();
            } else {
              ::kill(pid, signals[next].signal);
              killed = signals[next].signal == SIGKILL;
            }
            ++next;
            seen = 0;
          }
        }
      }
      if (!killed) result.out += pending;
      ::close(out_pipe[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (!watched) result.out = ReadFile(out_file);
    result.err = ReadFile(err_file);
    return result;
  }

 protected:
  // The launcher (if any), the copied program and args.
  std::vector<std::string> CommandLine(const std::vector<std::string>& args) const {
    std::vector<std::string> line = launcher_;
    line.push_back((program_folder_ / "quibl").string());
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }
  // The test's environment with TMP set to the test's own folder, then `extra`; an entry of
  // `extra` replaces the test's own of that name (a later one replaces an earlier one).
  std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> added = {"TMP=" + tmp_.string()};
    added.insert(added.end(), extra.begin(), extra.end());
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    const auto replaced = [&](const std::string& entry, std::size_t from) {
      for (std::size_t i = from; i < added.size(); ++i) {
        if (name_of(added[i]) == name_of(entry)) return true;
      }
      return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!replaced(*entry, 0)) entries.emplace_back(*entry);
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
      if (!replaced(added[i], i + 1)) entries.push_back(added[i]);
    }
    return entries;
  }
  static std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& each : strings) pointers.push_back(each.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  // Starts the copied program (under the launcher) without waiting for it, its standard output
  // and error into the two files, in a process group of its own (whose id is its process id, so
  // that the group can be ended together: a launcher such as flock runs the program as its
  // child); its process id, or -1.
  pid_t SpawnInBackground(const std::vector<std::string>& args,
                          const std::vector<std::string>& extra, const fs::path& out_file,
                          const fs::path& err_file) {
    std::vector<std::string> arg_storage = CommandLine(args);
    std::vector<char*> argv = Pointers(arg_storage);
    std::vector<std::string> env_storage = Environment(extra);
    std::vector<char*> envp = Pointers(env_storage);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
  }

  // The name under which the shipped bases list the test file's SHA-256, "" when none does.
  std::string DetectionName() const {
    for (const auto& entry : fs::recursive_directory_iterator(program_folder_ / "Bases")) {
      if (!entry.is_regular_file()) continue;
      for (const std::string& line : SplitLines(ReadFile(entry.path()))) {
        if (line.rfind(std::string("sha256 ") + kTestFileSha256, 0) != 0) continue;
        return line.substr(line.rfind(' ') + 1);
      }
    }
    return {};
  }

  // The files of a folder, by name.
  static std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
  }

  // A command that the program runs under (its path searched), with its own arguments before
  // the program's path; empty to run the program itself.
  std::vector<std::string> launcher_;
  fs::path root_;
  fs::path program_folder_;
  fs::path tmp_;
};

}  // namespace quibl::e2e
