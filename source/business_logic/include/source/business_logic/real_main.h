// The program's entry function: the build banner, the root service locator, the business logic
// driven from Init to Deinit, the exit code and the reboot.
#pragma once

#include <csignal>

#include "component/oqa/rtl/objbase.h"
#include "source/business_logic/business_logic.h"
#include "source/business_logic/root_locator/root_service_locator.h"

namespace zeph {

// The process exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitReboot = 1;
inline constexpr int kExitFailure = -1;

// Runs on the worker thread; answers the process exit code.
int RealMain(int argc, char** argv);

// The SIGABRT handler: an abort reaches the crash handler as SIGTRAP.
void OnAbortSignal(int signal);

// Flushes the file systems and reboots the computer; in test builds the reboot is refused
// (EPERM) in place of being asked for.
void RebootSystem();

namespace entry {

// "compver: <version> <architecture> (<build date> <build time>)" on the standard output.
void WriteBanner();
// Init's answer and, after Run, Run's answer and the reboot decision as the exit code.
int ExitCodeOfInit(oqa::result_t init);
int ExitCodeOfRun(oqa::result_t run, bool reboot_needed);

}  // namespace entry

// The entry function with its parts chosen: the business logic class, built on the stack with
// the root locator, and the file-object unit the root locator opens files through. Exceptions
// leave it (the thread switcher's worker turns them into -1) after the business logic and the
// locator are taken down.
template <class Logic>
int RunProgram(int argc, char** argv, ObjectFactoryGetter file_factory) {
  entry::WriteBanner();
  std::signal(SIGABRT, &OnAbortSignal);
  int exit_code = kExitFailure;
  {
    oqa::AutoObject<ZephRootServiceLocator> root(file_factory);
    if (!root.IsInitialized()) return kExitFailure;
    {
      oqa::AutoObject<Logic> logic(static_cast<oqa::IServiceLocator*>(&root));
      bl::BusinessLogic& business_logic = logic;
      const oqa::result_t init = business_logic.Init(argc, argv, nullptr);
      exit_code = entry::ExitCodeOfInit(init);
      if (init == oqa::rc::kOk) {
        const oqa::result_t run = business_logic.Run();
        exit_code = entry::ExitCodeOfRun(run, business_logic.IsRebootNeeded());
      }
      (void)business_logic.Deinit();
    }
  }
  if (exit_code == kExitReboot) RebootSystem();
  return exit_code;
}

}  // namespace zeph
