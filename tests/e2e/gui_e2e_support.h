// The window end-to-end fixture: every case gets an X server of its own (Xvfb), runs the copied
// program in the background on it, and drives the program's windows with real X input
// (xdotool), finding widgets in the widget dump that a test build of the interface module writes
// (see source/clients/quibGui/source/test_widget_dump.h for its format). Every step can leave a
// screenshot of the whole screen under build/test-artifacts/gui/<case>/.
//
// A case only waits on something it can see (a line, a window, a widget, the program's end),
// each with a time limit, and ends only the programs it started.
//
// Cases live in tests/e2e/gui/ (the binary quibl_gui_e2e_tests, labels e2e, gui and nosanitize):
//
//   using MyWindowTest = GuiProgramTest;
//   TEST_F(MyWindowTest, ...) {
//     Start({"-d", data_.string(), "-rpnstate", "off", "-trace", "-dontencrypt"});
//     Click({.name = "checkAcceptEula1"});                  // waits until it is there, enabled
//     const GuiElement main = WaitForWidget({.name = "MainDlg", .kind = "window"});
//     Screenshot("main-window");
//     CloseWindow(main.State("wid"));
//     EXPECT_EQ(WaitForExit(), 0) << OutputTail();
//   }
//
// Another screen: override ServerOptions() in the case's fixture. Another user: RunAsNobody()
// before Start. QUIBL_TEST_BROWSER names a recording script; BrowserCalls() reads what it got.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "e2e_support.h"
#include "gui_dump.h"

namespace quibl::e2e {

using namespace std::chrono_literals;

// What a search in the dump asks for; empty fields match anything.
struct GuiQuery {
  std::string text;        // the whole text, or a part of it with `partial`
  std::string name;        // the object name
  std::string kind;        // "window", "widget", "tab", "section", "row"
  std::string className;   // e.g. "QPushButton"
  std::string windowText;  // the title of the element's top-level window (a part of it)
  bool partial = false;
  bool enabled = true;  // only enabled elements
};

// How the case's X server is set up.
struct XServerOptions {
  std::string screen = "1280x1024x24";
  int dpi = 96;
  bool allowAnyHost = false;  // "-ac": clients of any user and host may connect
};

class GuiProgramTest : public ProgramTest {
 protected:
  static constexpr auto kWait = 20s;  // the limit of each wait

  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    data_ = root_ / "D";
    dump_ = root_ / "widgets.txt";
    browser_calls_ = root_ / "browser" / "calls.txt";
    fs::create_directory(root_ / "browser");
    browser_ = root_ / "browser" / "record-browser";
    browser_environment_ = root_ / "browser" / "environment.txt";
    // The environment of the last call is written before its line, so a case that has seen the
    // line reads the environment that came with it.
    std::ofstream(browser_) << "#!/bin/sh\nenv > '" << browser_environment_.string()
                            << "'\nprintf '%s\\n' \"$*\" >> '" << browser_calls_.string() << "'\n";
    fs::permissions(browser_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) c = c == '/' ? '_' : c;
    shots_ = fs::path(QUIBL_GUI_ARTIFACTS) / name;
    std::error_code ignored;
    fs::remove_all(shots_, ignored);
    fs::create_directories(shots_);
    StartXServer(ServerOptions());
  }

