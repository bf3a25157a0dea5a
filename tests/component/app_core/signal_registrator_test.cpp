// Tests of the signal registrator: installation, saved previous actions, rollback and hand-over.
#include <signal.h>

#include "component/app_core/crash_handler/signal_registrator.h"
#include "crash_test_support.h"

namespace app_core::posix::crash_handler {
namespace {

// The tests only compare this function's address with the installed action. None of them raises a
// signal, so its empty body is enough.
void Callback(int, siginfo_t*, void*) {}

// A null new action makes sigaction report the current one without changing it.
struct sigaction Current(int signal) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now;
}

// Installs a known action for a signal and puts the old one back afterwards.
class ScopedAction {
 public:
  // The old action is saved by the same call that installs the new one, and the destructor puts it
  // back even when an ASSERT leaves the test early.
  ScopedAction(int signal, const struct sigaction& action) : signal_(signal) {
    ::sigaction(signal, &action, &old_);
  }
  ~ScopedAction() { ::sigaction(signal_, &old_, nullptr); }

 private:
  int signal_;
  struct sigaction old_;
};

// The flags stay zero, so SA_SIGINFO is off and the handler is of the one-argument kind. SIG_IGN
// and SIG_DFL pass through here as well.
struct sigaction Plain(void (*handler)(int)) {
  struct sigaction a {};
  a.sa_handler = handler;
  return a;
}

// A signal handler takes no user argument, so the handlers leave what they saw in globals. Tests
// reset the call count before they rely on it.
int g_plain_calls = 0;
int g_plain_signal = 0;
void PlainHandler(int signal) {
  ++g_plain_calls;
  g_plain_signal = signal;
}

siginfo_t* g_seen_info = nullptr;
void* g_seen_context = nullptr;
void InfoHandler(int, siginfo_t* info, void* context) {
  g_seen_info = info;
  g_seen_context = context;
}

TEST(SignalRegistratorTest, ConstructionInstallsTheBaseSignalsAndDestructionPutsThemBack) {
  // Five entries match the five records expected below; a change to kBaseSignals has to be
  // followed here and wherever the tests count records.
  struct sigaction before[5];
  for (int i = 0; i < 5; ++i) before[i] = Current(SignalRegistrator::kBaseSignals[i]);
  stack_t alt_before{};
  // Taken before the registrator exists, because the test thread may already have an alternate
  // stack, and the end of the test depends on which case applies.
  ASSERT_EQ(::sigaltstack(nullptr, &alt_before), 0);
  {
    // The inner block ends the registrator's life before the restored actions are compared.
    SignalRegistrator registrator(nullptr, Callback);
    EXPECT_EQ(registrator.RecordCount(), 5u);
    for (int s : SignalRegistrator::kBaseSignals) {
      SCOPED_TRACE(s);
      const struct sigaction now = Current(s);
      EXPECT_EQ(now.sa_sigaction, Callback);
      // Only SIGSEGV asks for the alternate stack: after a stack overflow the normal stack has no
      // room left to run a handler.
      const int expected = SA_SIGINFO | SA_RESTART | (s == SIGSEGV ? SA_ONSTACK : 0);
      // Only these three bits are compared, so other flags that the system may report don't
      // matter.
      EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_RESTART | SA_ONSTACK), expected);
      // Every base signal is blocked while the callback runs.
      for (int other : SignalRegistrator::kBaseSignals)
        EXPECT_TRUE(sigismember(&now.sa_mask, other));
    }
    stack_t alt{};
    ASSERT_EQ(::sigaltstack(nullptr, &alt), 0);
    EXPECT_FALSE(alt.ss_flags & SS_DISABLE) << "the registering thread has an alternate stack";
  }
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // On Linux sa_handler and sa_sigaction share storage, so this comparison covers handlers of
    // both kinds.
    EXPECT_EQ(Current(SignalRegistrator::kBaseSignals[i]).sa_handler, before[i].sa_handler);
  }
  // An alternate stack of the registrator's own goes with it; one the thread had stays.
  stack_t alt{};
  ASSERT_EQ(::sigaltstack(nullptr, &alt), 0);
  EXPECT_EQ(alt.ss_flags & SS_DISABLE, alt_before.ss_flags & SS_DISABLE);
  EXPECT_EQ(alt.ss_sp, alt_before.ss_sp);
}

TEST(SignalRegistratorTest, RegisteringTwiceKeepsTheFirstSavedAction) {
  // Declared before the registrator and so destroyed after it: the registrator first restores
  // PlainHandler, then this object restores what the process had before the test. The reverse
  // order would leave the test's handler installed.
  ScopedAction original(SIGUSR1, Plain(PlainHandler));
  SignalRegistrator registrator(nullptr, Callback);
  const int usr1[] = {SIGUSR1};
  ASSERT_EQ(registrator.Register(std::begin(usr1), std::end(usr1)), 0);
  // By now the current action is Callback. Saving it as the previous action would lose
  // PlainHandler, and Unregister would put Callback back.
  ASSERT_EQ(registrator.Register(std::begin(usr1), std::end(usr1)), 0);
  // Five base records and one for SIGUSR1; the repeated call adds none.
  EXPECT_EQ(registrator.RecordCount(), 6u);
  ASSERT_EQ(registrator.Unregister(std::begin(usr1), std::end(usr1)), 0);
  EXPECT_EQ(Current(SIGUSR1).sa_handler, PlainHandler);
  EXPECT_FALSE(registrator.IsRegistered(SIGUSR1));
}

