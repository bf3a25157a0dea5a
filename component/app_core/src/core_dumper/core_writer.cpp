// The ELF core-file writer: registers, process records, memory map, notes and memory of a live
// process.
#include <elf.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/user.h>

#include <cstdlib>
#include <cstring>

#include "component/app_core/core_dumper/core_dumper.h"
#include "raw_io.h"

namespace app_core::core_dumper {
namespace {

// Builds an ELF64 core file of the live process while its threads are stopped. WriteCoreDump turns
// free disk space into a byte limit and hands WriteCoreFile to ListThreads, which runs it in the
// lister task. WriteCoreFile collects registers and process records, and WriteCoreBody writes
// headers, notes, padding and memory in one forward pass through a LimitedWriter. Offsets are
// computed first, so the sizes behind them must equal the bytes written later. WriteCoreFile
// detaches the threads on its way out, and a file cut at the limit counts as success.
static_assert(sizeof(elf_prstatus) == 336);
static_assert(sizeof(elf_prpsinfo) == 136);
static_assert(sizeof(user_regs_struct) == 216);
static_assert(sizeof(user_fpregs_struct) == 512);
// WriteCoreFile copies the captured registers over a user_regs_struct with memcpy, which needs
// equal sizes.
static_assert(sizeof(CaptureFrame::regs) == sizeof(user_regs_struct));

// The kernel's user area of x86-64, read word by word.
constexpr std::size_t kUserAreaSize = 928;
constexpr std::size_t kNoteHeader = sizeof(Elf64_Nhdr) + 8;  // header and "CORE" padded to 8
// Two notes per thread: 2 * 20 + 336 + 512 = 888 bytes. This must match what WriteThreadNotes
// writes, or the data offset in WriteCoreBody goes wrong.
constexpr std::size_t kThreadNotes = 2 * kNoteHeader + sizeof(elf_prstatus) + 512;
constexpr std::size_t kMaxVdsoHeaders = 16;

// One kept mapping. start moves up when leading zero pages are trimmed; bytes is how much goes
// into the file, counted from start, and drops below end - start when the limit forces a cut.
struct Segment {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t bytes;
  std::uint32_t perms;
};

// Reaches WriteCoreFile through the extra pointer of ListThreads. It lives in WriteCoreDump's
// frame, which waits for the lister.
struct CoreFileArguments {
  CoreDumpParameters parameters;
  const char* path;
  const char* path_variable;
};

// Writes at most the bytes still allowed; a write cut short by the allowance fails.
class LimitedWriter {
 public:
  LimitedWriter(int fd, std::uint64_t allowance) noexcept : fd_(fd), allowance_(allowance) {}
  // With 60 bytes allowed and 100 asked for, 60 are written, the allowance drops to 0 and the
  // result is false. A failed system call leaves the allowance above 0, and that is how UsedUp
  // tells the two cases apart.
  bool Write(const void* data, std::uint64_t size) noexcept {
    const std::uint64_t n = size < allowance_ ? size : allowance_;
    if (n && !raw::WriteFull(fd_, data, n)) return false;
    allowance_ -= n;
    return n == size;
  }
  // Memory of the process: a page the kernel cannot read goes in as zeros, so that the
  // segments after it still lie where their headers say.
  bool WriteMemory(std::uint64_t address, std::uint64_t size, std::uint64_t page) noexcept {
    static const char kZeroPage[4096] = {};
    while (size && allowance_) {
      std::uint64_t n = size < allowance_ ? size : allowance_;
      // The kernel reads straight from the process's memory, which the lister shares. A bad
      // address gives a short write or EFAULT here, where a copy in user code would raise a
      // signal.
      const long w = ::syscall(SYS_write, fd_, address, n);
      if (w > 0) {
        address += static_cast<std::uint64_t>(w);
        size -= static_cast<std::uint64_t>(w);
        allowance_ -= static_cast<std::uint64_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w == 0 || errno != EFAULT) return false;
      // Up to the end of the unreadable page.
      std::uint64_t skip = page - address % page;
      // Stops at the page boundary: address 0x1100 with 4096-byte pages skips 0xf00 bytes and goes
      // on at 0x2000. A page larger than kZeroPage takes several rounds.
      if (skip > n) skip = n;
      if (skip > sizeof kZeroPage) skip = sizeof kZeroPage;
      if (!Write(kZeroPage, skip)) return false;
      address += skip;
      size -= skip;
    }
    return size == 0;
  }
  // Callers ask this after a failed write: true means the limit was reached and the file is merely
  // cut, false means a real write error.
  bool UsedUp() const noexcept { return allowance_ == 0; }

