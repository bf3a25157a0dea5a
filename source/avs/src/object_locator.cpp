// The per-object notification locator: binds a scan I/O context to each engine object and
// forwards the engine's notifications to it.
#include "source/avs/object_locator.h"

#include <ios>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/rwlock.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "engine_readers.h"
#include "modules/api/avengine/engine_init.h"
#include "source/avs/avs_object.h"
#include "source/avs/cache_io_proxy.h"

namespace zeph::avs {
namespace {

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// Kept as a literal for the same reason as any prefix that is joined with the next string at
// compile time. The trace macro below and the catch-all handlers both depend on that.
#define SIL_TAG "zph: avs: sl: "
// Expands to an open stream expression, and the caller continues it with more << operands. It uses
// this and GetTracer, so it works in member functions alone; the free functions and
// ScanEventReader write the same prefix by hand.
#define SIL_TRACE(level) \
  OQA_TRACE(GetTracer(), level) << SIL_TAG "sil: [" << static_cast<const void*>(this) << "]"

// The object type of the scanned objects made for a stage's scanner and the settings' type.
const struct ObjectTypeRow {
  std::uint8_t scannerType;
  // When set, settingsType of the row is not looked at, and the 0 written there has no meaning.
  bool anySettingsType;
  std::uint32_t settingsType;
  std::uint32_t objectType;
} kObjectTypes[] = {
    {kScannerMemory, true, 0, kObjectSystemMemory}, {kScannerStartup, true, 0, kObjectStartup},
    {kScannerBoot, false, 2, kObjectVbr},           {kScannerBoot, false, 3, kObjectMbr},
    {kScannerCustom, true, 0, kObjectFile},         {kScannerEfi, true, 0, kObjectFile},
};

// The engine's names of the cure outcomes of EndModification.
const char* ModificationResultName(std::uint32_t result) noexcept {
  static const char* const kNames[] = {"Unknown", "Success", "Fail", "Skip"};
  // The bound comes from the array, so the names can be extended without touching this line. A
  // result of 3 gives Skip and 4 gives the text for invalid values, with no read past the end.
  return result < sizeof(kNames) / sizeof(kNames[0]) ? kNames[result] : "Invalid result value";
}

// The stages whose scanners open further parts of multi-volume archives.
bool OpensArchiveVolumes(std::uint8_t scanner_type) noexcept {
  // OpenArchiveVolume refuses the other scanner types before it tries to open anything.
  return scanner_type == kScannerStartup || scanner_type == kScannerCustom ||
         scanner_type == kScannerEfi;
}

// Holds the lock exclusively for one scope, so that an exception from the subscriber list, such as
// a failed allocation in push_back, can't leave it locked.
class ShutdownListLock {
 public:
  explicit ShutdownListLock(pthread_rwlock_t* lock) : lock_(lock) {
    oqa::sync::RwLockTraits::LockExclusive(lock_);
  }
  ~ShutdownListLock() { oqa::sync::RwLockTraits::Unlock(lock_); }
  // A copy would unlock the same lock a second time.
  ShutdownListLock(const ShutdownListLock&) = delete;
  ShutdownListLock& operator=(const ShutdownListLock&) = delete;

 private:
  pthread_rwlock_t* lock_;
};

// The properties of one scan event, read in order; the first failure names its property.
class ScanEventReader {
 public:
  // Keeps plain pointers and takes no references. It is a local of OnScanEvent and must not
  // outlive that call, since the engine's object and property bag are borrowed for its duration.
  ScanEventReader(oqa::ITracer* tracer, const void* locator, avengine::IScanObject* object,
                  oqa::IPropertyBag* bag) noexcept
      : tracer_(tracer), locator_(locator), object_(object), bag_(bag) {}

  avengine::IScanObject* object() const noexcept { return object_; }
  const void* locator() const noexcept { return locator_; }
  oqa::ITracer* tracer() const noexcept { return tracer_; }
  oqa::IPropertyBag* bag() const noexcept { return bag_; }

  oqa::result_t U32(const char* name, std::uint32_t id, std::uint32_t* value) {
    return Checked(name, ReadU32Property(bag_, id, value));
  }
  oqa::result_t U64(const char* name, std::uint32_t id, std::uint64_t* value) {
    return Checked(name, ReadU64Property(bag_, id, value));
  }
  // Checks that the offset can be read and gives no value back. An archive event without a
  // readable offset fails, even though the offset is not passed to the context.
  oqa::result_t Offset(const char* name, std::uint32_t id) {
    return Checked(name, ReadOffsetProperty(bag_, id));
  }
  oqa::result_t Text(const char* name, std::uint32_t id, oqa::types::string_t* value) {
    return Checked(name, ReadStringProperty(bag_, id, value));
  }

 private:
  // The property has been read by the time this runs, as it is an argument of the call. The result
  // goes back unchanged, so each reader logs its own failure and the handlers simply return it.
  oqa::result_t Checked(const char* name, oqa::result_t r) {
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer_, kTraceError)
          << SIL_TAG "sil: [" << locator_ << "] Can't get scan event property <" << name
          << "> with error 0x" << std::hex << ResultHex(r);
    }
    return r;
  }

  oqa::ITracer* tracer_;
  const void* locator_;
  avengine::IScanObject* object_;
  oqa::IPropertyBag* bag_;
};

