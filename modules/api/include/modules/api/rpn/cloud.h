// The cloud-reputation library's services and the product interfaces it calls back: permission
// checks, the data cache, HIPS answers and the end of the RPNQ task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/meta/serobj_descriptor.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

// ---- what the product offers the library ---------------------------------------------------

namespace rpn::requirements {

// Decides whether a cloud feature (a 32-bit id: the CRC-32 of its name, or a literal 0x id) may
// use the network.
class IPermissionsChecker : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xfe47376c;
  // 0 allow, 1 block, 0x80000046 for a feature the product does not know.
  virtual oqa::result_t CheckPermission(std::uint32_t feature) = 0;
  virtual oqa::result_t ReservedSlot4() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot5() = 0;  // 0x80000043

 protected:
  ~IPermissionsChecker() = default;
};

}  // namespace rpn::requirements

namespace rpn {

using byte_vector_t = oqa::types::vector_t<std::uint8_t>;

// A key-value store the product lends for the length of a run.
class IDataCache : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x605283f3;
  virtual oqa::result_t Put(const byte_vector_t& key, const byte_vector_t& value,
                            std::int32_t tag) = 0;
  // 0x8000004c when the key is not stored; the outputs are then unchanged.
  virtual oqa::result_t Get(const byte_vector_t& key, byte_vector_t& value, std::int32_t& tag) = 0;
  virtual oqa::result_t ReservedSlot5() = 0;  // 0x80000043

 protected:
  ~IDataCache() = default;
};

}  // namespace rpn

namespace data_storage {

// The same store as rpn::IDataCache, for the other outside modules; the tag is read and dropped.
class IObjectsCache : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xfd330cce;
  virtual oqa::result_t Put(const rpn::byte_vector_t& key, const rpn::byte_vector_t& value,
                            const std::int32_t* tag) = 0;
  // 0x8000004c when the key is not stored; value is then unchanged.
  virtual oqa::result_t Get(const rpn::byte_vector_t& key, rpn::byte_vector_t& value) = 0;
  virtual oqa::result_t ReservedSlot5() = 0;  // 0x80000043

 protected:
  ~IObjectsCache() = default;
};

}  // namespace data_storage

// ---- records -------------------------------------------------------------------------------

namespace rpn {

// Where a test connection goes.
struct RpnEndpoint {
  oqa::types::string_t host;
  oqa::types::string_t port;  // decimal
  bool flag = false;
};

inline constexpr std::uint32_t kHashKindMd5 = 2;
inline constexpr std::uint32_t kHashKindSha256 = 3;
inline constexpr std::uint32_t kHashKindBoth = 4;

// A hash reputation request; the digests are the caller's and live only for the call.
struct HipsRequest {
  std::uint32_t reserved1 = 0;
  std::uint32_t hashKind = 0;  // kHashKind*
  std::uint64_t reserved2 = 0;
  std::uint64_t reserved3 = 0;
  const std::uint8_t* md5 = nullptr;     // 16 bytes or null
  const std::uint8_t* sha256 = nullptr;  // 32 bytes or null
};

// Verdicts of an answer.
inline constexpr std::uint32_t kVerdictUnknown = 0;
inline constexpr std::uint32_t kVerdictClean = 1;
inline constexpr std::uint32_t kVerdictMalware = 2;

// The library's answer to one hash.
struct HipsResponse {
  oqa::types::u16string_t name;  // detection name; empty for clean and unknown
  std::uint32_t verdict = kVerdictUnknown;
  std::uint32_t danger = 0;
  std::uint64_t reserved = 0;
  std::uint8_t policy[16] = {};  // the policy block; byte 4 is the group
};

// A statistics record handed to a queued sender: the caller's record, its descriptor and an
// object that is null here. The library copies the record during the call.
struct RecordRequest {
  const void* record = nullptr;
  const oqa::SerObjDescriptor* descriptor = nullptr;
  oqa::IObject* context = nullptr;
};

}  // namespace rpn