 private:
  int fd_;
  std::uint64_t allowance_;
};

// Memory from mmap, so that nothing here touches the heap.
struct MappedArray {
  void* data = nullptr;
  std::size_t bytes = 0;
  bool Allocate(std::size_t wanted) noexcept {
    // mmap refuses a length of 0, so an empty request still maps one byte.
    bytes = wanted ? wanted : 1;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      data = nullptr;
      return false;
    }
    // Anonymous pages start out as zeros; WriteCoreFile relies on this for user-area words it
    // cannot read.
    data = p;
    return true;
  }
  ~MappedArray() {
    if (data) ::munmap(data, bytes);
  }
};

// Lets the stopped threads run again, last one first. A failing detach changes errno, so callers
// that report an earlier error save it around this call.
void DetachAll(int count, const pid_t* threads) noexcept {
  for (int i = count; i-- > 0;) DetachThread(threads[i]);
}

// Line-by-line reading of a /proc file in 4096-byte blocks.
class LineReader {
 public:
  explicit LineReader(const char* path) noexcept : fd_(raw::Open(path, O_RDONLY | O_CLOEXEC)) {}
  ~LineReader() { raw::Close(fd_); }
  bool ok() const noexcept { return fd_ >= 0; }
  // The next line without its line feed (cut at the buffer's size), or null at the end.
  const char* Next() noexcept {
    // Counts only the characters kept. The rest of an overlong line is still consumed, so the next
    // call starts at a true line start. The returned pointer holds until that call.
    std::size_t length = 0;
    for (;;) {
      if (pos_ == filled_) {
        if (eof_) break;
        const long n = raw::Read(fd_, block_, sizeof block_);
        // A read error ends the file just like a real end.
        if (n <= 0) {
          eof_ = true;
          break;
        }
        pos_ = 0;
        filled_ = static_cast<std::size_t>(n);
      }
      const char c = block_[pos_++];
      if (c == '\n') {
        line_[length] = '\0';
        return line_;
      }
      if (length < sizeof line_ - 1) line_[length++] = c;
    }
    // Only the end of the file gives null. An empty line comes back as an empty string, and a last
    // line without a line feed is still returned.
    if (length == 0) return nullptr;
    line_[length] = '\0';
    return line_;
  }

