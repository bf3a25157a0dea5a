// Microsoft's compressed formats through libmspack: cabinets in a method libarchive lacks
// (Quantum), SZDD and KWAJ compressed files, and compiled help (CHM), each file of it a child.
// libmspack reads the container through an mspack_system whose files are the Source and the
// child being filled.
#include <mspack.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "reader.h"

namespace avengine::containers {

namespace {

// Opens one container per reader and unpacks its files one at a time into the caller's Child.
// MspackOpen builds the reader and runs Open, which must succeed before Next is called. Next has
// libmspack extract a file, and libmspack calls back into the static On functions to read the
// Source and to append output to the current child. Those callbacks can only report plain failure
// to libmspack, so they leave the real cause in limit_ or cancelled_, and Extract turns that into
// a Step.
constexpr std::uint64_t kMsYieldEvery = 1u << 20;
constexpr char kMsInput[] = "in";

enum class MsKind { kCab, kSzdd, kKwaj, kChm };

// Declared early because MsFile and MsSystem hold pointers to it.
class MspackReader;

// A file libmspack opened: the container, read at its own position, or the child being written.
struct MsFile {
  // OnRead, OnWrite and OnSeek receive only the file handle, so the way back to the reader has to
  // travel with it.
  MspackReader* owner = nullptr;
  bool output = false;
  std::uint64_t pos = 0;
};

// The mspack_system handed to libmspack, with the reader it serves.
struct MsSystem {
  // Must stay the first member: Owner casts the mspack_system pointer libmspack passes back to an
  // MsSystem pointer.
  mspack_system sys{};
  MspackReader* owner = nullptr;
};

// Ties the lifetimes together: libmspack's decompressors keep the address of system_.sys, and
// system_ points back here, so the object must stay where it was built. That is why copying is
// deleted.
class MspackReader final : public Reader {
 public:
  MspackReader(MsKind kind, Source& source, Host& host)
      : kind_(kind), source_(source), host_(host) {
    system_.owner = this;
    mspack_system& s = system_.sys;
    s.open = &MspackReader::OnOpen;
    s.close = &MspackReader::OnClose;
    s.read = &MspackReader::OnRead;
    s.write = &MspackReader::OnWrite;
    s.seek = &MspackReader::OnSeek;
    s.tell = &MspackReader::OnTell;
    s.message = &MspackReader::OnMessage;
    s.alloc = &MspackReader::OnAlloc;
    s.free = &MspackReader::OnFree;
    s.copy = &MspackReader::OnCopy;
  }
  // Close runs in the destructor body, while system_ is still alive, because libmspack frees its
  // memory and closes its files through those callbacks.
  ~MspackReader() override { Close(); }
  MspackReader(const MspackReader&) = delete;
  MspackReader& operator=(const MspackReader&) = delete;