static_assert(sizeof(rpn::RpnEndpoint) == 104);
static_assert(offsetof(rpn::RpnEndpoint, flag) == 96);
static_assert(sizeof(rpn::HipsRequest) == 40);
static_assert(offsetof(rpn::HipsResponse, policy) == 64);
static_assert(sizeof(rpn::HipsResponse) == 80);
static_assert(sizeof(rpn::RecordRequest) == 24);

// ---- callbacks -----------------------------------------------------------------------------

namespace rvk {

class IHipsResponseCallback : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xdda05434;
  // Called once per accepted request, on the library's thread; response is null on failure.
  virtual oqa::result_t OnResponse(std::int32_t result, const rpn::HipsResponse* response) = 0;

 protected:
  ~IHipsResponseCallback() = default;
};

}  // namespace rvk

namespace app_core::task_manager::task {

class ITaskStopEvents : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x3c740821;
  virtual oqa::result_t OnTaskStopped() = 0;

 protected:
  ~ITaskStopEvents() = default;
};

}  // namespace app_core::task_manager::task

// ---- the library's services ----------------------------------------------------------------

namespace rpn {

class IStatusProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x45416d49;
  // 0 online, a positive value offline, a failure when the service answered nonsense.
  virtual oqa::result_t GetStatus() = 0;

 protected:
  ~IStatusProvider() = default;
};

// An open TCP connection; its release closes it.
class IConnectionHandle : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0042;
};

class IConnection : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0041;
  // Connects within the shorter of timeout_ms and the configured connect time-out.
  virtual oqa::result_t Connect(IConnectionHandle** handle, std::uint32_t timeout_ms) = 0;

 protected:
  ~IConnection() = default;
};

class ITransport : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0040;
  virtual oqa::result_t CreateConnection(const RpnEndpoint* endpoint, IConnection** out) = 0;

 protected:
  ~ITransport() = default;
};

inline constexpr oqa::service_id_t kTransportServiceKey = 0xede8b8b2;

class ITransportFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x89aab616;
  virtual oqa::result_t CreateTransport(ITransport** out) = 0;

 protected:
  ~ITransportFactory() = default;
};

class IDiscovery : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x4fb6db3f;
  virtual oqa::result_t ReservedSlot3() = 0;  // 0x80000043
  // Refreshes the status in the background.
  virtual oqa::result_t StartDiscovery() = 0;

 protected:
  ~IDiscovery() = default;
};

class IHipsRequester : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x95ec534f;
  // Fills *response when the result is not negative; option is reserved.
  virtual oqa::result_t RequestSync(const HipsRequest* request, std::uint32_t option,
                                    HipsResponse* response) = 0;
  // Not negative: accepted, and callback->OnResponse follows once. The request is copied.
  virtual oqa::result_t RequestAsync(const HipsRequest* request,
                                     rvk::IHipsResponseCallback* callback) = 0;
  virtual oqa::result_t ReservedSlot5() = 0;  // 0x80000043
  // Returns when no accepted request is outstanding.
  virtual oqa::result_t Flush() = 0;

 protected:
  ~IHipsRequester() = default;
};

// What the library adds to a HIPS answer, when it offers this service.
class IHipsAnswerExtra : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xc2523bbd;
  virtual oqa::result_t GetExtra(std::uint64_t* extra) = 0;

 protected:
  ~IHipsAnswerExtra() = default;
};

inline constexpr std::uint32_t kP2pModePlain = 1;
inline constexpr std::uint32_t kP2pModeFlagged = 3;

class IP2pSender : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x00775386;
  // Sends io from position 0 to its end (at most 32 MiB); name may be null; mode 1 or 3.
  virtual oqa::result_t Send(oqa::IIO* io, const char* name, std::uint32_t mode) = 0;

 protected:
  ~IP2pSender() = default;
};

inline constexpr oqa::clsid_t kRpnqTaskClassId = 0xb64a9e02;

class IRpnqTask : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa47bf9af;
  // Drains the queued statistics on the library's worker; events->OnTaskStopped follows.
  virtual oqa::result_t Start(oqa::clsid_t clsid,
                              app_core::task_manager::task::ITaskStopEvents* events) = 0;
  // Waits, bounded, for the drain to end.
  virtual oqa::result_t Stop() = 0;

 protected:
  ~IRpnqTask() = default;
};

