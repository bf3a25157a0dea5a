// The OS provider: the running system (fs root) and the offline root when one is configured,
// each identified by its machine id.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/os_provider.h"
#include "modules/avengine/providers/roots.h"
#include "providers_internal.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

#define OS_TAG "zph: avengine: os: "

namespace {

using Id = std::array<std::uint8_t, 16>;

// What is known of one system, filled by Systems and then copied or moved into an OsObject.
struct SystemInfo {
  std::string root;
  std::uint32_t kind = kOsRunning;
  Id id{};
  std::string name;
  std::string architecture;
  std::vector<std::pair<std::string, std::string>> mounts;  // mount point, device
};

// Links are followed inside root, so an absolute link in the offline system leads to that system's
// file and not to the running one's. Files over the default limit of 1 MiB give nullopt.
std::optional<std::string> ReadInRoot(const std::string& root, const std::string& path) {
  const auto real = ResolveInRoot(root, path);
  return real ? ReadSmallFile(*real) : std::nullopt;
}

// Turns the first 32 hex digits into 16 bytes, so "0a1b..." starts with 0x0a, 0x1b. The second
// file is tried when the first is missing, too short or not hex.
Id MachineId(const std::string& root) {
  Id id{};
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const auto text = ReadInRoot(root, path);
    if (!text || text->size() < 32) continue;
    bool ok = true;
    // Stops at the first pair that is not hex. Bytes already stored do no harm: the id is returned
    // only after all 16 are set, by a later file or by the digest below.
    for (int i = 0; i < 16 && ok; ++i) {
      const std::string byte = text->substr(static_cast<std::size_t>(i) * 2, 2);
      ok = std::isxdigit(static_cast<unsigned char>(byte[0])) &&
           std::isxdigit(static_cast<unsigned char>(byte[1]));
      if (ok)
        id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16));
    }
    if (ok) return id;
  }
  // A system without a machine id is named by its root.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(root.data(), root.size(), digest, &n, EVP_sha256(), nullptr);
  // The first 16 of the 32 digest bytes. The id is stable as long as the configured root path
  // stays the same, and changes with it.
  std::memcpy(id.data(), digest, id.size());
  return id;
}

// PRETTY_NAME wins over NAME. The first file that can be read decides, even if it has neither key;
// the name is then empty.
std::string OsName(const std::string& root) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto text = ReadInRoot(root, path);
    if (!text) continue;
    std::string name, pretty;
    std::size_t pos = 0;
    while (pos < text->size()) {
      std::size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(pos, end - pos);
      pos = end + 1;
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      // One matching pair of quotes is taken off. The size test keeps a value that is a single
      // quote character from being treated as a pair.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      // The whole key up to "=" must match, so VERSION_CODENAME is not taken for NAME. When a key
      // is repeated, the last line counts.
      if (line.compare(0, eq, "PRETTY_NAME") == 0) pretty = value;
      if (line.compare(0, eq, "NAME") == 0) name = value;
    }
    return pretty.empty() ? name : pretty;
  }
  return std::string();
}

