// The cloud detection statistics: a detection, or a detection that proved to be a good object,
// read from the threat and its scanned object and handed to the product's cloud helper, which
// decides whether to send it.
#include "source/avs/rpn_helper.h"

#include <cstring>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/avengine/engine.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {
namespace {

// Turns a detection or a false alarm into a statistics record and passes it to the cloud helper
// service. The factory creates an RpnHelper and calls its Init, which looks up that service; until
// this has succeeded both send methods answer kNotInitialized. Each send method prepares a record,
// lets FillCommonFields read the shared facts from the threat and its object, adds its own fields
// and sends. Only the detection name and the object path are required: without them nothing is
// sent.
#define AVS_RPN_TAG "zph: avs: rpn: "

// The exception lines of the helper carry fixed line numbers that the traces are compared by.
#define AVS_RPN_CATCH_ALL_RETURN(line)                                                   \
  catch (...) {                                                                          \
    return ::oqa::HandleException(GetTracer(),                                           \
                                  AVS_RPN_TAG "Exception caught at line " #line " => "); \
  }

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;

// Scan kinds of the statistics.
constexpr std::uint32_t kScanKindActiveDisinfection = 2;
constexpr std::uint32_t kScanKindSystem = 5;
constexpr std::uint32_t kScanKindCustom = 6;
// Set before the scanner type is looked at, so it remains for a type without a kind of its own.
constexpr std::uint32_t kScanKindUnknown = 0xffffffff;

// The fields both statistics records share.
template <class Record>
oqa::result_t FillCommonFields(oqa::IServiceLocator* locator, oqa::ITracer* tracer,
                               IAvsThreat* threat, IAvsObject* object, Record& record) {
  // The path is read only if the name was, so r holds the code of whichever of the two failed
  // first. The caller must give the record's strings their allocator beforehand.
  oqa::result_t r = threat->GetDetectName(&record.detectName);
  if (oqa::Succeeded(r)) r = object->GetPath(&record.objectPath);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << AVS_RPN_TAG "Can't get threat name with error 0x" << std::hex
                                   << static_cast<unsigned>(r);
    return r;
  }
  // Every missing optional fact leaves its field at the initial value.
  std::uint64_t size = 0;
  // ScanIoContext::Create stores the size of the block's I/O as the user data, so for an object
  // inside a container this is the size of the top object.
  if (oqa::Succeeded(object->GetUserData(&size))) record.objectSize = size;
  // Both hashes are read into local buffers and copied only on success, so that a getter failing
  // halfway can't leave part of a hash in the record.
  std::uint8_t md5[sizeof(record.md5)] = {};
  if (oqa::Succeeded(object->GetMd5(md5))) std::memcpy(record.md5, md5, sizeof(md5));
  std::uint8_t sha256[sizeof(record.sha256)] = {};
  if (oqa::Succeeded(object->GetSha256(sha256))) std::memcpy(record.sha256, sha256, sizeof(sha256));
  FormatInfo format;
  std::uint8_t is_pe = 0;
  if (oqa::Succeeded(object->GetFormatInfo(&format, &is_pe))) {
    record.isPe = is_pe != 0;
    record.fileTypeEx = format.formatId;
  }
  ExtendedDetectInfo extended;
  if (oqa::Succeeded(threat->GetExtendedDetectInfo(&extended))) {
    record.baseRecordId = extended.recordId;
    record.baseRecordRevision = extended.recordRevision;
    record.baseRecordType = extended.recordKind;
    record.lastBaseUpdateTime = extended.basesTime;
  }
  // A time of 0 counts as missing, whether the threat's details could not be read or held 0
  // themselves. The time of the engine's current bases then stands in; if that can't be read
  // either, the field stays 0.
  if (record.lastBaseUpdateTime == 0) {
    oqa::objptr_t<avengine::IEngineInformation> engine;
    if (oqa::Succeeded(oqa::GetServiceAs(locator, avengine::kEngineServiceKey, engine))) {
      avengine::EngineInformation info;
      if (oqa::Succeeded(engine->GetInfo(&info))) {
        record.lastBaseUpdateTime = info.basesTime;
      }
    }
  }
  return oqa::rc::kOk;
}

}  // namespace

RpnHelper::RpnHelper(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_RPN_TAG "RpnHelper " << static_cast<const void*>(this) << " was created";
}

RpnHelper::~RpnHelper() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_RPN_TAG "RpnHelper " << static_cast<const void*>(this) << " was destroyed";
}

// The members are set only after the service was found, so a failed Init leaves the helper as it
// was and can be repeated. After a success further calls change nothing and return kAlreadyDone.
oqa::result_t RpnHelper::Init(oqa::IObject* first, oqa::IObject* second) {
  if (initialized_) return oqa::rc::kAlreadyDone;
  if (!first || !second) return oqa::rc::kInvalidArgument;
  oqa::objptr_t<RPN_Lib::IZephRpnHelper> cloud;
  const oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, cloud);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << AVS_RPN_TAG "Can't query RPN lib helper with error 0x"
                                        << std::hex << static_cast<unsigned>(r);
    return r;
  }
  cloud_ = std::move(cloud);
  first_.copy_from(first);
  second_.copy_from(second);
  initialized_ = true;
  return oqa::rc::kOk;
}

