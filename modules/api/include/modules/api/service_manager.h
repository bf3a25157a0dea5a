// The service-manager module's contract: its creator, the configuration record the program
// hands it, the service manager and the creation handlers it calls.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph::bl {

struct QvmConfigFile {
  oqa::types::u16string_t path;
  std::uint32_t value = 0;
};

// What the program hands the module when it creates the service manager. The record is the
// caller's and lives only for the call; missing files named here are not an error.
struct QvmConfig {
  oqa::types::u16string_t instrumentalServicesModule;
  oqa::types::u16string_t keyValueStorageModule;
  std::uint32_t mode = 1;
  std::int64_t reserved1 = 0;
  std::int64_t reserved2 = 0;
  oqa::types::vector_t<std::uint64_t> plainList;
  std::int64_t reserved3 = 0;
  oqa::types::u16string_t cacheFolder;
  oqa::types::u16string_t basesFolder;
  oqa::types::u16string_t text;
  oqa::types::u16string_t settingsStore;
  bool settingsStoreFlag = true;
  oqa::types::u16string_t storage;
  bool storageFlag = true;
  oqa::types::vector_t<QvmConfigFile> configFiles;
  std::uint32_t value6 = 6;
  oqa::IServiceLocator* locator = nullptr;  // no reference held
  std::int64_t reserved4 = 0;
  std::int64_t reserved5 = 0;
  oqa::types::u16string_t moduleFolder;
};

}  // namespace zeph::bl

namespace app_core::service_manager {

// The module's class id and the creator's interface, as the program binds them.
inline constexpr oqa::clsid_t kServiceManagerCreatorClassId = 0x97e38358;

// Told when the service manager creates or drops the singleton of one service id.
class IServiceHandler : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xf15eb353;
  // Bit 0: call OnServiceCreated.
  virtual std::uint32_t GetFlags() = 0;
  // Runs inside the creation: a failure fails the creation and drops the new object.
  virtual oqa::result_t OnServiceCreated(oqa::service_id_t service_id, oqa::IObject* service) = 0;
  virtual oqa::result_t OnServiceReleased(oqa::service_id_t service_id, oqa::IObject* service) = 0;

 protected:
  ~IServiceHandler() = default;
};

class IServiceManager : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x98ed8327;
  // The outside service for (iid, key), made on first request; key 0: the first that offers it.
  virtual oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) = 0;
  virtual oqa::result_t ReservedSlot4() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot5() = 0;  // 0x80000043
  // Sets the creation handler of service_id (null clears it); the manager keeps a reference.
  virtual oqa::result_t SetServiceHandler(oqa::service_id_t service_id,
                                          IServiceHandler* handler) = 0;

 protected:
  ~IServiceManager() = default;
};

class IServiceManagerCreator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x24fa9501;
  // Creates the service manager and chains its locator into the root's locator registry
  // (0xd7afc705 from locator); releasing the manager takes it out again.
  virtual oqa::result_t Create(oqa::IServiceLocator* locator, const zeph::bl::QvmConfig* config,
                               IServiceManager** out) = 0;

 protected:
  ~IServiceManagerCreator() = default;
};

}  // namespace app_core::service_manager

static_assert(sizeof(zeph::bl::QvmConfigFile) == 56);
static_assert(sizeof(zeph::bl::QvmConfig) == 528);
