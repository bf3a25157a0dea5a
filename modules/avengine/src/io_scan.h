// One ScanIo call: the top object and every member inside it, scanned on the caller's thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "anomaly.h"
#include "cloud.h"
#include "component/oqa/io/iio.h"
#include "component/oqa/io/read_through.h"
#include "containers/reader.h"
#include "engine_shared.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/records.h"

namespace avengine {

// The callbacks a context takes once from its locator, and the report it offers.
struct Callbacks {
  oqa::objptr_t<IObjectScanNotifications> notify;
  oqa::objptr_t<IObjectScanAsyncEventHandler> async;
  oqa::objptr_t<IYieldHandler> yield;
  oqa::objptr_t<IDetectNotification> detect;
  oqa::objptr_t<IObjectNotifications> object_events;
  oqa::objptr_t<IObjectModificationControl> modify;
  std::shared_ptr<AnomalyWriter> anomaly;
};

// The anomaly report and the cloud an I/O context offers, each taken from its locator when the
// first object needs it: a clean file that is neither an executable nor a script needs neither.
// Shared by the context's scans, on any thread.
class ScanLinks {
 public:
  // The queue is the engine's shared one, held by the context as long as its links: it is
  // copied only when the context reaches the cloud, not for every context.
  ScanLinks(oqa::IServiceLocator* locator, oqa::ITracer* tracer,
            const std::shared_ptr<CloudQueue>& queue)
      : tracer_(tracer), queue_(queue) {
    locator_.copy_from(locator);
  }
  // Null when the locator offers none.
  AnomalyWriter* anomaly();
  CloudLink* cloud();

 private:
  oqa::objptr_t<oqa::IServiceLocator> locator_;
  oqa::ITracer* tracer_;  // the engine's, which outlives its contexts
  const std::shared_ptr<CloudQueue>& queue_;
  std::once_flag anomaly_taken_;
  std::once_flag cloud_taken_;
  std::shared_ptr<AnomalyWriter> anomaly_;
  std::shared_ptr<CloudLink> cloud_;
};

// Scan events of cures.
inline constexpr std::uint32_t kEventCured = 17;
inline constexpr std::uint32_t kEventCureFailed = 18;
// AsyncObjectFlags: the object's scan goes on in the cloud phase.
inline constexpr std::uint32_t kAsyncObjectPended = 0x2;

struct Hashes;
struct FormatInfo;

// Fresh pages for the bytes of a large object, to be unmapped by the caller, or null.
std::uint8_t* MapLargeRoom(std::size_t size);

// The reads of a large object whose bytes the scan keeps itself: past the block cache in front of
// the object's I/O when it offers that, so that the bytes are not held twice.
class KeptBytesReader {
 public:
  explicit KeptBytesReader(oqa::IIO* io)
      : io_(io), through_(oqa::QueryInterfaceAs<oqa::IReadThrough>(io)) {}
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) {
    return through_ ? through_->ReadThrough(buffer, size, read) : io_->Read(buffer, size, read);
  }

 private:
  oqa::IIO* io_;
  oqa::objptr_t<oqa::IReadThrough> through_;
};

// A container's bytes read through the scanned object's I/O, seeking only when a read does not
// follow the one before.
class IoSource final : public containers::Source {
 public:
  IoSource(oqa::IIO* io, std::uint64_t size) : io_(io), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t n) override;

 private:
  oqa::IIO* io_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  bool positioned_ = false;
};

class IoScanJob {
 public:
  IoScanJob(const EngineShared& shared, const Callbacks& callbacks, ScanLinks& links,
            const ScanIoSettings& settings);

  oqa::result_t ScanTop(oqa::IIO* io, std::uint64_t size);

  // False once the program asked to stop.
  bool Yield();
  const Callbacks& callbacks() const { return callbacks_; }
  // Nothing was left out: no limit, error, skipped member or cancellation.
  bool complete() const { return complete_ && !cancelled_; }
  // The verdict may be kept: complete, and the cloud had no say in it.
  bool cacheable() const { return complete() && !cloud_used_; }
  std::size_t detections() const { return detections_; }
  bool cancelled() const { return cancelled_; }

