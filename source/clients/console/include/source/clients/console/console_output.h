// The console's output: the colour pairs with their escape sequences, and the one writer every
// console line goes through, so that lines of several threads never mix.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zeph::client {

// A foreground and a background colour: an index 0-15 of the 16-colour palette, or kDefault for
// the terminal's own colour.
struct ConsoleColor {
  static constexpr std::uint32_t kDefault = 1024;

  std::uint32_t foreground = kDefault;
  std::uint32_t background = kDefault;

  // Writes the select-graphic-rendition sequence of the pair: ESC "[m" for two defaults, ESC
  // "[0;" fg "m" for a colour on the default background, ESC "[" bg ";" fg "m" otherwise (a
  // background on the default foreground gives ESC "[" bg "m"). An index above 15 counts as the
  // default.
  static std::ostream& Apply(std::ostream& out, const ConsoleColor& color);
};

// The console's pairs.
struct ConsoleColors {
  static constexpr ConsoleColor Error{12, ConsoleColor::kDefault};   // bright red
  static constexpr ConsoleColor Warning{6, ConsoleColor::kDefault};  // yellow
  static constexpr ConsoleColor Info{10, ConsoleColor::kDefault};    // bright green
  static constexpr ConsoleColor Reset{ConsoleColor::kDefault, ConsoleColor::kDefault};
};

// Writes text to the standard output with one write under the console's output lock, after
// whatever the C library's stream still holds, so that it lands whole and in order with the
// program's other lines. The text carries its own line ends. An interrupted or partial write
// goes on with the rest; a failing output is given up silently.
void WriteConsoleText(std::string_view text) noexcept;

// The progress line on the standard error, drawn only when it is a terminal: the line of
// FormatProgressLine for the terminal's width replaces the one there. It is cleared before each
// text WriteConsoleText writes and drawn again after it, and ClearConsoleProgress removes it.
void ShowConsoleProgress(std::uint32_t percent, std::uint64_t objects, std::uint64_t threats,
                         std::string_view object) noexcept;
void ClearConsoleProgress() noexcept;

// The progress text: percentage, objects, threats and the object, its head cut off with "..."
// so that the whole fits in width bytes (never inside a UTF-8 sequence).
std::string FormatProgressLine(std::uint32_t percent, std::uint64_t objects, std::uint64_t threats,
                               std::string_view object, std::size_t width);

// The same for a text in the C library's format; a text that cannot be formatted is not
// written.
void WriteConsoleFormat(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// The message line: the coloured word ("Error: "), the reset, the text and a line end; nothing
// for an absent or empty text. A text with line ends prints as one block whose first line alone
// carries the word.
std::string FormatMessageLine(const ConsoleColor& color, const char* word, const char* text);

// One help row: the syntax padded with spaces to 30 bytes, " - ", the text and a line end.
std::string FormatHelpRow(std::string_view syntax, std::string_view text);

}  // namespace zeph::client