// The engine delivers a result code as a property. A failure to read that property is returned as
// this function's own error, whereas the code itself goes to the context as data.
oqa::result_t OnErrorEvent(ScanEventReader& event, ScanIoContext& context) {
  std::uint32_t code = 0;
  const oqa::result_t r = event.U32("ErrorCode", avengine::kPropertyErrorCode, &code);
  if (oqa::Failed(r)) return r;
  // A limit names itself and the object it left out; both are optional.
  std::uint32_t limit = 0;
  oqa::types::string_t limit_object;
  // The limit properties are looked up for this one code. They are read with the plain functions
  // and not through the event reader, because the reader would log an error for a property that
  // may well be absent. For other codes the context gets limit 0 and an empty name.
  if (static_cast<oqa::result_t>(code) == oqa::rc::kBufferTooSmall) {
    if (oqa::Failed(ReadU32Property(event.bag(), avengine::kPropertyLimitKind, &limit))) limit = 0;
    if (oqa::Failed(
            ReadStringProperty(event.bag(), avengine::kPropertyLimitObject, &limit_object))) {
      limit_object.clear();
    }
  }
  return context.OnProcessingError(static_cast<oqa::result_t>(code), limit, &limit_object);
}

// All four properties have to be readable before the context hears of the archive, so it never
// gets a half-filled report. The first failure ends the event.
oqa::result_t OnArchiveEvent(ScanEventReader& event, ScanIoContext& context) {
  std::uint64_t hash = 0;
  oqa::result_t r = event.U64("ObjectHash", avengine::kPropertyObjectHash, &hash);
  if (oqa::Failed(r)) return r;
  r = event.Offset("ObjectOffset", avengine::kPropertyObjectOffset);
  if (oqa::Failed(r)) return r;
  oqa::types::string_t name;
  r = event.Text("ArchiveName", avengine::kPropertyArchiveName, &name);
  if (oqa::Failed(r)) return r;
  std::uint32_t category = 0;
  r = event.U32("ArchiveCategory", avengine::kPropertyArchiveCategory, &category);
  if (oqa::Failed(r)) return r;
  return context.OnArchive(name, category, hash);
}

oqa::result_t OnPackedEvent(ScanEventReader& event, ScanIoContext& context) {
  oqa::types::string_t name;
  oqa::result_t r = event.Text("ArchiveName", avengine::kPropertyArchiveName, &name);
  if (oqa::Failed(r)) return r;
  std::uint32_t flags = 0;
  r = event.U32("TransformerFlags", avengine::kPropertyTransformerFlags, &flags);
  if (oqa::Failed(r)) return r;
  return context.OnPacked(name, flags);
}

oqa::result_t OnCorruptedEvent(ScanEventReader&, ScanIoContext& context) {
  return context.OnCorrupted();
}

oqa::result_t OnPasswordEvent(ScanEventReader& event, ScanIoContext& context) {
  OQA_TRACE(event.tracer(), kTraceInfo)
      << SIL_TAG "sil: [" << event.locator() << "] Object ["
      << static_cast<const void*>(event.object()) << "] is password protected or encrypted";
  return context.OnPasswordProtected();
}

oqa::result_t OnCuredEvent(ScanEventReader&, ScanIoContext& context) { return context.OnCured(); }

oqa::result_t OnCureFailedEvent(ScanEventReader&, ScanIoContext& context) {
  return context.OnCureFailed();
}

// The scan events that reach the context; every other kind is only logged.
const struct ScanEventRow {
  // The handlers may use the property bag without a check, because OnScanEvent tests it before the
  // call. To handle another kind, add a row and a handler with this signature.
  std::uint32_t kind;
  oqa::result_t (*handle)(ScanEventReader& event, ScanIoContext& context);
} kScanEvents[] = {
    {avengine::kEventProcessingError, &OnErrorEvent},
    {avengine::kEventArchive, &OnArchiveEvent},
    {avengine::kEventPacked, &OnPackedEvent},
    {7, &OnCorruptedEvent},
    {avengine::kEventPasswordProtected, &OnPasswordEvent},
    {17, &OnCuredEvent},  // the engine rewrote the object
    {18, &OnCureFailedEvent},
    {19, &OnCureFailedEvent},
};

// The first matching row wins. For the boot scanner the settings' type decides: 2 gives the VBR
// type, 3 the MBR type. Any other value there, and any scanner without a row, ends in the generic
// type.
std::uint32_t ObjectTypeOf(std::uint8_t scanner_type, std::uint32_t settings_type) noexcept {
  for (const ObjectTypeRow& row : kObjectTypes) {
    if (row.scannerType == scanner_type &&
        (row.anySettingsType || row.settingsType == settings_type)) {
      return row.objectType;
    }
  }
  return kObjectGeneric;
}

}  // namespace