// The machine of the system's shell, read from its ELF header.
std::string ElfArchitecture(const std::string& root) {
  const auto real = ResolveInRoot(root, "/bin/sh");
  if (!real) return "unknown";
  // O_NONBLOCK keeps the open from hanging should the path name a FIFO.
  UniqueFd fd(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  unsigned char header[20];
  // A file shorter than 20 bytes is no usable header and gives "unknown". The magic is split into
  // two literals because in "\x7fELF" the E would be read as one more hex digit.
  if (!fd || ::pread(fd.get(), header, sizeof(header), 0) != sizeof(header) ||
      std::memcmp(header,
                  "\x7f"
                  "ELF",
                  4) != 0) {
    return "unknown";
  }
  // The ELF machine field sits at offset 18, read here low byte first: 3e 00 gives 0x3e, x86_64.
  switch (header[18] | (header[19] << 8)) {
    case 0x3e:
      return "x86_64";
    case 0xb7:
      return "aarch64";
    case 0x03:
      return "i686";
    case 0x28:
      return "arm";
    case 0xf3:
      return "riscv64";
    default:
      return "unknown";
  }
}

// The line "/dev/sda1 / ext4 defaults" gives the pair ("/", "/dev/sda1"): the mount point comes
// first although the file has the device first.
std::vector<std::pair<std::string, std::string>> Fstab(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto text = ReadInRoot(root, "/etc/fstab");
  if (!text) return out;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    std::vector<std::string> fields;
    std::size_t i = 0;
    // Stops after three fields; the third, the type, is read only to see that the line is
    // complete.
    while (i < line.size() && fields.size() < 3) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const std::size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // Drops comments and entries whose mount point is not a path, such as swap with "none". The
    // size test must come first, since the others index the fields.
    if (fields.size() < 3 || fields[0][0] == '#' || fields[1].empty() || fields[1][0] != '/') {
      continue;
    }
    out.emplace_back(fields[1], fields[0]);
  }
  return out;
}

// Builds the list from the files at every call, with the running system always first. That order
// matters when both systems have the same id: GetSystem and ResolvePath take the first match.
std::vector<SystemInfo> Systems() {
  const ProviderRoots roots = CurrentRoots();
  std::vector<SystemInfo> out;
  SystemInfo running;
  running.root = roots.fs;
  running.kind = kOsRunning;
  struct utsname names {};
  // uname speaks only for the running kernel, so the offline system's architecture is read from
  // its shell instead.
  running.architecture = ::uname(&names) == 0 ? names.machine : "unknown";
  out.push_back(running);
  if (!roots.offline.empty()) {
    SystemInfo offline;
    offline.root = roots.offline;
    offline.kind = kOsOffline;
    offline.architecture = ElfArchitecture(roots.offline);
    out.push_back(offline);
  }
  for (SystemInfo& s : out) {
    s.id = MachineId(s.root);
    s.name = OsName(s.root);
    s.mounts = Fstab(s.root);
  }
  return out;
}

// The getters leave their null check to this function.
result_t Assign(oqa::types::u16string_t* out, const std::string& text) {
  if (!out) return rc::kInvalidArgument;
  const auto wide = ToUtf16Path(text);
  out->assign(wide.data(), wide.size());
  return rc::kOk;
}

// A snapshot of one system: the getters answer from info_ and read no files, so later changes on
// disk do not show. Init must run before the object is handed out.
class OsObject : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                 public oqa::Implements<IOsObject, IOsDescription, IOsMountPoints> {
 public:
  using ObjectRootEx::ObjectRootEx;
  void Init(SystemInfo info) { info_ = std::move(info); }
  // The caller's buffer must have room for 16 bytes.
  result_t GetUniqueId(std::uint8_t* id) override {
    if (!id) return rc::kInvalidArgument;
    std::memcpy(id, info_.id.data(), info_.id.size());
    return rc::kOk;
  }
  result_t GetName(oqa::types::u16string_t* name) override { return Assign(name, info_.name); }
  result_t GetArchitecture(oqa::types::u16string_t* a) override {
    return Assign(a, info_.architecture);
  }
  result_t GetKind(std::uint32_t* kind) override {
    if (!kind) return rc::kInvalidArgument;
    *kind = info_.kind;
    return rc::kOk;
  }
  result_t GetCount(std::uint64_t* count) override {
    if (!count) return rc::kInvalidArgument;
    *count = info_.mounts.size();
    return rc::kOk;
  }
  result_t GetMountPoint(std::uint64_t index, oqa::types::u16string_t* mount,
                         oqa::types::u16string_t* device) override try {
    if (index >= info_.mounts.size()) return rc::kNotFound;
    result_t r = Assign(mount, info_.mounts[index].first);
    // device may be null when only the mount point is wanted; a null mount is refused by Assign.
    if (oqa::Succeeded(r) && device) r = Assign(device, info_.mounts[index].second);
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OS_TAG)

