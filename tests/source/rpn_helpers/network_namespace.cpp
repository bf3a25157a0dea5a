// Runs the whole test binary in a network namespace of its own, so that its servers may take
// port 80 on 127.0.0.1 and 127.0.0.2 and no connection can leave the machine. The namespace is
// entered before the first test, while the process has one thread, so every thread the tests
// start lives in it. Where the namespace cannot be made, the network tests skip with the reason.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "rpn_helpers_test_support.h"

namespace rpn_helpers::test {
namespace {

// Why the network tests cannot run; empty once the namespace stands.
std::string& Problem() {
  static std::string problem = "the network namespace was not set up";
  return problem;
}

// An empty text when the namespace stands with its loopback interface up.
std::string EnterOwnNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWNET) is not permitted here (") + std::strerror(errno) +
           "); the network tests need a network namespace of their own (run as root)";
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket in the new namespace: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string problem;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    problem = std::string("can't read the loopback flags: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      problem = std::string("can't bring the loopback interface up: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return problem;
}

class OwnNetworkNamespace : public ::testing::Environment {
 public:
  void SetUp() override { Problem() = EnterOwnNetworkNamespace(); }
};

[[maybe_unused]] ::testing::Environment* const kOwnNetworkNamespace =
    ::testing::AddGlobalTestEnvironment(new OwnNetworkNamespace);

}  // namespace

const char* NetworkNamespaceProblem() { return Problem().empty() ? nullptr : Problem().c_str(); }

}  // namespace rpn_helpers::test