// Reports the start and the finish back to back for an object that gets no scan context, so the
// callback sees the same pair of calls as for a scanned one. The callback must not be null. If the
// object can't be created, neither call is made.
oqa::result_t ReportObjectWithoutContext(oqa::IServiceLocator* locator,
                                         IObjectScanCallback* callback,
                                         const oqa::types::u16string_t& path,
                                         const ScannerParameters& parameters,
                                         std::uint32_t settings_type, const std::uint64_t* top_size,
                                         ObjectScanResult& result) {
  oqa::objptr_t<IAvsObject> object;
  const oqa::result_t r = CreateAvsObject(
      locator, path, parameters, ObjectTypeOf(parameters.scannerType, settings_type), object.put());
  if (oqa::Failed(r)) return r;
  if (top_size) {
    object->Mark();
    object->SetUserData(top_size);
  }
  // Both times are set before the start is reported. The finish time is then taken again, so that
  // the span includes the time spent in the first callback.
  result.startTime = result.finishTime = oqa::datetime::Now();
  callback->OnObjectScanStarted(object.get());
  result.finishTime = oqa::datetime::Now();
  callback->OnObjectScanFinished(object.get(), &result);
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContextServiceLocator::Create(
    oqa::IServiceLocator* parent, ObjectRef<ScanIoContextServiceLocator>& out) noexcept {
  // Refused here because the constructor stores the parent as the fallback, and GetService and
  // QueryScanner later use it without a test.
  if (!parent) return oqa::rc::kInvalidArgument;
  return CreateSimpleObjectRef(out, parent, parent);
}

// The parameters pointer of the block aims at the member copy from the start, so it is not null
// even before Bind. The block therefore points into its own object, which must not be moved or
// copied bytewise.
ScanIoContextServiceLocator::ScanIoContextServiceLocator(oqa::IServiceLocator* parent)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(parent),
      fallback_(parent),
      own_parameters_(GetAllocator()),
      block_{.detectContext = {oqa::types::u16string_t(GetAllocator()), {}},
             .parameters = &own_parameters_} {
  SIL_TRACE(kTraceDebug) << " has been created";
}

// The subscribers are released while the lock still exists. The lock is not taken for this, as
// nobody else may be using the object when its destructor runs.
ScanIoContextServiceLocator::~ScanIoContextServiceLocator() {
  SIL_TRACE(kTraceDebug) << " has been destroyed";
  subscribers_.clear();
  pthread_rwlock_destroy(&shutdown_lock_);
}

// Copies the parameters, so the caller may drop them after the call.
oqa::result_t ScanIoContextServiceLocator::Init(IAsyncTaskNotifier* notifier,
                                                IObjectScanCallback* scan_callback,
                                                IObjectCureCallback* cure_callback,
                                                const ScannerParameters& parameters) {
  return Bind(notifier, scan_callback, cure_callback, parameters, false);
}

// Keeps a pointer to the caller's parameters instead of a copy. They must stay alive and in place
// as long as this locator does, because later object creation reads through that pointer.
oqa::result_t ScanIoContextServiceLocator::InitSharing(IAsyncTaskNotifier* notifier,
                                                       IObjectScanCallback* scan_callback,
                                                       IObjectCureCallback* cure_callback,
                                                       const ScannerParameters& parameters) {
  return Bind(notifier, scan_callback, cure_callback, parameters, true);
}

oqa::result_t ScanIoContextServiceLocator::Bind(IAsyncTaskNotifier* notifier,
                                                IObjectScanCallback* scan_callback,
                                                IObjectCureCallback* cure_callback,
                                                const ScannerParameters& parameters, bool shared) {
  try {
    // At least one of the two callbacks is needed: a locator with a cure callback alone is valid,
    // and so is one with a scan callback alone. This test comes before the one for a second
    // binding, so a refused call doesn't use up the single binding allowed.
    if (!notifier || (!scan_callback && !cure_callback) ||
        parameters.osScannerType == kOsScannerUnknown ||
        parameters.scannerType == kScannerUnknown) {
      return oqa::rc::kInvalidArgument;
    }
    // A locator is bound once. Later calls change nothing and report that it was already done, and
    // SubscribeShutdown and UnsubscribeShutdown refuse to work until this flag is set.
    if (bound_) return oqa::rc::kAlreadyDone;
    bound_ = true;
    block_.notifier.copy_from(notifier);
    block_.scanCallback.copy_from(scan_callback);
    block_.cureCallback.copy_from(cure_callback);
    if (shared) {
      block_.parameters = &parameters;
    } else {
      own_parameters_ = parameters;
    }
    SIL_TRACE(kTraceInfo) << " scan = " << static_cast<const void*>(scan_callback)
                          << ", cure = " << static_cast<const void*>(cure_callback);
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

// Sets up the shared block for the next top object and has to come before its OnScanBegin, which
// takes the path from here. The cached I/O stays in the block until the top object's synchronous
// phase ends.
oqa::result_t ScanIoContextServiceLocator::BeginProcessing(const avengine::ScanIoSettings& settings,
                                                           oqa::IIO* cached_io,
                                                           std::uint32_t block_size) {
  try {
    const std::string_view name = TextView(settings.name);
    oqa::types::u16string_t path(GetAllocator());
    const oqa::result_t r = ConvertUtf8ToUtf16(settings.name, path);
    if (oqa::Failed(r)) {
      SIL_TRACE(kTraceError) << " Can't convert object path from UTF-8 to UTF-16 <" << name
                             << "> with error 0x" << std::hex << ResultHex(r);
      return r;
    }
    // The steps that can fail, the path conversion and this copy, are finished before the block is
    // touched. The moves after them replace path and settings together, so a failure leaves the
    // previous object's data whole.
    avengine::ScanIoSettings copy = settings;
    block_.detectContext.path = std::move(path);
    block_.detectContext.settings = std::move(copy);
    block_.currentIo.copy_from(cached_io);
    block_size_ = block_size;
    // Needs the settings' type of this object, so it is worked out anew each time.
    // OpenThroughScanner uses it later when it opens the object again or opens a further archive
    // volume.
    block_.objectType = ObjectTypeOf(block_.parameters->scannerType, settings.type);
    SIL_TRACE(kTraceInfo) << " Begin processing path < " << name << ">" << std::hex << " type: 0x"
                          << settings.type << " sflags: 0x" << settings.sflags << " smode: 0x"
                          << settings.smode << " format: 0x" << settings.format << " packers: 0x"
                          << settings.packers << " dmode: 0x" << settings.dmode << " hexelvl: 0x"
                          << settings.hexelvl << " hscrlvl: 0x" << settings.hscrlvl << " hflag: 0x"
                          << settings.hflag << " procmode: 0x" << settings.procmode;
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

// Tells the scan callback about an object that was not scanned, with the given code and limit. It
// takes only the callback and the parameters from the block and writes nothing to it, so the
// object being processed keeps its path and I/O. Without a scan callback there is nobody to tell,
// and that counts as success.
oqa::result_t ScanIoContextServiceLocator::ReportUnscanned(const avengine::ScanIoSettings& settings,
                                                           oqa::result_t code,
                                                           std::uint32_t limit) {
  try {
    if (!block_.scanCallback) return oqa::rc::kOk;
    oqa::types::u16string_t path(GetAllocator());
    oqa::result_t r = ConvertUtf8ToUtf16(settings.name, path);
    if (oqa::Failed(r)) return r;
    ObjectScanResult result;
    result.status = kScanProcessingError;
    result.error = code;
    result.limit = limit;
    result.limitObject = settings.name;
    r = ReportObjectWithoutContext(GetServiceLocator(), block_.scanCallback.get(), path,
                                   *block_.parameters, settings.type, nullptr, result);
    if (oqa::Failed(r)) {
      SIL_TRACE(kTraceError) << " Can't create unscanned object with error 0x" << std::hex
                             << ResultHex(r);
    }
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

oqa::result_t ScanIoContextServiceLocator::CreateScanIoContext(ObjectRef<ScanIoContext>* out) {
  if (!out) return oqa::rc::kInvalidArgument;
  // The allocator comes from the stage through this locator's GetService.
  return CreateObjectRef<ScanIoContext>(this, *out);
}

// Offers the engine the interfaces this locator implements itself and sends every other request to
// the parent. The key plays no part for its own interfaces. An interface missing from the list
// goes to the parent even if the class implements it, so a new one has to be added here as well.
oqa::result_t ScanIoContextServiceLocator::GetService(oqa::iid_t iid, oqa::service_id_t key,
                                                      void** out) {
  try {
    if (!out) return oqa::rc::kInvalidArgument;
    *out = nullptr;
    switch (iid) {
      case avengine::IObjectScanNotifications::kIid:
      case avengine::IObjectModificationControl::kIid:
      case avengine::IObjectScanAsyncEventHandler::kIid:
      case avengine::IObjectScanIoAccessor::kIid:
      case avengine::IQuorvaArchiveFactory::kIid:
      case avengine::IArchiveVolumeAccess::kIid:
      case avengine::IClientShutdownEventsSubscription::kIid:
        return QueryInterface(iid, out);
      default:
        break;
    }
    const oqa::result_t r = fallback_->GetService(iid, key, out);
    // Makes sure the caller sees null for an unknown interface, whatever the parent left in the
    // pointer.
    if (r == oqa::rc::kInterfaceNotSupported) *out = nullptr;
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

// An object is a top one when the engine answers successfully with no parent. A failed query is a
// different case and is returned, so that a child is not mistaken for a top object.
oqa::result_t ScanIoContextServiceLocator::IsTopObject(avengine::IScanObject* object, bool* top) {
  oqa::objptr_t<avengine::IScanObject> parent;
  const oqa::result_t r = object->GetParent(parent.put());
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't get parent context for object ["
                           << static_cast<const void*>(object) << "] with error 0x" << std::hex
                           << ResultHex(r);
    return r;
  }
  *top = !parent;
  return oqa::rc::kOk;
}

// The pointer is lent without a reference. It can be used while the object's user data is set,
// that is from OnScanBegin to OnScanEnd. Outside that span the user data is null and the
// notification is refused with an invalid argument.
oqa::result_t ScanIoContextServiceLocator::ContextOf(avengine::IScanObject* object,
                                                     ScanIoContext** context) {
  void* data = nullptr;
  oqa::result_t r = object->GetUserData(&data);
  if (oqa::Succeeded(r) && !data) r = oqa::rc::kInvalidArgument;  // no context bound
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't get user data from object ["
                           << static_cast<const void*>(object) << "] with error 0x" << std::hex
                           << ResultHex(r);
    return r;
  }
  *context = static_cast<ScanIoContext*>(data);
  return oqa::rc::kOk;
}

// Unlike ContextOf this gives a counted reference, which the child's setup can hold on to. No
// parent, and a parent whose user data is already cleared, both end as unexpected. A child
// therefore has to begin before its parent's OnScanEnd.
oqa::result_t ScanIoContextServiceLocator::ParentContextOf(avengine::IScanObject* object,
                                                           ObjectRef<ScanIoContext>* parent) {
  oqa::objptr_t<avengine::IScanObject> parent_object;
  oqa::result_t r = object->GetParent(parent_object.put());
  void* data = nullptr;
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't get parent context for object ["
                           << static_cast<const void*>(object) << "] with error 0x" << std::hex
                           << ResultHex(r);
  } else if (parent_object) {
    r = parent_object->GetUserData(&data);
    if (oqa::Failed(r)) {
      SIL_TRACE(kTraceError) << " Can't get user data from object ["
                             << static_cast<const void*>(parent_object.get()) << "] with error 0x"
                             << std::hex << ResultHex(r);
    }
  }
  if (oqa::Succeeded(r) && !data) {
    SIL_TRACE(kTraceError) << " Parent context for object [" << static_cast<const void*>(object)
                           << "] is empty";
    r = oqa::rc::kUnexpected;
  }
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't get parent scan I/O context object with error 0x" << std::hex
                           << ResultHex(r);
    return r;
  }
  *parent = ObjectRef<ScanIoContext>(static_cast<ScanIoContext*>(data));
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContextServiceLocator::BindContext(avengine::IScanObject* object,
                                                       ScanIoContext* context) {
  // The engine object lends the context (its user data); the async context holds one reference,
  // dropped when the object's asynchronous phase completes.
  oqa::result_t r = object->SetUserData(context);
  // Nothing has been attached at this point, so there is nothing to undo. Each later failure has
  // to clear the user data again, or the engine object would keep a pointer to a context that the
  // caller is about to release.
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't set scan I/O context as user data with error 0x" << std::hex
                           << ResultHex(r);
    return r;
  }
  oqa::objptr_t<avengine::IAsyncContextAccessor> accessor;
  r = object->QueryInterface(avengine::IAsyncContextAccessor::kIid, accessor.put_void());
  if (oqa::Failed(r) || !accessor) {
    // A query that succeeds without giving a pointer is turned into a failure, since returning its
    // success code would tell OnScanBegin that the binding had worked.
    if (oqa::Succeeded(r)) r = oqa::rc::kInterfaceNotSupported;
    SIL_TRACE(kTraceError) << " Can't get async context accessor from object ["
                           << static_cast<const void*>(object) << "] with error 0x" << std::hex
                           << ResultHex(r);
    object->SetUserData(nullptr);
    return r;
  }
  oqa::objptr_t<avengine::IAsyncContext> async;
  r = accessor->GetAsyncContext(async.put());
  if (oqa::Succeeded(r) && !async) r = oqa::rc::kUnexpected;
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't get async context from accessor "
                           << static_cast<const void*>(accessor.get()) << " for object ["
                           << static_cast<const void*>(object) << "] with error 0x" << std::hex
                           << ResultHex(r);
    object->SetUserData(nullptr);
    return r;
  }
  r = async->SetData(context);
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't set async context data for async context ["
                           << static_cast<const void*>(async.get()) << "] for object ["
                           << static_cast<const void*>(object) << "] with error 0x" << std::hex
                           << ResultHex(r);
    object->SetUserData(nullptr);
    return r;
  }
  // Counted after SetData has succeeded, so that no failure path has a reference to give back.
  // Until then the caller's own reference keeps the context alive. OnAsyncScanCompleted takes this
  // one over, and without that call the context is not released.
  context->AddRef();
  SIL_TRACE(kTraceInfo) << " is binded with object [" << static_cast<const void*>(object)
                        << "] and async [" << static_cast<const void*>(async.get()) << "] contexts";
  return oqa::rc::kOk;
}

// Creates a context for the object and binds it to the engine's object and async context. The top
// object gets its path from BeginProcessing; a child asks the engine for its path and is linked to
// the parent's context and the top one.
oqa::result_t ScanIoContextServiceLocator::OnScanBegin(avengine::IScanObject* object) {
  try {
    if (!object) return oqa::rc::kInvalidArgument;
    bool is_top = false;
    oqa::result_t r = IsTopObject(object, &is_top);
    if (oqa::Failed(r)) return r;
    SIL_TRACE(kTraceInfo) << " Begin sync scan for object [" << static_cast<const void*>(object)
                          << "] (" << (is_top ? "top" : "child") << ")";
    // One top object is processed at a time, because the path, the settings and the I/O in the
    // block are shared. The slot stays taken until the top's asynchronous phase completes, which
    // can be later than its OnScanEnd.
    if (is_top && top_) {
      SIL_TRACE(kTraceError) << " Top context is existing already";
      return oqa::rc::kInvalidState;
    }
    ObjectRef<ScanIoContext> context;
    r = CreateScanIoContext(&context);
    if (oqa::Failed(r)) {
      SIL_TRACE(kTraceError) << " Can't create scan I/O context object with error 0x" << std::hex
                             << ResultHex(r);
      return r;
    }
    if (is_top) {
      r = context->Create(&block_, block_.detectContext.path, nullptr, nullptr);
      if (oqa::Failed(r)) {
        SIL_TRACE(kTraceError) << " Can't init top scan I/O context object with error 0x"
                               << std::hex << ResultHex(r);
        return r;
      }
      // Set before the binding, and taken back below if the binding fails. Left in place, it would
      // make each later top object fail with the invalid state above.
      top_ = context;
    } else {
      ObjectRef<ScanIoContext> parent;
      r = ParentContextOf(object, &parent);
      if (oqa::Failed(r)) return r;
      oqa::types::string_t utf8_path;
      r = object->GetPath(&utf8_path);
      if (oqa::Failed(r)) {
        SIL_TRACE(kTraceError) << " Can't get object path object with error 0x" << std::hex
                               << ResultHex(r);
        return r;
      }
      oqa::types::u16string_t path(GetAllocator());
      r = ConvertUtf8ToUtf16(utf8_path, path);
      if (oqa::Failed(r)) {
        SIL_TRACE(kTraceError) << " Can't convert from UTF-8 to UTF-16 <" << TextView(utf8_path)
                               << "> with error 0x" << std::hex << ResultHex(r);
        return r;
      }
      // The child shares the same block as the top. It therefore sees the same settings and
      // callbacks, and its own path is the one passed here.
      r = context->Create(&block_, path, parent.get(), top_.get());
      if (oqa::Failed(r)) {
        SIL_TRACE(kTraceError) << " Can't init child scan I/O context object with error 0x"
                               << std::hex << ResultHex(r);
        return r;
      }
    }
    r = BindContext(object, context.get());
    // An unbound top context is dropped again, so that the next top object begins normally.
    if (oqa::Failed(r) && is_top) top_ = nullptr;
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

// Ends the synchronous phase: it tells the context whether an asynchronous phase is pending and
// then unbinds it from the engine object. The context itself lives on through the reference of the
// async context.
oqa::result_t ScanIoContextServiceLocator::OnScanEnd(avengine::IScanObject* object) {
  try {
    if (!object) return oqa::rc::kInvalidArgument;
    bool is_top = false;
    oqa::result_t r = IsTopObject(object, &is_top);
    if (oqa::Failed(r)) return r;
    SIL_TRACE(kTraceInfo) << " Sync scan is done for object [" << static_cast<const void*>(object)
                          << "] (" << (is_top ? "top" : "child") << ")";
    ScanIoContext* context = nullptr;
    r = ContextOf(object, &context);
    if (oqa::Failed(r)) return r;
    bool pended = false;
    oqa::objptr_t<oqa::IPropertyBag> properties;
    r = object->GetProperties(properties.put());
    // Missing properties are logged and the phase is closed as not pending, so the unbinding below
    // still takes place.
    if (r != oqa::rc::kOk || !properties) {
      SIL_TRACE(kTraceError) << " Can't get object properties with error 0x" << std::hex
                             << ResultHex(r);
    } else {
      std::uint32_t flags = 0;
      r = ReadU32Property(properties.get(), avengine::kPropertyAsyncObjectFlags, &flags);
      if (oqa::Failed(r)) {
        SIL_TRACE(kTraceError) << " Can't get object property <AsyncObjectFlags> with error 0x"
                               << std::hex << ResultHex(r);
        return r;
      }
      SIL_TRACE(kTraceInfo) << " Object [" << static_cast<const void*>(object)
                            << "] async flags is <0x" << std::hex << flags << ">";
      // Only this bit of the flags counts. Flags of 0x3 give true and 0x1 gives false.
      pended = (flags & 0x2) != 0;
    }
    // Runs while the object is still bound. After the next line, notifications for this object
    // that look up its context are refused by ContextOf.
    context->OnSyncPhaseCompleted(pended);
    object->SetUserData(nullptr);
    // A child that ends leaves the I/O alone, because the top object and its other children may
    // still read through it. Once the top ends it is dropped, and from then on GetScanIo agrees to
    // open the object again.
    if (context == top_.get()) block_.currentIo = nullptr;
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

// With a cure callback the verdict goes to the context, whose result decides what the engine
// hears. Without one the verdict is examined for a false alarm alone; any other status returns
// success and nothing is reported.
oqa::result_t ScanIoContextServiceLocator::OnCureBegin(avengine::IScanObject* object,
                                                       avengine::IVerdict* verdict) {
  try {
    if (!object || !verdict) return oqa::rc::kInvalidArgument;
    ScanIoContext* context = nullptr;
    oqa::result_t r = ContextOf(object, &context);
    if (oqa::Failed(r)) return r;
    if (block_.cureCallback) {
      SIL_TRACE(kTraceInfo) << " Begin cure for object [" << static_cast<const void*>(object)
                            << "]";
      return context->OnBasesDetect(verdict, context->IsParentArchiveCategory6());
    }
    avengine::VerdictInfo info;
    r = verdict->GetVerdictInfo(&info);
    if (oqa::Failed(r)) {
      SIL_TRACE(kTraceError) << " Can't get verdict info from avengine with error 0x" << std::hex
                             << ResultHex(r);
      return r;
    }
    constexpr std::uint32_t kFalseAlarmStatus = 7;
    if (info.status == kFalseAlarmStatus) {
      SIL_TRACE(kTraceWarning) << " False alarm has been detected";
      context->OnFalseAlarm(verdict, info);
    }
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

oqa::result_t ScanIoContextServiceLocator::OnArchiveBegin(avengine::IScanObject* object,
                                                          std::uint64_t) {
  if (!object) return oqa::rc::kInvalidArgument;
  SIL_TRACE(kTraceInfo) << " Archive processing begin for object ["
                        << static_cast<const void*>(object) << "]";
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContextServiceLocator::OnArchiveEnd(avengine::IScanObject* object,
                                                        std::uint64_t) {
  if (!object) return oqa::rc::kInvalidArgument;
  SIL_TRACE(kTraceInfo) << " Archive processing done for object ["
                        << static_cast<const void*>(object) << "]";
  return oqa::rc::kOk;
}

// The pointers are tested and not used further, so null is refused here as in the other
// notifications.
oqa::result_t ScanIoContextServiceLocator::OnIgnoredNotification(void* first, void* second) {
  return first && second ? oqa::rc::kOk : oqa::rc::kInvalidArgument;
}

// Looks the kind up in the table and passes the event to its handler. The context is fetched
// first, so an event for an unbound object is refused even when its kind has no row.
oqa::result_t ScanIoContextServiceLocator::OnScanEvent(avengine::IScanObject* object,
                                                       std::uint32_t kind,
                                                       oqa::IPropertyBag* properties) {
  try {
    if (!object) return oqa::rc::kInvalidArgument;
    SIL_TRACE(kTraceInfo) << " Scan event <" << kind << "> is received for object ["
                          << static_cast<const void*>(object) << "]";
    ScanIoContext* context = nullptr;
    const oqa::result_t r = ContextOf(object, &context);
    if (oqa::Failed(r)) return r;
    for (const ScanEventRow& row : kScanEvents) {
      if (row.kind != kind) continue;
      // Tested inside the loop so that a kind without a handler may come without properties and
      // still succeed.
      if (!properties) return oqa::rc::kInvalidArgument;
      ScanEventReader event(GetTracer(), this, object, properties);
      return row.handle(event, *context);
    }
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

oqa::result_t ScanIoContextServiceLocator::GetArchivePassword(avengine::IScanObject* object,
                                                              std::uint64_t,
                                                              oqa::types::string_t* password) {
  try {
    // Cleared before anything can fail, so a caller who ignores the result finds an empty password
    // and not the one of an earlier archive.
    if (password) password->clear();
    if (!object || !password) return oqa::rc::kInvalidArgument;
    ScanIoContext* context = nullptr;
    const oqa::result_t r = ContextOf(object, &context);
    if (oqa::Failed(r)) return r;
    return context->GetPassword(password);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

oqa::result_t ScanIoContextServiceLocator::BeginModification(avengine::IScanObject* object) {
  if (!object) return oqa::rc::kInvalidArgument;
  // The path is that of the top object from BeginProcessing, and not one asked from the object
  // passed in. EndModification gets no object at all and names the same path, so the two lines can
  // be matched in a trace.
  SIL_TRACE(kTraceInfo) << " Begin modification for object path <"
                        << block_.detectContext.path.c_str() << ">";
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContextServiceLocator::EndModification(std::uint32_t result) {
  SIL_TRACE(kTraceInfo) << " Object path <" << block_.detectContext.path.c_str()
                        << "> has been modified with result <" << ModificationResultName(result)
                        << ">";
  return oqa::rc::kOk;
}

// The counterpart of BindContext and the end of a context's life as far as this locator is
// concerned. The verdict is not tested here and goes to the context as it came.
oqa::result_t ScanIoContextServiceLocator::OnAsyncScanCompleted(avengine::IAsyncContext* async,
                                                                avengine::IVerdict* verdict) {
  try {
    if (!async) return oqa::rc::kInvalidArgument;
    void* data = nullptr;
    oqa::result_t r = async->GetData(&data);
    if (oqa::Succeeded(r) && !data) r = oqa::rc::kInvalidArgument;  // no context bound
    if (oqa::Failed(r)) {
      SIL_TRACE(kTraceError) << " Can't get user data from object ["
                             << static_cast<const void*>(async) << "] with error 0x" << std::hex
                             << ResultHex(r);
      return r;
    }
    // The reference the async context held since the binding.
    ObjectRef<ScanIoContext> context;
    // Takes over the existing reference without counting a new one; building the ObjectRef from
    // the pointer would add one and the context would never be freed. The reference is given up
    // when the function returns, after the context has seen the verdict.
    context.attach(static_cast<ScanIoContext*>(data));
    context->OnAsyncPhaseCompleted(verdict);
    // Clears the pointer so that the same reference can't be taken over twice. A second completion
    // for this async context finds no data and is refused as an invalid argument.
    async->SetData(nullptr);
    // The top's completion lets the next top object begin.
    if (context == top_) top_ = nullptr;
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

oqa::result_t ScanIoContextServiceLocator::OnAsyncScanEvent(avengine::IScanObject* object,
                                                            std::uint32_t kind) {
  if (!object) return oqa::rc::kInvalidArgument;
  SIL_TRACE(kTraceInfo) << " Async scan event <" << kind << "> is received for ["
                        << static_cast<const void*>(object) << "]";
  return oqa::rc::kOk;
}

oqa::result_t ScanIoContextServiceLocator::OnIgnoredAsyncNotification(void* first, void* second) {
  return first && second ? oqa::rc::kOk : oqa::rc::kInvalidArgument;
}

// Asks the parent directly, since the scanner is not among the interfaces this locator answers for
// itself.
oqa::result_t ScanIoContextServiceLocator::QueryScanner(oqa::objptr_t<IScanner>* scanner) {
  const oqa::result_t r = oqa::GetServiceAs(fallback_.get(), 0, *scanner);
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't query scanner with error 0x" << std::hex << ResultHex(r);
  }
  return r;
}

// Serves both the reopening of the scanned object and the opening of archive volumes. The failure
// text must end in an opening angle bracket, which the path and the closing bracket complete. A
// volume gets the object type of the object in the block.
oqa::result_t ScanIoContextServiceLocator::OpenThroughScanner(IScanner* scanner,
                                                              const oqa::types::u16string_t& path,
                                                              const char* object_failure,
                                                              oqa::IIO** io) {
  oqa::objptr_t<IAvsObject> object;
  oqa::result_t r = CreateAvsObject(GetServiceLocator(), path, *block_.parameters,
                                    block_.objectType, object.put());
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << object_failure << path.c_str() << "> with error 0x" << std::hex
                           << ResultHex(r);
    return r;
  }
  oqa::objptr_t<oqa::IIO> opened;
  r = scanner->OpenIo(this, &object, opened.put());
  // A scanner that reports success without an I/O is treated as failed, so that the proxy is never
  // built around null.
  if (oqa::Succeeded(r) && !opened) r = oqa::rc::kUnexpected;
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't create I/O by scanner with error 0x" << std::hex
                           << ResultHex(r);
    return r;
  }
  // The caller gets the caching proxy and not the scanner's I/O. The block size is the one given
  // to BeginProcessing, so reads in the asynchronous phase are cached with the size chosen for
  // this object.
  r = oqa_helpers::CreateCacheIoProxy(GetServiceLocator(), opened.get(), block_size_, io);
  if (oqa::Failed(r)) {
    SIL_TRACE(kTraceError) << " Can't create cached I/O proxy on reopen with error 0x" << std::hex
                           << ResultHex(r);
  }
  return r;
}

// Opens the top object again for the asynchronous phase, as the original I/O is gone by then. Each
// call opens anew and stores nothing in the block, so the caller owns the result.
oqa::result_t ScanIoContextServiceLocator::GetScanIo(oqa::IIO** io) {
  try {
    if (!io) return oqa::rc::kInvalidArgument;
    *io = nullptr;
    // While the synchronous phase runs the I/O is still there and a second one is not expected.
    // OnScanEnd of the top object clears it.
    if (block_.currentIo) return oqa::rc::kUnexpected;
    const oqa::types::u16string_t& path = block_.detectContext.path;
    SIL_TRACE(kTraceInfo) << " Get scan I/O for path <" << path.c_str()
                          << "> is requested in async scan phase";
    oqa::objptr_t<IScanner> scanner;
    oqa::result_t r = QueryScanner(&scanner);
    if (oqa::Failed(r)) return r;
    r = OpenThroughScanner(scanner.get(), path, " Can't reopen avs object for <", io);
    if (oqa::Failed(r)) return r;
    SIL_TRACE(kTraceInfo) << " Scan I/O for path <" << path.c_str() << "> has been opened";
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

// The engine may ask for this factory through GetService, so the method has to exist. The output
// is cleared for callers who test the pointer and not the result.
oqa::result_t ScanIoContextServiceLocator::CreateArchive(oqa::iid_t, void** out) {
  if (out) *out = nullptr;
  return oqa::rc::kNotImplemented;
}

oqa::result_t ScanIoContextServiceLocator::OpenArchiveVolume(const char16_t* path, oqa::IIO** io) {
  try {
    if (io) *io = nullptr;
    SIL_TRACE(kTraceInfo) << " Request for open multi volume archive part <" << path << ">";
    if (!path || !*path || !io) return oqa::rc::kInvalidArgument;
    oqa::objptr_t<IScanner> scanner;
    oqa::result_t r = QueryScanner(&scanner);
    if (oqa::Failed(r)) return r;
    // The type comes from the scanner that will do the opening, and not from the parameters in the
    // block.
    const std::uint8_t type = scanner->GetScannerType();
    if (!OpensArchiveVolumes(type)) {
      SIL_TRACE(kTraceInfo) << " Skip open for scanner type <" << GetScannerTypeName(type) << ">";
      return oqa::rc::kInvalidSignature;
    }
    const oqa::types::u16string_t part(path, GetAllocator());
    r = OpenThroughScanner(scanner.get(), part, " Can't open avs object for <", io);
    if (oqa::Failed(r)) return r;
    SIL_TRACE(kTraceInfo) << " Multi volume archive part <" << path << "> has been opened";
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

// Keeps a reference to the subscriber until it is removed or the locator is destroyed. The same
// subscriber can be added twice and then has to be removed twice, as no search for duplicates is
// made.
oqa::result_t ScanIoContextServiceLocator::SubscribeShutdown(oqa::IObject* subscriber) {
  try {
    if (!subscriber) return oqa::rc::kInvalidArgument;
    if (!bound_) return oqa::rc::kNotInitialized;
    {
      // The inner scope releases the lock before the trace line is written, which keeps the
      // exclusive section down to the list change.
      ShutdownListLock lock(&shutdown_lock_);
      subscribers_.push_back(oqa::objptr_t<oqa::IObject>(subscriber));
    }
    SIL_TRACE(kTraceInfo) << " Subscriber " << static_cast<const void*>(subscriber)
                          << " is added to shutdown events list";
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

oqa::result_t ScanIoContextServiceLocator::UnsubscribeShutdown(oqa::IObject* subscriber) {
  try {
    if (!subscriber) return oqa::rc::kInvalidArgument;
    if (!bound_) return oqa::rc::kNotInitialized;
    bool removed = false;
    {
      ShutdownListLock lock(&shutdown_lock_);
      for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
        // Compared by address, so the subscriber must pass the same interface pointer it
        // subscribed with. Another interface of the same object can have a different address and
        // would not be found.
        if (it->get() != subscriber) continue;
        subscribers_.erase(it);
        removed = true;
        // Erasing invalidates the iterator, so the loop has to stop here. It also means that one
        // call removes one entry, the earliest, even when the subscriber is listed more than once.
        break;
      }
    }
    if (!removed) {
      SIL_TRACE(kTraceInfo) << " Subscriber " << static_cast<const void*>(subscriber)
                            << " isn't found in shutdown events list";
      return oqa::rc::kNotFound;
    }
    SIL_TRACE(kTraceInfo) << " Subscriber " << static_cast<const void*>(subscriber)
                          << " is removed from shutdown events list";
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), SIL_TAG)
}

#undef SIL_TRACE
#undef SIL_TAG

}  // namespace zeph::avs
