// The memory cure's choice of processes and the ending of one through its pidfd.
#include "modules/avengine/termination.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "component/oqa/tracer/trace_stream.h"
#include "quibl/constants.h"
#include "unique_fd.h"

// Judges whether a process may be ended and ends it through a pidfd, with SIGTERM first and
// SIGKILL after a grace period. A policy built from the running program and its ancestors is
// matched against facts read from the process's stat file and exe link in /proc. Because the
// kernel reuses process numbers, the start time from stat serves as identity: the pidfd is opened
// first, the facts are read again after it, and both the scanned and the fresh facts have to pass
// the policy before a signal goes out.
#define MEM_TAG "zph: avengine: mem: "

namespace avengine {
namespace {

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

constexpr std::uint32_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr int kKillWaitMs = 5000;
constexpr std::size_t kMaxAncestors = 4096;
std::optional<ProcStat> ReadStat(const std::string& proc, int pid) {
  std::ifstream in(proc + "/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return ParseProcStat(line);
}

bool Contains(const std::vector<int>& list, int pid) {
  return std::find(list.begin(), list.end(), pid) != list.end();
}

// True once the process has ended, within timeout_ms.
bool WaitForEnd(int pidfd, int timeout_ms) {
  pollfd p{pidfd, POLLIN, 0};
  while (true) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // A pidfd turns readable when its process ends; a time-out (0) and a poll error (-1) both
    // count as "not ended".
    return n > 0;
  }
}

// Through the system calls themselves: this C library's declarations of them lack C linkage.
int OpenPidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int SignalPidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace

bool HasDeletedSuffix(std::string_view path) {
  // The strict comparison keeps a path that consists of the suffix alone, so stripping can't yield
  // an empty path.
  return path.size() > kDeletedSuffix.size() &&
         path.substr(path.size() - kDeletedSuffix.size()) == kDeletedSuffix;
}

std::string WithoutDeletedSuffix(const std::string& path) {
  return HasDeletedSuffix(path) ? path.substr(0, path.size() - kDeletedSuffix.size()) : path;
}

std::optional<ProcStat> ParseProcStat(std::string_view line) {
  // "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so the last ')' ends it.
  const std::size_t close = line.rfind(')');
  // At least one character has to follow ") ": for "7 (a b) S 1 ..." close is 6 and the fields
  // start at index 8.
  if (close == std::string_view::npos || close + 2 >= line.size() || line[close + 1] != ' ') {
    return std::nullopt;
  }
  std::istringstream in{std::string(line.substr(close + 2))};
  std::vector<std::string> fields;
  // fields[i] is field i + 3 of the stat line, since pid and comm are cut off: 0 is the state, 1
  // the parent, 6 the flags and 19 the start time. Later fields are not needed.
  for (std::string f; in >> f && fields.size() < 20;) fields.push_back(f);
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  ProcStat s;
  s.state = fields[0][0];
  char* end = nullptr;
  const long ppid = std::strtol(fields[1].c_str(), &end, 10);
  // A field that is not a number leaves end on its first odd character, so the whole line is
  // rejected rather than read as 0.
  if (*end != '\0' || ppid < 0 || ppid > 0x7fffffff) return std::nullopt;
  s.ppid = static_cast<int>(ppid);
  const unsigned long flags = std::strtoul(fields[6].c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  s.flags = static_cast<std::uint32_t>(flags);
  s.start_time = std::strtoull(fields[19].c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return s;
}

std::set<std::string> DefaultProtectedExecutables() {
  return {"init",
          "systemd",
          "sshd",
          "login",
          "agetty",
          "getty",
          "mingetty",
          "dbus-daemon",
          "dbus-broker",
          "dbus-broker-launch",
          "systemd-journald",
          "Xorg",
          "Xwayland",
          "Xvfb",
          "X"};
}

bool IsProtectedExecutable(const std::set<std::string>& protect, const std::string& exe) {
  // An executable replaced by an upgrade keeps running as "<path> (deleted)".
  const std::string path = WithoutDeletedSuffix(exe);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // An entry with a slash has to equal the whole path, one without it the file name: "sshd" covers
  // /usr/sbin/sshd and any other path ending in /sshd.
  return std::any_of(protect.begin(), protect.end(), [&](const std::string& entry) {
    return entry.find('/') != std::string::npos ? entry == path : entry == name;
  });
}

std::optional<ProcessFacts> ReadProcessFacts(const std::string& proc, int pid) {
  const std::optional<ProcStat> stat = ReadStat(proc, pid);
  if (!stat) return std::nullopt;
  ProcessFacts facts;
  facts.pid = pid;
  facts.start_time = stat->start_time;
  facts.kernel_thread = (stat->flags & kKernelThreadFlag) != 0;
  char exe[4096];
  const ssize_t n =
      ::readlink((proc + "/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  // readlink adds no terminator, so the length comes from n. When the link can't be read exe stays
  // empty, which MayTerminate treats as a refusal.
  if (n > 0) facts.exe.assign(exe, static_cast<std::size_t>(n));
  // Collects the ancestors nearest first and stops after process 1, at parent 0 or at a process
  // that has gone. The processes can change during the walk, so the cap bounds it even if reused
  // numbers form a loop.
  for (int parent = stat->ppid; parent > 0 && facts.ancestors.size() < kMaxAncestors;) {
    facts.ancestors.push_back(parent);
    if (parent == 1) break;
    const std::optional<ProcStat> up = ReadStat(proc, parent);
    if (!up) break;
    parent = up->ppid;
  }
  return facts;
}

TerminationPolicy CurrentTerminationPolicy(std::set<std::string> protect) {
  TerminationPolicy policy;
  policy.self = static_cast<int>(::getpid());
  if (const auto self = ReadProcessFacts("/proc", policy.self)) {
    policy.self_ancestors = self->ancestors;
  }
  // When /proc can't tell the ancestors, the parent at least is kept.
  if (policy.self_ancestors.empty()) policy.self_ancestors.push_back(static_cast<int>(::getppid()));
  policy.protect = std::move(protect);
  // In a test build just the program's own descendants may be ended.
  policy.descendants_only = quibl::constants::kTestBuild;
  return policy;
}

bool MayTerminate(const TerminationPolicy& policy, const ProcessFacts& facts) {
  // Process 1, non-positive numbers and kernel threads are out; without a path the protected list
  // can't be consulted, so an empty exe is refused too.
  if (facts.pid <= 1 || facts.kernel_thread || facts.exe.empty()) return false;
  if (facts.pid == policy.self || Contains(policy.self_ancestors, facts.pid)) return false;
  if (IsProtectedExecutable(policy.protect, facts.exe)) return false;
  if (policy.descendants_only && !Contains(facts.ancestors, policy.self)) return false;
  return true;
}

// The caller owns the returned descriptor; -1 means that none was opened.
int ProcessHandleAt(int pid) { return pid > 0 ? OpenPidfd(pid) : -1; }

// Signal 0 delivers nothing and just reports whether signalling would work; any error, a missing
// permission included, counts as not alive.
bool ProcessHandleAlive(int pidfd) { return pidfd >= 0 && SignalPidfd(pidfd, 0) == 0; }

TerminateResult Terminate(const TerminationPolicy& policy, const ProcessFacts& scanned,
                          std::uint32_t grace_ms, oqa::ITracer* tracer) {
  // A refused process is not even opened: the -1 is harmless because the other overload checks the
  // policy before it looks at the descriptor, and it logs the refusal.
  if (!MayTerminate(policy, scanned)) return Terminate(policy, scanned, -1, grace_ms, tracer);
  // The pidfd pins one process; the facts read after it show whether that is the scanned one.
  const Fd pidfd(ProcessHandleAt(scanned.pid));
  return Terminate(policy, scanned, pidfd.get(), grace_ms, tracer);
}

// Borrows pidfd and leaves closing it to the caller. kTerminated is returned once the end was seen
// or the process was already gone, not merely when a signal was sent.
TerminateResult Terminate(const TerminationPolicy& policy, const ProcessFacts& scanned, int pidfd,
                          std::uint32_t grace_ms, oqa::ITracer* tracer) {
  const int pid = scanned.pid;
  auto refused = [&] {
    OQA_TRACE(tracer, kTraceError)
        << MEM_TAG "Refused to terminate process " << pid << " (" << scanned.exe << "): protected";
    return TerminateResult::kRefused;
  };
  if (!MayTerminate(policy, scanned)) return refused();
  if (pidfd < 0) {
    OQA_TRACE(tracer, kTraceError) << MEM_TAG "Can't open process " << pid << " (" << scanned.exe
                                   << "): " << std::strerror(errno);
    return TerminateResult::kFailed;
  }
  // The number may belong to another process by now: only while the pinned one lives do the
  // facts read now describe it.
  const std::optional<ProcessFacts> now = ReadProcessFacts("/proc", pid);
  // The start time exposes a number reused before the pidfd was opened: scanned with 5000 and read
  // now as 9000, it is another process. The liveness check has to come after the read, because a
  // number can't be reused while its process is still there.
  if (!now || now->start_time != scanned.start_time || !ProcessHandleAlive(pidfd)) {
    OQA_TRACE(tracer, kTraceError) << MEM_TAG "Process " << pid << " (" << scanned.exe
                                   << ") is not the scanned one; not terminated";
    return TerminateResult::kFailed;
  }
  // The process may have executed another program or got another parent since the scan, so the
  // fresh facts are judged as well.
  if (!MayTerminate(policy, *now)) return refused();
  const char* how = "SIGTERM";
  bool ended = false;
  if (SignalPidfd(pidfd, SIGTERM) != 0) {
    ended = errno == ESRCH;  // it ended on its own meanwhile
    if (!ended) {
      OQA_TRACE(tracer, kTraceError) << MEM_TAG "Can't signal process " << pid << " ("
                                     << scanned.exe << "): " << std::strerror(errno);
      return TerminateResult::kFailed;
    }
  } else {
    ended = WaitForEnd(pidfd, static_cast<int>(grace_ms));
  }
  if (!ended) {
    how = "SIGKILL";
    // ESRCH is no failure here, but the end still has to show on the pidfd. SIGKILL can't be
    // caught, yet a process blocked in the kernel may take a while to go, hence the separate wait.
    ended = (SignalPidfd(pidfd, SIGKILL) == 0 || errno == ESRCH) && WaitForEnd(pidfd, kKillWaitMs);
  }
  if (!ended) {
    OQA_TRACE(tracer, kTraceError)
        << MEM_TAG "Process " << pid << " (" << scanned.exe << ") did not end";
    return TerminateResult::kFailed;
  }
  OQA_TRACE(tracer, kTraceInfo) << MEM_TAG "Process " << pid << " (" << scanned.exe
                                << ") has been terminated by " << how;
  return TerminateResult::kTerminated;
}

}  // namespace avengine