 private:
  void Event(const ScanNode& node, std::uint32_t kind, oqa::IPropertyBag* bag,
             oqa::result_t* answer);
  void LimitReached(const ScanNode& node, ScanLimit limit, const std::string& object);
  // The digests some hash list could match on an object of this size.
  HashKinds ListedHashes(std::uint64_t size) const;
  void StartHashes(Hashes* hashes, std::uint64_t size, bool archive, bool cloud) const;
  std::uint32_t HeuristicLevel(const FormatInfo& f) const;
  bool cure_mode() const { return settings_.procmode == 8; }
  // A top executable or script whose hashes the cloud may be asked about; with `pend`, only when
  // the object can also be queued for a later answer. The cloud's status is asked last.
  bool CloudCandidate(const ScanNode& node, const FormatInfo& f, std::uint64_t size,
                      bool pend = false);
  bool Rewritable(const ScanNode& node, const FormatInfo& f, bool whole) const;
  oqa::objptr_t<IVerdict> OfferCures(const ScanNode& node, const std::vector<Finding>& findings,
                                     bool rewritable);
  bool ClearedByCloud(const ScanNode& node, const FormatInfo& f, std::uint64_t size,
                      const Hashes& hashes, Finding* worst);
  void PendToCloud(const ScanNode& node, const FormatInfo& f, std::uint64_t size,
                   const Hashes& hashes);
  void NoteHit(const ScanNode& node, const oqa::objptr_t<IVerdict>& verdict,
               const std::uint8_t* data, std::size_t size, oqa::IIO* io);
  const char* AnomalyKind() const;
  // Rewrites the top without the cure matches; sends the cure's event and says if it cured.
  bool CureTop(const ScanNode& top, oqa::IIO* io, const std::uint8_t* data, std::size_t size);
  bool StillDetected(const ScanNode& top, const std::vector<std::uint8_t>& bytes);
  bool Rewrite(const ScanNode& top, oqa::IIO* io, const std::uint8_t* original,
               std::size_t original_size, const std::vector<std::uint8_t>& cleaned);
  oqa::objptr_t<IVerdict> ScanBytes(const ScanNode& node, const std::uint8_t* data,
                                    std::size_t size, Hashes* hashes);
  oqa::objptr_t<IVerdict> ScanLarge(const ScanNode& top, oqa::IIO* io, std::uint64_t size,
                                    oqa::result_t* result);
  bool MagicContainer(const FormatInfo& f) const;
  // Hands the object to the first container reader that opens it and scans its children.
  void ScanContainers(const ScanNode& node, containers::Source& source, const std::uint8_t* head,
                      std::size_t head_size, const std::vector<std::uint8_t>& sha256);
  bool ArchiveEvent(const ScanNode& node, containers::Reader& reader,
                    const std::vector<std::uint8_t>& sha256);
  void ScanMembers(const ScanNode& node, containers::Reader& reader);
  void ScanChild(const ScanNode& parent, const std::string& path,
                 const std::vector<std::uint8_t>& bytes);
  oqa::objptr_t<IVerdict> Judge(const ScanNode& node, std::vector<Finding> findings,
                                const Hashes& hashes, const FormatInfo& f, std::uint64_t size,
                                bool whole);
  void Complete(const ScanNode& node, const oqa::objptr_t<IVerdict>& verdict);
  const ScanNode* parent_of(const ScanNode& node) const;

  class ContainerHost;

  const EngineShared& shared_;
  const Callbacks& callbacks_;
  ScanLinks& links_;
  const ScanIoSettings& settings_;
  std::vector<const ScanNode*> stack_;
  std::uint64_t total_inflated_ = 0;
  std::size_t detections_ = 0;
  bool complete_ = true;
  bool cancelled_ = false;
  bool cloud_used_ = false;
  bool settled_ = false;  // the top is a false alarm
  bool top_copied_ = false;
  // The top's detections in a cure: whether every one was curable and answered with a cure,
  // and the stretches their `$cure*` strings matched.
  struct CurePlan {
    bool detected = false;
    bool wanted = false;
    std::vector<std::pair<CureKind, CureRange>> ranges;
  } cure_;
  std::optional<CloudItem> pend_;  // the top goes on to the cloud phase
};

}  // namespace avengine
