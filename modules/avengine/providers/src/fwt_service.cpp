// System-critical objects and their backups: a short critical list plus the files of packages
// of priority required or important; images only from the package's cached .deb, checked
// against apt's lists and dpkg's md5sums. Nothing of the live system is ever taken as a backup.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ios>
#include <memory>
#include <optional>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/fwt.h"
#include "modules/avengine/providers/package_index.h"
#include "modules/avengine/providers/roots.h"
#include "package_owners.h"
#include "providers_internal.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

#define FWT_TAG "zph: avengine: fwt: "

namespace {

// The bound is inclusive: an image of exactly 52428800 bytes is still given out, one byte more is
// refused.
constexpr std::uint64_t kImageMax = 0x3200000;         // 50 MiB
// Applied twice in one request: to the .deb as a whole and to the data member taken out of it,
// which is still compressed at that point.
constexpr std::size_t kDebMax = std::size_t{1} << 30;  // what one request may read

// Files the system does not start without, whoever owns them.
constexpr const char* kCriticalList[] = {
    "/etc/passwd", "/etc/shadow",  "/etc/group",       "/etc/fstab",
    "/sbin/init",  "/etc/sudoers", "/etc/ld.so.cache", "/etc/nsswitch.conf",
};

// Two lowercase digits per byte, high half first: 0xaf gives "af". The case matters, since the
// results are compared as plain strings with the sums in the apt lists and in md5sums.
std::string Hex(const unsigned char* bytes, unsigned int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The digest of the whole buffer as hex text. Extract uses it with SHA-256 for the .deb and with
// MD5 for the single file.
std::string Digest(const std::string& bytes, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, md, nullptr);
  return Hex(digest, n);
}

// The object's path as the package database knows it.
std::string InSystem(const ProviderRoots& roots, const std::string& path) {
  // With the root "/mnt/sys", "/mnt/sys/etc/passwd" becomes "/etc/passwd". The slash added to the
  // prefix keeps "/mnt/sys2/x" from matching, and cutting only root.size() characters keeps the
  // leading slash. A path outside the root is returned unchanged.
  const std::string& root = roots.fs;
  if (root != "/" && path.rfind(root + "/", 0) == 0) return path.substr(root.size());
  return path;
}

// The version as it stands in the name of a cached .deb, where a colon is written as %3a:
// "1:2.3-4" becomes "1%3a2.3-4". Without this no package with an epoch would be found in the
// cache.
std::string DebVersion(const std::string& version) {
  std::string out;
  for (char c : version) {
    if (c == ':') {
      out += "%3a";
    } else {
      out += c;
    }
  }
  return out;
}

// Reads the whole current member of an archive, at most limit bytes.
bool ReadMember(archive* a, std::string* out, std::size_t limit) {
  out->clear();
  char buffer[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof(buffer));
    // A negative count is a libarchive error, and 0 is the end of the member. On failure *out may
    // hold a part of the data, so callers must drop it.
    if (n < 0) return false;
    if (n == 0) return true;
    // Tested before the append, so *out never grows past limit; a member of exactly limit bytes
    // still succeeds.
    if (out->size() + static_cast<std::size_t>(n) > limit) return false;
    out->append(buffer, static_cast<std::size_t>(n));
  }
}

