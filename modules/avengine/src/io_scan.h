// One ScanIo call: the top object and every member inside it, scanned on the caller's thread.
#pragma once

#include <vector>

#include "component/oqa/io/iio.h"
#include "engine_shared.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/records.h"

namespace avengine {

// The callbacks a context takes once from its locator.
struct Callbacks {
  oqa::objptr_t<IObjectScanNotifications> notify;
  oqa::objptr_t<IObjectScanAsyncEventHandler> async;
  oqa::objptr_t<IYieldHandler> yield;
  oqa::objptr_t<IDetectNotification> detect;
  oqa::objptr_t<IObjectNotifications> object_events;
};

struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

struct Hashes;
struct FormatInfo;

class IoScanJob {
 public:
  IoScanJob(const EngineShared& shared, const Callbacks& callbacks, const ScanIoSettings& settings);

  oqa::result_t ScanTop(oqa::IIO* io, std::uint64_t size);

  // False once the program asked to stop.
  bool Yield();
  const Callbacks& callbacks() const { return callbacks_; }
  // Nothing was left out: no limit, error, skipped member or cancellation.
  bool complete() const { return complete_ && !cancelled_; }
  std::size_t detections() const { return detections_; }
  bool cancelled() const { return cancelled_; }

 private:
  void Event(const ScanNode& node, std::uint32_t kind, oqa::IPropertyBag* bag,
             oqa::result_t* answer);
  void LimitReached(const ScanNode& node);
  bool NeedHashes(std::uint64_t size) const;
  void StartHashes(Hashes* hashes, std::uint64_t size, bool archive) const;
  std::uint32_t HeuristicLevel(const FormatInfo& f) const;
  oqa::objptr_t<IVerdict> ScanBytes(const ScanNode& node, const std::uint8_t* data,
                                    std::size_t size, Hashes* hashes);
  oqa::objptr_t<IVerdict> ScanLarge(const ScanNode& top, oqa::IIO* io, std::uint64_t size,
                                    oqa::result_t* result);
  void ScanArchive(const ScanNode& node, MemorySource* memory, oqa::IIO* io, bool compressed,
                   const std::vector<std::uint8_t>& sha256);
  void ScanChild(const ScanNode& parent, const std::string& name,
                 const std::vector<std::uint8_t>& bytes);
  oqa::objptr_t<IVerdict> Judge(const ScanNode& node, std::vector<Finding> findings,
                                const Hashes& hashes, bool binary);
  void Complete(const ScanNode& node, const oqa::objptr_t<IVerdict>& verdict);
  const ScanNode* parent_of(const ScanNode& node) const;

  const EngineShared& shared_;
  const Callbacks& callbacks_;
  const ScanIoSettings& settings_;
  std::vector<const ScanNode*> stack_;
  std::uint64_t total_inflated_ = 0;
  std::size_t detections_ = 0;
  bool complete_ = true;
  bool cancelled_ = false;
};

}  // namespace avengine
