// The container readers: each format that holds other objects (archives, compressed streams,
// Microsoft compound and cabinet files, mail, PDF) is one reader behind this interface, listed
// once in the table of registry.cpp. The scan job dispatches to them and scans the children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/api/avengine/engine_init.h"
#include "modules/avengine/engine_core.h"

namespace avengine::containers {

// Random access to a container's bytes: the scanned object's I/O, or a child held in memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to n bytes at offset into out: the count read (0 at or past the end), -1 on error.
  virtual std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t n) = 0;
  // All the bytes when they are in memory already, else null: a reader may look at them whole
  // before it sets anything up.
  virtual const std::uint8_t* bytes() const { return nullptr; }
};

// A Source over bytes in memory (a child being scanned in turn, a test's fixture).
class MemorySource final : public Source {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t n) override;
  const std::uint8_t* bytes() const override { return data_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// One child a reader gives: its name inside the container and its whole bytes.
struct Child {
  std::string name;  // as stored (the job makes it valid UTF-8); empty: the reader names it
  std::vector<std::uint8_t> bytes;
  ScanLimit limit = ScanLimit::kNone;  // with kSkipped or kStop: the limit met
  bool password = false;               // with kSkipped: the child needs a password
};

enum class Step {
  kChild,      // the child is ready
  kSkipped,    // this child is left out (its limit or password set; neither: it cannot be
               // unpacked, the container counts as corrupted); Next goes on
  kEnd,        // no more children
  kCorrupt,    // malformed or truncated: the rest is not read
  kStop,       // a limit ends the whole container (its limit set)
  kCancelled,  // the program asked to stop
};

// What the scan job lends a reader.
class Host {
 public:
  virtual ~Host() = default;
  virtual const EngineLimits& limits() const = 0;
  // False once the program asked to stop; readers call it between reads of about 1 MiB.
  virtual bool Yield() = 0;
  // The password the program gives for the current child; empty when it gives none. Asked at
  // most once per child.
  virtual std::string Password() = 0;
  // Appends n inflated bytes to child->bytes and counts them against the member size, the
  // object's inflated total and (when consumed, the packed bytes read for this child so far, is
  // not 0) the ratio. kNone: go on; kMemberSize: skip this child; kTotal, kRatio: stop.
  virtual ScanLimit Append(Child* child, const void* data, std::size_t n,
                           std::uint64_t consumed) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // The archive event's name ("zip", "7z", "tar.gz", "cab", "ole2", "mail", "pdf", ...).
  virtual std::string format_name() const = 0;
  // The archive event's category: 1 archive, 2 compressed stream.
  virtual std::uint32_t category() const { return 1; }
  // The next child, or why there is none.
  virtual Step Next(Child* child) = 0;
};

// How one kind of container is recognised and opened.
struct ReaderKind {
  const char* name;
  // Whether an object with these first bytes (at most 4 KiB) and this size may be of this kind;
  // cheap, no reads.
  bool (*sniff)(const std::uint8_t* head, std::size_t n, std::uint64_t size);
  // Opens the container. Null with *failure kEnd: not of this kind after all; null with
  // kCorrupt: of this kind but unreadable; null with kSkipped and password: locked as a whole.
  std::unique_ptr<Reader> (*open)(Source& source, Host& host, Step* failure, bool* password);
};

// The readers' table as a range. Not std::span: the PDF reader is compiled as C++17 by clang,
// whose C++20 mode cannot read the PDF library's headers.
class ReaderList {
 public:
  ReaderList(const ReaderKind* first, std::size_t count) : first_(first), count_(count) {}
  const ReaderKind* begin() const { return first_; }
  const ReaderKind* end() const { return first_ + count_; }
  std::size_t size() const { return count_; }
  const ReaderKind& operator[](std::size_t i) const { return first_[i]; }

 private:
  const ReaderKind* first_;
  std::size_t count_;
};

// The first place in the n bytes where a stands with b after it, or null.
const std::uint8_t* FindPair(const std::uint8_t* d, std::size_t n, std::uint8_t a, std::uint8_t b);
// The same search comparing 16 or 32 bytes at once (32 only where the processor can); FindPair
// takes the wider. Every width gives the same answer.
const std::uint8_t* FindPairOfWidth(const std::uint8_t* d, std::size_t n, std::uint8_t a,
                                    std::uint8_t b, std::size_t width);
// Whether the processor compares 32 bytes at once.
bool WidePairSearch();
// Whether the text of m >= 2 bytes occurs in the n bytes.
bool HasText(const std::uint8_t* d, std::size_t n, const char* text, std::size_t m);

// Whether any format or filter that the libarchive reader enables could bid on these whole bytes;
// where none could, the reader sets nothing up for them.
bool LibarchiveMayRead(const std::uint8_t* data, std::size_t size);

// Every reader, in the order the job tries them.
ReaderList Readers();

}  // namespace avengine::containers