  // Reads the container's headers. kChild: opened; kEnd: not of this kind; else why not.
  Step Open() {
    // Stays MSPACK_ERR_OK unless the open call gives null; only then is last_error asked for the
    // reason.
    int error = MSPACK_ERR_OK;
    switch (kind_) {
      case MsKind::kCab:
        cabd_ = mspack_create_cab_decompressor(&system_.sys);
        if (!cabd_) throw std::bad_alloc();
        cab_ = cabd_->open(cabd_, kMsInput);
        if (!cab_) error = cabd_->last_error(cabd_);
        // Flattens the linked list so that Next can go by index. The entries still belong to cab_
        // and are valid until it is closed.
        for (mscabd_file* f = cab_ ? cab_->files : nullptr; f; f = f->next) {
          cab_files_.push_back(f);
        }
        break;
      case MsKind::kSzdd:
        szddd_ = mspack_create_szdd_decompressor(&system_.sys);
        if (!szddd_) throw std::bad_alloc();
        szdd_ = szddd_->open(szddd_, kMsInput);
        if (!szdd_) error = szddd_->last_error(szddd_);
        break;
      case MsKind::kKwaj:
        kwajd_ = mspack_create_kwaj_decompressor(&system_.sys);
        if (!kwajd_) throw std::bad_alloc();
        kwaj_ = kwajd_->open(kwajd_, kMsInput);
        if (!kwaj_) error = kwajd_->last_error(kwajd_);
        break;
      case MsKind::kChm:
        chmd_ = mspack_create_chm_decompressor(&system_.sys);
        if (!chmd_) throw std::bad_alloc();
        chm_ = chmd_->open(chmd_, kMsInput);
        if (!chm_) error = chmd_->last_error(chmd_);
        // In the order of their bytes: a compressed section is then unpacked once, forwards.
        for (mschmd_file* f = chm_ ? chm_->files : nullptr; f; f = f->next) {
          // Entries without bytes are dropped here, so the length Next compares with the limit is
          // positive and its cast to unsigned keeps the value.
          if (f->length > 0) chm_files_.push_back(f);
        }
        // Sorts by section, then by offset: (section 1, offset 10), (0, 500), (1, 0) becomes (0,
        // 500), (1, 0), (1, 10). Entries with equal keys keep their listed order.
        std::stable_sort(chm_files_.begin(), chm_files_.end(),
                         [](const mschmd_file* a, const mschmd_file* b) {
                           if (a->section->id != b->section->id) {
                             return a->section->id < b->section->id;
                           }
                           return a->offset < b->offset;
                         });
        break;
    }
    if (error == MSPACK_ERR_OK) return Step::kChild;
    // Tested before the error code, since a cancelled read reaches libmspack as an ordinary read
    // failure and would otherwise be reported as corruption.
    if (cancelled_) return Step::kCancelled;
    return error == MSPACK_ERR_SIGNATURE ? Step::kEnd : Step::kCorrupt;
  }

  std::string format_name() const override {
    switch (kind_) {
      case MsKind::kCab:
        return "cab";
      case MsKind::kSzdd:
        return "szdd";
      case MsKind::kKwaj:
        return "kwaj";
      case MsKind::kChm:
        return "chm";
    }
    return {};
  }
  // 2 for the kinds that hold a single compressed file, 1 for those that list many.
  std::uint32_t category() const override {
    return kind_ == MsKind::kSzdd || kind_ == MsKind::kKwaj ? 2 : 1;
  }

  Step Next(Child* child) override {
    switch (kind_) {
      case MsKind::kCab: {
        if (next_ >= cab_files_.size()) return Step::kEnd;
        // The index moves on before the file is tried, so a skipped file is not met again on the
        // next call.
        mscabd_file* f = cab_files_[next_++];
        child->name = f->filename ? f->filename : "";
        if (f->length > host_.limits().member_max) return SkipLarge(child);
        // The nesting fixes the order: OutputName sets current_, extract fills the child through
        // OnWrite, and only then does Extract judge the result.
        return Extract(child, cabd_->extract(cabd_, f, OutputName(child)));
      }
      case MsKind::kSzdd:
        // One child only: the first call sees 0 and goes on, and later calls end here.
        if (next_++ != 0) return Step::kEnd;
        child->name = "data";
        // The stated length is signed; testing it for above zero first keeps a negative value from
        // turning into a huge unsigned one.
        if (szdd_->length > 0 &&
            static_cast<std::uint64_t>(szdd_->length) > host_.limits().member_max) {
          return SkipLarge(child);
        }
        return Whole(child, szdd_->length,
                     Extract(child, szddd_->extract(szddd_, szdd_, OutputName(child))));
      case MsKind::kKwaj:
        if (next_++ != 0) return Step::kEnd;
        child->name = kwaj_->filename && *kwaj_->filename ? kwaj_->filename : "data";
        if (kwaj_->length > 0 &&
            static_cast<std::uint64_t>(kwaj_->length) > host_.limits().member_max) {
          return SkipLarge(child);
        }
        // The length counts only if the header flag says it is present; otherwise 0 switches off
        // the check in Whole.
        return Whole(child, (kwaj_->headers & MSKWAJ_HDR_HASLENGTH) ? kwaj_->length : 0,
                     Extract(child, kwajd_->extract(kwajd_, kwaj_, OutputName(child))));
      case MsKind::kChm: {
        if (next_ >= chm_files_.size()) return Step::kEnd;
        mschmd_file* f = chm_files_[next_++];
        const char* name = f->filename ? f->filename : "";
        // Drops one leading slash: "/a/b.htm" becomes "a/b.htm".
        child->name = *name == '/' ? name + 1 : name;
        if (static_cast<std::uint64_t>(f->length) > host_.limits().member_max) {
          return SkipLarge(child);
        }
        return Extract(child, chmd_->extract(chmd_, f, OutputName(child)));
      }
    }
    return Step::kEnd;
  }

