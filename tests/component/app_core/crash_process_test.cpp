// End-to-end crash checks: forked children install the crash handler and crash on purpose.
#include <pthread.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <atomic>
#include <regex>

#include "component/app_core/core_dumper/core_dumper.h"
#include "component/app_core/crash_handler/crash_handler.h"
#include "component/app_core/dump_writer/dump_writer.h"
#include "crash_test_support.h"

namespace app_core::test {
namespace {

using app_core::dump_writer::DumpWriterImpl;
using app_core::dump_writer::DumpWriterParameters;
using app_core::posix::crash_handler::CrashHandler;

// Installs the dump writer and the crash handler as the business logic does; in a child only.
void InstallCrashHandling(const fs::path& folder) {
  // A failed set-up leaves with its own exit code, 90 or 91, so the parent sees a normal exit
  // instead of the expected signal. _exit also keeps the forked child from running the test
  // program's exit handlers.
  DumpWriterParameters parameters{oqa::types::string_t(folder.c_str()),
                                  oqa::types::string_t(kDumpPattern), 100, 0, 1};
  DumpWriterImpl::Impl* writer = nullptr;
  if (DumpWriterImpl::Create(nullptr, parameters, &writer) != 0) ::_exit(90);
  CrashHandler::Impl* handler = nullptr;
  const std::uint32_t flags = 0x10001;
  // The writer's reference passes to the crash handler here, so it is not released in this
  // function.
  if (CrashHandler::Create(nullptr, writer, true, flags, &handler) != 0) ::_exit(91);
}

// Kept out of line so that it has a frame of its own, whose name the gdb check looks for in the
// backtrace.
[[gnu::noinline]] void CrashHereOnPurpose() {
  // Both the pointer and its target are volatile, so the compiler can neither drop the store nor
  // reason from the null value. Address 0 is unmapped, which gives the SEGV_MAPERR expected below.
  volatile int* volatile target = nullptr;
  *target = 1;  // NOLINT(clang-analyzer-core.NullDereference): the crash under test.
}

// Recurses until the stack runs out; the limit only keeps the compiler from calling it endless.
[[gnu::noinline]] int OverflowTheStack(long depth, long limit) {
  // Each level takes at least 4 KiB, so a stack of 8 MiB, for example, is used up after about 2000
  // levels.
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == limit) return frame[0];
  // Reading the frame after the call returns keeps this from being a tail call, which could run as
  // a loop without using more stack.
  return OverflowTheStack(depth + 1, limit) + frame[0];
}

// Threads that wait until the process ends.
void* WaitForever(void* ready) {
  // Counts the thread as running before it sleeps. The loop is needed because pause returns after
  // a handled signal.
  static_cast<std::atomic<int>*>(ready)->fetch_add(1);
  for (;;) ::pause();
  return nullptr;
}

std::vector<pid_t> StartWaitingThreads(int count) {
  // Static because the threads hold its address beyond this call. It is still 0 in a freshly
  // forked child, since the test process itself starts no such threads.
  static std::atomic<int> ready{0};
  std::vector<pid_t> ids;
  for (int i = 0; i < count; ++i) {
    pthread_t t;
    ::pthread_create(&t, nullptr, WaitForever, &ready);
  }
  while (ready.load() < count) ::sched_yield();
  return ids;
}

// The dots are escaped to match literally. For pid 4242 and counter 0 the name has to end in
// _4242.0.dmp.enc1.
std::string DumpNameRegex(pid_t pid, int counter) {
  return "QUIBL\\.24\\.0\\.3\\.0_\\d\\d\\.\\d\\d_\\d\\d\\.\\d\\d_" + std::to_string(pid) + "\\." +
         std::to_string(counter) + "\\.dmp\\.enc1";
}

class CrashProcessTest : public TempFolderTest {
 protected:
  // The one dump of the child, descrambled, after checking its name.
  std::string OnlyDump(pid_t pid) {
    const auto names = FileNames(folder_);
    EXPECT_EQ(names.size(), 1u);
    // ASSERT macros need a function that returns void, so a wrong number of files yields an empty
    // string, which callers catch by checking the size.
    if (names.size() != 1) return {};
    EXPECT_TRUE(std::regex_match(names[0], std::regex(DumpNameRegex(pid, 0)))) << names[0];
    return Descramble(ReadFile(folder_ / names[0]));
  }

