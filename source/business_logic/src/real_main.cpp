// The entry function of the program and the reboot it ends with when a cure needs one.
#include "source/business_logic/real_main.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "component/oqa_helpers/file_object.h"
#include "product_constants.h"
#include "quibl/constants.h"
#include "source/business_logic/product_business_logic.h"
#include "source/clients/console/console_output.h"

namespace zeph {

namespace {

#if defined(__x86_64__)
constexpr char kArchitecture[] = "x86-64";
#elif defined(__aarch64__)
constexpr char kArchitecture[] = "arm64";
#else
constexpr char kArchitecture[] = "unknown";
#endif

void WriteLine(const char* line) { zeph::client::WriteConsoleFormat("%s\n", line); }

}  // namespace

int RealMain(int argc, char** argv) {
  return RunProgram<bl::ProductBusinessLogic>(argc, argv,
                                              &oqa_helpers::GetFileFactoryObjectFactory);
}

void OnAbortSignal(int) { std::raise(SIGTRAP); }

void RebootSystem() {
  WriteLine("Flushing all filesystems...");
  ::sync();
  WriteLine("Done");
  WriteLine("Rebooting...");
  int error = EPERM;
  if constexpr (!quibl::constants::kTestBuild) {
    if (::reboot(RB_AUTOBOOT) == 0) return;
    error = errno;
  }
  zeph::client::WriteConsoleFormat("Can't make reboot with error 0x%x (native 0x%x)\n",
                                   static_cast<unsigned>(oqa::ResultFromErrno(error)),
                                   static_cast<unsigned>(error));
}

namespace entry {

void WriteBanner() {
  zeph::client::WriteConsoleFormat("compver: %s %s (%s %s)\n", quibl::constants::kProductVersion,
                                   kArchitecture, bl::constants::BuildDate(),
                                   bl::constants::BuildTime());
}

int ExitCodeOfInit(oqa::result_t init) {
  switch (init) {
    case oqa::rc::kOk:
    case oqa::rc::kFalse:  // the help was shown
      return kExitDone;
    case oqa::rc::kNeedReboot:
      return kExitReboot;
    default:
      return kExitFailure;
  }
}

// A scan that could not be started is a failure; a reboot that is due still happens.
int ExitCodeOfRun(oqa::result_t run, bool reboot_needed) {
  if (reboot_needed) return kExitReboot;
  return oqa::Failed(run) ? kExitFailure : kExitDone;
}

}  // namespace entry
}  // namespace zeph
