// Which processes a memory cure may end, and the ending itself: a process is signalled only
// through a pidfd whose process has the start time the scan saw, and never one that the system
// or the administrator's session needs.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "component/oqa/tracer/itracer.h"

namespace avengine {

// The fields of <proc>/<pid>/stat that the memory scan and the cure use.
struct ProcStat {
  char state = '?';
  int ppid = 0;
  std::uint32_t flags = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot
};
// nullopt when the line is not a stat line.
std::optional<ProcStat> ParseProcStat(std::string_view line);

// An executable or mapping whose file was removed or replaced reads "<path> (deleted)".
inline constexpr std::string_view kDeletedSuffix = " (deleted)";
bool HasDeletedSuffix(std::string_view path);
std::string WithoutDeletedSuffix(const std::string& path);

// What /proc says of one process, as far as the choice needs it.
struct ProcessFacts {
  int pid = 0;
  std::string exe;  // the executable link's text, which may end in " (deleted)"; empty if none
  bool kernel_thread = false;
  std::vector<int> ancestors;  // the parent first, up to pid 1 or the first one gone
  std::uint64_t start_time = 0;
};

// Who may never be ended.
struct TerminationPolicy {
  int self = 0;                     // the process the engine runs in
  std::vector<int> self_ancestors;  // its parent first: the administrator's session
  std::set<std::string> protect;    // paths ("/usr/sbin/sshd") or executable names ("sshd")
  bool descendants_only = false;    // test builds: only processes below self
};

// init and systemd, sshd, login and getty, the dbus and journal daemons, X servers.
std::set<std::string> DefaultProtectedExecutables();
bool IsProtectedExecutable(const std::set<std::string>& protect, const std::string& exe);
// The policy of this process with the given protect list.
TerminationPolicy CurrentTerminationPolicy(std::set<std::string> protect);
// nullopt when the process is gone or its stat can't be read.
std::optional<ProcessFacts> ReadProcessFacts(const std::string& proc, int pid);
// False for pid 1, kernel threads, the engine's own process and its ancestors, protected
// executables and, under descendants_only, any process that is not below self.
bool MayTerminate(const TerminationPolicy& policy, const ProcessFacts& facts);

enum class TerminateResult { kTerminated, kRefused, kFailed };

// Ends the scanned process: pidfd_open, its start time compared with the scanned one, the
// policy asked again on fresh facts, SIGTERM, and SIGKILL once grace_ms passed; each outcome
// is one line.
TerminateResult Terminate(const TerminationPolicy& policy, const ProcessFacts& scanned,
                          std::uint32_t grace_ms, oqa::ITracer* tracer);
// The same through a pidfd taken when the process was scanned (ProcessHandleAt): a process that
// ended since is never confused with one that got its number.
TerminateResult Terminate(const TerminationPolicy& policy, const ProcessFacts& scanned, int pidfd,
                          std::uint32_t grace_ms, oqa::ITracer* tracer);

// A pidfd of pid (pidfd_open), or -1 with errno; the caller closes it. Taken before the process's
// facts are read and checked with ProcessHandleAlive after, it pins the process they describe.
int ProcessHandleAt(int pid);
// Whether the process the pidfd pins has not ended.
bool ProcessHandleAlive(int pidfd);

}  // namespace avengine
