// File-system helpers: free functions over POSIX calls, each taking the service locator first
// (for its allocator and tracer) and answering a result code. Depends on the framework only, so
// the interface module can link it on its own.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdint>
#include <functional>

#include "component/oqa/rtl/result.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace fshlp {

using Path = oqa::types::u16string_t;
using Bytes = oqa::types::vector_t<std::uint8_t>;

struct VolumeSize {
  std::uint64_t total_bytes;
  std::uint64_t free_bytes;
};

// Not offered on this platform (0x80000043).
oqa::result_t GetVolumeSize(oqa::IServiceLocator* locator, const Path& path, VolumeSize* size);
oqa::result_t OpenFolderInFileExplorer(oqa::IServiceLocator* locator, const Path& path);
oqa::result_t OpenFileWithOsHandler(oqa::IServiceLocator* locator, const Path& path);
// 0: no path is remote on this platform.
oqa::result_t IsRemotePath(oqa::IServiceLocator* locator, const Path& path);

// stat, following links.
oqa::result_t Stat(oqa::IServiceLocator* locator, const Path& path, struct stat* out);
oqa::result_t GetDeviceId(oqa::IServiceLocator* locator, const Path& path, std::uint64_t* id);
oqa::result_t Chown(oqa::IServiceLocator* locator, const Path& path, const std::uint32_t& owner,
                    const std::uint32_t& group);
oqa::result_t StatFs(oqa::IServiceLocator* locator, const Path& path, struct statfs* out);
oqa::result_t GetFsType(oqa::IServiceLocator* locator, const Path& path, std::uint64_t* type);
// Creates link, whose content is target.
oqa::result_t MakeSymlink(oqa::IServiceLocator* locator, const Path& link, const Path& target);

// Reads the whole file into an empty vector, through the plain file factory.
oqa::result_t ReadWholeFile(oqa::IServiceLocator* locator, const Path& path, Bytes& data);
// Creates a new file (fails when the name exists) holding data.
oqa::result_t WriteNewFile(oqa::IServiceLocator* locator, const Path& path, const Bytes& data);
// Creates or truncates the file and writes data.
oqa::result_t WriteFile(oqa::IServiceLocator* locator, const Path& path, const Bytes& data);

// TMP, else TEMP, else "/tmp".
oqa::result_t GetTempDirectory(oqa::IServiceLocator* locator, Path& out);
// Everything before the last '/' ("/" when that is the first unit).
oqa::result_t GetBaseDirectory(oqa::IServiceLocator* locator, const Path& path, Path& out);
// Everything after the last '/'.
oqa::result_t GetFileName(oqa::IServiceLocator* locator, const Path& path, Path& out);
// Four facts of a path, a final link not followed; symlink and local are optional.
oqa::result_t CheckPath(oqa::IServiceLocator* locator, const Path& path, bool* exists, bool* folder,
                        bool* symlink = nullptr, bool* local = nullptr);
// Replaces the "~" of a path that starts with "~/" by HOME.
oqa::result_t ExpandHomeDirectory(oqa::IServiceLocator* locator, Path& path);

// A secure folder is local, no link, owned by the effective user and group, and mode 0700.
// access_flag 0 is the only supported value (1 is refused, others behave as 0).
oqa::result_t CreateSecureDirectory(oqa::IServiceLocator* locator, const Path& path,
                                    std::uint32_t access_flag, bool fail_if_exists);
// As CreateSecureDirectory, but repairs the owner and mode of an existing folder.
oqa::result_t MakeSecureDirectory(oqa::IServiceLocator* locator, const Path& path,
                                  std::uint32_t access_flag);
// A new secure folder <temp>/{guid}/; out ends with '/'.
oqa::result_t CreateUniqueTempDirectory(oqa::IServiceLocator* locator, Path& out);

// ---- folder trees ---------------------------------------------------------------------------

inline constexpr std::uint32_t kCopyKeepExisting = 0x1;

using EnumerateCallback = std::function<bool(const Path& path)>;

// Not offered on this platform (0x80000043).
oqa::result_t DeleteFileOnReboot(oqa::IServiceLocator* locator, const Path& path);
oqa::result_t CopyDirectory(oqa::IServiceLocator* locator, const Path& source,
                            const Path& destination, std::uint32_t flags);
// Hands every entry that is no folder (and, without skip_dots, each folder's "." and "..") to
// the callback; a false answer ends the walk with 0x80000051. Links are never followed.
oqa::result_t EnumerateDirectory(oqa::IServiceLocator* locator, const Path& folder, bool skip_dots,
                                 const EnumerateCallback& callback);
// Removes a tree, or only the link when path is a link to a folder.
oqa::result_t DeleteDirectory(oqa::IServiceLocator* locator, const Path& path);
oqa::result_t DeleteFilesNowOrOnReboot(oqa::IServiceLocator* locator, const Path& folder);

oqa::result_t CopyFile(oqa::IServiceLocator* locator, const Path& source, const Path& destination,
                       bool fail_if_exists);
oqa::result_t DeleteTree(oqa::IServiceLocator* locator, const Path& path);

// ---- internal helpers, shared by the two halves ---------------------------------------------

// A UTF-8 C text as UTF-16; null or empty gives an empty string.
oqa::result_t Utf8ToUtf16(const char* text, Path& out);
// Lexical normal form: "//a//b//" -> "/a/b", "a/../../b" -> "../b", "" stays "".
void NormalizePath(oqa::types::string_t& path);
// Seeds the given engine state words from the system's entropy, clock, address and thread.
void SeedRandomEngine(std::uint32_t seed_words[12]);

}  // namespace fshlp
