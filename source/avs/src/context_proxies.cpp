// The I/O scan context proxy and the kernel-memory context proxy.
#include "source/avs/context_proxies.h"

#include <ios>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/avengine/engine_init.h"
#include "source/avs/cache_io_proxy.h"

namespace zeph::avs {
namespace {

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// Wraps the engine's scan contexts so that a client's calls gain a size limit, cached reads and
// object notifications before they reach the engine. A proxy is created empty, then given its
// locator and its engine context through the setters; scanning before the engine context is set
// returns kNotInitialized. ProcessIo converts its settings and joins the path of ScanIo, while the
// kernel-memory proxy brackets the engine's scan with the start and end of one object.
#define PROXY_TAG "zph: avs: sl: "

// The flags of a scan described by process settings.
constexpr std::uint32_t kProcessScanFlags = 0x201;

}  // namespace

// ---- IoScanContextProxy ----------------------------------------------------------------------

oqa::result_t IoScanContextProxy::Create(oqa::IServiceLocator* locator,
                                         ObjectRef<IoScanContextProxy>& out) noexcept {
  if (!locator) return oqa::rc::kInvalidArgument;
  return CreateSimpleObjectRef(out, locator, locator);
}

IoScanContextProxy::IoScanContextProxy(oqa::IServiceLocator* locator)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator) {}

// Null is refused and leaves the locator set before in place. The proxy holds a reference, so the
// locator stays alive as long as the proxy needs it.
oqa::result_t IoScanContextProxy::SetNotificationLocator(ScanIoContextServiceLocator* locator) {
  if (!locator) return oqa::rc::kInvalidArgument;
  notification_locator_ = ObjectRef<ScanIoContextServiceLocator>(locator);
  return oqa::rc::kOk;
}

oqa::result_t IoScanContextProxy::SetEngineContext(avengine::IIOScanContext* context) {
  if (!context) return oqa::rc::kInvalidArgument;
  engine_context_.copy_from(context);
  return oqa::rc::kOk;
}

// A value of 0 switches the limit off, since ScanIo tests for it before comparing sizes.
oqa::result_t IoScanContextProxy::SetMaxObjectSize(std::uint32_t bytes) {
  max_object_size_ = bytes;
  return oqa::rc::kOk;
}

oqa::result_t IoScanContextProxy::ScanIo(oqa::IIO* io, const avengine::ScanIoSettings* settings) {
  try {
    if (!engine_context_) return oqa::rc::kNotInitialized;
    // The size field must match exactly, which keeps settings laid out for another structure from
    // being read as this one.
    if (!io || !settings || settings->size != avengine::ScanIoSettings::kSize) {
      return oqa::rc::kInvalidArgument;
    }
    std::uint32_t block_size = oqa_helpers::kSmallBlockSize;
    std::uint64_t size = 0;
    // An unreadable size is not an error: the scan goes on with small blocks and without the size
    // limit.
    if (oqa::Succeeded(io->GetSize(&size))) {
      // The limit itself still passes. With 419,430,400 bytes allowed, an object of that size is
      // scanned and one of 419,430,401 is refused.
      if (max_object_size_ != 0 && size > max_object_size_) {
        OQA_TRACE(GetTracer(), kTraceWarning)
            << PROXY_TAG "File <" << std::string_view(settings->name.data(), settings->name.size())
            << "> is too big";
        if (notification_locator_) {
          (void)notification_locator_->ReportUnscanned(
              *settings, avengine::kResultLimitReached,
              static_cast<std::uint32_t>(avengine::ScanLimit::kFileSize));
        }
        // Returns before BeginProcessing, so an oversized object is reported as unscanned without
        // being started, and the engine does not see it.
        return avengine::kResultLimitReached;
      }
      // Large objects are read through the cache in larger blocks; the threshold is the large
      // block size itself, so an object of just that size already uses it.
      if (size >= oqa_helpers::kLargeBlockSize) block_size = oqa_helpers::kLargeBlockSize;
    }
    oqa::objptr_t<oqa::IIO> cached;
    oqa::result_t r =
        oqa_helpers::CreateCacheIoProxy(GetServiceLocator(), io, block_size, cached.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError) << PROXY_TAG "Can't create cached I/O proxy with error 0x"
                                          << std::hex << static_cast<unsigned>(r);
      return r;
    }
    if (notification_locator_) {
      // Comes before the engine's scan so that notifications raised during it find the object in
      // place. The locator gets the same cached I/O and block size that the scan uses.
      notification_locator_->BeginProcessing(*settings, cached.get(), block_size);
    }
    r = engine_context_->ScanIo(cached.get(), settings);
    OQA_TRACE(GetTracer(), kTraceInfo)
        << PROXY_TAG "Scan I/O finished with result 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PROXY_TAG)
}

