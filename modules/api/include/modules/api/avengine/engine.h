// The scanning engine as the program calls it: the engine facade, its scan contexts and its
// information service.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/property_bag.h"
#include "modules/api/avengine/records.h"

namespace avengine {

// The service key under which the engine and its information service are registered.
inline constexpr oqa::service_id_t kEngineServiceKey = 0x712d948d;

// Makes scan contexts; the engine reports every event of a context to the locator given here.
class IEngine : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x54f4e512;
  // iid: IIOScanContext, IIOContext or IKernelMemoryContext. On failure *out stays empty.
  virtual oqa::result_t CreateContext(oqa::IServiceLocator* locator, oqa::IPropertyBag* properties,
                                      oqa::iid_t iid, void** out) = 0;

 protected:
  ~IEngine() = default;
};

// Answers from the verdict cache alone, without an I/O or a read, whether an object would be
// reported clean unread by a context's ScanIo.
class IVerdictCacheQuery : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0050;
  // kOk when a clean verdict is kept for the file facts under the loaded bases and limits and
  // the settings' processing mode is one the cache answers; kFalse otherwise, also without bases.
  virtual oqa::result_t HoldsCleanVerdict(const oqa::FileIdentity* facts,
                                          const ScanIoSettings* settings) = 0;

 protected:
  ~IVerdictCacheQuery() = default;
};

// Scans objects read through an I/O.
class IIOScanContext : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x769f80e0;
  // Returns when the synchronous phase ends; an asynchronous phase may follow.
  virtual oqa::result_t ScanIo(oqa::IIO* io, const ScanIoSettings* settings) = 0;

 protected:
  ~IIOScanContext() = default;
};

// The same scan for callers that describe the object with process settings.
class IIOContext : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x514e8f50;
  virtual oqa::result_t ProcessIo(oqa::IIO* io, const ProcessSettings* settings) = 0;

 protected:
  ~IIOContext() = default;
};

// Scans system memory; in a cure stage it cures what the memory-scan locator selects.
class IKernelMemoryContext : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa9c8ce8e;
  virtual oqa::result_t Scan() = 0;

 protected:
  ~IKernelMemoryContext() = default;
};

// The property of a memory context's creation bag that carries the program's switches: for a
// scan an unsigned 32-bit set of the bits below (absent when none is on), for a cure a signed
// 32-bit 1 when active disinfection is on.
inline constexpr std::uint32_t kPropertyMemoryContextFlags = 0x2001701;
inline constexpr std::uint32_t kMemoryFlagActiveDisinfection = 0x1;
inline constexpr std::uint32_t kMemoryFlagLowPriority = 0x2;

// A memory context that is told which fileless objects to cure before Scan runs.
class ICureKernelMemoryContext : public IKernelMemoryContext {
 public:
  static constexpr oqa::iid_t kIid = 0x96b4d56c;
  virtual oqa::result_t AddCurePath(const char16_t* path) = 0;

 protected:
  ~ICureKernelMemoryContext() = default;
};

// Facts about the loaded bases.
class IEngineInformation : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x2254a262;
  // The caller sets info->size to EngineInformation::kSize.
  virtual oqa::result_t GetInfo(EngineInformation* info) = 0;
  // When the bases were not loaded because a folder or file of theirs could not be opened or
  // read: one line naming it with the system's error text; empty otherwise (also for bases
  // refused for their content).
  virtual oqa::result_t GetBasesReadError(oqa::types::string_t* out) = 0;

 protected:
  ~IEngineInformation() = default;
};

}  // namespace avengine
