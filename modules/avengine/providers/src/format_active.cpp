// The format recognizer (magic numbers of the first 4 KiB, as the engine's scan tells formats
// apart) and the active-detect provider (running or mapped by a process, or started by an
// entry of the startup scan).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/format.h"
#include "modules/avengine/providers/roots.h"
#include "providers_internal.h"
#include "startup_sources.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

// Answers two questions about an open I/O object: which format its first bytes show, and whether
// the file behind it is in use. A FormatRecognizer hands out IoRecognizer objects, each holding
// the set of formats its caller accepts. For use, IdentityOf reduces the object to a device and
// inode pair, and ActiveUses looks that pair up in sets gathered from the process folder and the
// startup entries. ActiveDetect gathers them afresh for each Detect call, while the view from
// CreateScanView keeps one ActiveUses for its whole life.
#define FMT_TAG "zph: avengine: format: "

namespace {

struct Magic {
  std::size_t offset;
  // A view made from a plain literal ends at the first NUL, so a magic that contains one has to
  // state its length, as the xz row does with 6.
  std::string_view bytes;
  std::uint32_t format;
  const char16_t* name;
};

// One row per magic; the first match wins.
constexpr Magic kMagics[] = {
    {0,
     "\x7f"
     "ELF",
     kFormatElf, u"ELF"},
    {0, "MZ", kFormatPe, u"PE"},
    {0, "#!", kFormatScript, u"script"},
    {0, "<?php", kFormatScript, u"PHP"},
    {0, "PK\x03\x04", kFormatZip, u"zip"},
    {0, "PK\x05\x06", kFormatZip, u"zip"},
    {0, "\x1f\x8b", kFormatGzip, u"gzip"},
    {0, "7z\xbc\xaf\x27\x1c", kFormatArchive, u"7z"},
    {0, "Rar!\x1a\x07", kFormatArchive, u"rar"},
    {257, "ustar", kFormatArchive, u"tar"},
    {0, "BZh", kFormatCompressed, u"bzip2"},
    {0,
     std::string_view("\xfd"
                      "7zXZ\x00",
                      6),
     kFormatCompressed, u"xz"},
    {0, "\x28\xb5\x2f\xfd", kFormatCompressed, u"zstd"},
};

// Judges single bytes, not an encoding: 0x80 and above pass, so UTF-8 counts as text, while one
// NUL is enough to fail. Empty input is not text, which leaves an empty file at format 0.
bool LooksLikeText(const std::uint8_t* d, std::size_t n) {
  if (n == 0) return false;
  return std::all_of(d, d + n, [](std::uint8_t c) {
    return c == '\n' || c == '\r' || c == '\t' || c == '\f' || (c >= 0x20 && c != 0x7f);
  });
}

class IoRecognizer : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                     public oqa::Implements<IFormatIoRecognizer> {
 public:
  using ObjectRootEx::ObjectRootEx;
  // Without kFormatAny in the set, only its members can be reported; an empty set turns every
  // answer into format 0.
  void Init(std::set<std::uint32_t> formats) { formats_ = std::move(formats); }

