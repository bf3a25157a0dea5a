// What the restore from the quarantine asks of its locator beside the plain file factory: the
// product's path variables with the PCID of the machine, and the quarantine manager of a folder.
// Shared by the scanning services' tests and the end-to-end quarantine tool.
#pragma once

#include <cstdint>
#include <string>

#include "component/oqa/text/conversion.h"
#include "keyed_locator.h"
#include "source/platform/environment.h"
#include "source/stores/quarantine.h"

namespace zeph::avs::test {

// The path variables, with the PCID unless it is empty, under the environment's id.
inline oqa::result_t AddPathVariables(KeyedLocatorImpl& locator, const char16_t* pcid,
                                      oqa::objptr_t<IEnvironmentController>& out) {
  oqa::result_t r = EnvironmentController::Create(&locator, out.put());
  if (oqa::Failed(r)) return r;
  if (pcid && *pcid) {
    r = out->SetVariable(u"PCID", pcid);
    if (oqa::Failed(r)) return r;
  }
  locator.Add(oqa::IEnvironment::kIid, 0, static_cast<oqa::IEnvironment*>(out.get()));
  return oqa::rc::kOk;
}

// The quarantine manager of the folder (its "Quarantine" below it), under the manager's id. The
// manager's Init answers 1 when the folder holds no quarantine: that is handed on, and the
// manager is not added.
inline oqa::result_t AddQuarantineManager(KeyedLocatorImpl& locator, const std::string& folder,
                                          oqa::objptr_t<IQuarantineManager>& out) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  oqa::result_t r = GetQuarantineManagerFactory(&locator, kQuarantineManagerClassId, factory.put());
  if (oqa::Succeeded(r)) {
    r = factory->CreateInstance(&locator, IQuarantineManager::kIid, out.put_void());
  }
  if (oqa::Failed(r)) return r;
  oqa::types::u16string_t wide;
  if (!oqa::text::Utf8ToUtf16(oqa::types::string_view(folder.data(), folder.size()), wide)) {
    return oqa::rc::kInvalidArgument;
  }
  const std::uint32_t os_type = 1;
  r = out->Init(&os_type, wide, u"QUIBLQ", u"QUIBL");
  if (r != oqa::rc::kOk) return r;
  locator.Add(IQuarantineManager::kIid, 0, out.get());
  return oqa::rc::kOk;
}

}  // namespace zeph::avs::test
