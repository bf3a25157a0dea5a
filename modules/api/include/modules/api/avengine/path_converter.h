// The engine-side path converter and the OS object of another installed system, as far as the
// scanning service calls them.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "modules/api/universal_path.h"

namespace avengine {

// Translates between the paths of a scanned system and the engine's identifiers. Slots the
// scanning service does not call keep their place so that the table stays in order.
class IPathConverter : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x7f75ec7a;
  virtual oqa::result_t Reserved3() = 0;
  virtual oqa::result_t Reserved4() = 0;
  virtual oqa::result_t Reserved5() = 0;
  // The file-system unique path of a universal path.
  virtual oqa::result_t GetFsUniquePath(oqa::IServiceLocator* locator,
                                        const zeph::UniversalPath* path,
                                        oqa::types::u16string_t* out) = 0;
  virtual oqa::result_t Reserved7() = 0;
  virtual oqa::result_t Reserved8() = 0;
  virtual oqa::result_t Reserved9() = 0;
  virtual oqa::result_t Reserved10() = 0;
  virtual oqa::result_t Reserved11() = 0;
  virtual oqa::result_t Reserved12() = 0;
  // The universal path of the memory of the system with this 16-byte unique id.
  virtual oqa::result_t GetMemoryPath(oqa::IServiceLocator* locator, const std::uint8_t* os_id,
                                      zeph::UniversalPath* out) = 0;

 protected:
  ~IPathConverter() = default;
};

// One installed operating system as the OS provider describes it.
class IOsObject : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0010;
  // Fills 16 bytes with the system's unique id.
  virtual oqa::result_t GetUniqueId(std::uint8_t* id) = 0;

 protected:
  ~IOsObject() = default;
};

}  // namespace avengine
