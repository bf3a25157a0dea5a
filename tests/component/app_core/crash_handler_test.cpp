// Tests of the crash handler and its exception filter: who is asked, who writes, what goes on.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "component/app_core/crash_handler/crash_handler.h"
#include "crash_test_support.h"

namespace app_core::test {
namespace {

using app_core::crash_handler::IExceptionFilter;
using app_core::crash_handler::IExceptionHandler;
using app_core::crash_handler::SignalContext;
using app_core::posix::crash_handler::CrashHandler;
using app_core::posix::dump_writer::IDumpWriter;

// Counts its dumps; in a child it also reports each on a pipe.
class FakeWriter final : public IDumpWriter {
 public:
  explicit FakeWriter(char mark = 'w', int fd = -1) : mark_(mark), fd_(fd) {}
  // The count never deletes the object, so a fake can live on the stack and its count can be read
  // after the last Release. It starts at 1 for the test's own reference.
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  oqa::result_t QueryInterface(oqa::iid_t, void**) override {
    return oqa::rc::kInterfaceNotSupported;
  }
  // Runs inside the signal handler, so it reports with a plain write of one byte. A null record is
  // noted as signal 0.
  oqa::result_t WriteDump(const SignalContext* record) override {
    ++dumps;
    last_signal = record ? record->signal : 0;
    if (fd_ >= 0) (void)!::write(fd_, &mark_, 1);
    return 0;
  }
  std::atomic<std::uint32_t> refs{1};
  std::atomic<int> dumps{0};
  int last_signal = 0;

 private:
  char mark_;
  int fd_;
};

// Names of the fake handlers in the order they were asked. All fakes of the process share it, so a
// test clears it before raising its signal.
std::vector<char> g_asked;

// Answers a fixed result, optionally with a writer, and notes that it was asked.
class FakeHandler final : public IExceptionHandler {
 public:
  FakeHandler(char name, oqa::result_t answer, IDumpWriter* writer = nullptr)
      : name_(name), answer_(answer), writer_(writer) {}
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  oqa::result_t QueryInterface(oqa::iid_t, void**) override {
    return oqa::rc::kInterfaceNotSupported;
  }
  // A writer is handed out with a reference of its own for the caller. Without one, the caller's
  // pointer stays as it was.
  oqa::result_t HandleException(const SignalContext*, IDumpWriter** writer) override {
    g_asked.push_back(name_);
    if (writer_) {
      writer_->AddRef();
      *writer = writer_;
    }
    return answer_;
  }
  std::atomic<std::uint32_t> refs{1};