TEST(SignalRegistratorTest, PreviousActionDecidesWhetherTheSignalWasHandled) {
  struct sigaction info_action {};
  info_action.sa_sigaction = InfoHandler;
  info_action.sa_flags = SA_SIGINFO;
  // The flag is set but the handler is null. The hand-over must answer false here instead of
  // calling through the null pointer.
  struct sigaction null_info {};
  null_info.sa_flags = SA_SIGINFO;
  static const struct {
    const char* name;
    struct sigaction previous;
    bool handled;
    int plain_calls;
  } cases[] = {
      {"ignored", Plain(SIG_IGN), true, 0},
      {"default", Plain(SIG_DFL), false, 0},
      {"one-argument handler", Plain(PlainHandler), true, 1},
      {"three-argument handler", info_action, true, 0},
      {"three-argument flag without a handler", null_info, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed before Register runs, so this is the action the registrator saves as the previous
    // one.
    ScopedAction original(SIGUSR2, c.previous);
    SignalRegistrator registrator(nullptr, Callback);
    const int usr2[] = {SIGUSR2};
    ASSERT_EQ(registrator.Register(std::begin(usr2), std::end(usr2)), 0);
    g_plain_calls = 0;
    g_seen_info = nullptr;
    g_seen_context = nullptr;
    siginfo_t info{};
    int context = 0;
    // Called directly in place of a real signal, so the addresses passed in can be compared with
    // those the handler received.
    EXPECT_EQ(registrator.CallPreviousAction(SIGUSR2, &info, &context), c.handled);
    EXPECT_EQ(g_plain_calls, c.plain_calls);
    // The signal number isn't reset between cases, so it means something only when the handler ran
    // in this one.
    if (c.plain_calls) {
      EXPECT_EQ(g_plain_signal, SIGUSR2);
    }
    if (c.previous.sa_sigaction == InfoHandler && (c.previous.sa_flags & SA_SIGINFO)) {
      EXPECT_EQ(g_seen_info, &info);
      EXPECT_EQ(g_seen_context, &context);
    }
    // SIGWINCH was never registered here, so there is no saved action to call and the answer is
    // false.
    EXPECT_FALSE(registrator.CallPreviousAction(SIGWINCH, &info, &context)) << "no record";
  }
}

TEST(SignalRegistratorTest, UnregisterSkipsUnknownSignalsAndUnregisterAllRestoresEverything) {
  ScopedAction usr1(SIGUSR1, Plain(PlainHandler));
  ScopedAction usr2(SIGUSR2, Plain(SIG_IGN));
  SignalRegistrator registrator(nullptr, Callback);
  const int both[] = {SIGUSR1, SIGUSR2};
  ASSERT_EQ(registrator.Register(std::begin(both), std::end(both)), 0);
  // The unknown signal comes first, so the call has to go on past it to reach SIGUSR1.
  const int mixed[] = {SIGWINCH, SIGUSR1};
  EXPECT_EQ(registrator.Unregister(std::begin(mixed), std::end(mixed)), 0);
  EXPECT_EQ(Current(SIGUSR1).sa_handler, PlainHandler);
  // SIGUSR2 wasn't in the list and must keep the registrator's callback.
  EXPECT_EQ(Current(SIGUSR2).sa_sigaction, Callback);

  // Six records are left at this point, the five base signals and SIGUSR2, and all of them must
  // go.
  EXPECT_EQ(registrator.UnregisterAll(), 0);
  EXPECT_EQ(registrator.RecordCount(), 0u);
  EXPECT_EQ(Current(SIGUSR2).sa_handler, SIG_IGN);
  EXPECT_NE(Current(SIGSEGV).sa_sigaction, Callback);
}

TEST(SignalRegistratorTest, RefusedSignalRollsBackTheWholeCall) {
  ScopedAction usr1(SIGUSR1, Plain(PlainHandler));
  ScopedAction usr2(SIGUSR2, Plain(SIG_IGN));
  SignalRegistrator registrator(nullptr, Callback);
  // The refused signal stands last, so the two before it are already installed when the call fails
  // and the rollback has something to undo.
  const int list[] = {SIGUSR1, SIGUSR2, SIGKILL};  // SIGKILL cannot be caught
  EXPECT_EQ(registrator.Register(std::begin(list), std::end(list)),
            static_cast<oqa::result_t>(0xa6460001u));
  EXPECT_EQ(Current(SIGUSR1).sa_handler, PlainHandler);
  EXPECT_EQ(Current(SIGUSR2).sa_handler, SIG_IGN);
  // The rollback covers this call alone: the five base records made by the constructor stay.
  EXPECT_EQ(registrator.RecordCount(), 5u);
  EXPECT_FALSE(registrator.IsRegistered(SIGUSR1));
}

TEST(SignalRegistratorTest, HandOverEndsWhenTheRecordIsRemoved) {
  ScopedAction usr1(SIGUSR1, Plain(PlainHandler));
  SignalRegistrator registrator(nullptr, Callback);
  const int usr1_list[] = {SIGUSR1};
  ASSERT_EQ(registrator.Register(std::begin(usr1_list), std::end(usr1_list)), 0);
  // The callback's path: a hand-over while a writer removes the record meanwhile.
  g_plain_calls = 0;
  // Null information is fine for this saved action, since PlainHandler receives only the signal
  // number.
  ASSERT_TRUE(registrator.CallPreviousAction(SIGUSR1, nullptr, nullptr));
  ASSERT_EQ(registrator.Unregister(std::begin(usr1_list), std::end(usr1_list)), 0);
  // With the record gone the answer turns false, and the call count stays at 1 because the old
  // handler isn't reached again.
  EXPECT_FALSE(registrator.CallPreviousAction(SIGUSR1, nullptr, nullptr));
  EXPECT_EQ(g_plain_calls, 1);
}

}  // namespace
}  // namespace app_core::posix::crash_handler