 private:
  static Step SkipLarge(Child* child) {
    child->limit = ScanLimit::kMemberSize;
    return Step::kSkipped;
  }

  // A compressed file that unpacks to fewer bytes than its header gives was cut off.
  static Step Whole(const Child* child, off_t length, Step step) {
    if (step == Step::kChild && length > 0 &&
        child->bytes.size() < static_cast<std::size_t>(length)) {
      return Step::kCorrupt;
    }
    return step;
  }

  // libmspack opens its output by name: each extraction names the child being filled.
  const char* OutputName(Child* child) {
    current_ = child;
    return "out";
  }

  // Ends an extraction and picks its Step. The causes left by the callbacks come before
  // libmspack's error, because a refused read or write also makes extract fail. A member size
  // limit skips just this child; another limit stops the reading.
  Step Extract(Child* child, int error) {
    current_ = nullptr;
    const ScanLimit limit = limit_;
    // Cleared so that one child's limit is not charged to the next.
    limit_ = ScanLimit::kNone;
    if (cancelled_) return Step::kCancelled;
    if (limit == ScanLimit::kMemberSize) return SkipLarge(child);
    if (limit != ScanLimit::kNone) {
      child->limit = limit;
      return Step::kStop;
    }
    if (error == MSPACK_ERR_OK) return Step::kChild;
    // A file of a cabinet in another volume, or in a broken folder, is left out; the rest goes
    // on. A compressed file or a help file that does not unpack is corrupted as a whole.
    if (kind_ == MsKind::kCab && (error == MSPACK_ERR_DATAFORMAT || error == MSPACK_ERR_DECRUNCH ||
                                  error == MSPACK_ERR_CHECKSUM)) {
      return Step::kSkipped;
    }
    return Step::kCorrupt;
  }

  // Each opened container is closed before the decompressor that made it is destroyed. Null checks
  // let it run after an Open that failed or threw halfway, and clearing the decompressor pointers
  // makes a second call do nothing.
  void Close() {
    if (cabd_) {
      if (cab_) cabd_->close(cabd_, cab_);
      mspack_destroy_cab_decompressor(cabd_);
    }
    if (szddd_) {
      if (szdd_) szddd_->close(szddd_, szdd_);
      mspack_destroy_szdd_decompressor(szddd_);
    }
    if (kwajd_) {
      if (kwaj_) kwajd_->close(kwajd_, kwaj_);
      mspack_destroy_kwaj_decompressor(kwajd_);
    }
    if (chmd_) {
      if (chm_) chmd_->close(chmd_, chm_);
      mspack_destroy_chm_decompressor(chmd_);
    }
    cabd_ = nullptr;
    szddd_ = nullptr;
    kwajd_ = nullptr;
    chmd_ = nullptr;
  }

  static MspackReader* Owner(mspack_system* self) {
    return reinterpret_cast<MsSystem*>(self)->owner;
  }
  static MsFile* File(mspack_file* file) { return reinterpret_cast<MsFile*>(file); }

  static mspack_file* OnOpen(mspack_system* self, const char* name, int mode) {
    MspackReader* owner = Owner(self);
    const bool input = std::strcmp(name, kMsInput) == 0;
    // Accepts just two pairings: the input name with read mode, or another name with a different
    // mode. The handle is owned by libmspack until it calls OnClose.
    if (input != (mode == MSPACK_SYS_OPEN_READ)) return nullptr;
    auto* file = new MsFile{owner, !input, 0};
    return reinterpret_cast<mspack_file*>(file);
  }
  static void OnClose(mspack_file* file) { delete File(file); }

