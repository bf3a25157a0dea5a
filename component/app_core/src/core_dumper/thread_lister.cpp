// The thread lister: a cloned task stops every thread of the process with ptrace.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "component/app_core/core_dumper/core_dumper.h"
#include "raw_io.h"

namespace app_core::core_dumper {
namespace {

// Stops the threads of the calling process and runs a callback on the list of them. ListThreads
// clones a lister task that shares memory and descriptors but is a process of its own, then waits
// for it. ListerMain scans /proc until a pass finds nothing new, calls the callback, and passes
// result and errno back through a ThreadListBlock on the caller's stack. What is attached or open
// is also kept in g_lister, so that ListerFault can release it if the lister crashes.
constexpr int kSyncSignals[] = {SIGABRT, SIGILL, SIGFPE, SIGSEGV, SIGBUS, SIGXCPU, SIGXFSZ};
constexpr std::size_t kListerAltStack = 6144;
// The lister task's own stack, inside ListThreads's frame (the caller's stack).
constexpr std::size_t kListerStack = 64 * 1024;
// CLONE_THREAD is missing because a task cannot trace threads of its own group. CLONE_FILES makes
// the marker test in ScanOnce work. No exit signal is given, so waiting for the lister needs
// __WALL.
constexpr unsigned long kCloneFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED;

// Lives in the frame of ListThreads, which reads result and error only after the lister has ended
// with status 0.
struct ThreadListBlock {
  int result;
  int error;
  alignas(16) char alt_stack[kListerAltStack];
  void* argument;
  ListThreadsCallback callback;
  void* extra;
};

// What the lister's fault handler must undo.
struct ListerState {
  int marker = -1;
  int directory = -1;
  int count = 0;
  pid_t* threads = nullptr;
};
// Global because a signal handler gets no argument of ours. It serves one listing at a time.
ListerState g_lister;

// The kernel's directory record. d_name runs on past its declared size to a null, and d_reclen
// leads to the next record.
struct linux_dirent64_view {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

long Ptrace(long request, pid_t pid, const void* addr, void* data) noexcept {
  return ::syscall(SYS_ptrace, request, pid, addr, data);
}

// The count drops before each detach, so a fault in between does not make ListerFault detach the
// same thread again.
void DetachAll() noexcept {
  while (g_lister.count > 0) DetachThread(g_lister.threads[--g_lister.count]);
}

// Handles a crash of the lister itself. SIGABRT kills the traced threads and exits with 1; other
// signals let them run on and exit with 2, which ListThreads reports as EFAULT.
void ListerFault(int signal, siginfo_t*, void*) {
  if (g_lister.count > 0) {
    if (signal == SIGABRT) {
      for (int i = g_lister.count; i-- > 0;) {
        ::syscall(SYS_sched_yield);
        Ptrace(PTRACE_KILL, g_lister.threads[i], nullptr, nullptr);
      }
      g_lister.count = 0;
    } else {
      DetachAll();
    }
  }
  raw::Close(g_lister.marker);
  raw::Close(g_lister.directory);
  ::syscall(SYS_exit, signal == SIGABRT ? 1 : 2);
}

// 0 stands for failure, so it cannot match a marker inode, which ListerMain requires to be
// non-zero.
ino_t InodeOf(const char* path) noexcept {
  struct stat st {};
  if (::syscall(SYS_stat, path, &st) != 0) return 0;
  return st.st_ino;
}

char* FdPath(char* out, pid_t pid, int fd) noexcept {
  char* at = raw::Put(out, "/proc/");
  at = raw::PutNumber(at, static_cast<std::uint64_t>(pid));
  at = raw::Put(at, "/fd/");
  raw::PutNumber(at, static_cast<std::uint64_t>(fd));
  return out;
}

// A thread list in mmap memory that grows by restarting the scan.
struct ThreadList {
  pid_t* threads = nullptr;
  int capacity = 0;
  std::size_t bytes = 0;

