// Creators of the framework's outside services that this library offers; each makes one object
// through the locator's allocator and hands out its default interface with one reference.
#pragma once

#include "component/oqa/rtl/objbase.h"

namespace app_core {

oqa::result_t CreateXmlStorageFactory(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateThreadPoolFactory(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateRunner(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateHashFactory(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateMemoryCryptor(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateSystemLocker(oqa::IServiceLocator* locator, oqa::IObject** out);
// The network library's proxy provider, cache invalidator and proxy-source registry in one.
oqa::result_t CreateProxyRegistry(oqa::IServiceLocator* locator, oqa::IObject** out);
// Files are answered as not signed and without a version resource.
oqa::result_t CreateSignatureProvider(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateModuleVersionExtractor(oqa::IServiceLocator* locator, oqa::IObject** out);
// Asks the locator for each of the cloud library's components when it validates.
oqa::result_t CreateRpnComponentValidator(oqa::IServiceLocator* locator, oqa::IObject** out);

}  // namespace app_core
