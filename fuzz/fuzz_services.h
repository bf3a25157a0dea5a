// The services the store and platform readers take from their locator, for fuzz entries that run
// the real readers: allocator, a tracer that drops every line, the plain file factory, the XML
// storage, and a temporary folder of the process's own for inputs that must be files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "component/oqa/services/allocators.h"
#include "component/oqa/tracer/null_tracer.h"
#include "report_store_locator.h"

namespace quibl_fuzz {

class FuzzServices {
 public:
  FuzzServices() {
    locator_.allocator = &allocator_;
    locator_.tracer = oqa::tracer::GetNullTracer();
    locator_.environment = &environment_;
    oqa::objptr_t<oqa::IObject> xml;
    if (oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&locator_, locator_.plain) == 0 &&
        app_core::CreateXmlStorageFactory(&locator_, xml.put()) == 0) {
      locator_.xml = oqa::QueryInterfaceAs<app_core::IXmlStorageFactory>(xml.get());
    }
    std::string folder = (std::filesystem::temp_directory_path() / "quibl-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) != nullptr) folder_ = folder;
  }
  ~FuzzServices() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  oqa::IServiceLocator* locator() { return &locator_; }
  oqa::IAllocator* allocator() { return &allocator_; }
  app_core::IXmlStorageFactory* xml() { return locator_.xml.get(); }
  bool ready() const { return locator_.plain && locator_.xml && !folder_.empty(); }

  // The input written to a file of that name in the folder; its path.
  std::string Write(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
  }

 private:
  oqa::AutoObject<oqa::services::Allocator> allocator_;
  oqa::AutoObject<quibgui_test::ReportEnvironmentImpl> environment_;
  oqa::AutoObject<quibgui_test::ReportLocatorImpl> locator_;
  std::string folder_;
};

// The one set of services of the process: fuzz entries run one input after another.
inline FuzzServices& Services() {
  static FuzzServices* const services = new FuzzServices();
  return *services;
}

}  // namespace quibl_fuzz