  // Runs crash in a child with crash handling installed and returns the child's pid. RunInChild
  // reports just the status, so the child sends its pid through a pipe, before anything can go
  // wrong in it.
  pid_t RunCrashingChild(const std::function<void()>& crash, int* status) {
    int pid_pipe[2];
    EXPECT_EQ(::pipe(pid_pipe), 0);
    *status = RunInChild([&] {
      const pid_t self = ::getpid();
      (void)!::write(pid_pipe[1], &self, sizeof self);
      InstallCrashHandling(folder_);
      crash();
    });
    ::close(pid_pipe[1]);
    // The parent's write end is closed before the read, so a child that sent nothing gives end of
    // file and pid 0 instead of a hang.
    pid_t pid = 0;
    (void)!::read(pid_pipe[0], &pid, sizeof pid);
    ::close(pid_pipe[0]);
    return pid;
  }
};

// Returns the note types in the order readelf prints them, repeats included, so that the caller
// can compare the whole sequence.
std::vector<std::string> NoteTypesByReadelf(const std::string& output) {
  std::vector<std::string> types;
  std::regex note(R"(\b(NT_[A-Z_]+)\b)");
  for (std::sregex_iterator it(output.begin(), output.end(), note), end; it != end; ++it) {
    types.push_back((*it)[1]);
  }
  return types;
}

TEST_F(CrashProcessTest, SegfaultLeavesOneReadableCoreAndAborts) {
  SKIP_WITHOUT_PTRACE();
  constexpr int kExtraThreads = 2;
  int status = 0;
  const pid_t pid = RunCrashingChild(
      [] {
        StartWaitingThreads(kExtraThreads);
        CrashHereOnPurpose();
      },
      &status);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  const std::string core = OnlyDump(pid);
  ASSERT_GE(core.size(), 4u);
  // The literal is split because a hexadecimal escape takes in all hex digits that follow, and the
  // E of ELF would be one of them.
  EXPECT_EQ(core.substr(0, 4), std::string("\x7f"
                                           "ELF"));

  // Notes in their order: process record, user area, auxiliary vector, then one status and
  // one floating-point note per thread, the crashing thread first.
  const auto notes = ReadNotes(core);
  // With two extra threads this is 3 + 2 * 3 = 9 notes, and the loop below visits the pairs at 3,
  // 5 and 7.
  ASSERT_EQ(notes.size(), 3u + 2u * (kExtraThreads + 1));
  EXPECT_EQ(notes[0].type, static_cast<std::uint32_t>(NT_PRPSINFO));
  EXPECT_EQ(notes[1].type, static_cast<std::uint32_t>(NT_TASKSTRUCT));
  EXPECT_EQ(notes[2].type, static_cast<std::uint32_t>(NT_AUXV));
  std::vector<pid_t> tids;
  for (std::size_t i = 3; i < notes.size(); i += 2) {
    EXPECT_EQ(notes[i].type, static_cast<std::uint32_t>(NT_PRSTATUS));
    EXPECT_EQ(notes[i + 1].type, static_cast<std::uint32_t>(NT_FPREGSET));
    EXPECT_EQ(notes[i + 1].desc.size(), 512u);
    tids.push_back(StatusOf(notes[i]).pr_pid);
  }
  const elf_prstatus crashing = StatusOf(notes[3]);
  // The main thread crashed, and its thread id equals the process id.
  EXPECT_EQ(crashing.pr_pid, pid);
  EXPECT_EQ(crashing.pr_cursig, SIGSEGV);
  EXPECT_EQ(crashing.pr_info.si_signo, SIGSEGV);
  EXPECT_EQ(crashing.pr_info.si_code, SEGV_MAPERR);
  // The dumped process's own parent (this test), not the task that wrote the dump.
  EXPECT_EQ(crashing.pr_ppid, ::getpid());
  elf_prpsinfo info{};
  // Copied into a zeroed structure and limited to the smaller size, so a short note leaves zeros
  // instead of being read past its end.
  std::memcpy(&info, notes[0].desc.data(), std::min(notes[0].desc.size(), sizeof info));
  EXPECT_EQ(info.pr_pid, pid);
  EXPECT_EQ(info.pr_ppid, ::getpid());
  // The name field has no terminating NUL when the name fills it, hence strnlen. The executable's
  // name is cut to the same 16 characters.
  EXPECT_EQ(std::string(info.pr_fname, strnlen(info.pr_fname, sizeof info.pr_fname)),
            fs::read_symlink("/proc/self/exe").filename().string().substr(0, 16));
  // Sorting puts equal ids next to each other, where adjacent_find detects them.
  std::sort(tids.begin(), tids.end());
  EXPECT_EQ(std::adjacent_find(tids.begin(), tids.end()), tids.end()) << "a thread twice";

  // Written after OnlyDump has counted the files, since a second file in the folder would break
  // that count.
  const fs::path plain = folder_ / "plain.core";
  WriteFile(plain, core);
  // The skip returns from the test here, but the checks above have already run.
  if (!HaveProgram("readelf")) GTEST_SKIP() << "readelf is not installed (binutils)";
  const std::string header = RunCommand("readelf -h '" + plain.string() + "'");
  EXPECT_NE(header.find("CORE (Core file)"), std::string::npos) << header;
  const std::string listed = RunCommand("readelf -n '" + plain.string() + "'");
  std::vector<std::string> expected = {"NT_PRPSINFO", "NT_TASKSTRUCT", "NT_AUXV"};
  // The bound is inclusive because the crashing thread adds a pair to those of the extra threads.
  for (int i = 0; i <= kExtraThreads; ++i) {
    expected.push_back("NT_PRSTATUS");
    expected.push_back("NT_FPREGSET");
  }
  EXPECT_EQ(NoteTypesByReadelf(listed), expected) << listed;

  if (!HaveProgram("gdb")) GTEST_SKIP() << "gdb is not installed";
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string bt = RunCommand("gdb -nx -batch -ex bt '" + exe + "' '" + plain.string() + "'");
  EXPECT_NE(bt.find("CrashHereOnPurpose"), std::string::npos) << bt;
  // The whole stack down to the test body: every segment lies inside the file.
  EXPECT_NE(bt.find("CrashProcessTest_SegfaultLeavesOneReadableCoreAndAborts_Test::TestBody"),
            std::string::npos)
      << bt;
  EXPECT_EQ(bt.find("past end of file"), std::string::npos) << bt;
}

TEST_F(CrashProcessTest, CrashInSecondThreadPutsThatThreadFirst) {
  SKIP_WITHOUT_PTRACE();
  // The thread id is known just in the child, so it comes back through a second pipe.
  int tid_pipe[2];
  ASSERT_EQ(::pipe(tid_pipe), 0);
  int status = 0;
  const pid_t pid = RunCrashingChild(
      [&] {
        pthread_t t;
        ::pthread_create(
            &t, nullptr,
            [](void* fd) -> void* {
              // The kernel's thread id is what the status note carries; a pthread_t could not be
              // compared with it.
              const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
              (void)!::write(*static_cast<int*>(fd), &tid, sizeof tid);
              CrashHereOnPurpose();
              return nullptr;
            },
            &tid_pipe[1]);
        ::pthread_join(t, nullptr);
      },
      &status);
  ::close(tid_pipe[1]);
  pid_t crashing_tid = 0;
  (void)!::read(tid_pipe[0], &crashing_tid, sizeof crashing_tid);
  ::close(tid_pipe[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const auto notes = ReadNotes(OnlyDump(pid));
  // Two threads give two pairs after the three process notes: the crashing thread at 3 and the
  // main thread at 5, which received no signal and so shows 0.
  ASSERT_EQ(notes.size(), 3u + 4u);
  EXPECT_EQ(StatusOf(notes[3]).pr_pid, crashing_tid);
  EXPECT_EQ(StatusOf(notes[3]).pr_cursig, SIGSEGV);
  EXPECT_EQ(StatusOf(notes[5]).pr_pid, pid);
  EXPECT_EQ(StatusOf(notes[5]).pr_cursig, 0);
}

TEST_F(CrashProcessTest, TwoTrapsGiveTwoDumpsAndTheChildGoesOn) {
  SKIP_WITHOUT_PTRACE();
  int status = 0;
  const pid_t pid = RunCrashingChild(
      [] {
        ::raise(SIGTRAP);
        ::raise(SIGTRAP);
        ::_exit(7);
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  // The 7 proves that the child ran on after the second trap.
  EXPECT_EQ(WEXITSTATUS(status), 7);
  const auto names = FileNames(folder_);
  ASSERT_EQ(names.size(), 2u);
  for (int counter = 0; counter < 2; ++counter) {
    SCOPED_TRACE(counter);
    const std::regex name(DumpNameRegex(pid, counter));
    // Each dump is looked up by its counter, so the order in which the folder lists them does not
    // matter.
    const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
      return std::regex_match(n, name);
    });
    ASSERT_NE(found, names.end());
    const std::string core = Descramble(ReadFile(folder_ / *found));
    EXPECT_EQ(core.substr(0, 4), std::string("\x7f"
                                             "ELF"));
    const auto notes = ReadNotes(core);
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(StatusOf(notes[3]).pr_cursig, SIGTRAP);
  }
}

TEST_F(CrashProcessTest, StackOverflowStillLeavesADump) {
  SKIP_WITHOUT_PTRACE();
  int status = 0;
  // The limit of 2^40 levels at 4 KiB each is 2^52 bytes, far more than a stack can hold, so the
  // recursion ends in the fault. A handler can run then just on an alternate stack; otherwise the
  // child would die of SIGSEGV, not SIGABRT.
  const pid_t pid = RunCrashingChild([] { OverflowTheStack(0, 1L << 40); }, &status);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::string core = OnlyDump(pid);
  ASSERT_GE(core.size(), 4u);
  EXPECT_EQ(core.substr(0, 4), std::string("\x7f"
                                           "ELF"));
  const auto notes = ReadNotes(core);
  ASSERT_GE(notes.size(), 4u);
  EXPECT_EQ(StatusOf(notes[3]).pr_cursig, SIGSEGV);
}

TEST_F(CrashProcessTest, FullFileSystemLeavesTheLowSpaceText) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  SKIP_WITHOUT_PTRACE();
  const fs::path small = folder_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Both the child's dump writer and OnlyDump use folder_, so it points to the small file system
  // for as long as they run.
  const fs::path saved = folder_;
  folder_ = small;
  int status = 0;
  const pid_t pid = RunCrashingChild([] { CrashHereOnPurpose(); }, &status);
  // Read before the unmount, which takes the file away. The folder is restored and the mount
  // detached before the first ASSERT, because a failing one returns at once.
  const std::string dump = OnlyDump(pid);
  folder_ = saved;
  ::umount2(small.c_str(), MNT_DETACH);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The message in the dump ends with the terminating NUL the writer copies too.
  const std::string expected(  // NOLINT(bugprone-string-constructor)
      "Can't write dump file. Disk space is low or space usage limit is too tight.\n", 77);
  EXPECT_EQ(dump, expected);
}

}  // namespace
}  // namespace app_core::test
