// What the providers' units share: their creators and small helpers.
#pragma once

#include <string>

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

// A path for the framework's UTF-16 calls; invalid UTF-8 gives an empty text.
inline std::u16string ToUtf16Path(const std::string& path) {
  return ToUtf16(path).value_or(std::u16string());
}

}  // namespace avengine::providers