  // Tries the magics, then text, and applies the caller's set last. An unknown or unwanted format
  // is still kOk, with formatId 0 and empty strings. The read moves the position of io, so a
  // caller that goes on reading has to seek first.
  result_t Recognize(oqa::IIO* io, IoFormatInfo* info) override try {
    if (!io || !info) return rc::kInvalidArgument;
    std::uint8_t head[4096];
    std::uint32_t n = 0;
    result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
    if (oqa::Succeeded(r)) r = io->Read(head, sizeof(head), &n);
    if (oqa::Failed(r)) return r;
    std::uint32_t format = 0;
    std::u16string name, detail;
    for (const Magic& m : kMagics) {
      // The whole magic must lie within the n bytes read, or the compare would look at parts of
      // head that were never filled. For tar that means n >= 257 + 5 = 262.
      if (n >= m.offset + m.bytes.size() &&
          std::memcmp(head + m.offset, m.bytes.data(), m.bytes.size()) == 0) {
        format = m.format;
        name = m.name;
        break;
      }
    }
    // PHP shares kFormatScript but starts with '<', so only "#!" files get a detail. From "#!
    // /bin/sh -e" the line is " /bin/sh -e"; dropping the leading blank and cutting at the next
    // one leaves "/bin/sh".
    if (format == kFormatScript && head[0] == '#') {
      std::size_t end = 2;
      while (end < n && head[end] != '\n' && head[end] != '\r') ++end;
      std::string line(reinterpret_cast<const char*>(head) + 2, end - 2);
      // On a line of blanks only the search gives npos, and the erase then empties the line, so
      // detail ends up empty.
      line.erase(0, line.find_first_not_of(" \t"));
      detail = ToUtf16(line.substr(0, line.find_first_of(" \t"))).value_or(std::u16string());
    }
    // Text comes after the magics because a script is printable too and would otherwise be
    // reported as plain text.
    if (format == 0 && LooksLikeText(head, n)) {
      format = kFormatText;
      name = u"text";
    }
    // Filtering after the match means an unwanted format is not retried as another: a "#!" file
    // asked about with only kFormatText gives 0, not text.
    if (format != 0 && !formats_.count(kFormatAny) && !formats_.count(format)) format = 0;
    info->formatId = format;
    info->flag = format == kFormatPe || format == kFormatElf ? 1 : 0;
    info->first.assign(format ? name.data() : u"", format ? name.size() : 0);
    info->second.assign(format ? detail.data() : u"", format ? detail.size() : 0);
    info->flag2 = 0;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FMT_TAG)

 private:
  std::set<std::uint32_t> formats_;
};

class FormatRecognizer : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<IFormatRecognizer> {
 public:
  using ObjectRootEx::ObjectRootEx;
  result_t Reserved3() override { return rc::kNotImplemented; }
  result_t Reserved4() override { return rc::kNotImplemented; }
  // A null formats is accepted only with count 0, which makes an empty set.
  result_t CreateIoRecognizer(const std::uint32_t* formats, std::uint32_t count,
                              IFormatIoRecognizer** out) override try {
    if (!out || (!formats && count)) return rc::kInvalidArgument;
    *out = nullptr;
    oqa::Object<IoRecognizer, oqa::LocatorObjectFactory>* object = nullptr;
    const result_t r = oqa::CreateObjectNoQuery<IoRecognizer>(GetServiceLocator(), &object);
    if (oqa::Failed(r)) return r;
    object->Init(std::set<std::uint32_t>(formats, formats + count));
    *out = object;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FMT_TAG)
};

// The dev and inode of the I/O's file: its identity, else its named path.
bool IdentityOf(oqa::IIO* io, struct stat* st) {
  if (auto identity = oqa::QueryInterfaceAs<oqa::IFileIdentity>(io)) {
    oqa::FileIdentity id;
    if (oqa::Succeeded(identity->GetIdentity(&id))) {
      // Only the device and inode are filled on this path, so callers must not rely on other
      // fields of st.
      st->st_dev = static_cast<dev_t>(id.dev);
      st->st_ino = static_cast<ino_t>(id.ino);
      return true;
    }
  }
  // The fallback looks the name up again and follows links, so it identifies whatever the path
  // leads to now.
  auto descriptor = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(io);
  oqa::types::u16string_t name;
  if (!descriptor || oqa::Failed(descriptor->GetName(&name))) return false;
  return ::stat(ToUtf8({name.data(), name.size()}).c_str(), st) == 0;
}

// Inode numbers are unique only within one device, so both parts are needed to tell files apart.
struct FileKey {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& k) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.ino) * 31 +
                                      static_cast<std::uint64_t>(k.dev));
  }
};
using FileKeys = std::unordered_set<FileKey, FileKeyHash>;

