// Input files: the files the program reads its instructions from (list files, settings, proxy
// configuration, scan progress, bases). Each is opened without waiting, kept only when it is a
// regular file, and read whole up to a limit its reader states, so that a FIFO, a device or a
// file that keeps growing can neither hang the start nor take the machine's memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/result.h"
#include "component/oqa/types/string.h"

namespace oqa::filesystem {

// Opens name below dir_fd (AT_FDCWD for a path) for reading with O_NONBLOCK | O_CLOEXEC and
// the extra open flags (O_NOFOLLOW, say). The descriptor, or -1 with *error set: the mapped
// errno, or 0x80010118 "Not a regular file" for anything but a regular file (which is closed).
int OpenInputFile(int dir_fd, const char* name, int extra_flags, result_t* error) noexcept;

// Reads the open file from its current position to its end into out. More than limit bytes is
// 0x80000078 "File is too big" (out then holds the first limit bytes); a failed read is its
// mapped errno.
result_t ReadInputFile(int fd, std::uint64_t limit, std::string& out);

// The same over a stream of the file factories; into the framework's string for a reader that
// wipes what it read (up to 1 MiB is read into memory reserved once).
result_t ReadInputStream(IIO* io, std::uint64_t limit, std::string& out);
result_t ReadInputStream(IIO* io, std::uint64_t limit, types::string_t& out);

// The path opened as above and read whole.
result_t ReadInputFile(const char* path, std::uint64_t limit, std::string& out);

// Whether r is one of the two refusals above, which end the run rather than fall back.
constexpr bool IsInputRefusal(result_t r) noexcept {
  return r == rc::kNotRegularFile || r == rc::kFileIsTooBig;
}

// The line that tells why an input file was refused: what (e.g. "Custom list file"), the path in
// angle brackets (in the printable form of names, text/escape.h) and the cause, "is not a regular
// file" or "is larger than the limit of <limit> bytes"; for any other result, "can't be read" and
// the result code.
std::string DescribeInputRefusal(std::string_view what, std::string_view path, result_t r,
                                 std::uint64_t limit);

// A read-only stream over bytes held in memory, for the parsers that read a stream: an input
// file read whole under its limit is handed on this way, so that they never see more of it.
result_t CreateMemoryInputStream(std::string bytes, IIO** out) noexcept;

}  // namespace oqa::filesystem
