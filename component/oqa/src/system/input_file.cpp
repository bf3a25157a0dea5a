// Input files opened without waiting, kept only when regular, read whole under a limit.
#include "component/oqa/system/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/text/escape.h"

namespace oqa::filesystem {
namespace {

constexpr std::size_t kInputChunk = 1u << 20;
constexpr std::size_t kFirstInputChunk = 16u << 10;

// Reads through read_some (bytes read, 0 at the end, or a failure) in chunks, so that out grows
// with what is there rather than with what a size claims. A file of up to one chunk never moves
// in memory, so a reader that wipes what it read leaves no copy behind. The chunks start small
// and double while they are filled: the bytes asked for are cleared first, and most input files
// are a few KiB.
template <class Text, class ReadSome>
result_t ReadBounded(std::uint64_t limit, Text& out, ReadSome&& read_some) {
  out.clear();
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, kInputChunk)));
  std::size_t chunk = kFirstInputChunk;
  for (;;) {
    // One byte past the limit tells a file at the limit from a larger one.
    const std::uint64_t room = limit + 1 - out.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk));
    const std::size_t at = out.size();
    out.resize(at + want);
    std::size_t got = 0;
    const result_t r = read_some(out.data() + at, want, &got);
    out.resize(at + (Succeeded(r) ? got : 0));
    if (Failed(r)) return r;
    if (got == 0) return rc::kOk;
    if (got == want) chunk = std::min(chunk * 2, kInputChunk);
    if (out.size() > limit) {
      out.resize(static_cast<std::size_t>(limit));
      return rc::kFileIsTooBig;
    }
  }
}

class MemoryInputStreamImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<IIO> {
 public:
  explicit MemoryInputStreamImpl(std::string bytes) : bytes_(std::move(bytes)) {}

  result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    if (!buffer && size != 0) return rc::kInvalidArgument;
    const std::size_t left = bytes_.size() - std::min(position_, bytes_.size());
    const std::size_t n = std::min<std::size_t>(left, size);
    if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read) *read = static_cast<std::uint32_t>(n);
    return rc::kOk;
  }
  result_t Write(const void*, std::uint32_t, std::uint32_t*) override { return rc::kNotSupported; }
  result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    std::int64_t base = 0;
    if (origin == kSeekCurrent) base = static_cast<std::int64_t>(position_);
    if (origin == kSeekEnd) base = static_cast<std::int64_t>(bytes_.size());
    if (origin > kSeekEnd || offset < -base) return rc::kInvalidArgument;
    position_ = static_cast<std::size_t>(base + offset);
    if (position) *position = position_;
    return rc::kOk;
  }
  result_t GetPos(std::uint64_t* position) override {
    if (!position) return rc::kInvalidArgument;
    *position = position_;
    return rc::kOk;
  }
  result_t GetSize(std::uint64_t* size) override {
    if (!size) return rc::kInvalidArgument;
    *size = bytes_.size();
    return rc::kOk;
  }
  result_t SetSize(std::int64_t) override { return rc::kNotSupported; }
  result_t Flush() override { return rc::kOk; }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace

int OpenInputFile(int dir_fd, const char* name, int extra_flags, result_t* error) noexcept {
  *error = rc::kOk;
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
  if (fd < 0) {
    // A socket, or a device without its driver, cannot be opened at all: special files still.
    *error = errno == ENXIO || errno == ENODEV ? rc::kNotRegularFile : ResultFromErrno(errno);
    if (Succeeded(*error)) *error = rc::kUnexpected;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = ResultFromErrno(errno);
    if (Succeeded(*error)) *error = rc::kUnexpected;
  } else if (!S_ISREG(st.st_mode)) {
    *error = rc::kNotRegularFile;
  }
  if (Failed(*error)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

result_t ReadInputFile(int fd, std::uint64_t limit, std::string& out) {
  return ReadBounded(limit, out, [fd](char* at, std::size_t want, std::size_t* got) {
    for (;;) {
      const ssize_t n = ::read(fd, at, want);
      if (n >= 0) {
        *got = static_cast<std::size_t>(n);
        return rc::kOk;
      }
      if (errno != EINTR) return ResultFromErrno(errno);
    }
  });
}

template <class Text>
result_t ReadStreamBounded(IIO* io, std::uint64_t limit, Text& out) {
  if (!io) return rc::kInvalidArgument;
  return ReadBounded(limit, out, [io](char* at, std::size_t want, std::size_t* got) {
    std::uint32_t read = 0;
    const result_t r = io->Read(at, static_cast<std::uint32_t>(want), &read);
    *got = std::min<std::size_t>(read, want);
    return r;
  });
}

result_t ReadInputStream(IIO* io, std::uint64_t limit, std::string& out) {
  return ReadStreamBounded(io, limit, out);
}

result_t ReadInputStream(IIO* io, std::uint64_t limit, types::string_t& out) {
  return ReadStreamBounded(io, limit, out);
}

result_t ReadInputFile(const char* path, std::uint64_t limit, std::string& out) {
  result_t r = rc::kOk;
  const int fd = OpenInputFile(AT_FDCWD, path, 0, &r);
  if (fd < 0) return r;
  r = ReadInputFile(fd, limit, out);
  ::close(fd);
  return r;
}

std::string DescribeInputRefusal(std::string_view what, std::string_view path, result_t r,
                                 std::uint64_t limit) {
  std::string line(what);
  line.append(" <");
  text::AppendEscapedNameBytes(path, line);
  line.append("> ");
  if (r == rc::kNotRegularFile) {
    line.append("is not a regular file");
  } else if (r == rc::kFileIsTooBig) {
    line.append("is larger than the limit of ").append(std::to_string(limit)).append(" bytes");
  } else {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    line.append("can't be read with error 0x");
    const auto code = static_cast<std::uint32_t>(r);
    for (int shift = 28; shift >= 0; shift -= 4) line.push_back(kDigits[(code >> shift) & 0xf]);
  }
  return line;
}

result_t CreateMemoryInputStream(std::string bytes, IIO** out) noexcept {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  objptr_t<IIO> io;
  const result_t r = CreateSimpleObject<MemoryInputStreamImpl>(io, nullptr, std::move(bytes));
  if (Failed(r)) return r;
  *out = io.detach();
  return rc::kOk;
}

}  // namespace oqa::filesystem
