// The colour escapes and the console's line writer.
#include "source/clients/console/console_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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

// The progress line, under the output lock: what is drawn on the standard error now.
struct ConsoleProgressState {
  // Stays false until the first ShowConsoleProgress call. Until then both terminal flags are false
  // too, so nothing is drawn or redrawn.
  bool checked = false;
  bool terminal = false;        // the standard error is a terminal
  bool sharesTerminal = false;  // and the standard output one too: its lines cross the line
  std::string text;
};
ConsoleProgressState& ConsoleProgress() {
  static ConsoleProgressState state;
  return state;
}

// Goes on after partial writes until the whole text is out. An error other than an interruption
// drops the rest without telling the caller.
void WriteConsoleAll(int fd, std::string_view text) noexcept {
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Asked anew for each progress line, so a resized terminal is followed: 120 columns give 119. A
// failed query or a width of 0 or 1 gives 79.
std::size_t ConsoleProgressWidth() noexcept {
  winsize size = {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
    return size.ws_col - 1u;  // the last column would wrap on some terminals
  }
  return 79;
}

// Back to the line's start and clear it; then the text, if any.
void DrawConsoleProgress(const std::string& text) noexcept {
  ConsoleProgressState& state = ConsoleProgress();
  if (!state.terminal) return;
  std::string line = "\r\x1b[K";
  line += text;
  WriteConsoleAll(STDERR_FILENO, line);
}

}  // namespace

// A foreground alone starts with 0 to drop an earlier background: index 4 without a background
// gives ESC[0;31m, with background 1 it gives ESC[44;31m. A background alone leaves the earlier
// foreground, and neither gives ESC[m, a full reset.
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
  const ConsoleProgressState& progress = ConsoleProgress();
  // Erase, write and redraw happen under one hold of the lock, so no other console line gets
  // between them. While progress is drawn the text should end with a line break, because the
  // redraw returns to the line's start and clears it.
  const bool drawn = progress.sharesTerminal && !progress.text.empty();
  if (drawn) DrawConsoleProgress({});
  WriteConsoleAll(STDOUT_FILENO, text);
  if (drawn) DrawConsoleProgress(progress.text);
}

void ShowConsoleProgress(std::uint32_t percent, std::uint64_t objects, std::uint64_t threats,
                         std::string_view object) noexcept {
  try {
    const std::lock_guard<std::mutex> lock(ConsoleOutputLock());
    ConsoleProgressState& state = ConsoleProgress();
    if (!state.checked) {
      state.checked = true;
      state.terminal = ::isatty(STDERR_FILENO) == 1;
      state.sharesTerminal = state.terminal && ::isatty(STDOUT_FILENO) == 1;
    }
    if (!state.terminal) return;
    // Stored before it is drawn, because WriteConsoleText and ClearConsoleProgress take a
    // non-empty text as the sign that a line is on the screen.
    state.text = FormatProgressLine(percent, objects, threats, object, ConsoleProgressWidth());
    DrawConsoleProgress(state.text);
  } catch (...) {
  }
}

void ClearConsoleProgress() noexcept {
  const std::lock_guard<std::mutex> lock(ConsoleOutputLock());
  ConsoleProgressState& state = ConsoleProgress();
  if (state.text.empty()) return;
  // Emptied first: drawing the empty text only erases, and later console lines no longer bring the
  // progress back.
  state.text.clear();
  DrawConsoleProgress(state.text);
}

std::string FormatProgressLine(std::uint32_t percent, std::uint64_t objects, std::uint64_t threats,
                               std::string_view object, std::size_t width) {
  std::ostringstream head;
  head << '[' << (percent > 100 ? 100 : percent) << "%] " << objects << " objects, " << threats
       << (threats == 1 ? " threat: " : " threats: ");
  std::string line = head.str();
  if (line.size() + object.size() <= width) return line.append(object);
  constexpr std::string_view kCut = "...";
  // Room counts bytes. With a head of 28 bytes and a width of 40, 9 bytes remain after the dots,
  // so a 20-byte object keeps its last 9. The comparison before the subtraction keeps the unsigned
  // result from wrapping.
  const std::size_t room =
      width > line.size() + kCut.size() ? width - line.size() - kCut.size() : 0;
  // The loop below moves past UTF-8 continuation bytes, so the kept tail begins with a whole
  // character and can only get shorter.
  std::size_t from = object.size() - std::min(room, object.size());
  while (from < object.size() && (static_cast<unsigned char>(object[from]) & 0xC0) == 0x80) ++from;
  return line.append(kCut).append(object.substr(from));
}

void WriteConsoleFormat(const char* format, ...) noexcept {
  char line[1024];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  if (length < 0) return;
  // The returned length leaves out the terminator, so 1023 characters still fit here and 1024 take
  // the second pass.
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
  // The first pass used the argument list up, so it has to be started again.
  va_start(arguments, format);
  (void)std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  text.pop_back();
  WriteConsoleText(text);
}

// A null or empty text gives an empty result, so the word is not printed alone.
std::string FormatMessageLine(const ConsoleColor& color, const char* word, const char* text) {
  if (text == nullptr || *text == '\0') return {};
  std::ostringstream line;
  ConsoleColor::Apply(line, color) << word;
  ConsoleColor::Apply(line, ConsoleColors::Reset) << text << '\n';
  return line.str();
}

// A syntax of 7 characters gets 23 spaces, which puts its dash in the same column as the other
// short rows. One longer than 30 is kept whole and pushes its dash to the right.
std::string FormatHelpRow(std::string_view syntax, std::string_view text) {
  std::string row(syntax);
  if (row.size() < kHelpSyntaxColumns) row.append(kHelpSyntaxColumns - row.size(), ' ');
  row.append(" - ").append(text).push_back('\n');
  return row;
}

}  // namespace zeph::client