  bool Allocate(int wanted) noexcept {
    // The old entries are not carried over, so the threads in them must be detached before the
    // list grows.
    Free();
    bytes = static_cast<std::size_t>(wanted) * sizeof(pid_t);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      bytes = 0;
      return false;
    }
    threads = static_cast<pid_t*>(p);
    capacity = wanted;
    // Mirrored for ListerFault and DetachAll, which see only g_lister.
    g_lister.threads = threads;
    return true;
  }
  void Free() noexcept {
    if (threads) ::munmap(threads, bytes);
    threads = nullptr;
    capacity = 0;
    g_lister.threads = nullptr;
  }
};

bool Listed(const ThreadList& list, pid_t tid) noexcept {
  for (int i = 0; i < g_lister.count; ++i) {
    if (list.threads[i] == tid) return true;
  }
  return false;
}

// Attaches tid and proves that it shares our memory. True when it stays attached.
bool AttachAndCheck(pid_t tid) noexcept {
  if (Ptrace(PTRACE_ATTACH, tid, nullptr, nullptr) != 0) return false;
  int status = 0;
  for (;;) {
    // The attach only requests a stop; memory can be read once the wait reports it. __WALL also
    // covers tasks made by clone.
    const long r = ::syscall(SYS_wait4, tid, &status, __WALL, nullptr);
    if (r >= 0) break;
    if (errno != EINTR) {
      DetachThread(tid);
      return false;
    }
  }
  // The word sits on the lister's stack and is read back through the other task. A forked copy
  // could hold the first value by chance, so a second round with 0x5eee must match too.
  volatile long word = 0x5eed;
  for (int round = 0; round < 2; ++round) {
    long seen = 0;
    if (Ptrace(PTRACE_PEEKDATA, tid, const_cast<long*>(&word), &seen) != 0 || seen != word) {
      DetachThread(tid);
      return false;
    }
    word = word + 1;
  }
  return true;
}

enum class ScanResult { kDone, kFull, kFailed };

// One pass over the directory: attaches every new thread that shares our descriptor table.
ScanResult ScanOnce(int fd, pid_t self, int marker, ino_t marker_inode, ThreadList& list,
                    bool& attached_new) noexcept {
  char buffer[4096];
  char path[64];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ScanResult::kFailed;
    }
    if (n == 0) return ScanResult::kDone;
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const linux_dirent64_view*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      // Accepts thread entries written as ".123". The entries "." and ".." still fail the digit
      // test.
      if (*name == '.') ++name;
      if (*name < '0' || *name > '9') continue;
      std::uint64_t candidate = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c)
        candidate = candidate * 10 + (*c - '0');
      const auto tid = static_cast<pid_t>(candidate);
      if (tid == 0 || tid == self) continue;
      // Only a task with our descriptor table, or a copy of it, shows the marker's inode under
      // this number. AttachAndCheck then rules out the copies.
      if (InodeOf(FdPath(path, tid, marker)) != marker_inode) continue;
      if (Listed(list, tid)) continue;
      // Checked before attaching, so there is no stopped thread without a place in the list.
      if (g_lister.count >= list.capacity) return ScanResult::kFull;
      if (!AttachAndCheck(tid)) continue;
      list.threads[g_lister.count++] = tid;
      attached_new = true;
    }
  }
}

// The link count of the task directory grows with the number of threads, which makes it a first
// guess for the capacity. On failure it is 0 and only the spare 100 remain.
int LinkCount(const char* path) noexcept {
  struct stat st {};
  if (::syscall(SYS_stat, path, &st) != 0) return 0;
  return static_cast<int>(st.st_nlink);
}

// Fills the block before the raw exit, which ends the lister alone and runs none of the process's
// exit handlers.
[[noreturn]] void ExitLister(ThreadListBlock* block, int status, int result, int error) noexcept {
  block->result = result;
  block->error = error;
  ::syscall(SYS_exit, status);
  __builtin_unreachable();
}

