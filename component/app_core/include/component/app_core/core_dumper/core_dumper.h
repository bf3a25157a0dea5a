// The ELF core-file writer of a live process and the thread lister that stops it meanwhile.
//
// Everything here runs on the crash path: raw system calls, stack or mmap memory only, results
// as 0 or -1 with errno, never exceptions.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace app_core::core_dumper {

// The calling thread as the dump writer captured it just before switching stacks.
struct CaptureFrame {
  std::uint64_t regs[27];  // in the order of the x86-64 user_regs_struct
  std::int32_t error;      // errno at the capture
  std::int32_t tid;        // kernel thread id
  // The signal that caused the dump (0 when none) and its code and errno, recorded in the
  // crashing thread's status note.
  std::int32_t signal;
  std::int32_t signal_code;
  std::int32_t signal_errno;
};

// Register indexes within CaptureFrame::regs.
enum RegisterIndex : int {
  kRegRbp = 4,
  kRegOrigRax = 15,
  kRegRip = 16,
  kRegRsp = 19,
  kRegFsBase = 21,
  kRegGsBase = 22,
};

// What WriteCoreDump hands the writer: the size limit of the file.
struct CoreDumpParameters {
  std::uint64_t size;  // of this record
  std::uint32_t flags;
  std::uint64_t max_length;  // all ones when not limited
};
inline constexpr std::uint32_t kLimitedLength = 0x2;

// The text a dump holds when the file system has no room for it (77 bytes with its NUL).
inline constexpr char kLowSpaceText[] =
    "Can't write dump file. Disk space is low or space usage limit is too tight.\n";
// The text of a dump whose memory map could not be read (34 bytes with its NUL).
inline constexpr char kEstimateFailedText[] = "Error while calculating dump size";

// Writes the core file of the running process to path, keeping `keep` bytes free on folder's
// file system. 0, or -1 with errno.
int WriteCoreDump(const CaptureFrame* frame, const char* folder, const char* path,
                  std::uint64_t keep) noexcept;

// Called in the lister task while every listed thread is stopped; must detach them before it
// returns. 0 or -1 with errno.
using ListThreadsCallback = int (*)(void* argument, int count, const pid_t* threads, void* extra);

// Stops every thread of the process from a cloned task, calls callback, lets them go. The
// callback's result, or -1 with errno (EPERM: the main thread could not be attached; EFAULT: the
// lister task faulted; ECHILD: it could not start its work; EINVAL: the callback left a thread
// attached).
int ListThreads(void* argument, ListThreadsCallback callback, void* extra) noexcept;

// Detaches one thread the lister attached: yield, PTRACE_DETACH, SIGCONT. 0 or -1.
int DetachThread(pid_t thread) noexcept;

}  // namespace app_core::core_dumper
