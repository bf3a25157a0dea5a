// The engine side's EFI boot enumerator: the Boot#### variables and the files they load.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "modules/api/universal_path.h"

namespace avengine {

class IEfiBootVariable : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e000d;
  virtual oqa::result_t GetName(oqa::types::u16string_t* name) = 0;
  // The load option's description.
  virtual oqa::result_t GetValue(oqa::types::u16string_t* value) = 0;
  virtual oqa::result_t Reserved5() = 0;
  virtual oqa::result_t Reserved6() = 0;
  virtual bool IsFile() = 0;
  virtual oqa::result_t GetPathCount(std::uint64_t* count) = 0;
  // The index-th place where the file may be, as a path of the universal provider.
  virtual oqa::result_t GetPath(std::uint64_t index, zeph::UniversalPath* path) = 0;

 protected:
  ~IEfiBootVariable() = default;
};

class IEfiBootEnumerator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e000c;
  virtual oqa::result_t Reset(std::uint32_t flags) = 0;
  virtual oqa::result_t GetCount(std::uint64_t* count) = 0;
  // 0 and the next variable; 1 when none is left.
  virtual oqa::result_t Next(IEfiBootVariable** out) = 0;

 protected:
  ~IEfiBootEnumerator() = default;
};

class IEfiBootEnumeratorFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x8f59202f;
  virtual oqa::result_t CreateEnumerator(oqa::IServiceLocator* locator,
                                         IEfiBootEnumerator** out) = 0;

 protected:
  ~IEfiBootEnumeratorFactory() = default;
};

}  // namespace avengine
