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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/format.h"
#include "modules/avengine/providers/roots.h"
#include "providers_internal.h"
#include "startup_sources.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

#define FMT_TAG "zph: avengine: format: "

namespace {

struct Magic {
  std::size_t offset;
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
  void Init(std::set<std::uint32_t> formats) { formats_ = std::move(formats); }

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
      if (n >= m.offset + m.bytes.size() &&
          std::memcmp(head + m.offset, m.bytes.data(), m.bytes.size()) == 0) {
        format = m.format;
        name = m.name;
        break;
      }
    }
    if (format == kFormatScript && head[0] == '#') {
      std::size_t end = 2;
      while (end < n && head[end] != '\n' && head[end] != '\r') ++end;
      std::string line(reinterpret_cast<const char*>(head) + 2, end - 2);
      line.erase(0, line.find_first_not_of(" \t"));
      detail = ToUtf16(line.substr(0, line.find_first_of(" \t"))).value_or(std::u16string());
    }
    if (format == 0 && LooksLikeText(head, n)) {
      format = kFormatText;
      name = u"text";
    }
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
      st->st_dev = static_cast<dev_t>(id.dev);
      st->st_ino = static_cast<ino_t>(id.ino);
      return true;
    }
  }
  auto descriptor = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(io);
  oqa::types::u16string_t name;
  if (!descriptor || oqa::Failed(descriptor->GetName(&name))) return false;
  return ::stat(ToUtf8({name.data(), name.size()}).c_str(), st) == 0;
}

// A file as a process's exe link, its maps or a startup entry names it.
using FileKey = std::pair<dev_t, ino_t>;

// Adds what every process under proc runs or maps.
void AddProcessFiles(const std::string& proc, std::set<FileKey>* files) {
  UniqueFd fd(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  DIR* dir = ::fdopendir(fd.release());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    const std::string base = proc + "/" + e->d_name;
    struct stat st {};
    if (::stat((base + "/exe").c_str(), &st) == 0) files->emplace(st.st_dev, st.st_ino);
    const auto maps = ReadSmallFile(base + "/maps", 16 << 20);
    if (!maps) continue;
    // "addr perms offset major:minor inode path": the inode and device of every mapped file.
    std::size_t pos = 0;
    while (pos < maps->size()) {
      std::size_t end = maps->find('\n', pos);
      if (end == std::string::npos) end = maps->size();
      const std::string line = maps->substr(pos, end - pos);
      pos = end + 1;
      unsigned major = 0, minor = 0;
      unsigned long long inode = 0;
      if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3 &&
          inode != 0) {
        files->emplace(makedev(major, minor), static_cast<ino_t>(inode));
      }
    }
  }
  ::closedir(dir);
}

void AddStartupFiles(const std::string& root, std::set<FileKey>* files) {
  for (const std::string& path : EnumerateStartup(root).objects) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) files->emplace(st.st_dev, st.st_ino);
  }
}

// How long one look at the processes and the startup entries answers for: threats found close
// together (a scan's) share it instead of each reading every process's maps again.
constexpr auto kActiveLookLife = std::chrono::seconds(1);

class ActiveDetect : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                     public oqa::Implements<IActiveDetectProvider> {
 public:
  using ObjectRootEx::ObjectRootEx;
  result_t Detect(oqa::IServiceLocator*, oqa::IIO* io, const ActiveDetectRequest* request,
                  ActiveDetectAnswer* answer) override try {
    if (!io || !request || !answer || request->tag != 5 || answer->tag != 6) {
      return rc::kInvalidArgument;
    }
    answer->active = 0;
    struct stat file {};
    if (!IdentityOf(io, &file)) return rc::kNotFound;
    const ProviderRoots roots = CurrentRoots();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!looked_ || now - looked_at_ >= kActiveLookLife || proc_ != roots.proc || fs_ != roots.fs) {
      files_.clear();
      AddProcessFiles(roots.proc, &files_);
      AddStartupFiles(roots.fs, &files_);
      looked_ = true;
      looked_at_ = now;
      proc_ = roots.proc;
      fs_ = roots.fs;
    }
    answer->active = files_.count(FileKey(file.st_dev, file.st_ino)) != 0 ? 1 : 0;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FMT_TAG)

 private:
  std::mutex mutex_;
  bool looked_ = false;
  std::chrono::steady_clock::time_point looked_at_;
  std::string proc_;
  std::string fs_;
  std::set<FileKey> files_;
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

}  // namespace avengine::providers
