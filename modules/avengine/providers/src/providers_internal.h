// What the providers' units share: their creators and small helpers.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "fs_util.h"

namespace avengine::providers {

oqa::result_t CreateBootScanner(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateStartupScanner(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateUniversalFsProvider(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateFileSystemProvider(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreatePathConverter(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateEfiEnumeratorFactory(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateFwtService(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateOsProvider(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateFormatRecognizer(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateActiveDetect(oqa::IServiceLocator* locator, oqa::IObject** out);

// The reads of the active-detect provider's look at the processes, through which a test counts
// them. The real calls by default.
class ProcessUseCalls {
 public:
  ProcessUseCalls() = default;
  ProcessUseCalls(const ProcessUseCalls&) = delete;
  ProcessUseCalls& operator=(const ProcessUseCalls&) = delete;
  virtual ~ProcessUseCalls() = default;

  // The names in a folder (the process ids in the proc root), without "." and "..".
  virtual std::vector<std::string> ListFolder(const std::string& folder) const;
  // stat, following links; 0 or -1.
  virtual int Stat(const std::string& path, struct stat* out) const noexcept;
  // The text of a process's maps file, or nothing.
  virtual std::optional<std::string> ReadMaps(const std::string& path) const;

  static const ProcessUseCalls& System() noexcept;
};

// A provider for one scan that reads the processes under proc and the startup entries under fs
// once each, through calls (which must outlive it).
oqa::result_t CreateActiveDetectView(oqa::IServiceLocator* locator, const std::string& proc,
                                     const std::string& fs, const ProcessUseCalls& calls,
                                     oqa::IObject** out);

// A path for the framework's UTF-16 calls; invalid UTF-8 gives an empty text.
inline std::u16string ToUtf16Path(const std::string& path) {
  return ToUtf16(path).value_or(std::u16string());
}

}  // namespace avengine::providers