  static int OnRead(mspack_file* file, void* buffer, int bytes) {
    MsFile* f = File(file);
    MspackReader* owner = f->owner;
    if (f->output || bytes < 0) return -1;
    // The count is tested before the read: with reads of 32 KiB, 32 of them reach 1 MiB and the
    // host is asked before the 33rd. Once cancelled_ is set it is never cleared, so later
    // extractions end as cancelled too.
    if (owner->since_yield_ >= kMsYieldEvery) {
      owner->since_yield_ = 0;
      if (!owner->host_.Yield()) {
        owner->cancelled_ = true;
        return -1;
      }
    }
    const std::int64_t n = owner->source_.ReadAt(f->pos, buffer, static_cast<std::size_t>(bytes));
    if (n < 0) return -1;
    f->pos += static_cast<std::uint64_t>(n);
    owner->since_yield_ += static_cast<std::uint64_t>(n);
    owner->consumed_ += static_cast<std::uint64_t>(n);
    return static_cast<int>(n);
  }

  // Every byte written is the current child's, counted against the limits.
  static int OnWrite(mspack_file* file, void* buffer, int bytes) {
    MsFile* f = File(file);
    MspackReader* owner = f->owner;
    if (!f->output || bytes < 0 || owner->cancelled_) return -1;
    if (!owner->current_) return bytes;  // libmspack's own test writes
    // The input read so far goes along with the output; adding 1 keeps that figure above zero.
    const ScanLimit limit = owner->host_.Append(
        owner->current_, buffer, static_cast<std::size_t>(bytes), owner->consumed_ + 1);
    if (limit != ScanLimit::kNone) {
      owner->limit_ = limit;
      return -1;
    }
    return bytes;
  }

  // An offset from the start is used as given. With size 100 and position 40, moving by -50 gives
  // -10 and fails, leaving the position alone; seeking to the end gives 100, which is allowed.
  static int OnSeek(mspack_file* file, off_t offset, int mode) {
    MsFile* f = File(file);
    const auto size = static_cast<std::int64_t>(f->owner->source_.size());
    std::int64_t to = offset;
    if (mode == MSPACK_SYS_SEEK_CUR) to += static_cast<std::int64_t>(f->pos);
    if (mode == MSPACK_SYS_SEEK_END) to += size;
    if (f->output || to < 0 || to > size) return -1;
    f->pos = static_cast<std::uint64_t>(to);
    return 0;
  }
  static off_t OnTell(mspack_file* file) { return static_cast<off_t>(File(file)->pos); }
  static void OnMessage(mspack_file*, const char*, ...) {}
  static void* OnAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
  static void OnFree(void* p) { std::free(p); }
  // libmspack passes the source first, the reverse of memmove's order.
  static void OnCopy(void* from, void* to, size_t bytes) { std::memmove(to, from, bytes); }

