// The program's callbacks that the engine asks its locators for while it scans and cures.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/property_bag.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/objects.h"

namespace avengine {

// Asked between reads; 0x80000051 tells the engine to stop.
class IYieldHandler : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x9a1ae129;
  virtual oqa::result_t Yield() = 0;

 protected:
  ~IYieldHandler() = default;
};

// Events of objects scanned through I/O.
class IObjectScanNotifications : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x7bd83cde;
  virtual oqa::result_t OnScanBegin(IScanObject* object) = 0;
  virtual oqa::result_t OnScanEnd(IScanObject* object) = 0;
  // 0x22200002 asks the engine to cure the detection.
  virtual oqa::result_t OnCureBegin(IScanObject* object, IVerdict* verdict) = 0;
  virtual oqa::result_t OnArchiveBegin(IScanObject* object, std::uint64_t unused) = 0;
  virtual oqa::result_t OnArchiveEnd(IScanObject* object, std::uint64_t unused) = 0;
  virtual oqa::result_t OnIgnoredNotification(void* first, void* second) = 0;
  virtual oqa::result_t OnScanEvent(IScanObject* object, std::uint32_t kind,
                                    oqa::IPropertyBag* properties) = 0;
  // 0x22200001 with an empty password skips the member.
  virtual oqa::result_t GetArchivePassword(IScanObject* object, std::uint64_t unused,
                                           oqa::types::string_t* password) = 0;

 protected:
  ~IObjectScanNotifications() = default;
};

// Brackets a cure's write to the object.
class IObjectModificationControl : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa2e705e9;
  virtual oqa::result_t BeginModification(IScanObject* object) = 0;
  // result: 0 unknown, 1 success, 2 fail, 3 skip.
  virtual oqa::result_t EndModification(std::uint32_t result) = 0;

 protected:
  ~IObjectModificationControl() = default;
};

class IObjectScanAsyncEventHandler : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xc377a6c2;
  // verdict is present when the asynchronous phase brought detections.
  virtual oqa::result_t OnAsyncScanCompleted(IAsyncContext* context, IVerdict* verdict) = 0;
  virtual oqa::result_t OnAsyncScanEvent(IScanObject* object, std::uint32_t kind) = 0;
  virtual oqa::result_t OnIgnoredAsyncNotification(void* first, void* second) = 0;

 protected:
  ~IObjectScanAsyncEventHandler() = default;
};

// Reopens the top object's I/O for the asynchronous phase.
class IObjectScanIoAccessor : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x872fa47b;
  virtual oqa::result_t GetScanIo(oqa::IIO** io) = 0;

 protected:
  ~IObjectScanIoAccessor() = default;
};

// Archive handlers of the client; the program supplies none.
class IQuorvaArchiveFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x8d3c621a;
  virtual oqa::result_t CreateArchive(oqa::iid_t iid, void** out) = 0;

 protected:
  ~IQuorvaArchiveFactory() = default;
};

// Opens a further part of a multi-volume archive.
class IArchiveVolumeAccess : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x554254e6;
  virtual oqa::result_t OpenArchiveVolume(const char16_t* path, oqa::IIO** io) = 0;

 protected:
  ~IArchiveVolumeAccess() = default;
};

// Lets engine objects hear of the client's shutdown.
class IClientShutdownEventsSubscription : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xa0f27dfa;
  virtual oqa::result_t SubscribeShutdown(oqa::IObject* subscriber) = 0;
  virtual oqa::result_t UnsubscribeShutdown(oqa::IObject* subscriber) = 0;

 protected:
  ~IClientShutdownEventsSubscription() = default;
};

// A detection in memory.
class IDetectNotification : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x2994635a;
  virtual oqa::result_t OnDetect(IVerdict* verdict) = 0;

 protected:
  ~IDetectNotification() = default;
};

// Events of the object the memory scan is on.
class IObjectNotifications : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x8d351321;
  virtual oqa::result_t OnEvent3(std::uint32_t value) = 0;
  virtual oqa::result_t OnPacked(std::uint64_t first, std::uint64_t second) = 0;
  virtual oqa::result_t OnEvent5(std::uint64_t first, std::uint64_t second,
                                 std::uint64_t third) = 0;
  virtual oqa::result_t OnEncrypted() = 0;
  virtual oqa::result_t OnCorrupted() = 0;
  virtual oqa::result_t OnPasswordProtected() = 0;
  virtual oqa::result_t OnProcessingError(oqa::result_t code) = 0;
  virtual oqa::result_t OnCured() = 0;
  virtual oqa::result_t OnCureFailed() = 0;
  virtual oqa::result_t OnCureSkipped() = 0;

 protected:
  ~IObjectNotifications() = default;
};

}  // namespace avengine