// The result is that of the first step that fails, or else the cloud helper's own. Settings are
// looked up on each call, so the record reflects active disinfection as it is at the time of
// sending.
oqa::result_t RpnHelper::SendOdsStatistic(const oqa::objptr_t<IAvsThreat>& threat,
                                          const oqa::objptr_t<IAvsObject>& object) {
  try {
    if (!cloud_ || !initialized_) return oqa::rc::kNotInitialized;
    if (!threat || !object) return oqa::rc::kInvalidArgument;
    oqa::objptr_t<ISettingsManager> settings;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), kSettingsManagerClassId, settings);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_RPN_TAG "Can't query settings manager object with error 0x" << std::hex
          << static_cast<unsigned>(r);
      return r;
    }
    RPN_Lib::OdsStatInfo record;
    // The strings get this object's allocator before FillCommonFields passes their addresses to
    // the threat and the object.
    record.detectName = oqa::types::u16string_t(GetAllocator());
    record.objectPath = oqa::types::u16string_t(GetAllocator());
    r = FillCommonFields(GetServiceLocator(), GetTracer(), threat.get(), object.get(), record);
    if (oqa::Failed(r)) return r;
    // Level 4 is the silent detection, which ScanIoContext::ProcessThreat also keeps out of the
    // object's own threats.
    record.silent = threat->GetDangerLevel() == 4;
    // The scan kind travels as the record's action id.
    record.actionId = kScanKindUnknown;
    // Memory, startup, boot and EFI scans are sent as 5 and a custom scan as 6; other types keep
    // 0xffffffff.
    switch (object->GetScannerType()) {
      case kScannerMemory:
      case kScannerStartup:
      case kScannerBoot:
      case kScannerEfi:
        record.actionId = kScanKindSystem;
        break;
      case kScannerCustom:
        record.actionId = kScanKindCustom;
        break;
      default:
        break;
    }
    // Has to follow the switch, because it overrides the kind found there: a startup object during
    // active disinfection is sent as 2, not as 5.
    if (settings->GetActiveDisinfection()) record.actionId = kScanKindActiveDisinfection;
    return cloud_->SendOdsStat(&record, false);
  }
  AVS_RPN_CATCH_ALL_RETURN(191)
}

// Needs no settings manager, unlike SendOdsStatistic, because the kind in this record is fixed at
// 2 and does not depend on the scanner type. ScanCallback::OnFalseAlarm calls it with the value 1,
// which becomes faType 1.
oqa::result_t RpnHelper::SendFaStatistic(const oqa::objptr_t<IAvsThreat>& threat,
                                         const oqa::objptr_t<IAvsObject>& object,
                                         std::int32_t value) {
  try {
    if (!cloud_ || !initialized_) return oqa::rc::kNotInitialized;
    if (!threat || !object) return oqa::rc::kInvalidArgument;
    RPN_Lib::FaStatInfo record;
    record.detectName = oqa::types::u16string_t(GetAllocator());
    record.objectPath = oqa::types::u16string_t(GetAllocator());
    const oqa::result_t r =
        FillCommonFields(GetServiceLocator(), GetTracer(), threat.get(), object.get(), record);
    if (oqa::Failed(r)) return r;
    // The scan kind travels as the detection method, the value as the false-alarm type.
    record.detectionMethod = kScanKindActiveDisinfection;
    // The cast keeps the bits, so a negative value arrives as a large one: -1 becomes 0xffffffff.
    record.faType = static_cast<std::uint32_t>(value);
    return cloud_->SendFaStat(&record, false);
  }
  AVS_RPN_CATCH_ALL_RETURN(268)
}

RpnHelperFactory::RpnHelperFactory(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_RPN_TAG "RpnHelperFactory " << static_cast<const void*>(this) << " was created";
}

RpnHelperFactory::~RpnHelperFactory() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_RPN_TAG "RpnHelperFactory " << static_cast<const void*>(this) << " was destroyed";
}

// Creates and initializes in one step, so a caller doesn't get a helper that is not ready for
// sending. The output is cleared only once the arguments are accepted; with a null argument it is
// left untouched.
oqa::result_t RpnHelperFactory::CreateRpnHelper(oqa::IObject* first, oqa::IObject* second,
                                                IRpnHelper** out) {
  try {
    if (!first || !second || !out) return oqa::rc::kInvalidArgument;
    *out = nullptr;
    oqa::objptr_t<IRpnHelper> helper;
    oqa::result_t r = oqa::CreateObject<RpnHelper>(GetServiceLocator(), helper);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_RPN_TAG "Can't create RPN helper object with error 0x" << std::hex
          << static_cast<unsigned>(r);
      return r;
    }
    // The downcast holds because CreateObject made exactly an RpnHelper one step earlier. If Init
    // fails, the local pointer releases the new object on return.
    r = static_cast<RpnHelper*>(helper.get())->Init(first, second);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_RPN_TAG "Can't init RPN helper object with error 0x" << std::hex
          << static_cast<unsigned>(r);
      return r;
    }
    *out = helper.detach();
    return oqa::rc::kOk;
  }
  AVS_RPN_CATCH_ALL_RETURN(327)
}

oqa::result_t CreateRpnHelperFactory(oqa::IServiceLocator* locator,
                                     IRpnHelperFactory** out) noexcept {
  if (!out) return oqa::rc::kInvalidArgument;
  // The interface id has to match the type that out points to, since the cast to void** removes
  // the compiler's check.
  return oqa::CreateObject<RpnHelperFactory>(locator, IRpnHelperFactory::kIid,
                                             reinterpret_cast<void**>(out));
}

}  // namespace zeph::avs
