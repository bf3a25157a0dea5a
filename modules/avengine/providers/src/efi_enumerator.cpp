// The EFI boot enumerator: Boot#### variables of the efivars folder, and for each file they
// load the places it may be: the ESP found by partition GUID first, then the usual mount points.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/efi.h"
#include "modules/avengine/providers/load_option.h"
#include "modules/avengine/providers/roots.h"
#include "providers_internal.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

// Lists the firmware's boot entries together with the places where the file each one loads may be
// found. Reset reads the efivars folder once into a vector of Variable records; GetCount and Next
// then work from that vector alone. Next copies a record into an EfiBootVariable, which the caller
// can keep after another Reset. The factory runs Reset before it hands an enumerator out, so Next
// can be called at once.
#define EFI_TAG "zph: avengine: efi: "

namespace {

// Starts with the '-' that follows the variable's name, so a full file name is "Boot", four hex
// digits and this text.
constexpr std::string_view kGlobalGuid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* kFallbackMounts[] = {"/boot/efi", "/efi", "/boot"};

// The exact length is checked first, which keeps the fixed offsets below in range. "BootOrder"
// fails on length; "BootNext" has the right length but fails because 'N' is not a hex digit.
bool IsBootVariable(const std::string& name) {
  if (name.size() != 8 + kGlobalGuid.size() || name.compare(0, 4, "Boot") != 0) return false;
  if (name.compare(8, std::string::npos, kGlobalGuid) != 0) return false;
  return std::all_of(name.begin() + 4, name.begin() + 8,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Where the partition with this GUID is mounted, from <dev>/disk/by-partuuid and the mounts.
std::optional<std::string> MountOfPartition(const ProviderRoots& roots, const std::string& guid) {
  const std::string link = JoinPath(roots.dev, "/disk/by-partuuid/" + guid);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
  // readlink adds no terminator, so the length n alone marks the end of the text.
  if (n <= 0) return std::nullopt;
  std::string device(target, static_cast<std::size_t>(n));
  // A link text such as "../../sda1" becomes "/dev/sda1". With no '/' in it, rfind gives npos,
  // adding 1 wraps to 0 and the whole text is kept. The prefix is a literal /dev, not roots.dev,
  // because the result is compared with the device names in the mounts table.
  device = "/dev/" + device.substr(device.rfind('/') + 1);
  const auto mounts = ReadSmallFile(JoinPath(roots.proc, "/self/mounts"));
  if (!mounts) return std::nullopt;
  std::size_t pos = 0;
  while (pos < mounts->size()) {
    std::size_t end = mounts->find('\n', pos);
    if (end == std::string::npos) end = mounts->size();
    const std::string line = mounts->substr(pos, end - pos);
    pos = end + 1;
    const std::size_t space = line.find(' ');
    // Compares the whole first field, so "/dev/sda1" does not match a line for "/dev/sda10".
    if (space == std::string::npos || line.compare(0, space, device) != 0) continue;
    const std::size_t next = line.find(' ', space + 1);
    // The second field is the mount point. The first matching line wins when a partition is
    // mounted more than once.
    return line.substr(space + 1, next == std::string::npos ? std::string::npos : next - space - 1);
  }
  return std::nullopt;
}

class EfiBootVariable : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                        public oqa::Implements<IEfiBootVariable> {
 public:
  using ObjectRootEx::ObjectRootEx;
  void Init(std::u16string name, std::u16string value, std::vector<std::u16string> paths,
            bool file) {
    name_ = std::move(name);
    value_ = std::move(value);
    paths_ = std::move(paths);
    file_ = file;
  }
  result_t GetName(oqa::types::u16string_t* name) override {
    if (!name) return rc::kInvalidArgument;
    name->assign(name_.data(), name_.size());
    return rc::kOk;
  }
  result_t GetValue(oqa::types::u16string_t* value) override {
    if (!value) return rc::kInvalidArgument;
    value->assign(value_.data(), value_.size());
    return rc::kOk;
  }
  result_t Reserved5() override { return rc::kNotImplemented; }
  result_t Reserved6() override { return rc::kNotImplemented; }
  bool IsFile() override { return file_; }
  result_t GetPathCount(std::uint64_t* count) override {
    if (!count) return rc::kInvalidArgument;
    *count = paths_.size();
    return rc::kOk;
  }
  // Paths are numbered from 0, the likeliest place first; an index at or past GetPathCount gives
  // kNotFound.
  result_t GetPath(std::uint64_t index, zeph::UniversalPath* path) override try {
    if (!path) return rc::kInvalidArgument;
    if (index >= paths_.size()) return rc::kNotFound;
    path->kind = zeph::kUniversalPathFile;
    path->path.assign(paths_[index].data(), paths_[index].size());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), EFI_TAG)

 private:
  std::u16string name_, value_;
  std::vector<std::u16string> paths_;
  bool file_ = false;
};

struct Variable {
  std::u16string name, value;
  std::vector<std::u16string> paths;
  bool file = false;
};

class EfiBootEnumerator : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<IEfiBootEnumerator> {
 public:
  using ObjectRootEx::ObjectRootEx;
  // Starts over: the old records and the position are dropped first, so a failed Reset leaves an
  // empty enumerator. The argument is ignored.
  result_t Reset(std::uint32_t) override try {
    variables_.clear();
    next_ = 0;
    const ProviderRoots roots = CurrentRoots();
    UniqueFd fd(::open(roots.efivars.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return rc::kNotFound;
    DIR* dir = ::fdopendir(fd.release());
    if (!dir) return rc::kNotFound;
    // Names are gathered and the folder closed before any variable is read.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      if (IsBootVariable(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // readdir promises no order. Sorting by name makes runs repeatable, with Boot0001 before
    // Boot000A; this is not the firmware's own boot order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      Variable v;
      // The first eight characters, such as "Boot0001", without the GUID.
      v.name = ToUtf16Path(name.substr(0, 8));
      const auto bytes = ReadSmallFile(roots.efivars + "/" + name, 64 * 1024);
      // efivarfs puts a 4-byte attribute word before the value. Asking for more than 4 bytes keeps
      // the size passed on at 1 or above.
      const auto option =
          bytes && bytes->size() > 4
              ? ParseLoadOption(reinterpret_cast<const std::uint8_t*>(bytes->data()) + 4,
                                bytes->size() - 4)
              : std::nullopt;
      // An entry that can't be read is still listed, with its name but no value or paths, so
      // GetCount covers every matching variable.
      if (!option) {
        OQA_TRACE(GetTracer(), oqa::tracer::kTraceWarning)
            << EFI_TAG "Load option <" << name.c_str() << "> can't be read";
        variables_.push_back(std::move(v));
        continue;
      }
      v.value = option->description;
      v.file = option->has_file;
      if (v.file) {
        std::string file = ToUtf8(option->file_path);
        std::replace(file.begin(), file.end(), '\\', '/');
        // JoinPath gets a path with a leading '/': "EFI\x.efi" has become "EFI/x.efi" above and is
        // now "/EFI/x.efi".
        if (file.empty() || file[0] != '/') file = "/" + file;
        std::vector<std::string> mounts;
        if (option->partition_guid) {
          if (auto m = MountOfPartition(roots, FormatGuid(*option->partition_guid))) {
            mounts.push_back(*m);
          }
        }
        for (const char* m : kFallbackMounts) {
          // Skips a mount point already found through the GUID. A partition mounted at /efi gives
          // /efi, /boot/efi, /boot; one mounted at /mnt gives four places.
          if (std::find(mounts.begin(), mounts.end(), m) == mounts.end()) mounts.emplace_back(m);
        }
        // These are candidates: nothing here checks that the file exists, so a caller must expect
        // some paths to lead nowhere.
        for (const std::string& m : mounts) v.paths.push_back(ToUtf16Path(JoinPath(m, file)));
      }
      variables_.push_back(std::move(v));
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), EFI_TAG)

  result_t GetCount(std::uint64_t* count) override {
    if (!count) return rc::kInvalidArgument;
    *count = variables_.size();
    return rc::kOk;
  }
  result_t Next(IEfiBootVariable** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    // The end of the list is kFalse with a null *out, so a caller has to look at more than whether
    // an error came back.
    if (next_ >= variables_.size()) return rc::kFalse;
    const Variable& v = variables_[next_++];
    oqa::Object<EfiBootVariable, oqa::LocatorObjectFactory>* object = nullptr;
    const result_t r = oqa::CreateObjectNoQuery<EfiBootVariable>(GetServiceLocator(), &object);
    if (oqa::Failed(r)) return r;
    object->Init(v.name, v.value, v.paths, v.file);
    *out = object;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), EFI_TAG)

 private:
  std::vector<Variable> variables_;
  std::size_t next_ = 0;
};

class EfiBootEnumeratorFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                 public oqa::Implements<IEfiBootEnumeratorFactory> {
 public:
  using ObjectRootEx::ObjectRootEx;
  result_t CreateEnumerator(oqa::IServiceLocator*, IEfiBootEnumerator** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    oqa::Object<EfiBootEnumerator, oqa::LocatorObjectFactory>* object = nullptr;
    result_t r = oqa::CreateObjectNoQuery<EfiBootEnumerator>(GetServiceLocator(), &object);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<IEfiBootEnumerator> holder;
    // The holder owns the new object, so the early return below releases it. On success the caller
    // gets a reference of its own through AddRef.
    holder.attach(object);
    // Without an efivars folder Reset gives kNotFound, and so no enumerator is created.
    r = object->Reset(3);
    if (oqa::Failed(r)) return r;
    *out = holder.get();
    (*out)->AddRef();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), EFI_TAG)
};

}  // namespace

result_t CreateEfiEnumeratorFactory(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<EfiBootEnumeratorFactory>(locator, oqa::IObject::kIid,
                                                     reinterpret_cast<void**>(out));
}

}  // namespace avengine::providers
