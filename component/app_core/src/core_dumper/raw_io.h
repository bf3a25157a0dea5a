// Raw system-call helpers of the crash path: no locks, no heap, errno on failure.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace app_core::core_dumper::raw {

inline int Open(const char* path, int flags, int mode = 0) noexcept {
  for (;;) {
    const long fd = ::syscall(SYS_open, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

inline void Close(int fd) noexcept {
  if (fd >= 0) ::syscall(SYS_close, fd);
}

inline long Read(int fd, void* buffer, std::size_t size) noexcept {
  for (;;) {
    const long n = ::syscall(SYS_read, fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads until size bytes or the end; the count read, or -1.
inline long ReadFull(int fd, void* buffer, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const long n = Read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// Writes everything, repeating after partial writes; false on failure.
inline bool WriteFull(int fd, const void* buffer, std::size_t size) noexcept {
  const char* p = static_cast<const char*>(buffer);
  while (size) {
    const long n = ::syscall(SYS_write, fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Bounded text building for /proc paths.
inline char* Put(char* at, const char* text) noexcept {
  while (*text) *at++ = *text++;
  *at = '\0';
  return at;
}

inline char* PutNumber(char* at, std::uint64_t value) noexcept {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *at++ = digits[--n];
  *at = '\0';
  return at;
}

}  // namespace app_core::core_dumper::raw