// The files every process under proc runs or maps.
FileKeys ReadProcessUses(const std::string& proc, const ProcessUseCalls& calls) {
  FileKeys keys;
  for (const std::string& name : calls.ListFolder(proc)) {
    // Process folders are named by number; this passes over entries such as "self" and "meminfo".
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string base = proc + "/" + name;
    struct stat st {};
    // exe is a link, and stat follows it to the program file. If the process has ended since the
    // listing, the call fails and nothing is added.
    if (calls.Stat(base + "/exe", &st) == 0) keys.insert({st.st_dev, st.st_ino});
    const auto maps = calls.ReadMaps(base + "/maps");
    // A process whose maps cannot be read still counts with its exe.
    if (!maps) continue;
    // "addr perms offset major:minor inode path": the inode and device of every mapped file.
    std::size_t pos = 0;
    while (pos < maps->size()) {
      std::size_t end = maps->find('\n', pos);
      // A last line without a newline ends at the end of the text; pos then becomes size + 1 and
      // the loop stops.
      if (end == std::string::npos) end = maps->size();
      const std::string line = maps->substr(pos, end - pos);
      pos = end + 1;
      unsigned major = 0, minor = 0;
      unsigned long long inode = 0;
      // Skipped %*s fields are not counted, so 3 means device and inode were all read. "7f00-7f20
      // r-xp 00000000 08:01 1234 /lib/x" gives makedev(8, 1) and inode 1234; the device numbers
      // are hexadecimal, the inode decimal. Inode 0 marks memory with no file behind it.
      if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3 &&
          inode != 0) {
        keys.insert({makedev(major, minor), static_cast<ino_t>(inode)});
      }
    }
  }
  return keys;
}

// The files the startup entries under root name.
FileKeys ReadStartupObjects(const std::string& root, const ProcessUseCalls& calls) {
  FileKeys keys;
  for (const std::string& path : EnumerateStartup(root).objects) {
    struct stat st {};
    // Stat follows links, so an entry that names a link counts for its target. Entries whose file
    // is missing add nothing.
    if (calls.Stat(path, &st) == 0) keys.insert({st.st_dev, st.st_ino});
  }
  return keys;
}

// What is in use, each part read at the first question that needs it and kept.
class ActiveUses {
 public:
  ActiveUses(std::string proc, std::string fs, const ProcessUseCalls& calls)
      : proc_(std::move(proc)), fs_(std::move(fs)), calls_(calls) {}

  // The startup entries are read only once a file turns up that no process uses. Neither set is
  // refreshed, so a program started after the first call goes unseen by this object.
  bool InUse(const struct stat& file) {
    const FileKey key{file.st_dev, file.st_ino};
    // Threads that ask at the same time wait for one reading, and afterwards the set is only read,
    // so lookups need no lock. If the reading throws, the flag stays unset and the next call tries
    // again.
    std::call_once(processes_once_, [&] { processes_ = ReadProcessUses(proc_, calls_); });
    if (processes_.count(key) != 0) return true;
    std::call_once(startup_once_, [&] { startup_ = ReadStartupObjects(fs_, calls_); });
    return startup_.count(key) != 0;
  }

 private:
  const std::string proc_;
  const std::string fs_;
  // Held by reference: the calls object must outlive this one, as the static one from System()
  // does.
  const ProcessUseCalls& calls_;
  std::once_flag processes_once_;
  std::once_flag startup_once_;
  FileKeys processes_;
  FileKeys startup_;
};

bool ValidActiveRequest(oqa::IIO* io, const ActiveDetectRequest* request,
                        const ActiveDetectAnswer* answer) {
  return io && request && answer && request->tag == 5 && answer->tag == 6;
}

// The provider of one scan: one reading of the processes and startup entries for all its objects.
class ActiveDetectView : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<IActiveDetectProvider> {
 public:
  using ObjectRootEx::ObjectRootEx;
  void Init(const std::string& proc, const std::string& fs, const ProcessUseCalls& calls) {
    uses_ = std::make_unique<ActiveUses>(proc, fs, calls);
  }

