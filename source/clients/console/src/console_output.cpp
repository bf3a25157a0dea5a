// The colour escapes and the console's line writer.
#include "source/clients/console/console_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <sstream>

namespace zeph::client {

namespace {

// The SGR parameters of the palette, by index.
constexpr const char* kForegroundCodes[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                              "90", "94", "92", "96", "91", "95", "93", "97"};
constexpr const char* kBackgroundCodes[16] = {"40",  "44",  "42",  "46",  "41",  "45",
                                              "43",  "47",  "100", "104", "102", "106",
                                              "101", "105", "103", "107"};
constexpr char kEscape = '\x1b';
constexpr std::size_t kHelpSyntaxColumns = 30;

const char* PaletteCode(const char* const (&codes)[16], std::uint32_t index) {
  return index < 16 ? codes[index] : nullptr;
}

// Every console line goes out under this lock.
std::mutex& ConsoleOutputLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::ostream& ConsoleColor::Apply(std::ostream& out, const ConsoleColor& color) {
  const char* foreground = PaletteCode(kForegroundCodes, color.foreground);
  const char* background = PaletteCode(kBackgroundCodes, color.background);
  out << kEscape << '[';
  if (foreground != nullptr && background == nullptr) {
    out << "0;" << foreground;
  } else if (foreground != nullptr) {
    out << background << ';' << foreground;
  } else if (background != nullptr) {
    out << background;
  }
  return out << 'm';
}

void WriteConsoleText(std::string_view text) noexcept {
  const std::lock_guard<std::mutex> lock(ConsoleOutputLock());
  // What others wrote through the C library's stream goes first.
  (void)std::fflush(stdout);
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

void WriteConsoleFormat(const char* format, ...) noexcept {
  char line[1024];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof(line)) {
    WriteConsoleText(std::string_view(line, static_cast<std::size_t>(length)));
    return;
  }
  // A longer text, such as a long path: formatted again into a buffer of its size.
  std::string text;
  try {
    text.resize(static_cast<std::size_t>(length) + 1);
  } catch (...) {
    return;
  }
  va_start(arguments, format);
  (void)std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  text.pop_back();
  WriteConsoleText(text);
}

std::string FormatMessageLine(const ConsoleColor& color, const char* word, const char* text) {
  if (text == nullptr || *text == '\0') return {};
  std::ostringstream line;
  ConsoleColor::Apply(line, color) << word;
  ConsoleColor::Apply(line, ConsoleColors::Reset) << text << '\n';
  return line.str();
}

std::string FormatHelpRow(std::string_view syntax, std::string_view text) {
  std::string row(syntax);
  if (row.size() < kHelpSyntaxColumns) row.append(kHelpSyntaxColumns - row.size(), ' ');
  row.append(" - ").append(text).push_back('\n');
  return row;
}

}  // namespace zeph::client