  MsKind kind_;
  Source& source_;
  Host& host_;
  MsSystem system_;
  mscab_decompressor* cabd_ = nullptr;
  mscabd_cabinet* cab_ = nullptr;
  std::vector<mscabd_file*> cab_files_;
  msszdd_decompressor* szddd_ = nullptr;
  msszddd_header* szdd_ = nullptr;
  mskwaj_decompressor* kwajd_ = nullptr;
  mskwajd_header* kwaj_ = nullptr;
  mschm_decompressor* chmd_ = nullptr;
  mschmd_header* chm_ = nullptr;
  std::vector<mschmd_file*> chm_files_;
  // Index into cab_files_ or chm_files_; for SZDD and KWAJ it only tells the first call from later
  // ones.
  std::size_t next_ = 0;
  // Set only while an extraction runs; OnWrite accepts and drops bytes when it is null.
  Child* current_ = nullptr;
  ScanLimit limit_ = ScanLimit::kNone;
  std::uint64_t since_yield_ = 0;
  // Counts bytes read over the reader's whole life, headers and repeated reads included.
  std::uint64_t consumed_ = 0;
  bool cancelled_ = false;
};

// Little-endian: the bytes 0x24 0x01 give 0x0124, or 292.
std::uint16_t MsU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// A cabinet with a Quantum folder: the one method libarchive does not unpack.
bool CabNeedsMspack(const std::uint8_t* head, std::size_t n) {
  if (n < 36 || std::memcmp(head, "MSCF", 4) != 0) return false;
  const std::uint16_t folders = MsU16(head + 26);
  const std::uint16_t flags = MsU16(head + 30);
  std::size_t at = 36;
  std::size_t folder_reserve = 0;
  // Optional reserve sizes follow the fixed 36 bytes. With a header reserve of 20 and a folder
  // reserve of 8, at becomes 36 + 4 + 20 = 60 and folder entries lie 16 bytes apart instead of 8.
  if (flags & 0x4) {
    if (at + 4 > n) return false;
    folder_reserve = head[at + 2];
    at += 4 + MsU16(head + at);
  }
  // The names of the previous and next cabinets and their disks.
  for (int strings = ((flags & 0x1) ? 2 : 0) + ((flags & 0x2) ? 2 : 0); strings > 0; --strings) {
    while (at < n && head[at] != 0) ++at;
    // Steps over the terminating zero. If the text runs past head, at ends beyond n and the folder
    // loop does not start.
    ++at;
  }
  for (std::uint16_t i = 0; i < folders && at + 8 <= n; ++i, at += 8 + folder_reserve) {
    // The low four bits hold the method and the higher bits its parameters, so 0x1472 masks to 2
    // and matches.
    if ((MsU16(head + at + 6) & 0x000f) == 2) return true;
  }
  return false;
}

// Writes *failure only when it returns null; a reader that failed to open is destroyed on the way
// out.
template <MsKind kKind>
std::unique_ptr<Reader> MspackOpen(Source& source, Host& host, Step* failure, bool* password) {
  *password = false;
  auto reader = std::make_unique<MspackReader>(kKind, source, host);
  const Step step = reader->Open();
  if (step == Step::kChild) return reader;
  *failure = step;
  return nullptr;
}

}  // namespace

bool MspackCabSniff(const std::uint8_t* head, std::size_t n, std::uint64_t) {
  return CabNeedsMspack(head, n);
}
// Two signatures are accepted, as SZDD files come in two header variants; the length test keeps
// memcmp inside head.
bool MspackSzddSniff(const std::uint8_t* head, std::size_t n, std::uint64_t) {
  return (n >= 8 && std::memcmp(head, "SZDD\x88\xf0\x27\x33", 8) == 0) ||
         (n >= 8 && std::memcmp(head, "SZ \x88\xf0\x27\x33\xd1", 8) == 0);
}
bool MspackKwajSniff(const std::uint8_t* head, std::size_t n, std::uint64_t) {
  return n >= 8 && std::memcmp(head, "KWAJ\x88\xf0\x27\xd1", 8) == 0;
}
bool MspackChmSniff(const std::uint8_t* head, std::size_t n, std::uint64_t) {
  return n >= 4 && std::memcmp(head, "ITSF", 4) == 0;
}

std::unique_ptr<Reader> MspackCabOpen(Source& source, Host& host, Step* failure, bool* password) {
  return MspackOpen<MsKind::kCab>(source, host, failure, password);
}
std::unique_ptr<Reader> MspackSzddOpen(Source& source, Host& host, Step* failure, bool* password) {
  return MspackOpen<MsKind::kSzdd>(source, host, failure, password);
}
std::unique_ptr<Reader> MspackKwajOpen(Source& source, Host& host, Step* failure, bool* password) {
  return MspackOpen<MsKind::kKwaj>(source, host, failure, password);
}
std::unique_ptr<Reader> MspackChmOpen(Source& source, Host& host, Step* failure, bool* password) {
  return MspackOpen<MsKind::kChm>(source, host, failure, password);
}

}  // namespace avengine::containers