// A read-only file object over bytes held in memory, the form in which GetBackup hands out an
// image. Init must run before the object reaches a caller. Read and Seek share the one position
// pos_, and calls that would change the content or the attributes are refused.
class MemoryIo : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                 public oqa::Implements<oqa::IIO, oqa::IFileDescriptor> {
 public:
  using ObjectRootEx::ObjectRootEx;
  void Init(std::string bytes, std::string name) {
    bytes_ = std::move(bytes);
    name_ = std::move(name);
  }
  result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    if (!buffer && size) return rc::kInvalidArgument;
    // At or past the end n is 0 and the call still succeeds, so a reader sees the end as zero
    // bytes read. With 10 bytes held and the position at 8, a request for 4 gives 2. The first
    // test also keeps the subtraction from wrapping.
    const std::uint64_t n =
        pos_ >= bytes_.size() ? 0 : std::min<std::uint64_t>(size, bytes_.size() - pos_);
    if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<std::uint32_t>(n);
    return rc::kOk;
  }
  result_t Write(const void*, std::uint32_t, std::uint32_t* written) override {
    if (written) *written = 0;
    return rc::kAccessDenied;
  }
  result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    // An unknown origin gives the base -1, which the test below turns into an invalid argument. A
    // position past the end is accepted; Read then answers 0 bytes.
    const std::int64_t base = origin == oqa::kSeekBegin     ? 0
                              : origin == oqa::kSeekCurrent ? static_cast<std::int64_t>(pos_)
                              : origin == oqa::kSeekEnd ? static_cast<std::int64_t>(bytes_.size())
                                                        : -1;
    if (base < 0 || (offset < 0 && -offset > base)) return rc::kInvalidArgument;
    pos_ = static_cast<std::uint64_t>(base + offset);
    if (position) *position = pos_;
    return rc::kOk;
  }
  result_t GetPos(std::uint64_t* position) override {
    if (!position) return rc::kInvalidArgument;
    *position = pos_;
    return rc::kOk;
  }
  result_t GetSize(std::uint64_t* size) override {
    if (!size) return rc::kInvalidArgument;
    *size = bytes_.size();
    return rc::kOk;
  }
  result_t SetSize(std::int64_t) override { return rc::kAccessDenied; }
  result_t Flush() override { return rc::kOk; }
  result_t GetName(oqa::types::u16string_t* name) override {
    if (!name) return rc::kInvalidArgument;
    const auto wide = ToUtf16Path(name_);
    name->assign(wide.data(), wide.size());
    return rc::kOk;
  }
  result_t GetAttributes(std::uint32_t* a) override {
    // Fixed values: Extract accepts only regular files, but the mode recorded in the package is
    // not carried over.
    if (!a) return rc::kInvalidArgument;
    *a = S_IFREG | 0644;
    return rc::kOk;
  }
  // An image has no times of its own here, so all three time getters succeed with 0 instead of
  // failing.
  result_t GetCreationTime(std::uint64_t* t) override { return Zero(t); }
  result_t GetLastWriteTime(std::uint64_t* t) override { return Zero(t); }
  result_t GetLastAccessTime(std::uint64_t* t) override { return Zero(t); }
  result_t SetAttributes(std::uint32_t) override { return rc::kNotSupported; }
  result_t SetCreationTime(const std::uint64_t*) override { return rc::kNotSupported; }
  result_t SetLastWriteTime(const std::uint64_t*) override { return rc::kNotSupported; }
  result_t SetLastAccessTime(const std::uint64_t*) override { return rc::kNotSupported; }

 private:
  static result_t Zero(std::uint64_t* t) {
    if (!t) return rc::kInvalidArgument;
    *t = 0;
    return rc::kOk;
  }
  std::string bytes_;
  std::string name_;
  std::uint64_t pos_ = 0;
};