// Translates process settings into scan settings and scans with them. Fields that are not copied
// keep the defaults of ScanIoSettings, so a field added to ProcessSettings has no effect until it
// is copied here.
oqa::result_t IoScanContextProxy::ProcessIo(oqa::IIO* io,
                                            const avengine::ProcessSettings* settings) {
  try {
    if (!engine_context_) return oqa::rc::kNotInitialized;
    if (!io || !settings) return oqa::rc::kInvalidArgument;
    if (settings->size != avengine::ProcessSettings::kSize) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PROXY_TAG "Can't convert process to scan I/O settings with error 0x80000046";
      return oqa::rc::kInvalidArgument;
    }
    avengine::ScanIoSettings scan;
    scan.sflags = kProcessScanFlags;
    // The two structures hold the name in different encodings, UTF-16 and UTF-8. A name that
    // cannot be converted stops the call before the engine is used.
    oqa::result_t r = oqa::text::Utf16ToUtf8(settings->name.view(), scan.name);
    if (oqa::Failed(r)) return r;
    scan.type = settings->type;
    scan.smode = settings->smode;
    scan.format = settings->format;
    scan.packers = settings->packers;
    scan.dmode = settings->dmode;
    scan.hexelvl = settings->hexelvl;
    scan.hscrlvl = settings->hscrlvl;
    scan.hflag = settings->hflag;
    scan.procmode = settings->procmode;
    scan.extra1[1] = settings->setting216;
    scan.extra1[2] = settings->setting220;
    // Through the interface, so that the size limit and the cache apply.
    return static_cast<avengine::IIOScanContext*>(this)->ScanIo(io, &scan);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PROXY_TAG)
}

// ---- KernelMemoryContextProxy ----------------------------------------------------------------

oqa::result_t KernelMemoryContextProxy::Create(oqa::IServiceLocator* locator,
                                               ObjectRef<KernelMemoryContextProxy>& out) noexcept {
  if (!locator) return oqa::rc::kInvalidArgument;
  return CreateSimpleObjectRef(out, locator, locator);
}

// Memory has no file behind it, so this fixed description stands for the scanned object when Scan
// announces it to the memory locator.
avengine::ScanIoSettings KernelMemoryContextProxy::SystemMemorySettings() {
  avengine::ScanIoSettings settings;
  settings.name.assign("System Memory");
  settings.type = 1;
  settings.format = 0xff;
  settings.dmode = 1;
  return settings;
}

KernelMemoryContextProxy::KernelMemoryContextProxy(oqa::IServiceLocator* locator)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator) {}

oqa::result_t KernelMemoryContextProxy::SetMemoryLocator(ScanMemoryContextServiceLocator* locator) {
  if (!locator) return oqa::rc::kInvalidArgument;
  memory_locator_ = ObjectRef<ScanMemoryContextServiceLocator>(locator);
  return oqa::rc::kOk;
}

oqa::result_t KernelMemoryContextProxy::SetEngineContext(avengine::IKernelMemoryContext* context) {
  if (!context) return oqa::rc::kInvalidArgument;
  engine_context_.copy_from(context);
  return oqa::rc::kOk;
}

oqa::result_t KernelMemoryContextProxy::Scan() {
  try {
    if (!engine_context_) return oqa::rc::kNotInitialized;
    if (memory_locator_) memory_locator_->BeginObject(SystemMemorySettings());
    const oqa::result_t r = engine_context_->Scan();
    // Closes the object opened above whatever result code the engine returned, and the engine's
    // code is what the caller gets.
    if (memory_locator_) memory_locator_->EndObject();
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PROXY_TAG)
}

// Needs only the memory locator, so paths can be added before an engine context is set. The path
// goes on unchecked, and judging it, null included, is left to the locator.
oqa::result_t KernelMemoryContextProxy::AddCurePath(const char16_t* path) {
  try {
    if (!memory_locator_) {
      OQA_TRACE(GetTracer(), kTraceError) << PROXY_TAG "Empty context sl";
      return oqa::rc::kNotInitialized;
    }
    return memory_locator_->AddCurePath(path);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), PROXY_TAG)
}

#undef PROXY_TAG

}  // namespace zeph::avs
