// The service manager's table: one row per outside service, appended by each library that the
// module links, and the singleton each row stands for.
#pragma once

#include <span>
#include <vector>

#include "component/oqa/rtl/objbase.h"

namespace app_core {

// Makes the service's object with one reference; locator is the program's root locator.
using ServiceCreator = oqa::result_t (*)(oqa::IServiceLocator* locator, oqa::IObject** out);

struct ServiceRow {
  const char* name;                         // for log lines
  oqa::service_id_t service_id;             // the id creation handlers are set for
  std::span<const oqa::iid_t> iids;         // interfaces the singleton answers
  std::span<const oqa::service_id_t> keys;  // service keys that pick this row (besides key 0)
  ServiceCreator create;
};

using ServiceTable = std::vector<ServiceRow>;

// Appends the framework's outside services of this library.
void AppendServices(ServiceTable& table);

// The creator of a row whose singleton is a T made through the locator's allocator.
template <class T>
oqa::result_t CreateServiceObject(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<T>(locator, oqa::IObject::kIid, reinterpret_cast<void**>(out));
}

}  // namespace app_core