 private:
  int fd_;
  char block_[4096];
  char line_[4096 + 256];
  std::size_t pos_ = 0, filled_ = 0;
  bool eof_ = false;
};

// Leaves p at the first character that is not a hex digit, so "7f00-" yields 0x7f00 with p at the
// dash. False when there was no digit.
bool ParseHex(const char*& p, std::uint64_t& value) noexcept {
  value = 0;
  const char* begin = p;
  for (;; ++p) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return p != begin;
}

// Moves p over the current field and the run of spaces after it, to the start of the next field.
// False when the line ends first.
bool SkipField(const char*& p) noexcept {
  while (*p && *p != ' ') ++p;
  if (*p != ' ') return false;
  while (*p == ' ') ++p;
  return true;
}

// A text shorter than the prefix fails at its terminating null, so nothing past it is read.
bool StartsWith(const char* text, const char* prefix) noexcept {
  while (*prefix) {
    if (*text++ != *prefix++) return false;
  }
  return true;
}

// Moves the start to the first page with a non-zero byte; pages that cannot be read count as
// zero. The pipe lets the kernel read the page, so an unreadable one fails instead of faulting.
void TrimLeadingPages(Segment& s, const int pipe_fds[2], std::uint64_t page) noexcept {
  alignas(16) unsigned char buffer[4096];
  // Each chunk is read back before the next is written, so the pipe holds one chunk at most and
  // the write does not block on a full pipe.
  const std::uint64_t chunk = page <= sizeof buffer ? page : sizeof buffer;
  while (s.start < s.end) {
    bool nonzero = false;
    for (std::uint64_t off = 0; off < page && !nonzero; off += chunk) {
      const long w = ::syscall(SYS_write, pipe_fds[1], s.start + off, chunk);
      if (w != static_cast<long>(chunk)) {
        // Empties a short write out of the pipe; leftover bytes would otherwise be taken for the
        // start of the next chunk.
        if (w > 0) raw::Read(pipe_fds[0], buffer, static_cast<std::size_t>(w));
        break;
      }
      if (raw::ReadFull(pipe_fds[0], buffer, chunk) != static_cast<long>(chunk)) break;
      for (std::uint64_t i = 0; i < chunk; ++i) {
        if (buffer[i]) {
          nonzero = true;
          break;
        }
      }
    }
    if (nonzero) return;
    // Only the front is trimmed. A mapping 0x1000-0x5000 whose first two pages are zero starts at
    // 0x3000, while zero pages after the first non-zero one stay. An all-zero mapping ends with
    // start equal to end, and ReadSegments drops it.
    s.start += page;
  }
}

// Parses /proc/self/maps into segments (at most capacity); the count, or -1.
long ReadSegments(Segment* segments, long capacity, const int pipe_fds[2],
                  std::uint64_t page) noexcept {
  LineReader maps("/proc/self/maps");
  if (!maps.ok()) return -1;
  long count = 0;
  // Capacity counts kept segments, not lines read, so skipped mappings use no room.
  while (count < capacity) {
    const char* line = maps.Next();
    if (!line) break;
    const char* p = line;
    std::uint64_t start = 0, end = 0;
    // One malformed line fails the whole read, even when the mapping itself would have been
    // skipped.
    if (!ParseHex(p, start) || *p++ != '-' || !ParseHex(p, end) || *p++ != ' ') return -1;
    if (!p[0] || !p[1] || !p[2] || !p[3]) return -1;
    const bool readable = p[0] == 'r';
    const std::uint32_t perms =
        (readable ? PF_R : 0) | (p[1] == 'w' ? PF_W : 0) | (p[2] == 'x' ? PF_X : 0);
    p += 4;
    // offset, device and inode, then the path (possibly empty)
    if (!SkipField(p) || !SkipField(p) || !SkipField(p)) return -1;
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
    const char* name = p;
    if (!readable) continue;
    // Drops whatever is mapped from below /dev/, shared memory in /dev/shm included. /dev/zero is
    // the exception; index 9 is the character after that name, so "/dev/zero (deleted)" passes and
    // a longer device name does not.
    if (StartsWith(name, "/dev/") &&
        !(StartsWith(name, "/dev/zero") && (name[9] == '\0' || name[9] == ' '))) {
      continue;
    }
    // The kernel's variable pages ("[vvar]", and "[vvar_vclock]" on newer kernels) cannot be
    // written out.
    if (StartsWith(name, "[vvar]") || StartsWith(name, "[vvar_")) continue;
    Segment s{start, end, 0, perms};
    TrimLeadingPages(s, pipe_fds, page);
    if (s.start >= s.end) continue;
    // Starts as the full span; WriteCoreBody may shorten it later.
    s.bytes = s.end - s.start;
    segments[count++] = s;
  }
  return count;
}

// Gives an upper bound for the segment array: a last line without a line feed counts too. -1 when
// the file cannot be opened.
long CountLines(const char* path) noexcept {
  const int fd = raw::Open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char block[4096];
  long lines = 0;
  long n;
  bool partial = false;
  while ((n = raw::Read(fd, block, sizeof block)) > 0) {
    for (long i = 0; i < n; ++i) {
      if (block[i] == '\n') ++lines;
    }
    partial = block[n - 1] != '\n';
  }
  raw::Close(fd);
  return lines + (partial ? 1 : 0);
}

// Compares size with the room left instead of adding it to address, because the sum could wrap
// around. In 0x1000-0x3000, address 0x2000 takes a size of 0x1000 but not 0x1001.
bool Inside(std::uint64_t address, std::uint64_t size, const Segment& s) noexcept {
  return address >= s.start && address <= s.end && size <= s.end - address;
}

// The vDSO's program headers that are not PT_LOAD, when its image checks out.
int VdsoHeaders(std::uint64_t vdso, const Segment* segments, long count, Elf64_Phdr* out) noexcept {
  // The ELF structures are read in place, so the image has to be aligned to 8 bytes.
  if (!vdso || vdso % 8) return 0;
  const Segment* seg = nullptr;
  // The image must lie in a kept segment, since those are the mappings known to be readable before
  // it is dereferenced.
  for (long i = 0; i < count; ++i) {
    if (vdso >= segments[i].start && vdso < segments[i].end) seg = &segments[i];
  }
  if (!seg || !Inside(vdso, sizeof(Elf64_Ehdr), *seg)) return 0;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the vDSO is known only by its auxv address.
  const auto* ehdr = reinterpret_cast<const Elf64_Ehdr*>(vdso);
  const std::uint64_t table = vdso + ehdr->e_phoff;
  if (ehdr->e_phnum == 0 || table % 8 || table < seg->start ||
      !Inside(table, std::uint64_t{ehdr->e_phnum} * sizeof(Elf64_Phdr), *seg)) {
    return 0;
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the table lies inside the vDSO checked above.
  const auto* phdr = reinterpret_cast<const Elf64_Phdr*>(table);
  // The first header must load exactly at the segment's start, so the addresses in the table are
  // real ones that WriteMemory can read from. An image whose headers hold addresses relative to
  // zero adds no headers.
  if (phdr[0].p_type != PT_LOAD || phdr[0].p_vaddr != seg->start ||
      !Inside(phdr[0].p_vaddr, phdr[0].p_memsz, *seg)) {
    return 0;
  }
  int n = 0;
  for (int i = 1; i < ehdr->e_phnum; ++i) {
    // All or nothing: one header out of place discards the whole set. The copy loop runs only
    // after the entire table has passed.
    if (phdr[i].p_type == PT_LOAD || phdr[i].p_vaddr % 8 || phdr[i].p_vaddr < seg->start ||
        !Inside(phdr[i].p_vaddr, phdr[i].p_filesz, *seg)) {
      return 0;
    }
  }
  // Headers beyond kMaxVdsoHeaders are left out, as the caller's array has no more room.
  for (int i = 1; i < ehdr->e_phnum && n < static_cast<int>(kMaxVdsoHeaders); ++i) {
    out[n++] = phdr[i];
  }
  return n;
}

bool WriteNote(LimitedWriter& out, std::uint32_t type, const void* desc,
               std::uint32_t size) noexcept {
  // The name size of 5 counts the null after "CORE"; the 8-byte array adds the padding. No padding
  // follows desc, so its size must be a multiple of 4, as the 136, 336, 512 and 928 bytes used
  // here are.
  Elf64_Nhdr header{5, size, type};
  static constexpr char kName[8] = {'C', 'O', 'R', 'E', 0, 0, 0, 0};
  return out.Write(&header, sizeof header) && out.Write(kName, sizeof kName) &&
         out.Write(desc, size);
}

// Sits at the front of WriteCoreFile's mapping, with the register arrays right behind it.
// WriteThreadNotes copies the status template and fills in each thread's id and registers.
struct ProcessRecords {
  elf_prpsinfo info;
  elf_prstatus status;  // the template
  unsigned char user[kUserAreaSize];
  Elf64_auxv_t auxv[64];
  int auxv_count;
};

// Borrowed pointers that WriteCoreFile owns. regs[i] and fpregs[i] belong to threads[i]; frame
// goes only into the notes of the asking thread.
struct BodyInput {
  const ProcessRecords* records;
  int count;
  const pid_t* threads;
  const user_regs_struct* regs;
  const user_fpregs_struct* fpregs;
  std::uint64_t page;
  std::uint64_t max_length;
  pid_t asking;
  const CaptureFrame* frame;
};

// Needs the auxiliary vector to be read already. The result is not 0, because ReadProcessStat
// divides by it.
std::uint64_t ClockTicks(const ProcessRecords& r) noexcept {
  for (int i = 0; i < r.auxv_count; ++i) {
    if (r.auxv[i].a_type == AT_CLKTCK && r.auxv[i].a_un.a_val) return r.auxv[i].a_un.a_val;
  }
  return 100;
}

int WriteThreadNotes(LimitedWriter& out, const elf_prstatus& templ, pid_t thread,
                     const user_regs_struct& regs, const user_fpregs_struct& fpregs,
                     const CaptureFrame* signal_of) noexcept {
  elf_prstatus status = templ;
  status.pr_pid = thread;
  std::memcpy(&status.pr_reg, &regs, sizeof regs);
  // Signal 0 means the dump was asked for without a signal, and the template's zeros stay.
  if (signal_of && signal_of->signal) {
    status.pr_cursig = static_cast<short>(signal_of->signal);
    status.pr_info.si_signo = signal_of->signal;
    status.pr_info.si_code = signal_of->signal_code;
    status.pr_info.si_errno = signal_of->signal_errno;
  }
  if (!WriteNote(out, NT_PRSTATUS, &status, sizeof status)) return -1;
  if (!WriteNote(out, NT_PRFPREG, &fpregs, sizeof fpregs)) return -1;
  return 0;
}

// Returns 0 for a complete file and also for one cut at the limit; -1 for a write error or when
// the dump is refused before its headers.
int WriteCoreBody(LimitedWriter& out, const BodyInput& in) noexcept {
  int pipe_fds[2];
  if (::syscall(SYS_pipe2, pipe_fds, O_CLOEXEC) != 0) return -1;
  struct PipeCloser {
    int* fds;
    ~PipeCloser() {
      raw::Close(fds[0]);
      raw::Close(fds[1]);
    }
  } closer{pipe_fds};

  // /proc/self is the lister task here, but it shares the address space, so its map is that of the
  // dumped process. ReadSegments is capped at this count and stays inside the array even if the
  // map has grown since.
  const long lines = CountLines("/proc/self/maps");
  MappedArray storage;
  if (lines < 0 || !storage.Allocate(static_cast<std::size_t>(lines + 1) * sizeof(Segment))) {
    // Nothing has been written yet, so this text becomes the content of the file.
    out.Write(kEstimateFailedText, sizeof kEstimateFailedText);
    return -1;
  }
  auto* segments = static_cast<Segment*>(storage.data);

  // The estimate is one less than the bytes of the kept segments.
  long count = ReadSegments(segments, lines, pipe_fds, in.page);
  std::int64_t estimate = -1;
  if (count < 0) {
    estimate = 0;
  } else {
    for (long i = 0; i < count; ++i) estimate += static_cast<std::int64_t>(segments[i].bytes);
  }
  // Catches a failed read (0) as well as a map with no kept segment (-1). Segments of 4096 and
  // 8192 bytes give 12287 and pass.
  if (estimate < 1) {
    out.Write(kEstimateFailedText, sizeof kEstimateFailedText);
    return -1;
  }
  // Refuses only when the segments alone exceed the limit. Headers and notes are not in the
  // estimate, so the total can still be too large; the cutting further down deals with that.
  if (static_cast<std::uint64_t>(estimate) > in.max_length) {
    out.Write(kLowSpaceText, sizeof kLowSpaceText);
    return -1;
  }

  const ProcessRecords& r = *in.records;
  std::uint64_t vdso = 0;
  for (int i = 0; i < r.auxv_count; ++i) {
    if (r.auxv[i].a_type == AT_SYSINFO_EHDR) vdso = r.auxv[i].a_un.a_val;
  }

  count = ReadSegments(segments, lines, pipe_fds, in.page);
  if (count < 0) return -1;
  Elf64_Phdr vdso_headers[kMaxVdsoHeaders];
  const int vdso_count = VdsoHeaders(vdso, segments, count, vdso_headers);

  // The extra one is the PT_NOTE header, which comes first in the table.
  const std::uint64_t phnum = static_cast<std::uint64_t>(count) + vdso_count + 1;
  const std::uint64_t auxv_bytes =
      r.auxv_count ? kNoteHeader + sizeof(Elf64_auxv_t) * r.auxv_count : 0;
  // Must add up to exactly what the WriteNote calls below produce. Two threads and no auxiliary
  // vector give 20 + 136 + 20 + 928 + 2 * 888 = 2880 bytes.
  const std::uint64_t notes = kNoteHeader + sizeof(elf_prpsinfo) + kNoteHeader + kUserAreaSize +
                              auxv_bytes + kThreadNotes * static_cast<std::uint64_t>(in.count);
  const std::uint64_t header_area = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr) * phnum;
  // Rounds up to a full page. With 11 program headers the header area is 64 + 11 * 56 = 680; 680 +
  // 2880 = 3560 gives an offset of 4096.
  const std::uint64_t data_offset = (header_area + notes + in.page - 1) / in.page * in.page;

  Elf64_Ehdr ehdr{};
  std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS64;
  ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_type = ET_CORE;
  ehdr.e_machine = EM_X86_64;
  ehdr.e_version = EV_CURRENT;
  ehdr.e_phoff = sizeof(Elf64_Ehdr);
  ehdr.e_ehsize = sizeof(Elf64_Ehdr);
  ehdr.e_phentsize = sizeof(Elf64_Phdr);
  ehdr.e_phnum = static_cast<Elf64_Half>(phnum);
  ehdr.e_shentsize = sizeof(Elf64_Shdr);
  Elf64_Phdr note{};
  note.p_type = PT_NOTE;
  note.p_offset = header_area;
  note.p_filesz = notes;
  if (!out.Write(&ehdr, sizeof ehdr) || !out.Write(&note, sizeof note)) {
    // Running out of allowance ends the file early but is not an error.
    return out.UsedUp() ? 0 : -1;
  }

  // Fit the limit: cut the largest segments from their ends.
  std::uint64_t vdso_bytes = 0;
  for (int i = 0; i < vdso_count; ++i) vdso_bytes += vdso_headers[i].p_filesz;
  std::uint64_t total = data_offset + vdso_bytes;
  for (long i = 0; i < count; ++i) total += segments[i].bytes;
  // With 30 bytes too many and segments of 20 and 15, the 20 drops to 0, 10 remain in excess, and
  // the 15 is cut to 5.
  while (total > in.max_length) {
    long largest = -1;
    for (long i = 0; i < count; ++i) {
      if (segments[i].bytes && (largest < 0 || segments[i].bytes > segments[largest].bytes)) {
        largest = i;
      }
    }
    // Every segment is already empty and headers, notes and vDSO data still do not fit;
    // LimitedWriter then cuts the end of the file.
    if (largest < 0) break;
    const std::uint64_t excess = total - in.max_length;
    if (segments[largest].bytes >= excess) {
      segments[largest].bytes -= excess;
      break;
    }
    total -= segments[largest].bytes;
    segments[largest].bytes = 0;
  }

  std::uint64_t offset = data_offset;
  for (long i = 0; i < count; ++i) {
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_flags = segments[i].perms;
    load.p_offset = offset;
    load.p_vaddr = segments[i].start;
    load.p_filesz = segments[i].bytes;
    // Keeps the full span even after a cut, so a reader sees from the smaller p_filesz that the
    // rest was not saved.
    load.p_memsz = segments[i].end - segments[i].start;
    load.p_align = in.page;
    offset += segments[i].bytes;
    if (!out.Write(&load, sizeof load)) return out.UsedUp() ? 0 : -1;
  }
  for (int i = 0; i < vdso_count; ++i) {
    Elf64_Phdr extra = vdso_headers[i];
    // Points the copied header at the bytes written after the last segment, not at its old place
    // within the vDSO image. Offsets are handed out in the same order in which the memory is
    // written below.
    extra.p_offset = offset;
    extra.p_paddr = 0;
    offset += extra.p_filesz;
    if (!out.Write(&extra, sizeof extra)) return out.UsedUp() ? 0 : -1;
  }

  // Notes: process record, user area, auxiliary vector, then the threads.
  bool ok =
      WriteNote(out, NT_PRPSINFO, &r.info, sizeof r.info) &&
      WriteNote(out, NT_TASKSTRUCT, r.user, kUserAreaSize) &&
      (!r.auxv_count || WriteNote(out, NT_AUXV, r.auxv,
                                  static_cast<std::uint32_t>(sizeof(Elf64_auxv_t) * r.auxv_count)));
  // The asking thread goes first because debuggers take the first NT_PRSTATUS for the current
  // thread. If it is not in the list, the index stays -1 and no thread carries the signal.
  int asking_index = -1;
  for (int i = 0; i < in.count; ++i) {
    if (in.threads[i] == in.asking) asking_index = i;
  }
  if (ok && asking_index >= 0) {
    ok = WriteThreadNotes(out, r.status, in.threads[asking_index], in.regs[asking_index],
                          in.fpregs[asking_index], in.frame) == 0;
  }
  for (int i = in.count; ok && i-- > 0;) {
    if (i == asking_index) continue;
    ok = WriteThreadNotes(out, r.status, in.threads[i], in.regs[i], in.fpregs[i], nullptr) == 0;
  }
  if (!ok) return out.UsedUp() ? 0 : -1;

  static const char kZeros[4096] = {};
  // Fills the gap up to data_offset, 4096 - 3560 = 536 bytes in the example above. Without it the
  // segments would lie before the offsets in their headers.
  for (std::uint64_t fill = data_offset - header_area - notes; fill;) {
    const std::uint64_t n = fill < sizeof kZeros ? fill : sizeof kZeros;
    if (!out.Write(kZeros, n)) return out.UsedUp() ? 0 : -1;
    fill -= n;
  }
  for (long i = 0; i < count; ++i) {
    if (!out.WriteMemory(segments[i].start, segments[i].bytes, in.page)) {
      return out.UsedUp() ? 0 : -1;
    }
  }
  for (int i = 0; i < vdso_count; ++i) {
    if (!out.WriteMemory(vdso_headers[i].p_vaddr, vdso_headers[i].p_filesz, in.page)) {
      return out.UsedUp() ? 0 : -1;
    }
  }
  return 0;
}

// /proc/<pid>/stat: ppid, pgrp, sid, times and signal masks of the dumped process.
void ReadProcessStat(pid_t process, elf_prstatus& status, std::uint64_t ticks) noexcept {
  // Takes the process id instead of /proc/self, whose stat would describe the lister task. On any
  // failure status keeps its zeros.
  char path[64];
  raw::Put(raw::PutNumber(raw::Put(path, "/proc/"), static_cast<std::uint64_t>(process)), "/stat");
  const int fd = raw::Open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[1024];
  const long n = raw::ReadFull(fd, text, sizeof text - 1);
  raw::Close(fd);
  if (n <= 0) return;
  text[n] = '\0';
  // The name in parentheses may hold spaces: fields are counted after its closing one.
  const char* p = nullptr;
  // Takes the last closing parenthesis, as the name may contain some too: "(a) b)" ends at the
  // second.
  for (long i = 0; i < n; ++i) {
    if (text[i] == ')') p = text + i + 1;
  }
  if (!p) return;
  std::uint64_t fields[40] = {};
  // p stands on the space after the name, so the first step counts up to 3 and indexes match the
  // field numbers of /proc stat. The state letter has no digits and is stored as 0.
  int field = 2;  // the name was field 2
  while (*p && field < 39) {
    if (*p == ' ') {
      ++field;
      ++p;
      continue;
    }
    std::uint64_t value = 0;
    bool negative = *p == '-';
    if (negative) ++p;
    while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
    while (*p && *p != ' ') ++p;
    // Stored in two's complement, so the narrowing casts below give back the negative number.
    fields[field] = negative ? 0 - value : value;
  }
  status.pr_ppid = static_cast<pid_t>(fields[4]);
  status.pr_pgrp = static_cast<pid_t>(fields[5]);
  status.pr_sid = static_cast<pid_t>(fields[6]);
  // 250 ticks at 100 per second become 2 s and 500000 us.
  auto to_time = [ticks](std::uint64_t t, struct timeval& tv) {
    tv.tv_sec = static_cast<long>(t / ticks);
    tv.tv_usec = static_cast<long>((t % ticks) * 1000000 / ticks);
  };
  to_time(fields[14], status.pr_utime);
  to_time(fields[15], status.pr_stime);
  to_time(fields[16], status.pr_cutime);
  to_time(fields[17], status.pr_cstime);
  status.pr_sigpend = fields[31];
  status.pr_sighold = fields[32];
}

void BuildRecords(ProcessRecords& r, const CaptureFrame* frame, pid_t process) noexcept {
  // The auxiliary vector, up to and including AT_NULL.
  r.auxv_count = 0;
  // Read first because ClockTicks searches this vector. The array takes 64 entries, and a partly
  // read entry is not counted.
  const int fd = raw::Open("/proc/self/auxv", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (r.auxv_count < 64 && raw::ReadFull(fd, &r.auxv[r.auxv_count], sizeof(Elf64_auxv_t)) ==
                                    static_cast<long>(sizeof(Elf64_auxv_t))) {
      if (r.auxv[r.auxv_count++].a_type == AT_NULL) break;
    }
    raw::Close(fd);
  }

  std::memset(&r.status, 0, sizeof r.status);
  r.status.pr_pid = frame->tid;
  r.status.pr_fpvalid = 1;
  ReadProcessStat(process, r.status, ClockTicks(r));

  std::memset(&r.info, 0, sizeof r.info);
  r.info.pr_sname = 'R';
  // getpriority may return -1 as a valid nice value, so only errno tells an error from a result.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  r.info.pr_nice = static_cast<char>(errno ? 0 : nice);
  r.info.pr_uid = static_cast<unsigned>(::syscall(SYS_getuid));
  r.info.pr_gid = static_cast<unsigned>(::syscall(SYS_getgid));
  r.info.pr_pid = frame->tid;
  r.info.pr_ppid = r.status.pr_ppid;
  r.info.pr_pgrp = r.status.pr_pgrp;
  r.info.pr_sid = r.status.pr_sid;
  char exe[4096];
  // readlink adds no terminating null; one byte is left free for it.
  const long len = ::syscall(SYS_readlink, "/proc/self/exe", exe, sizeof exe - 1);
  if (len > 0) {
    exe[len] = '\0';
    const char* base = exe;
    for (const char* c = exe; *c; ++c) {
      if (*c == '/') base = c + 1;
    }
    // A name as long as pr_fname or longer is cut and has no terminating null.
    for (std::size_t i = 0; i < sizeof r.info.pr_fname && base[i]; ++i)
      r.info.pr_fname[i] = base[i];
  }
  const int cmd = raw::Open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (cmd >= 0) {
    const long n = raw::ReadFull(cmd, r.info.pr_psargs, sizeof r.info.pr_psargs);
    raw::Close(cmd);
    // The arguments are separated by nulls in /proc; spaces make them one line.
    for (long i = 0; i < n; ++i) {
      if (r.info.pr_psargs[i] == '\0') r.info.pr_psargs[i] = ' ';
    }
  }
}

// Runs in the lister task as the ListThreads callback with the threads stopped. It must detach all
// of them on each return, or ListerMain turns the result into a failure; errno at return is what
// ListerMain reports.
int WriteCoreFile(void* argument, int count, const pid_t* threads, void* extra) {
  const auto* frame = static_cast<const CaptureFrame*>(argument);
  const auto* args = static_cast<const CoreFileArguments*>(extra);
  // The lister is a child of the dumped process, so its parent id is the id wanted.
  const auto process = static_cast<pid_t>(::syscall(SYS_getppid));

  MappedArray storage;
  // One mapping holds the records, then count general register sets, then count floating-point
  // sets. Three threads need 3 * (216 + 512) = 2184 bytes after the records.
  const std::size_t bytes =
      sizeof(ProcessRecords) +
      static_cast<std::size_t>(count) * (sizeof(user_regs_struct) + sizeof(user_fpregs_struct));
  if (!storage.Allocate(bytes)) {
    DetachAll(count, threads);
    return -1;
  }
  auto* records = static_cast<ProcessRecords*>(storage.data);
  auto* regs = reinterpret_cast<user_regs_struct*>(records + 1);
  auto* fpregs = reinterpret_cast<user_fpregs_struct*>(regs + count);

  for (int i = 0; i < count; ++i) {
    if (::syscall(SYS_ptrace, PTRACE_GETREGS, threads[i], nullptr, &regs[i]) != 0 ||
        ::syscall(SYS_ptrace, PTRACE_GETFPREGS, threads[i], nullptr, &fpregs[i]) != 0) {
      const int error = errno;
      DetachAll(count, threads);
      errno = error;
      return -1;
    }
    // By now this thread is waiting inside ListThreads, so ptrace shows the wait. The frame holds
    // its registers from the moment of the capture.
    if (threads[i] == frame->tid) {
      // The captured registers, but the thread-pointer bases only the kernel knows.
      user_regs_struct captured;
      std::memcpy(&captured, frame->regs, sizeof captured);
      captured.fs_base = regs[i].fs_base;
      captured.gs_base = regs[i].gs_base;
      regs[i] = captured;
      errno = frame->error;
    }
  }
  // The first thread's user area with its registers in front.
  for (std::size_t off = 0; off < kUserAreaSize; off += sizeof(long)) {
    long word = 0;
    // The raw system call stores the word through the last argument and returns 0, unlike the
    // library's ptrace, which returns the word. A word that cannot be read stays 0.
    if (::syscall(SYS_ptrace, PTRACE_PEEKUSER, threads[0], off, &word) == 0) {
      std::memcpy(records->user + off, &word, sizeof word);
    }
  }
  std::memcpy(records->user, &regs[0], sizeof regs[0]);
  BuildRecords(*records, frame, process);

  const auto page = static_cast<std::uint64_t>(::getpagesize());
  // No byte may be written: success without creating a file.
  if (args->parameters.max_length == 0) {
    DetachAll(count, threads);
    return 0;
  }
  int fd = raw::Open(args->path, O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EINVAL)
    fd = raw::Open(args->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    DetachAll(count, threads);
    errno = error;
    return -1;
  }
  LimitedWriter out(fd, args->parameters.max_length);
  const BodyInput input{records,    count, threads, regs, fpregs, page, args->parameters.max_length,
                        frame->tid, frame};
  const int body = WriteCoreBody(out, input);
  raw::Close(fd);
  // The threads resume only now, after their memory has been written, so they cannot change it
  // during the dump.
  DetachAll(count, threads);
  return body == 0 ? 0 : -1;
}

}  // namespace

// keep is the number of bytes that must stay free on the file system of folder; a null or empty
// folder means the current directory. path is opened as given, not joined to folder.
int WriteCoreDump(const CaptureFrame* frame, const char* folder, const char* path,
                  std::uint64_t keep) noexcept {
  struct statfs fs {};
  if (::syscall(SYS_statfs, folder && *folder ? folder : ".", &fs) != 0) return -1;
  const std::uint64_t available = static_cast<std::uint64_t>(fs.f_bsize) * fs.f_bavail;
  // Leaves a short text at path instead of a core and fails with ENOSPC. This check also keeps
  // available - keep below from wrapping; when both are equal, the limit is 0.
  if (available < keep) {
    const int fd = raw::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      raw::WriteFull(fd, kLowSpaceText, sizeof kLowSpaceText);
      raw::Close(fd);
    }
    errno = ENOSPC;
    return -1;
  }
  CoreFileArguments args{
      {sizeof(CoreDumpParameters), kLimitedLength, available - keep}, path, ::getenv("PATH")};
  // The cast only fits the callback's signature; WriteCoreFile reads the frame as const.
  return ListThreads(const_cast<CaptureFrame*>(frame), WriteCoreFile, &args);
}

}  // namespace app_core::core_dumper
