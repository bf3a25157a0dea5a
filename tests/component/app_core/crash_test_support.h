// Shared helpers of the crash-handling tests: temp folders, forked children, dump files and ELF
// notes.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <sys/procfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/app_core/core_dumper/core_dumper.h"
#include "quibl/constants.h"

namespace app_core::test {

// The dump-name pattern of this build's product version.
inline constexpr char kDumpPattern[] = "QUIBL.24.0.3.0_%d_%p.%n.dmp.enc1";

namespace fs = std::filesystem;

// A fresh folder under the test temp folder, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ =
        fs::path(::testing::TempDir()) / (std::string("app_core_") + info->test_suite_name() + "_" +
                                          info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

// Runs body in a forked child, which ends with _exit(0) unless body ends it first; returns the
// child's wait status.
inline int RunInChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Descramble(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(c ^ quibl::constants::kEnc1Key);
  return bytes;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The names of the regular files in folder (links not followed), sorted.
inline std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (fs::is_regular_file(e.symlink_status())) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Standard output of a command (its standard error goes along).
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline bool HaveProgram(const char* name) {
  return RunCommand(std::string("command -v ") + name).find('/') != std::string::npos;
}

struct Note {
  std::uint32_t type;
  std::string desc;
};

// The notes of an ELF core file's PT_NOTE segments, in file order.
inline std::vector<Note> ReadNotes(const std::string& core) {
  std::vector<Note> notes;
  if (core.size() < sizeof(Elf64_Ehdr)) return notes;
  Elf64_Ehdr ehdr;
  std::memcpy(&ehdr, core.data(), sizeof ehdr);
  for (int i = 0; i < ehdr.e_phnum; ++i) {
    Elf64_Phdr phdr;
    const std::size_t at = ehdr.e_phoff + static_cast<std::size_t>(i) * sizeof phdr;
    if (at + sizeof phdr > core.size()) break;
    std::memcpy(&phdr, core.data() + at, sizeof phdr);
    if (phdr.p_type != PT_NOTE) continue;
    std::size_t pos = phdr.p_offset;
    const std::size_t end = phdr.p_offset + phdr.p_filesz;
    while (pos + sizeof(Elf64_Nhdr) <= end && end <= core.size()) {
      Elf64_Nhdr nh;
      std::memcpy(&nh, core.data() + pos, sizeof nh);
      pos += sizeof nh + ((nh.n_namesz + 3) & ~3u);
      notes.push_back({nh.n_type, core.substr(pos, nh.n_descsz)});
      pos += (nh.n_descsz + 3) & ~3u;
    }
  }
  return notes;
}

inline elf_prstatus StatusOf(const Note& note) {
  elf_prstatus status{};
  std::memcpy(&status, note.desc.data(), std::min(note.desc.size(), sizeof status));
  return status;
}

// Why this machine cannot list and stop the threads of a process, or empty when it can.
inline std::string PtraceBlockedReason() {
  static const std::string reason = [] {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::string("no pipe for the probe");
    const int status = RunInChild([&] {
      const int r = app_core::core_dumper::ListThreads(
          nullptr,
          [](void*, int count, const pid_t* threads, void*) {
            for (int i = count; i-- > 0;) app_core::core_dumper::DetachThread(threads[i]);
            return 0;
          },
          nullptr);
      const int error = r == 0 ? 0 : errno;
      (void)!::write(pipe_fds[1], &error, sizeof error);
    });
    ::close(pipe_fds[1]);
    int error = -1;
    (void)!::read(pipe_fds[0], &error, sizeof error);
    ::close(pipe_fds[0]);
    if (WIFEXITED(status) && error == 0) return std::string();
    std::string scope = ReadFile("/proc/sys/kernel/yama/ptrace_scope");
    return "the kernel refuses to let a cloned task ptrace this process's threads (" +
           std::string(std::strerror(error > 0 ? error : EPERM)) + "; Yama ptrace_scope " +
           (scope.empty() ? std::string("absent") : scope.substr(0, 1)) + ")";
  }();
  return reason;
}

#define SKIP_WITHOUT_PTRACE()                                                  \
  do {                                                                         \
    const std::string why = PtraceBlockedReason();                             \
    if (!why.empty()) GTEST_SKIP() << "dumps cannot be written here: " << why; \
  } while (false)

}  // namespace app_core::test