  result_t Detect(oqa::IServiceLocator*, oqa::IIO* io, const ActiveDetectRequest* request,
                  ActiveDetectAnswer* answer) override try {
    // uses_ is null until Init has run, and Detect refuses to answer before that.
    if (!ValidActiveRequest(io, request, answer) || !uses_) return rc::kInvalidArgument;
    answer->active = 0;
    struct stat file {};
    // active is already 0 here, so a file that cannot be identified also reads as not active in
    // the answer.
    if (!IdentityOf(io, &file)) return rc::kNotFound;
    answer->active = uses_->InUse(file) ? 1 : 0;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FMT_TAG)

 private:
  std::unique_ptr<ActiveUses> uses_;
};

class ActiveDetect : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                     public oqa::Implements<IActiveDetectProvider, IActiveDetectScope> {
 public:
  using ObjectRootEx::ObjectRootEx;
  // Builds an ActiveUses for this one call, so each call sees the current processes at the price
  // of reading them again. For many files, CreateScanView needs only one reading.
  result_t Detect(oqa::IServiceLocator*, oqa::IIO* io, const ActiveDetectRequest* request,
                  ActiveDetectAnswer* answer) override try {
    if (!ValidActiveRequest(io, request, answer)) return rc::kInvalidArgument;
    answer->active = 0;
    struct stat file {};
    if (!IdentityOf(io, &file)) return rc::kNotFound;
    const ProviderRoots roots = CurrentRoots();
    ActiveUses uses(roots.proc, roots.fs, ProcessUseCalls::System());
    answer->active = uses.InUse(file) ? 1 : 0;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FMT_TAG)

  result_t CreateScanView(IActiveDetectProvider** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    const ProviderRoots roots = CurrentRoots();
    oqa::objptr_t<oqa::IObject> view;
    const result_t r = CreateActiveDetectView(GetServiceLocator(), roots.proc, roots.fs,
                                              ProcessUseCalls::System(), view.put());
    if (oqa::Failed(r)) return r;
    // The caller gets its own reference through the query, as view drops the one it holds on
    // return.
    return view->QueryInterface(IActiveDetectProvider::kIid, reinterpret_cast<void**>(out));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FMT_TAG)
};

}  // namespace

result_t CreateFormatRecognizer(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<FormatRecognizer>(locator, oqa::IObject::kIid,
                                             reinterpret_cast<void**>(out));
}
result_t CreateActiveDetect(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<ActiveDetect>(locator, oqa::IObject::kIid,
                                         reinterpret_cast<void**>(out));
}

// The providers:: prefix selects the free function; without it the name would find this method and
// recurse without end.
std::vector<std::string> ProcessUseCalls::ListFolder(const std::string& folder) const {
  return providers::ListFolder(folder);
}

int ProcessUseCalls::Stat(const std::string& path, struct stat* out) const noexcept {
  return ::stat(path.c_str(), out);
}

// The kernel gives maps a size of 0, so the limit of 16 MiB takes effect during the read. A longer
// text yields nullopt, not a shortened one.
std::optional<std::string> ProcessUseCalls::ReadMaps(const std::string& path) const {
  return ReadSmallFile(path, 16 << 20);
}

const ProcessUseCalls& ProcessUseCalls::System() noexcept {
  static const ProcessUseCalls calls;
  return calls;
}

// The view copies proc and fs but keeps a reference to calls, which therefore must live as long as
// the view.
result_t CreateActiveDetectView(oqa::IServiceLocator* locator, const std::string& proc,
                                const std::string& fs, const ProcessUseCalls& calls,
                                oqa::IObject** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  oqa::Object<ActiveDetectView, oqa::LocatorObjectFactory>* object = nullptr;
  const result_t r = oqa::CreateObjectNoQuery<ActiveDetectView>(locator, &object);
  if (oqa::Failed(r)) return r;
  object->Init(proc, fs, calls);
  *out = static_cast<IActiveDetectProvider*>(object);
  return rc::kOk;
}

}  // namespace avengine::providers