 private:
  SystemInfo info_;
};

// out must not be null; the callers check that. It is written only on success, and the new
// object's reference goes to the caller.
result_t MakeOsObject(oqa::IServiceLocator* locator, SystemInfo info, IOsObject** out) {
  oqa::Object<OsObject, oqa::LocatorObjectFactory>* object = nullptr;
  const result_t r = oqa::CreateObjectNoQuery<OsObject>(locator, &object);
  if (oqa::Failed(r)) return r;
  object->Init(std::move(info));
  *out = static_cast<IOsObject*>(object);
  return rc::kOk;
}

// Walks a snapshot of the systems. Before the first Reset the list is empty and Next reports the
// end at once, which is why EnumerateSystems calls Reset itself.
class OsEnumerator : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                     public oqa::Implements<IOsEnumerator> {
 public:
  using ObjectRootEx::ObjectRootEx;
  // Reads the systems again, so a second pass may differ from the first.
  result_t Reset() override try {
    systems_ = Systems();
    next_ = 0;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OS_TAG)
  result_t Next(IOsObject** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    // kFalse marks the end of the list, with *out already set to null.
    if (next_ >= systems_.size()) return rc::kFalse;
    return MakeOsObject(GetServiceLocator(), systems_[next_++], out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OS_TAG)

 private:
  std::vector<SystemInfo> systems_;
  std::size_t next_ = 0;
};

class OsProvider : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                   public oqa::Implements<IOsProvider, IOsPathResolver> {
 public:
  using ObjectRootEx::ObjectRootEx;
  result_t EnumerateSystems(IOsEnumerator** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    oqa::Object<OsEnumerator, oqa::LocatorObjectFactory>* e = nullptr;
    result_t r = oqa::CreateObjectNoQuery<OsEnumerator>(GetServiceLocator(), &e);
    if (oqa::Failed(r)) return r;
    // holder takes over the reference from the creation, so a failed Reset frees the enumerator.
    // On success the caller needs a reference of its own, as holder drops its one on return.
    oqa::objptr_t<IOsEnumerator> holder;
    holder.attach(e);
    r = e->Reset();
    if (oqa::Failed(r)) return r;
    *out = holder.get();
    (*out)->AddRef();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OS_TAG)

  result_t GetSystem(const std::uint8_t* os_id, IOsObject** out) override try {
    if (!os_id || !out) return rc::kInvalidArgument;
    *out = nullptr;
    for (SystemInfo& s : Systems()) {
      if (std::memcmp(s.id.data(), os_id, s.id.size()) == 0) {
        // The entry can be moved out because the list is a temporary of this call.
        return MakeOsObject(GetServiceLocator(), std::move(s), out);
      }
    }
    return rc::kNotFound;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OS_TAG)

  // The file's real path, resolved inside that system's root.
  result_t ResolvePath(const std::uint8_t* os_id, const char16_t* name,
                       oqa::types::u16string_t* path) override try {
    if (!os_id || !name || !path) return rc::kInvalidArgument;
    for (const SystemInfo& s : Systems()) {
      if (std::memcmp(s.id.data(), os_id, s.id.size()) != 0) continue;
      // The result is a path that can be opened directly from the running system, as ReadInRoot
      // does. When the name does not exist in the matching system, the search ends there and no
      // other system is tried.
      const auto real = ResolveInRoot(s.root, ToUtf8(name));
      if (!real) return rc::kNotFound;
      return Assign(path, *real);
    }
    return rc::kNotFound;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OS_TAG)
};

}  // namespace

result_t CreateOsProvider(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<OsProvider>(locator, oqa::IObject::kIid, reinterpret_cast<void**>(out));
}

}  // namespace avengine::providers