  void TearDown() override {
    if (pid_ > 0) {
      // The program this case started (its process group), still running after a failure.
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    StopXServer();
    ProgramTest::TearDown();
  }

  // The X server a fixture wants; override for another size, DPI or access.
  virtual XServerOptions ServerOptions() const { return {}; }

  // Starts the case's X server (stopping one this case started before).
  void StartXServer(const XServerOptions& options) {
    StopXServer();
    // The write end goes to the server as descriptor 3; both ends stay out of every other child.
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const int writer = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
    ::close(ready[1]);
    ready[1] = writer;
    ASSERT_GE(writer, 10);
    std::vector<std::string> args = {
        "Xvfb",      "-displayfd",   "3",       "-screen",
        "0",         options.screen, "-dpi",    std::to_string(options.dpi),
        "-nolisten", "tcp",          "-noreset"};
    if (options.allowAnyHost) args.emplace_back("-ac");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string log = (root_ / "xvfb.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    const int spawned = posix_spawnp(&xvfb_pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
      ::close(ready[0]);
      xvfb_pid_ = -1;
      FAIL() << "cannot start Xvfb";
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << ReadFile(log);
    display_ = ":" + number;
  }

  void StopXServer() {
    if (xvfb_pid_ <= 0) return;
    ::kill(xvfb_pid_, SIGTERM);
    ::waitpid(xvfb_pid_, nullptr, 0);
    xvfb_pid_ = -1;
  }

  // The environment every program of the case gets on top of the test's own.
  std::vector<std::string> GuiEnvironment() const {
    return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "QUIBL_TEST_WIDGETS=" + dump_.string(),
            "QUIBL_TEST_BROWSER=" + browser_.string()};
  }

  // Starts the copied program in the background with args and `extra` ("NAME=value", after the
  // fixture's own so that a case can replace them).
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    ASSERT_LT(pid_, 0) << "a program of this case is still running";
    std::error_code ignored;
    fs::remove(dump_, ignored);
    std::vector<std::string> environment = GuiEnvironment();
    environment.insert(environment.end(), extra.begin(), extra.end());
#if defined(__SANITIZE_ADDRESS__)
    // The desktop's font and message-bus libraries keep their caches until the process ends.
    const fs::path suppressions = root_ / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig.so\nleak:libdbus-1.so\n";
    environment.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
#endif
    pid_ = SpawnInBackground(args, environment, root_ / "stdout.txt", root_ / "stderr.txt");
    ASSERT_GT(pid_, 0) << "cannot start the program";
    exit_status_.reset();
  }

  // The program's exit status (255 for -1), once it has ended; waits at most `limit`, then kills
  // the program and fails.
  int WaitForExit(std::chrono::milliseconds limit = kWait) {
    const bool ended = WaitUntil([this] { return exit_status_.has_value(); }, limit);
    if (!ended && pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      ADD_FAILURE() << "the program did not end in time\n" << OutputTail();
      return -1;
    }
    return exit_status_.value_or(-1);
  }

  bool Exited() {
    Reap();
    return exit_status_.has_value();
  }

