// What the console client's tests share: the framework's test locator, the standard output of a
// call caught in a pipe, the colour escapes as text, and lookups in the recorded log.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/test_support.h"
#include "source/clients/console/automode_client.h"
#include "source/clients/console/automode_factories.h"

namespace zeph::client::test {

using oqa::result_t;
namespace rc = oqa::rc;

// The message lines as the console writes them.
inline constexpr char kErrorWord[] = "\x1b[0;91mError: \x1b[m";
inline constexpr char kWarningWord[] = "\x1b[0;33mWarning: \x1b[m";
inline constexpr char kInfoWord[] = "\x1b[0;92mInfo: \x1b[m";

// Everything body writes to the standard output, read through a pipe while it runs.
inline std::string StdoutOf(const std::function<void()>& body) {
  std::fflush(stdout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  std::string text;
  std::thread reader([&text, fd = fds[0]] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  });
  body();
  std::fflush(stdout);
  // The pipe's last writer goes, and the reader sees its end.
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  reader.join();
  ::close(fds[0]);
  return text;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A locator with a counting allocator and a recording tracer.
class ConsoleTest : public ::testing::Test {
 protected:
  oqa::IServiceLocator* Locator() { return &env_.locator; }
  std::vector<std::string> Lines() { return env_.tracer.Lines(); }
  bool HasLine(const std::string& text) {
    for (const std::string& line : Lines()) {
      if (line == text) return true;
    }
    return false;
  }
  int CountLines(const std::string& start) {
    int count = 0;
    for (const std::string& line : Lines()) count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
  }
  std::string AllLines() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

  oqa::test::TestEnvironment env_;
};

}  // namespace zeph::client::test
