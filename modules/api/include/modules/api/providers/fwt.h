// The engine side's system-critical objects: which files the system cannot lose, and the
// backup images of them that come from verified package contents.
#pragma once

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"

namespace fwt {

class IFwtService : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xb431a0a7;
  virtual oqa::result_t Reserved3() = 0;
  virtual oqa::result_t Reserved4() = 0;
  // *critical true when the object is system-critical.
  virtual oqa::result_t IsFwtObject(oqa::IServiceLocator* locator, const char16_t* path,
                                    bool* critical) = 0;

 protected:
  ~IFwtService() = default;
};

class IBackupProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xe45fd6f2;
  virtual oqa::result_t FindBackup(oqa::IServiceLocator* locator, const char16_t* path,
                                   bool* found) = 0;
  // A read-only I/O over the image (it answers oqa::IFileDescriptor with the object's path).
  virtual oqa::result_t GetBackup(oqa::IServiceLocator* locator, const char16_t* path,
                                  oqa::IIO** out) = 0;

 protected:
  ~IBackupProvider() = default;
};

}  // namespace fwt
