// The objects the engine hands to the program's callbacks: the scanned object, its async
// context, the verdict and the deferred cloud request.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/property_bag.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/records.h"

namespace avengine {

// One object the engine scans; children of archives have a parent.
class IScanObject : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0001;
  // *parent is null for a top object.
  virtual oqa::result_t GetParent(IScanObject** parent) = 0;
  // One pointer-sized value the program attaches to the object.
  virtual oqa::result_t GetUserData(void** data) = 0;
  virtual oqa::result_t SetUserData(void* data) = 0;
  // UTF-8 path; children read "<parent>//<member>".
  virtual oqa::result_t GetPath(oqa::types::string_t* path) = 0;
  virtual oqa::result_t GetSize(std::uint64_t* size) = 0;
  // 0 for a top object.
  virtual oqa::result_t GetDepth(std::uint32_t* depth) = 0;
  virtual oqa::result_t GetProperties(oqa::IPropertyBag** properties) = 0;

 protected:
  ~IScanObject() = default;
};

// Per-object state that survives into the asynchronous phase.
class IAsyncContext : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0002;
  virtual oqa::result_t GetData(void** data) = 0;
  virtual oqa::result_t SetData(void* data) = 0;

 protected:
  ~IAsyncContext() = default;
};

// Reached by QueryInterface on an IScanObject.
class IAsyncContextAccessor : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xf7b07d57;
  virtual oqa::result_t GetAsyncContext(IAsyncContext** context) = 0;

 protected:
  ~IAsyncContextAccessor() = default;
};

// The engine's judgement of an object.
class IVerdict : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0003;
  // The caller zero-fills info and sets its size.
  virtual oqa::result_t GetVerdictInfo(VerdictInfo* info) = 0;
  // Adds the extended details to the caller's bag.
  virtual oqa::result_t GetExtendedInfo(oqa::IPropertyBag* properties) = 0;

 protected:
  ~IVerdict() = default;
};

// One deferred cloud look-up of the engine.
class IPendingRequest : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0004;
  virtual oqa::result_t Run() = 0;

 protected:
  ~IPendingRequest() = default;
};

// Where the engine queues its cloud look-ups instead of waiting for them.
class IPendingRequestDispatcher : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xf295fef3;
  // 0 when queued; 0x80000051 once the dispatcher is shutting down.
  virtual oqa::result_t Dispatch(IPendingRequest* request, std::uint32_t flags) = 0;

 protected:
  ~IPendingRequestDispatcher() = default;
};

// Engine verdict property ids and results that carry a meaning to the engine.
inline constexpr std::uint32_t kPropertyCurability = 0x02000308;
inline constexpr std::uint32_t kPropertyRecordId = 0x0400030a;
inline constexpr std::uint32_t kPropertyRecordRevision = 0x0200030b;
inline constexpr std::uint32_t kPropertyRecordKind = 0x0200030c;
inline constexpr std::uint32_t kPropertyBasesTime = 0x04001005;
inline constexpr std::uint32_t kPropertyFalseAlarmReason = 0x0200030f;
inline constexpr std::uint32_t kPropertyVerdictFlags = 0x0200032b;
inline constexpr std::uint32_t kPropertyFilelessFlag = 0x02002551;
inline constexpr std::uint32_t kPropertyFilelessName = 0x06002550;
inline constexpr std::uint32_t kPropertyAsyncObjectFlags = 0x02002101;
inline constexpr std::uint32_t kPropertyErrorCode = 0x02000004;
inline constexpr std::uint32_t kPropertyObjectHash = 0x03000121;
inline constexpr std::uint32_t kPropertyObjectOffset = 0x03000122;

inline constexpr oqa::result_t kResultSkip = 0x22200001;
inline constexpr oqa::result_t kResultCure = 0x22200002;

}  // namespace avengine
