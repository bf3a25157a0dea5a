// The display check of the start: what the environment names, and whether it answers.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "component/oqa/system/display.h"

namespace oqa::system {
namespace {

// A listening socket in a folder of the test's own, as a compositor's.
class DisplayCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real path.
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "display-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime_ + "/wayland-test";
    // Stops on a path too long for the socket address instead of cutting it short. The strict
    // comparison leaves room for the closing zero copied below.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Listening is enough: the kernel completes connections up to the backlog, so no thread has to
    // accept them.
    ASSERT_EQ(::listen(listener_, 4), 0);
  }
  // Also runs when SetUp stopped early, so the socket may never have been opened. Closing it does
  // not remove its file; that goes with the folder.
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }

  std::string runtime_;
  int listener_ = -1;
};

TEST_F(DisplayCheckTest, OnlyADisplayThatAnswersCounts) {
  const std::string socket_path = runtime_ + "/wayland-test";
  // An X display number that no server in the test's reach serves, by its socket path.
  const std::string no_x = "unix:" + runtime_ + "/no-x-server";
  // Each environment lists the platform, the X display, the Wayland display and the runtime
  // folder. Null and empty both count as not set. A running compositor is not enough by itself:
  // the platform must ask for it, and a relative name needs the runtime folder.
  const struct {
    const char* what;
    DisplayEnvironment environment;
    bool usable;
  } cases[] = {
      {"nothing set", {}, false},
      {"empty values", {"", "", "", ""}, false},
      {"an X display that does not answer", {nullptr, no_x.c_str(), nullptr, nullptr}, false},
      {"a compositor, but the default platform is the X server's",
       {nullptr, nullptr, "wayland-test", runtime_.c_str()},
       false},
      {"a compositor asked for", {"wayland", nullptr, "wayland-test", runtime_.c_str()}, true},
      {"a compositor asked for by its absolute path",
       {"wayland;xcb", nullptr, socket_path.c_str(), nullptr},
       true},
      {"a compositor that does not answer",
       {"wayland", nullptr, "wayland-none", runtime_.c_str()},
       false},
      {"a compositor without its runtime folder",
       {"wayland", nullptr, "wayland-test", nullptr},
       false},
      {"a platform without a display", {"offscreen", nullptr, nullptr, nullptr}, true},
      {"the X server asked for, none answers", {"xcb", no_x.c_str(), nullptr, nullptr}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The values are passed in as arguments, so the test does not have to change its own process
    // environment.
    EXPECT_EQ(CanOpenDisplay(c.environment), c.usable);
  }
}

}  // namespace
}  // namespace oqa::system
