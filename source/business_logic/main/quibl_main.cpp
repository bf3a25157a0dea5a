// The process entry: the real entry function runs on a worker thread while the first thread
// waits for the one function a client may post to it.
#include <clocale>
#include <functional>

#include "source/business_logic/real_main.h"
#include "source/business_logic/thread_switcher.h"

int main(int argc, char** argv) {
  // Texts reach the terminal in the user's encoding.
  std::setlocale(LC_CTYPE, "");
  int exit_code = zeph::kExitFailure;
  {
    const std::function<int(int, char**)> entry = &zeph::RealMain;
    exit_code = zeph::thread_switcher::Run(entry, argc, argv);
  }
  return exit_code;
}
