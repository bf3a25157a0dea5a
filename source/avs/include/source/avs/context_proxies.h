// The engine context proxies a scanner gets in place of the engine's own contexts: the I/O
// proxy refuses objects above the size limit, puts the block cache in front of every object and
// tells the per-object locator what comes next; the memory proxy opens and closes the "System
// Memory" object around each memory scan and carries the fileless paths to cure.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/records.h"
#include "source/avs/memory_locator.h"
#include "source/avs/object_locator.h"
#include "source/avs/object_ref.h"

namespace zeph::avs {

// All fields are set before the proxy is handed out and only read afterwards, so calls from
// several threads do not interfere; each ScanIo makes and drops its own cache.
class IoScanContextProxy : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                           public oqa::Implements<avengine::IIOScanContext, avengine::IIOContext> {
 public:
  static oqa::result_t Create(oqa::IServiceLocator* locator,
                              ObjectRef<IoScanContextProxy>& out) noexcept;

  explicit IoScanContextProxy(oqa::IServiceLocator* locator);

  oqa::result_t SetNotificationLocator(ScanIoContextServiceLocator* locator);
  oqa::result_t SetEngineContext(avengine::IIOScanContext* context);
  // Bytes; 0 means no limit.
  oqa::result_t SetMaxObjectSize(std::uint32_t bytes);

  // 0x80000044 for an object above the limit, without reaching the engine.
  oqa::result_t ScanIo(oqa::IIO* io, const avengine::ScanIoSettings* settings) override;
  // The same scan for a description in process settings.
  oqa::result_t ProcessIo(oqa::IIO* io, const avengine::ProcessSettings* settings) override;

 private:
  ObjectRef<ScanIoContextServiceLocator> notification_locator_;
  oqa::objptr_t<avengine::IIOScanContext> engine_context_;
  std::uint32_t max_object_size_ = 0;
};

class KernelMemoryContextProxy
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<
          avengine::ICureKernelMemoryContext,
          oqa::Via<avengine::IKernelMemoryContext, avengine::ICureKernelMemoryContext>> {
 public:
  static oqa::result_t Create(oqa::IServiceLocator* locator,
                              ObjectRef<KernelMemoryContextProxy>& out) noexcept;
  // The settings with which every memory scan opens its one "System Memory" object.
  static avengine::ScanIoSettings SystemMemorySettings();

  explicit KernelMemoryContextProxy(oqa::IServiceLocator* locator);

  oqa::result_t SetMemoryLocator(ScanMemoryContextServiceLocator* locator);
  oqa::result_t SetEngineContext(avengine::IKernelMemoryContext* context);

  // The scan, or in a cure stage the cure, of system memory.
  oqa::result_t Scan() override;
  // One fileless object to cure; the memory scanner adds each before it calls Scan.
  oqa::result_t AddCurePath(const char16_t* path) override;

 private:
  ObjectRef<ScanMemoryContextServiceLocator> memory_locator_;
  oqa::objptr_t<avengine::IKernelMemoryContext> engine_context_;
};

}  // namespace zeph::avs