class IRpnqTaskSource : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x0ff1d94d;
  virtual oqa::result_t ReservedSlot3() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot4() = 0;  // 0x80000043
  // The factory of the task class (kRpnqTaskClassId; others 0x80000043).
  virtual oqa::result_t GetTaskFactory(oqa::clsid_t clsid, oqa::IObjectFactory** out) = 0;

 protected:
  ~IRpnqTaskSource() = default;
};

// Path templates of the path coder.
inline constexpr std::uint32_t kPathTemplateNone = 0;  // the path as it is
inline constexpr std::uint32_t kPathTemplateHome = 1;  // relative to /home/<user>/
inline constexpr std::uint32_t kPathTemplateRoot = 2;  // relative to /root/

class IFilePathCoder : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x183fff00;
  // The path without the user's name, and the template it is relative to.
  virtual oqa::result_t EncodePath(const char16_t* begin, const char16_t* end,
                                   std::uint32_t* template_id,
                                   oqa::types::u16string_t* encoded) = 0;

 protected:
  ~IFilePathCoder() = default;
};

// Keys name a statistics type: "0x" and the type id in lower-case hexadecimal.
class IStatisticFilter : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa791ce78;
  // Exactly 0: send.
  virtual oqa::result_t IsStatNeeded(oqa::types::u16string_t key) = 0;

 protected:
  ~IStatisticFilter() = default;
};

class IStatisticFilterEx : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa94ea773;
  virtual oqa::result_t IsStatNeeded(const oqa::types::u16string_t& key) = 0;

 protected:
  ~IStatisticFilterEx() = default;
};

class IBinarySerializer : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x239fc1db;
  // *bytes is allocated through allocator; the caller frees it there.
  virtual oqa::result_t Serialize(const void* record, const oqa::SerObjDescriptor* descriptor,
                                  oqa::IAllocator* allocator, std::uint8_t** bytes,
                                  std::uint32_t* size) = 0;

 protected:
  ~IBinarySerializer() = default;
};

struct ByteRange {
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
};

class IStatisticsSender : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x4093cb38;
  virtual oqa::result_t ReservedSlot3() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot4() = 0;  // 0x80000043
  // Sends serialized bytes of the type and waits for the service to take them.
  virtual oqa::result_t SendAndCheckDelivery(std::uint32_t type_id, ByteRange bytes,
                                             const oqa::types::u16string_t& key) = 0;

 protected:
  ~IStatisticsSender() = default;
};

class IQueuedStatisticsSender : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x2be8ab19;
  virtual oqa::result_t ReservedSlot3() = 0;  // 0x80000043
  virtual oqa::result_t Post(RecordRequest request, oqa::types::u16string_t key) = 0;

 protected:
  ~IQueuedStatisticsSender() = default;
};

class IQueuedStatisticsSenderEx : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x9533d518;
  virtual oqa::result_t ReservedSlot3() = 0;  // 0x80000043
  virtual oqa::result_t Post(const RecordRequest& request, const oqa::types::u16string_t& key) = 0;

 protected:
  ~IQueuedStatisticsSenderEx() = default;
};

// The other queued sender: the request alone, without a key.
class IQueuedRecordSender : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x2702a491;
  virtual oqa::result_t Post(RecordRequest request) = 0;

 protected:
  ~IQueuedRecordSender() = default;
};

class IQueuedRecordSenderEx : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x1041aca7;
  virtual oqa::result_t Post(const RecordRequest& request) = 0;

 protected:
  ~IQueuedRecordSenderEx() = default;
};

class ISendInfoUpdater : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x4c28270d;
  // Records that a statistic of the key was sent now.
  virtual oqa::result_t UpdateSendInfo(oqa::types::u16string_t key) = 0;

 protected:
  ~ISendInfoUpdater() = default;
};

class ISendInfoUpdaterEx : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa243fecc;
  virtual oqa::result_t UpdateSendInfo(const oqa::types::u16string_t& key) = 0;

 protected:
  ~ISendInfoUpdaterEx() = default;
};

}  // namespace rpn
