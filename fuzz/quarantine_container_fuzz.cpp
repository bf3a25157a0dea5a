// Fuzz entry: a quarantine container (".zrq") as the quarantine manager loads it: header,
// property records and the scrambled data.
#include "fuzz_entry.h"
#include "fuzz_services.h"
#include "quarantine/quarantine_object.h"

QUIBL_FUZZ_ENTRY(quarantine_container) {
  quibl_fuzz::FuzzServices& services = quibl_fuzz::Services();
  if (!services.ready()) return 0;
  const std::string path = services.Write("container.zrq", data, size);
  oqa::Object<zeph::QuarantineObject, oqa::LocatorObjectFactory>* created = nullptr;
  if (oqa::CreateObjectNoQuery<zeph::QuarantineObject>(services.locator(), &created) != 0) {
    return 0;
  }
  oqa::objptr_t<zeph::IQuarantineObject> held;
  held.attach(static_cast<zeph::IQuarantineObject*>(created));
  zeph::QuarantineObject* const object = created;
  zeph::QuarantineRecord record(services.allocator());
  const std::u16string wide(path.begin(), path.end());
  record.path.assign(oqa::types::u16string_view(wide.data(), wide.size()));
  zeph::QuarantineLoadState state;
  if (object->Load(record, true, true, state) == 0) {
    // What was handed out lies inside the container.
    if (state.data_loaded && record.data.size() > size) __builtin_trap();
    for (const auto& property : record.properties) {
      if (property.value.size() > size) __builtin_trap();
    }
  }
  return 0;
}
