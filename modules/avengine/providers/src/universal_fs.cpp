// The universal file-system provider over another installed system's root, the file-system
// provider (statvfs sizes) and the path converter.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "component/oqa/tracer/trace_stream.h"
#include "engine_files.h"
#include "modules/api/avengine/path_converter.h"
#include "modules/api/providers/file_system.h"
#include "providers_internal.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

#define UFS_TAG "zph: avengine: ufs: "

namespace {

// The tree the provider serves: the configured other system, else the running one.
std::string ServedRoot() {
  const ProviderRoots roots = CurrentRoots();
  const std::string& root = roots.offline.empty() ? roots.fs : roots.offline;
  char buffer[PATH_MAX];
  return ::realpath(root.c_str(), buffer) ? std::string(buffer) : root;
}

// Inside-root paths are absolute; a relative text is taken from the root as well.
std::string InRoot(std::string_view path) {
  std::string out = path.empty() || path[0] != '/' ? "/" + std::string(path) : std::string(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

int OpenInRoot(int root_fd, const std::string& path, int flags, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve | RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof(how)));
}

std::optional<std::string> RealPathOf(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

result_t Assign(oqa::types::u16string_t* out, const std::string& text) {
  if (!out) return rc::kInvalidArgument;
  const std::u16string wide = PathToUtf16(text);
  out->assign(wide.data(), wide.size());
  return rc::kOk;
}

class UniversalFsProvider;

class FsObject : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                 public oqa::Implements<IFsObject> {
 public:
  using ObjectRootEx::ObjectRootEx;
  void Init(std::string root, std::string path, std::string real, const struct stat& st) {
    root_ = std::move(root);
    path_ = std::move(path);
    real_ = std::move(real);
    stat_ = st;
  }

  result_t GetPath(oqa::types::u16string_t* path) override { return Assign(path, path_); }
  result_t GetName(oqa::types::u16string_t* name) override {
    const std::size_t slash = path_.rfind('/');
    return Assign(name, path_ == "/" ? path_ : path_.substr(slash + 1));
  }
  result_t GetFileId(std::uint64_t* device, std::uint64_t* inode) override {
    if (!device || !inode) return rc::kInvalidArgument;
    *device = stat_.st_dev;
    *inode = stat_.st_ino;
    return rc::kOk;
  }
  result_t GetType(std::uint32_t* type) override {
    if (!type) return rc::kInvalidArgument;
    *type = S_ISDIR(stat_.st_mode) ? 1 : 0;
    return rc::kOk;
  }
  result_t IsSymlink(bool* link) override {
    if (!link) return rc::kInvalidArgument;
    *link = S_ISLNK(stat_.st_mode);
    return rc::kOk;
  }
  result_t Reserved8() override { return rc::kNotImplemented; }
  result_t Reserved9() override { return rc::kNotImplemented; }
  result_t Reserved10() override { return rc::kNotImplemented; }
  result_t CreateEnumerator(std::uint32_t flags, IFsObjectEnumerator** out) override;
  result_t OpenIo(std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                  std::uint32_t flags, oqa::IIO** out) override;
  result_t Reserved13() override { return rc::kNotImplemented; }
  result_t IsRoot(bool* root) override {
    if (!root) return rc::kInvalidArgument;
    *root = path_ == "/";
    return rc::kOk;
  }

  const std::string& real() const { return real_; }
  const std::string& path() const { return path_; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string path_;  // inside the root
  std::string real_;  // on this machine
  struct stat stat_ {};
};
using FsObjectImpl = oqa::Object<FsObject, oqa::LocatorObjectFactory>;

result_t MakeFsObject(oqa::IServiceLocator* locator, const std::string& root,
                      const std::string& path, const std::string& real, const struct stat& st,
                      IFsObject** out) {
  FsObjectImpl* object = nullptr;
  const result_t r = oqa::CreateObjectNoQuery<FsObject>(locator, &object);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<IFsObject> holder;
  holder.attach(static_cast<IFsObject*>(object));
  object->Init(root, path, real, st);
  *out = holder.get();
  (*out)->AddRef();
  return rc::kOk;
}

class FsEnumerator : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                     public oqa::Implements<IFsObjectEnumerator> {
 public:
  using ObjectRootEx::ObjectRootEx;
  result_t Init(const FsObject& folder) {
    root_ = folder.root();
    path_ = folder.path();
    real_ = folder.real();
    UniqueFd fd(::open(real_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return rc::kAccessDenied;
    DIR* dir = ::fdopendir(fd.release());
    if (!dir) return rc::kAccessDenied;
    while (const dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names_.emplace_back(e->d_name);
      }
    }
    ::closedir(dir);
    std::sort(names_.begin(), names_.end());
    return rc::kOk;
  }
  result_t Reset() override {
    next_ = 0;
    return rc::kOk;
  }
  result_t Next(IFsObject** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    while (next_ < names_.size()) {
      const std::string& name = names_[next_++];
      struct stat st {};
      const std::string real = real_ + "/" + name;
      if (::lstat(real.c_str(), &st) != 0) continue;
      return MakeFsObject(GetServiceLocator(), root_, (path_ == "/" ? "" : path_) + "/" + name,
                          real, st, out);
    }
    return rc::kFalse;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)

 private:
  std::string root_, path_, real_;
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

class UniversalFsProvider : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                            public oqa::Implements<IUniversalFsProvider> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t CreateIo(oqa::IServiceLocator*, const char16_t* begin, const char16_t* end,
                    std::uint32_t access, std::uint32_t, std::uint32_t disposition,
                    std::uint32_t flags, oqa::IIO** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!begin || end < begin || access == 0 || (access & ~oqa::kAccessReadWrite)) {
      return rc::kInvalidArgument;
    }
    const std::string root = ServedRoot();
    const std::string path = InRoot(PathToBytes({begin, static_cast<std::size_t>(end - begin)}));
    UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return rc::kNotFound;
    // A file opened for a scan is never reached through a final link (the file it then names
    // is refused as no regular file).
    const int final_link = (flags & oqa::kOpenRegularOnly) ? O_NOFOLLOW : 0;
    UniqueFd existing(OpenInRoot(root_fd.get(), path, O_PATH | final_link, 0));
    const bool exists = static_cast<bool>(existing);
    switch (disposition) {
      case oqa::kOpenExisting:
        if (!exists) return rc::kNotFound;
        break;
      case oqa::kOpenAlways:
        if (exists) break;
        [[fallthrough]];
      case oqa::kCreateAlways:
      case oqa::kCreateNew:
        if (exists) {
          OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
              << UFS_TAG "Only new files are created <" << path.c_str() << ">";
          return rc::kAlreadyExists;
        }
        return CreateNew(root_fd.get(), root, path, out);
      default:
        return rc::kNotSupported;
    }
    // An existing file of another system is only ever read.
    if (access & oqa::kAccessWrite) {
      OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
          << UFS_TAG "Existing files are not written <" << path.c_str() << ">";
      return rc::kAccessDenied;
    }
    const auto real = RealPathOf(existing.get());
    if (!real) return rc::kUnexpected;
    return OpenEngineFileFor(GetServiceLocator(), *real, oqa::kAccessRead, root, out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)

  result_t GetServedRoot(oqa::types::u16string_t* out) override try {
    if (!out) return rc::kInvalidArgument;
    const std::u16string root = PathToUtf16(ServedRoot());
    out->assign(root.data(), root.size());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)

  result_t OpenObject(oqa::IServiceLocator*, const char16_t* begin, const char16_t* end,
                      IFsObject** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!begin || end < begin) return rc::kInvalidArgument;
    const std::string root = ServedRoot();
    const std::string path = InRoot(PathToBytes({begin, static_cast<std::size_t>(end - begin)}));
    UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return rc::kNotFound;
    UniqueFd fd(OpenInRoot(root_fd.get(), path, O_PATH, 0));
    if (!fd) return rc::kNotFound;
    const auto real = RealPathOf(fd.get());
    struct stat st {};
    if (!real || ::fstat(fd.get(), &st) != 0) return rc::kUnexpected;
    return MakeFsObject(GetServiceLocator(), root, path, *real, st, out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)

  // Folders are made 0755 whatever the caller asks, never through a link.
  result_t CreateFolder(oqa::IServiceLocator* locator, const char16_t* begin, const char16_t* end,
                        std::uint32_t, IFsObject** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!begin || end < begin) return rc::kInvalidArgument;
    const std::string root = ServedRoot();
    const std::string path = InRoot(PathToBytes({begin, static_cast<std::size_t>(end - begin)}));
    const auto parts = SplitPath(path);
    if (!parts) return rc::kInvalidArgument;
    UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& part : *parts) {
      if (!dir) return rc::kAccessDenied;
      if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        return rc::kAccessDenied;
      }
      dir = UniqueFd(
          ::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir) return rc::kAccessDenied;
    return OpenObject(locator, begin, end, out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)

 private:
  result_t CreateNew(int root_fd, const std::string& root, const std::string& path,
                     oqa::IIO** out) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return rc::kInvalidArgument;
    UniqueFd parent(OpenInRoot(root_fd, folder, O_PATH | O_DIRECTORY, RESOLVE_NO_SYMLINKS));
    if (!parent) return rc::kAccessDenied;
    UniqueFd fd(::openat(parent.get(), name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return errno == EEXIST ? rc::kAlreadyExists : rc::kAccessDenied;
    const auto real = RealPathOf(fd.get());
    fd.reset();
    if (!real) return rc::kUnexpected;
    return OpenEngineFileFor(GetServiceLocator(), *real, oqa::kAccessReadWrite, root, out);
  }
};

class FileSystem : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                   public oqa::Implements<IFileSystem, IVolume> {
 public:
  using ObjectRootEx::ObjectRootEx;
  void Init(std::string real) { real_ = std::move(real); }
  result_t Reserved3() override { return rc::kNotImplemented; }
  result_t Reserved4() override { return rc::kNotImplemented; }
  result_t GetSizeInfo(FsSizeInfo* info) override {
    if (!info) return rc::kInvalidArgument;
    struct statvfs st {};
    if (::statvfs(real_.c_str(), &st) != 0) return rc::kNotFound;
    info->block_size = st.f_frsize;
    info->total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    info->free_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return rc::kOk;
  }
  result_t GetFileSystem(IFileSystem** out) override {
    if (!out) return rc::kInvalidArgument;
    *out = this;
    AddRef();
    return rc::kOk;
  }

 private:
  std::string real_;
};
using FileSystemImpl = oqa::Object<FileSystem, oqa::LocatorObjectFactory>;

class FileSystemProvider : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                           public oqa::Implements<IFileSystemProvider> {
 public:
  using ObjectRootEx::ObjectRootEx;
  result_t Reserved3() override { return rc::kNotImplemented; }
  result_t OpenFileSystem(const oqa::types::u16string_t* path, IFileSystem** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    FileSystemImpl* fs = nullptr;
    const result_t r = Make(path, &fs);
    if (oqa::Failed(r)) return r;
    *out = static_cast<IFileSystem*>(fs);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)
  result_t GetVolume(const oqa::types::u16string_t* path, IVolume** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    FileSystemImpl* fs = nullptr;
    const result_t r = Make(path, &fs);
    if (oqa::Failed(r)) return r;
    *out = static_cast<IVolume*>(fs);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)

 private:
  // The served tree's file system that holds the path ("fs:<dev>:" prefixes are dropped).
  result_t Make(const oqa::types::u16string_t* path, FileSystemImpl** out) {
    if (!path) return rc::kInvalidArgument;
    std::string text = PathToBytes({path->data(), path->size()});
    if (text.rfind("fs:", 0) == 0) {
      const std::size_t colon = text.find(':', 3);
      text = colon == std::string::npos ? "/" : text.substr(colon + 1);
    }
    const std::string root = ServedRoot();
    UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return rc::kNotFound;
    UniqueFd fd(OpenInRoot(root_fd.get(), InRoot(text), O_PATH, 0));
    if (!fd) return rc::kNotFound;
    const auto real = RealPathOf(fd.get());
    if (!real) return rc::kUnexpected;
    const result_t r = oqa::CreateObjectNoQuery<FileSystem>(GetServiceLocator(), out);
    if (oqa::Failed(r)) return r;
    (*out)->Init(*real);
    return rc::kOk;
  }
};

class PathConverter : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                      public oqa::Implements<IPathConverter> {
 public:
  using ObjectRootEx::ObjectRootEx;
  result_t Reserved3() override { return rc::kNotImplemented; }
  result_t Reserved4() override { return rc::kNotImplemented; }
  result_t Reserved5() override { return rc::kNotImplemented; }
  // "fs:<device of the served root, hex>:<path>".
  result_t GetFsUniquePath(oqa::IServiceLocator*, const zeph::UniversalPath* path,
                           oqa::types::u16string_t* out) override try {
    if (!path || !out) return rc::kInvalidArgument;
    struct stat st {};
    if (::stat(ServedRoot().c_str(), &st) != 0) return rc::kNotFound;
    char device[32];
    std::snprintf(device, sizeof(device), "%llx", static_cast<unsigned long long>(st.st_dev));
    const std::string text = std::string("fs:") + device + ":" +
                             InRoot(PathToBytes({path->path.data(), path->path.size()}));
    return Assign(out, text);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)
  result_t Reserved7() override { return rc::kNotImplemented; }
  result_t Reserved8() override { return rc::kNotImplemented; }
  result_t Reserved9() override { return rc::kNotImplemented; }
  result_t Reserved10() override { return rc::kNotImplemented; }
  result_t Reserved11() override { return rc::kNotImplemented; }
  result_t Reserved12() override { return rc::kNotImplemented; }
  // "memory:<32 hex digits of the id>".
  result_t GetMemoryPath(oqa::IServiceLocator*, const std::uint8_t* os_id,
                         zeph::UniversalPath* out) override try {
    if (!os_id || !out) return rc::kInvalidArgument;
    std::string text = "memory:";
    char hex[3];
    for (int i = 0; i < 16; ++i) {
      std::snprintf(hex, sizeof(hex), "%02x", os_id[i]);
      text += hex;
    }
    out->kind = zeph::kUniversalPathSystemMemory;
    return Assign(&out->path, text);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)
};

result_t FsObject::CreateEnumerator(std::uint32_t, IFsObjectEnumerator** out) try {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  if (!S_ISDIR(stat_.st_mode)) return rc::kNotSupported;
  oqa::Object<FsEnumerator, oqa::LocatorObjectFactory>* e = nullptr;
  result_t r = oqa::CreateObjectNoQuery<FsEnumerator>(GetServiceLocator(), &e);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<IFsObjectEnumerator> holder;
  holder.attach(static_cast<IFsObjectEnumerator*>(e));
  r = e->Init(*this);
  if (oqa::Failed(r)) return r;
  *out = holder.get();
  (*out)->AddRef();
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)

result_t FsObject::OpenIo(std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                          std::uint32_t flags, oqa::IIO** out) try {
  oqa::objptr_t<IUniversalFsProvider> provider;
  result_t r = oqa::CreateObject<UniversalFsProvider>(GetServiceLocator(), provider);
  if (oqa::Failed(r)) return r;
  const std::u16string wide = PathToUtf16(path_);
  return provider->CreateIo(GetServiceLocator(), wide.data(), wide.data() + wide.size(), access,
                            share, disposition, flags, out);
}
OQA_CATCH_ALL_RETURN(GetTracer(), UFS_TAG)

}  // namespace

result_t CreateUniversalFsProvider(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<UniversalFsProvider>(locator, oqa::IObject::kIid,
                                                reinterpret_cast<void**>(out));
}
result_t CreateFileSystemProvider(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<FileSystemProvider>(locator, oqa::IObject::kIid,
                                               reinterpret_cast<void**>(out));
}
result_t CreatePathConverter(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<PathConverter>(locator, oqa::IObject::kIid,
                                          reinterpret_cast<void**>(out));
}

}  // namespace avengine::providers