int ListerMain(void* argument) {
  auto* block = static_cast<ThreadListBlock*>(argument);
  long self = ::syscall(SYS_gettid);
  if (self < 0) self = ::syscall(SYS_getpid);
  const auto process = static_cast<pid_t>(::syscall(SYS_getppid));

  const int marker = static_cast<int>(::syscall(SYS_socket, AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (marker < 0) ExitLister(block, 1, -1, errno);
  g_lister.marker = marker;
  char path[64];
  // Looked up through the parent's /proc entry, so a non-zero inode also shows that the parent
  // sees our descriptor.
  const ino_t marker_inode = InodeOf(FdPath(path, process, marker));
  if (marker_inode == 0) {
    const int error = errno;
    raw::Close(marker);
    ExitLister(block, 1, -1, error);
  }

  stack_t alt{};
  alt.ss_sp = block->alt_stack;
  alt.ss_size = kListerAltStack;
  ::syscall(SYS_sigaltstack, &alt, nullptr);
  struct sigaction fault {};
  fault.sa_sigaction = ListerFault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigfillset(&fault.sa_mask);
  // Without CLONE_SIGHAND the lister has its own handler table; the handlers of the process stay
  // as they were.
  for (int s : kSyncSignals) ::sigaction(s, &fault, nullptr);

  char task_dir[64];
  raw::PutNumber(raw::Put(task_dir, "/proc/"), static_cast<std::uint64_t>(process));
  raw::Put(task_dir + std::strlen(task_dir), "/task/");
  const char* directories[] = {task_dir, "/proc/"};

  ThreadList list;
  int capacity = LinkCount(task_dir) + 100;
  for (std::size_t d = 0; d < 2; ++d) {
    for (;;) {
      if (!list.Allocate(capacity)) {
        const int error = errno;
        raw::Close(marker);
        ExitLister(block, 1, -1, error);
      }
      int fd = -1;
      for (;;) {
        fd = raw::Open(directories[d], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
      }
      if (fd < 0) break;  // try the next directory
      g_lister.directory = fd;
      ScanResult result;
      bool attached_new;
      do {
        attached_new = false;
        result = ScanOnce(fd, static_cast<pid_t>(self), marker, marker_inode, list, attached_new);
        // A thread may have started another before it was stopped, so the scan repeats until a
        // pass attaches nothing.
        if (result == ScanResult::kDone && attached_new) ::syscall(SYS_lseek, fd, 0, SEEK_SET);
      } while (result == ScanResult::kDone && attached_new);
      raw::Close(fd);
      g_lister.directory = -1;
      if (result != ScanResult::kFull) break;
      // The larger list starts empty, so every thread is released and found again.
      DetachAll();
      capacity += 100;
    }
    // Fewer than two threads from the task directory is not taken as final; /proc is scanned as
    // well, and that result stands.
    if (g_lister.count >= 2 || d == 1) break;
    DetachAll();
    capacity += 100;
  }

  raw::Close(marker);
  // Cleared so that a later fault does not close a descriptor that has since been given to another
  // file.
  g_lister.marker = -1;
  bool have_main = false;
  for (int i = 0; i < g_lister.count; ++i) have_main |= list.threads[i] == process;
  if (!have_main) {
    DetachAll();
    list.Free();
    ExitLister(block, 3, -1, EPERM);
  }

  ::syscall(SYS_unshare, CLONE_NEWNS);

  const int count = g_lister.count;
  errno = 0;
  int result = block->callback(block->argument, count, list.threads, block->extra);
  int error = errno;
  // The callback detaches its threads; one that is still attached is let go here.
  bool left_attached = false;
  // Detaching fails for a thread that the callback has already let go. A success therefore means
  // the callback left one attached, and the call is reported as failed with EINVAL.
  for (int i = count; i-- > 0;) left_attached |= DetachThread(list.threads[i]) == 0;
  g_lister.count = 0;
  if (left_attached) {
    result = -1;
    error = EINVAL;
  }
  list.Free();
  ExitLister(block, 0, result, error);
}

// Touches the stack below the caller so that its pages are present before the lister runs.
[[gnu::noinline]] void PrefaultStack() noexcept {
  volatile char area[32 * 1024];
  std::memset(const_cast<char*>(area), 0, sizeof area);
  ::syscall(SYS_read, -1, const_cast<char*>(area), sizeof area);
}

}  // namespace

// Returns 0 only if the thread was attached. SIGCONT follows so that it does not stay stopped, and
// errno remains that of the detach.
int DetachThread(pid_t thread) noexcept {
  ::syscall(SYS_sched_yield);
  const long r = Ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
  const int error = errno;
  ::syscall(SYS_kill, thread, SIGCONT);
  errno = error;
  return r == 0 ? 0 : -1;
}

int ListThreads(void* argument, ListThreadsCallback callback, void* extra) noexcept {
  PrefaultStack();
  const long dumpable = ::syscall(SYS_prctl, PR_GET_DUMPABLE, 0, 0, 0, 0);
  const bool changed_dumpable = dumpable == 0;
  // The kernel refuses to attach to a process that is not dumpable. finish puts the old setting
  // back and sets errno last, after its own system call.
  if (changed_dumpable) ::syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0);

  auto finish = [&](int result, int error) {
    if (changed_dumpable) ::syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0);
    errno = error;
    return result;
  };

  sigset_t block_set, old_set;
  // The lister inherits this mask, so ordinary signals cannot run the process's handlers in it.
  // The fault signals stay open for ListerFault.
  sigfillset(&block_set);
  for (int s : kSyncSignals) sigdelset(&block_set, s);
  if (::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &block_set, &old_set, _NSIG / 8) != 0) {
    return finish(-1, errno);
  }
  ::syscall(SYS_prctl, PR_SET_PTRACER, ::syscall(SYS_getpid), 0, 0, 0);

  ThreadListBlock block;
  std::memset(&block, 0, sizeof block);
  block.argument = argument;
  block.callback = callback;
  block.extra = extra;
  // The stack grows downwards, so clone gets its end. It must outlive the lister, which the wait
  // below ensures.
  alignas(16) char stack[kListerStack];
  const int child =
      ::clone(ListerMain, stack + sizeof stack, static_cast<int>(kCloneFlags), &block);
  const int clone_error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old_set, nullptr, _NSIG / 8);
  if (child < 0) return finish(-1, clone_error);

  int status = 0;
  for (;;) {
    const long r = ::syscall(SYS_wait4, child, &status, __WALL, nullptr);
    if (r >= 0) break;
    // Being stopped and resumed by the lister can interrupt this wait, so EINTR means wait again.
    if (errno != EINTR) return finish(-1, errno);
  }
  if (WIFSIGNALED(status)) return finish(-1, EFAULT);
  switch (WEXITSTATUS(status)) {
    case 0:
      return finish(block.result, block.error);
    case 2:
      return finish(-1, EFAULT);
    case 3:
      return finish(-1, EPERM);
    default:
      return finish(-1, ECHILD);
  }
}

}  // namespace app_core::core_dumper