// Answers two questions about an object: whether the system depends on it, and whether its package
// can supply a clean image. IsFwtObject needs only the list and the package database; FindBackup
// and GetBackup both go through Extract, so they apply the same checks. No result is kept between
// calls: the roots are read anew for each request.
class FwtService : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                   public oqa::Implements<fwt::IFwtService, fwt::IBackupProvider> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t Reserved3() override { return rc::kNotImplemented; }
  result_t Reserved4() override { return rc::kNotImplemented; }

  result_t IsFwtObject(oqa::IServiceLocator*, const char16_t* path, bool* critical) override try {
    if (!path || !critical) return rc::kInvalidArgument;
    *critical = false;
    const ProviderRoots roots = CurrentRoots();
    const std::string in_system = InSystem(roots, ToUtf8(path));
    // The list holds one spelling of each path, so every alias of the object is compared with it.
    // The list comes first because it holds even for files that no package owns.
    for (const std::string& alias : MergedUsrAliases(in_system)) {
      if (std::find(std::begin(kCriticalList), std::end(kCriticalList), alias) !=
          std::end(kCriticalList)) {
        *critical = true;
        return rc::kOk;
      }
    }
    // When stat fails the answer stays true, so a package file that has been deleted still counts
    // as critical. stat follows links, so a link to a folder is treated as a folder. The path is
    // joined to the root again because in_system has lost it.
    if (GetPackageOwners(roots.dpkg)->OwnedByEssential(in_system)) {
      // Packages list their folders too; only files are objects.
      struct stat st {};
      *critical = !(::stat(JoinPath(roots.fs, in_system).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FWT_TAG)

  result_t FindBackup(oqa::IServiceLocator*, const char16_t* path, bool* found) override try {
    if (!path || !found) return rc::kInvalidArgument;
    // The whole extraction runs and its image is thrown away, so this costs as much as GetBackup.
    // Any refusal becomes found = false with a successful return; the reason is only in the trace.
    std::string image;
    *found = oqa::Succeeded(Extract(ToUtf8(path), &image));
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FWT_TAG)

  result_t GetBackup(oqa::IServiceLocator*, const char16_t* path, oqa::IIO** out) override try {
    if (!path || !out) return rc::kInvalidArgument;
    *out = nullptr;
    std::string image;
    const std::string name = ToUtf8(path);
    result_t r = Extract(name, &image);
    if (oqa::Failed(r)) return r;
    // The new object's reference passes to the caller through *out, hence no AddRef here. Init
    // moves the image in, which spares a second copy of up to 50 MiB.
    oqa::Object<MemoryIo, oqa::LocatorObjectFactory>* io = nullptr;
    r = oqa::CreateObjectNoQuery<MemoryIo>(GetServiceLocator(), &io);
    if (oqa::Failed(r)) return r;
    io->Init(std::move(image), name);
    *out = static_cast<oqa::IIO*>(io);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FWT_TAG)

 private:
  // Traces the reason and hands back the code, so that each check in Extract can refuse in a
  // single return statement.
  result_t Refuse(const std::string& line, result_t code = rc::kNotFound) {
    OQA_TRACE(GetTracer(), oqa::tracer::kTraceWarning) << FWT_TAG << line;
    return code;
  }

  // The verified image of the object from its package's cached .deb.
  result_t Extract(const std::string& object, std::string* image) {
    const ProviderRoots roots = CurrentRoots();
    const std::string in_system = InSystem(roots, object);
    const auto owners = GetPackageOwners(roots.dpkg);
    const auto found = owners->Owner(in_system);
    if (!found) return Refuse("No package owns <" + in_system + ">");
    // Both references point into owners and found, which must therefore live to the end of the
    // method. From here on the path as the package lists it is used, since the md5sums and the
    // archive are searched by that spelling.
    const InstalledPackage& package = owners->Packages()[found->first];
    const std::string& listed = found->second;

    const auto sums = ReadPackageFile(roots.dpkg, package, ".md5sums");
    // A package without an md5sums file gives an empty map, so it ends in the same refusal as a
    // file that has no sum.
    const auto md5s = sums ? ParseMd5Sums(*sums) : std::map<std::string, std::string>();
    const auto expected_md5 = md5s.find(listed);
    if (expected_md5 == md5s.end()) return Refuse("No md5sum of <" + listed + ">");

    // For the package foo, version 1:2.0-1, architecture amd64 this ends in
    // "/archives/foo_1%3a2.0-1_amd64.deb". The version is the installed one, so a cached .deb of
    // another version is not picked up.
    const std::string deb = roots.apt + "/archives/" + package.name + "_" +
                            DebVersion(package.version) + "_" + package.architecture + ".deb";
    const auto bytes = ReadSmallFile(deb, kDebMax);
    if (!bytes) return Refuse("Package <" + deb + "> is not in the apt cache");
    // The digest covers the .deb as it was read into memory, and the same bytes are unpacked
    // below, so a change of the file on disk in between has no effect. The check comes before any
    // of the archive is parsed.
    const result_t listed_r = CheckAptLists(roots.apt_lists, package, Digest(*bytes, EVP_sha256()));
    if (oqa::Failed(listed_r)) return Refuse("Package <" + deb + "> does not match the apt lists");

    std::string member;
    if (!FindDataMember(*bytes, listed, &member)) {
      return Refuse("Package <" + deb + "> holds no image of <" + listed + ">");
    }
    // An empty member is refused too, so a file that is empty in its package has no backup.
    if (member.empty() || member.size() > kImageMax) {
      return Refuse("Image of <" + listed + "> has a size out of bounds");
    }
    // The sum comes from the dpkg database, not from the .deb, so it ties the image to the
    // installed package. *image is written only after this last check and stays untouched on every
    // refusal.
    if (Digest(member, EVP_md5()) != expected_md5->second) {
      return Refuse("Image of <" + listed + "> does not match md5sums");
    }
    *image = std::move(member);
    return rc::kOk;
  }

  // Without lists there is nothing to check against; with lists the .deb must be one of them.
  static result_t CheckAptLists(const std::string& folder, const InstalledPackage& package,
                                const std::string& sha256) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return rc::kOk;
    DIR* dir = ::fdopendir(fd.release());
    if (!dir) return rc::kOk;
    std::vector<std::string> lists;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      // The suffix has 9 characters, so the name must be longer than that and end in it; the
      // length test also keeps the subtraction from wrapping on short names.
      if (name.size() > 9 && name.compare(name.size() - 9, 9, "_Packages") == 0) {
        lists.push_back(folder + "/" + name);
      }
    }
    ::closedir(dir);
    if (lists.empty()) return rc::kOk;
    for (const std::string& list : lists) {
      // A list that cannot be read or is larger than 512 MiB is passed over. It was still counted
      // above, so if no other list matches, the package is refused.
      const auto text = ReadSmallFile(list, 512 << 20);
      if (!text) continue;
      for (const AptEntry& e : ParseAptPackages(*text)) {
        // Name, version and digest must agree in one and the same entry. An entry for the
        // architecture "all" is accepted whatever architecture the installed package names.
        if (e.name == package.name && e.version == package.version &&
            (e.architecture == package.architecture || e.architecture == "all") &&
            e.sha256 == sha256) {
          return rc::kOk;
        }
      }
    }
    return rc::kNotFound;
  }

  // Unpacks in two stages, because a .deb is an ar archive whose data.tar member holds the files.
  // The first stage copies that member into data, the second walks the tar inside it up to the
  // listed path.
  static bool FindDataMember(const std::string& deb, const std::string& listed, std::string* out) {
    std::string data;
    {
      std::unique_ptr<archive, decltype(&archive_read_free)> ar(archive_read_new(),
                                                                &archive_read_free);
      archive_read_support_format_ar(ar.get());
      if (archive_read_open_memory(ar.get(), deb.data(), deb.size()) != ARCHIVE_OK) return false;
      archive_entry* entry = nullptr;
      bool got = false;
      while (archive_read_next_header(ar.get(), &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        // Only the first 8 characters are compared, so data.tar.xz, data.tar.gz and a plain
        // data.tar all match.
        if (name && std::strncmp(name, "data.tar", 8) == 0) {
          got = ReadMember(ar.get(), &data, kDebMax);
          break;
        }
      }
      if (!got) return false;
    }
    std::unique_ptr<archive, decltype(&archive_read_free)> tar(archive_read_new(),
                                                               &archive_read_free);
    archive_read_support_format_tar(tar.get());
    // The member comes out of the ar archive still compressed; libarchive detects the compression
    // here. The reader works directly on data, which is declared before it and so outlives it.
    archive_read_support_filter_all(tar.get());
    if (archive_read_open_memory(tar.get(), data.data(), data.size()) != ARCHIVE_OK) return false;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(tar.get(), &entry) == ARCHIVE_OK) {
      // Names in the tar are brought to the listed form: "./usr/bin/x" loses its "./" and gets a
      // "/" in front below, giving "/usr/bin/x". An entry without a name becomes "/".
      std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
      while (name.rfind("./", 0) == 0) name.remove_prefix(2);
      while (!name.empty() && name.front() == '/') name.remove_prefix(1);
      if ("/" + std::string(name) != listed) continue;
      // The first entry with this name decides: if it is a link or a folder, the search ends
      // without an image.
      if (archive_entry_filetype(entry) != AE_IFREG) return false;
      // One byte over the bound is let through so that Extract can report a size out of bounds;
      // anything larger fails here and is reported as a missing image.
      return ReadMember(tar.get(), out, kImageMax + 1);
    }
    return false;
  }
};

}  // namespace

result_t CreateFwtService(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<FwtService>(locator, oqa::IObject::kIid, reinterpret_cast<void**>(out));
}

}  // namespace avengine::providers