 private:
  char name_;
  oqa::result_t answer_;
  IDumpWriter* writer_;
};

// The crash handler takes over one reference to the writer and gives it back when destroyed, so
// one is added here to keep the test's own. A failed Create is recorded but does not stop the
// test, and the result may then be null.
CrashHandler::Impl* MakeHandler(IDumpWriter* writer, std::uint32_t flags) {
  CrashHandler::Impl* handler = nullptr;
  if (writer) writer->AddRef();
  EXPECT_EQ(CrashHandler::Create(nullptr, writer, writer != nullptr, flags, &handler), 0);
  return handler;
}

// A null new action makes sigaction report the current one without changing it.
struct sigaction Current(int signal) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now;
}

TEST(CrashHandlerTest, AnswersItsTwoIdsAndRestoresTheSignalsWhenReleased) {
  // Taken before the handler exists, to compare with the action after its release.
  const auto before = Current(SIGSEGV);
  const std::int32_t objects = oqa::GetModuleObjectCount();
  CrashHandler::Impl* handler = MakeHandler(nullptr, 0);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(oqa::GetModuleObjectCount(), objects + 1);
  EXPECT_EQ(Current(SIGSEGV).sa_sigaction, &CrashHandler::SignalCallback);
  for (oqa::iid_t iid : {oqa::iid_t{0}, IExceptionFilter::kIid}) {
    SCOPED_TRACE(iid);
    void* out = nullptr;
    ASSERT_EQ(handler->QueryInterface(iid, &out), 0);
    EXPECT_EQ(out, static_cast<IExceptionFilter*>(handler));
    // Each successful query adds a reference. Without this Release, the final one below would not
    // return 0 and the signals would stay hooked. The cast goes back to the interface type that
    // was stored in the void pointer.
    static_cast<IExceptionFilter*>(out)->Release();
  }
  // Pointing the variable at itself gives a non-null value, so even a null written by the failing
  // query would show.
  void* untouched = &untouched;
  EXPECT_EQ(handler->QueryInterface(0x12345678, &untouched), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(untouched, &untouched);
  EXPECT_EQ(handler->Release(), 0u);
  EXPECT_EQ(Current(SIGSEGV).sa_handler, before.sa_handler);
  EXPECT_EQ(oqa::GetModuleObjectCount(), objects);
}

TEST(CrashHandlerTest, TrapFlagsDecideAboutTheDump) {
  static const struct {
    std::uint32_t flags;
    int dumps;
  } cases[] = {{0, 0}, {0x10001, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    FakeWriter writer;
    CrashHandler::Impl* handler = MakeHandler(&writer, c.flags);
    ::raise(SIGTRAP);  // with these flags the process goes on
    EXPECT_EQ(writer.dumps, c.dumps);
    if (c.dumps) {
      EXPECT_EQ(writer.last_signal, SIGTRAP);
    }
    handler->Release();
    // The one left is the test's own; the reference added by MakeHandler is gone.
    EXPECT_EQ(writer.refs, 1u) << "the default handler is released with the crash handler";
  }
}

TEST(CrashHandlerTest, NewestHandlerIsAskedFirstAndAClaimWithoutWriterSwallows) {
  FakeWriter writer;
  CrashHandler::Impl* handler = MakeHandler(&writer, 0x10001);
  // Answer 0 claims the signal and 1 declines it. The newer handler declines, so the older one is
  // asked after it, and its claim without a writer keeps the default writer from dumping.
  FakeHandler older('o', 0);
  FakeHandler newer('n', 1);
  const std::int32_t usr1[] = {SIGUSR1};
  ASSERT_EQ(handler->AddExceptionHandler(std::begin(usr1), std::end(usr1), 0, &older), 0);
  ASSERT_EQ(handler->AddExceptionHandler(std::begin(usr1), std::end(usr1), 0, &newer), 0);
  // One reference is the test's and one belongs to the registration; removal gives the latter
  // back.
  EXPECT_EQ(older.refs, 2u);
  g_asked.clear();
  ::raise(SIGUSR1);
  EXPECT_EQ(g_asked, (std::vector<char>{'n', 'o'}));
  EXPECT_EQ(writer.dumps, 0);
  EXPECT_EQ(handler->RemoveExceptionHandler(&older), 0);
  EXPECT_EQ(handler->RemoveExceptionHandler(&newer), 0);
  EXPECT_EQ(older.refs, 1u);
  handler->Release();
}

TEST(CrashHandlerTest, RemovalKeepsSignalsThatOthersOrTheBaseSetNeed) {
  // Ignoring SIGUSR2 first makes the previous action differ from the default, so the last check
  // can tell a restored action from a mere reset.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_usr2 {};
  ::sigaction(SIGUSR2, &ignore, &old_usr2);
  CrashHandler::Impl* handler = MakeHandler(nullptr, 0);
  FakeHandler never('x', 1);
  EXPECT_EQ(handler->RemoveExceptionHandler(&never), oqa::rc::kNotFound);

  FakeHandler segv('s', 1);
  // The crash handler hooks SIGSEGV from its creation on, so removing the one handler registered
  // for it must leave the callback in place.
  const std::int32_t segv_only[] = {SIGSEGV};
  ASSERT_EQ(handler->AddExceptionHandler(std::begin(segv_only), std::end(segv_only), 0, &segv), 0);
  EXPECT_EQ(handler->RemoveExceptionHandler(&segv), 0);
  EXPECT_EQ(Current(SIGSEGV).sa_sigaction, &CrashHandler::SignalCallback);

  FakeHandler first('1', 1), second('2', 1);
  const std::int32_t usr2[] = {SIGUSR2};
  ASSERT_EQ(handler->AddExceptionHandler(std::begin(usr2), std::end(usr2), 0, &first), 0);
  ASSERT_EQ(handler->AddExceptionHandler(std::begin(usr2), std::end(usr2), 0, &second), 0);
  // The second handler still needs SIGUSR2, so the hook has to survive this removal and go with
  // the next one.
  EXPECT_EQ(handler->RemoveExceptionHandler(&first), 0);
  EXPECT_EQ(Current(SIGUSR2).sa_sigaction, &CrashHandler::SignalCallback);
  EXPECT_EQ(handler->RemoveExceptionHandler(&second), 0);
  EXPECT_EQ(Current(SIGUSR2).sa_handler, SIG_IGN);
  handler->Release();
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
}

// The aborting paths run in children: which writer wrote, and how the child ended.
class CrashHandlerChildTest : public TempFolderTest {};
// (Its fake writers write no real dump, so the sanitizer run keeps it.)

struct ChildEnd {
  // The raw wait status, to be read with the WIF macros.
  int status;
  std::string marks;
};

// Forks a child that gets the write end of a pipe, and collects what its fake writers reported.
// The pipe is read after the child has ended, which works because a few one-byte marks fit into
// the pipe's buffer.
ChildEnd RunAndCollect(const std::function<void(int fd)>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const int status = RunInChild([&] {
    ::close(fds[0]);
    body(fds[1]);
  });
  ::close(fds[1]);
  // The parent's write end is closed by now and the child is gone, so read returns 0 after the
  // last mark. With a write end still open it would block forever.
  std::string marks;
  char c;
  while (::read(fds[0], &c, 1) == 1) marks.push_back(c);
  ::close(fds[0]);
  return {status, marks};
}

TEST_F(CrashHandlerChildTest, WhoWritesTheDumpAndHowTheProcessEnds) {
  static const struct {
    const char* name;
    bool with_default;
    oqa::result_t answer;  // of the exception handler for SIGUSR1; 2 means no handler
    bool handler_writer;
    int signal;
    // Expected bytes on the pipe: d from the default writer, h from the writer that the exception
    // handler supplies, empty when nobody writes.
    const char* marks;
    // True means an end by SIGABRT, whichever signal was raised; false means that raise returns
    // and the child exits with 0.
    bool aborts;
  } cases[] = {
      {"segv without handlers", true, 2, false, SIGSEGV, "d", true},
      {"segv without a default handler", false, 2, false, SIGSEGV, "", true},
      {"declined user signal with default previous action", true, 1, false, SIGUSR1, "d", true},
      {"claim with a writer", true, 0, true, SIGUSR1, "h", true},
      {"claim without a writer", true, 0, false, SIGUSR1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The child resets SIGUSR1 before the crash handler is made, so the previous action is the
    // default one, as the declined case needs, whatever the test process inherited.
    const ChildEnd end = RunAndCollect([&](int fd) {
      ::signal(SIGUSR1, SIG_DFL);
      FakeWriter* fallback = c.with_default ? new FakeWriter('d', fd) : nullptr;
      CrashHandler::Impl* handler = MakeHandler(fallback, 0x10001);
      if (c.answer != 2) {
        auto* own = c.handler_writer ? new FakeWriter('h', fd) : nullptr;
        auto* h = new FakeHandler('u', c.answer, own);
        const std::int32_t usr1[] = {SIGUSR1};
        handler->AddExceptionHandler(std::begin(usr1), std::end(usr1), 0, h);
      }
      ::raise(c.signal);
    });
    EXPECT_EQ(end.marks, c.marks);
    if (c.aborts) {
      // The terminating signal is defined just for a child that a signal ended, so this check has
      // to stop the case first.
      ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status;
      EXPECT_EQ(WTERMSIG(end.status), SIGABRT);
    } else {
      ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
      EXPECT_EQ(WEXITSTATUS(end.status), 0);
    }
  }
}

}  // namespace
}  // namespace app_core::test
