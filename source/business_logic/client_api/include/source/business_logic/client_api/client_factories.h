// How the program makes its client: the factory interfaces a client module or the console client
// offers, the records the clients logic hands them, and the module's binding.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "source/business_logic/client_api/client_interfaces.h"

namespace app_core::service_manager {

// The two stages of a factory object's start: Verify, then Init.
class IObjectState : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa04e6db0;
  // The argument is always 0 here.
  virtual oqa::result_t Verify(std::uint32_t previous) = 0;
  virtual oqa::result_t Init(std::uint32_t previous) = 0;

 protected:
  ~IObjectState() = default;
};

}  // namespace app_core::service_manager

namespace zeph::client {

// A client module exports this getter; the clients logic calls it with its locator, the class id
// kClientFactoryClassId and an out pointer, the factory getter form of the framework.
inline constexpr char kObjectFactoryExport[] = "oqaGetObjectFactory";
inline constexpr oqa::clsid_t kClientFactoryClassId = 0x8b0b9706;

// What the initialisation client is made with. Every text uses the clients logic's allocator.
struct InitializationClientParameters {
  explicit InitializationClientParameters(oqa::IAllocator* allocator = nullptr)
      : language(allocator),
        text2(allocator),
        text3(allocator),
        moduleFolder(allocator),
        dataFolder(allocator) {}

  oqa::types::u16string_t language;  // the "-lang" text; empty when not given
  oqa::types::u16string_t text2;
  oqa::types::u16string_t text3;
  oqa::types::u16string_t moduleFolder;  // the client module's folder
  oqa::types::u16string_t dataFolder;    // the product data folder
  bool noAds = false;
};

// What the main client is made with.
struct ClientParameters {
  explicit ClientParameters(oqa::IAllocator* allocator = nullptr)
      : text1(allocator), text2(allocator), versionSuffix(allocator), moduleFolder(allocator) {}

  oqa::types::u16string_t text1;
  oqa::types::u16string_t text2;
  std::uint16_t versionMajor = 0;
  std::uint16_t versionMinor = 0;
  std::uint16_t versionBuild = 0;
  std::uint16_t versionRevision = 0;
  oqa::types::u16string_t versionSuffix;
  // The databases' release time: 100-ns ticks since 1970; one tick before 1601-01-01 when unknown.
  std::int64_t databasesTime = -116444736000000001;
  oqa::types::u16string_t moduleFolder;
};

// Makes the initialisation client; one factory object answers both factory interfaces and
// IObjectState.
class IZephInitializationClientFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xd92eb389;
  // flags is always 0 here.
  virtual oqa::result_t GetInitializationClient(const InitializationClientParameters& parameters,
                                                std::uint32_t flags,
                                                IZephInitializationClient** out) = 0;

 protected:
  ~IZephInitializationClientFactory() = default;
};

// Makes the main client, the same object as the initialisation client.
class IZephClientFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa141df9b;
  virtual oqa::result_t GetClient(const ClientParameters& parameters, std::uint32_t flags,
                                  IZephClient** out) = 0;

 protected:
  ~IZephClientFactory() = default;
};

// How silent mode treats the threats found.
enum ProcessLevel : std::int32_t {
  kProcessLevelInvalid = -1,
  kProcessLevelSkipAll = 0,
  kProcessLevelDisinfectHigh = 1,
  kProcessLevelDisinfectHighMedium = 2,
  kProcessLevelDisinfectAll = 3,
};

// The part of the command line that the console clients factory is set up with.
struct AutomodeInfo {
  bool silent = false;
  bool adInSilent = false;  // active disinfection is allowed in silent mode
  std::int32_t processLevel = kProcessLevelInvalid;
  std::uint32_t postAdCount = 0;  // the product's starts after an active disinfection
};

}  // namespace zeph::client
