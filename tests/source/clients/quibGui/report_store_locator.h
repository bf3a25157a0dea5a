// The services that the product's report store needs, for tests and fuzz entries that run the
// real store in a temporary folder: allocator, tracer, the plain and scrambled file factories,
// the XML storage, the environment (with a fixed PCID) and the settings.
#pragma once

#include <string>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/environment.h"
#include "component/oqa_helpers/encrypted_io.h"
#include "component/oqa_helpers/file_object.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/services.h"
#include "source/stores/report_manager.h"
#include "source/stores/settings_manager.h"

namespace quibgui_test {

class ReportEnvironmentImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<oqa::IEnvironment> {
 public:
  oqa::result_t ExpandEnvironmentVars(const char16_t* text, oqa::types::u16string_t* out) override {
    if (oqa::types::u16string_view(text) == oqa::types::u16string_view(u"%PCID%")) {
      out->assign(oqa::types::u16string_view(u"{01234567-89ab-cdef-0123-456789abcdef}"));
    } else {
      out->assign(oqa::types::u16string_view(text));
    }
    return 0;
  }
};

// Allocator, tracer, both file factories, the XML storage, the environment and the settings.
class ReportLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == oqa::IFileFactory::kIid) {
      found = key == oqa_helpers::kEncryptedXorByteFileFactoryClassId ? scrambled.get()
              : key == oqa::kPlainFileFactoryService                  ? plain.get()
                                                                      : nullptr;
    }
    if (iid == app_core::IXmlStorageFactory::kIid) found = xml.get();
    if (iid == oqa::IEnvironment::kIid) found = environment;
    if (iid == zeph::ISettingsManager::kIid) found = settings.get();
    if (found == nullptr) return static_cast<oqa::result_t>(0x80000001);
    found->AddRef();
    *out = found;
    return 0;
  }
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IEnvironment* environment = nullptr;
  oqa::objptr_t<oqa::IFileFactory> plain;
  oqa::objptr_t<oqa::IFileFactory> scrambled;
  oqa::objptr_t<app_core::IXmlStorageFactory> xml;
  oqa::objptr_t<zeph::ISettingsManager> settings;
};

// Fills the locator's file factories, XML storage and settings (its allocator, tracer and
// environment set already) and makes the product's report store over `folder`, which keeps its
// reports in "Reports" inside; null when any of them cannot be made.
inline oqa::objptr_t<zeph::IReportManager> StartReportStore(ReportLocatorImpl& locator,
                                                            const std::string& folder) {
  oqa::objptr_t<oqa::IObject> xml;
  oqa::objptr_t<oqa::IObjectFactory> settings;
  oqa::objptr_t<oqa::IObjectFactory> factory;
  oqa::objptr_t<zeph::IReportManager> store;
  if (oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&locator, locator.plain) != 0 ||
      oqa::CreateObject<oqa_helpers::EncryptedXorByteFileFactoryImpl>(&locator,
                                                                      locator.scrambled) != 0 ||
      app_core::CreateXmlStorageFactory(&locator, xml.put()) != 0 ||
      zeph::GetSettingsManagerFactory(&locator, zeph::kSettingsManagerClassId, settings.put()) !=
          0 ||
      zeph::GetReportManagerFactory(&locator, zeph::kReportManagerClassId, factory.put()) != 0) {
    return store;
  }
  locator.xml = oqa::QueryInterfaceAs<app_core::IXmlStorageFactory>(xml.get());
  if (!locator.xml ||
      settings->CreateInstance(&locator, zeph::ISettingsManager::kIid,
                               locator.settings.put_void()) != 0 ||
      factory->CreateInstance(&locator, zeph::IReportManager::kIid, store.put_void()) != 0) {
    return nullptr;
  }
  const std::u16string data_folder(folder.begin(), folder.end());
  if (store->Init(data_folder.c_str(), false) != 0) return nullptr;
  return store;
}

// Lets go of what StartReportStore filled in, after the store itself.
inline void StopReportStore(ReportLocatorImpl& locator) {
  locator.settings = nullptr;
  locator.xml = nullptr;
  locator.scrambled = nullptr;
  locator.plain = nullptr;
}

}  // namespace quibgui_test