  // Waits until `done` answers true, polling every 20 ms; false when the time ran out or the
  // program ended first (then `done` is asked once more).
  // After one wait has failed the case is lost: later waits only look once, so that a broken
  // case ends in one time limit rather than in one per step.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait) {
    if (wait_failed_) return done();
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (Exited()) {
        wait_failed_ = !done();
        return !wait_failed_;
      }
      if (std::chrono::steady_clock::now() >= until) {
        wait_failed_ = true;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // The program's standard output and error, and its trace files when -trace -dontencrypt
  // writes them under D/Traces.
  std::string Output() const {
    std::string text = ReadFile(root_ / "stdout.txt") + ReadFile(root_ / "stderr.txt");
    for (const fs::path& trace : FilesIn(data_ / "Traces")) text += ReadFile(trace);
    return text;
  }

  // The last lines of the output and trace, for a failure's message.
  std::string OutputTail(std::size_t count = 40) const {
    const std::vector<std::string> lines = SplitLines(Output());
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
      tail += lines[i] + "\n";
    return tail;
  }
  // The dump with each line cut to 160 characters, for a failure's message.
  std::string DumpForFailure() const {
    std::string text;
    for (const std::string& line : SplitLines(ReadFile(dump_))) text += line.substr(0, 160) + "\n";
    return text;
  }

  // Waits for a line of the output or trace that holds `text`.
  void WaitForLine(const std::string& text, std::chrono::milliseconds limit = kWait) {
    if (!WaitUntil([&] { return Output().find(text) != std::string::npos; }, limit))
      ADD_FAILURE() << "no line with \"" << text << "\"\n" << OutputTail();
  }

  // The current widget dump.
  std::vector<GuiElement> Widgets() const { return ParseGuiDump(ReadFile(dump_)); }

  static bool GuiMatches(const GuiQuery& query, const GuiElement& element,
                         const std::vector<GuiElement>& all) {
    if (!query.kind.empty() && element.kind != query.kind) return false;
    if (!query.name.empty() && element.name != query.name) return false;
    if (!query.className.empty() && element.className != query.className) return false;
    if (query.enabled && !element.enabled) return false;
    if (!query.text.empty() && (query.partial ? element.text.find(query.text) == std::string::npos
                                              : element.text != query.text))
      return false;
    if (query.windowText.empty()) return true;
    for (const GuiElement& window : all) {
      if (window.kind == "window" && window.window == element.window)
        return window.text.find(query.windowText) != std::string::npos;
    }
    return false;
  }

  // The first row (its first cell) of the item view of that object name.
  GuiElement WaitForFirstRow(const std::string& view) {
    GuiElement first;
    const bool seen = WaitUntil([&] {
      for (const GuiElement& row : Widgets()) {
        if (row.kind == "row" && row.name == view && row.State("row") == "0" &&
            row.State("column") == "0" && row.State("depth") == "0") {
          first = row;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no row in " << view << "\n" << DumpForFailure();
    return first;
  }

  // The first element of the dump that matches, as soon as there is one.
  GuiElement WaitForWidget(const GuiQuery& query, std::chrono::milliseconds limit = kWait) {
    GuiElement found;
    const bool seen = WaitUntil(
        [&] {
          const std::vector<GuiElement> all = Widgets();
          for (const GuiElement& element : all) {
            if (!GuiMatches(query, element, all)) continue;
            found = element;
            return true;
          }
          return false;
        },
        limit);
    if (!seen) {
      ADD_FAILURE() << "no widget \"" << query.text << "\" (" << query.name << ")\n"
                    << DumpForFailure() << OutputTail();
    }
    return found;
  }

  // Waits until no element matches any more (a closed window, a hidden button).
  void WaitForNoWidget(const GuiQuery& query, std::chrono::milliseconds limit = kWait) {
    const bool gone = WaitUntil(
        [&] {
          const std::vector<GuiElement> all = Widgets();
          for (const GuiElement& element : all) {
            if (GuiMatches(query, element, all)) return false;
          }
          return true;
        },
        limit);
    if (!gone) ADD_FAILURE() << "still there: \"" << query.text << "\"\n" << DumpForFailure();
  }

  // Waits for a visible window whose title matches the regular expression; its X window id.
  std::string WaitForWindow(const std::string& title_regex,
                            std::chrono::milliseconds limit = kWait) {
    // A window that goes while xdotool walks the tree (the initialisation window closing as the
    // main window comes) ends the search with BadWindow: the search is then made again.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string id;
    std::string last;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      int status = 0;
      last = XdotoolOutput("search --sync --onlyvisible --name " + Quoted(title_regex),
                           std::max<long long>(left, 1), &status);
      if (status == 0) {
        id = last;
        break;
      }
      if (last.find("BadWindow") == std::string::npos ||
          std::chrono::steady_clock::now() >= deadline) {
        break;
      }
    }
    if (id.empty()) {
      ADD_FAILURE() << "no window \"" << title_regex << "\": " << last << "\n" << OutputTail();
    }
    return SplitLines(id).empty() ? std::string() : SplitLines(id).front();
  }

  // Moves the pointer to the element's centre and clicks the left button `clicks` times.
  void ClickElement(const GuiElement& element, int clicks = 1) {
    ASSERT_GT(element.width, 0) << "no element to click";
    ClickPoint(element.CentreX(), element.CentreY(), clicks);
  }
  // Clicks the point (dx, dy) of the element's rectangle, for an element partly covered by
  // another one.
  void ClickElementAt(const GuiElement& element, int dx, int dy) {
    ASSERT_GT(element.width, 0) << "no element to click";
    ClickPoint(element.x + dx, element.y + dy, 1);
  }
  // Clicks the left button `clicks` times at the screen point.
  void ClickPoint(int at_x, int at_y, int clicks) {
    const std::string x = std::to_string(at_x);
    const std::string y = std::to_string(at_y);
    // A synchronous move to where the pointer already is waits for a motion that never comes
    // (about sixteen seconds): the pointer is then only clicked.
    const bool there =
        Xdotool("getmouselocation --shell").rfind("X=" + x + "\nY=" + y + "\n", 0) == 0;
    Xdotool((there ? std::string() : "mousemove --sync " + x + " " + y + " ") + "click --repeat " +
            std::to_string(clicks) + " 1");
  }
  void DoubleClick(const GuiElement& element) { ClickElement(element, 2); }
  // Waits for the element and clicks it; the element clicked.
  GuiElement Click(const GuiQuery& query) {
    GuiElement element = WaitForWidget(query);
    ClickElement(element);
    return element;
  }

  // Types text into the focused widget.
  void Type(const std::string& text) { Xdotool("type --delay 5 " + Quoted(text)); }
  // Presses keys by their X names ("Return", "Escape", "ctrl+a").
  void Key(const std::string& keys) { Xdotool("key " + keys); }

  // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
  void CloseWindow(const std::string& window_id) {
    const std::string command =
        "DISPLAY=" + display_ + " '" + QUIBL_WINDOW_CLOSER + "' --close " + window_id;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  // A PNG of the whole screen as build/test-artifacts/gui/<case>/NN-<step>.png; its path is
  // printed to the test's output.
  // The layout check runs over the windows as the picture shows them: a fault that stays while
  // the dump settles (a window still being laid out changes it) fails the case.
  fs::path Screenshot(const std::string& step) {
    CheckLayout(step);
    char number[8];
    std::snprintf(number, sizeof number, "%02d", ++shot_count_);
    const fs::path file = shots_ / (std::string(number) + "-" + step + ".png");
    const std::string command =
        "DISPLAY=" + display_ + " import -window root '" + file.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(fs::exists(file)) << file;
    std::cout << "screenshot: " << file.string() << std::endl;
    return file;
  }

  // Fails the case with every fault of the layout check that outlasts two seconds of settling.
  void CheckLayout(const std::string& step) {
    std::vector<std::string> faults;
    const auto settled = [&] {
      faults = LayoutFaults(Widgets());
      return faults.empty();
    };
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!settled() && !Exited() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    std::string text;
    for (const std::string& fault : faults) text += "  " + fault + "\n";
    EXPECT_TRUE(faults.empty()) << "layout check at \"" << step << "\":\n" << text;
  }

  // What the recording browser was asked to open, one call a line.
  std::vector<std::string> BrowserCalls() const { return SplitLines(ReadFile(browser_calls_)); }
  // The environment of the recording browser's last call, "NAME=value" a line.
  std::vector<std::string> BrowserEnvironment() const {
    return SplitLines(ReadFile(browser_environment_));
  }

  // Runs the programs of the case as uid and gid 65534 (setpriv): the case's folders become that
  // user's, the product copy stays readable to it.
  void RunAsNobody() {
    launcher_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(data_);
    for (const fs::path& folder : {data_, tmp_, root_ / fs::path("browser")}) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << folder;
    }
    // The dump is written beside its temporary file, so its folder must be the user's too.
    fs::create_directories(root_ / "dump");
    ASSERT_EQ(::chown((root_ / "dump").c_str(), 65534, 65534), 0);
    dump_ = root_ / "dump" / "widgets.txt";
  }

  // Runs xdotool on the case's display; its output, "" when it failed or ran out of time.
  std::string Xdotool(const std::string& arguments, long long seconds = 20) {
    int status = 0;
    const std::string text = XdotoolOutput(arguments, seconds, &status);
    if (status != 0) {
      ADD_FAILURE() << "xdotool " << arguments << ": " << text;
      return {};
    }
    return text;
  }
  // xdotool's output and exit status, with no judgement on them.
  std::string XdotoolOutput(const std::string& arguments, long long seconds, int* status) {
    const std::string command = "DISPLAY=" + display_ + " timeout " + std::to_string(seconds) +
                                " xdotool " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    *status = -1;
    if (pipe == nullptr) return {};
    std::string text;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;)
      text.append(buffer, n);
    *status = ::pclose(pipe);
    return text;
  }

  // The text in single quotes for the shell.
  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  // A regular expression that matches exactly `text` (for WaitForWindow).
  static std::string ExactTitle(const std::string& text) {
    std::string regex = "^";
    for (const char c : text) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) regex += '\\';
      regex += c;
    }
    return regex + "$";
  }

 private:
  void Reap() {
    if (pid_ <= 0) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }

 protected:
  fs::path data_;  // the "-d" folder the cases give
  fs::path dump_;
  fs::path browser_;
  fs::path browser_calls_;
  fs::path browser_environment_;
  fs::path shots_;
  std::string display_;

 private:
  pid_t xvfb_pid_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  int shot_count_ = 0;
  bool wait_failed_ = false;
};

}  // namespace quibl::e2e
