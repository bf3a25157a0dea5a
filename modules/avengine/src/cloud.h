// The cloud phase of I/O scans: undetected executables and scripts are looked up by their
// hashes, size and format, never by their contents, and only while the program's facade says
// the cloud is online. A pended object is queued engine-wide; each request the dispatcher runs
// sends the queued objects of one facade, at most 100, in one "reputation" request.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/objects.h"
#include "modules/api/avengine/rpn_facade.h"
#include "modules/api/rpn/cloud.h"
#include "modules/api/rpn/engine_target.h"
#include "scan_objects.h"

namespace avengine {

inline constexpr std::uint64_t kCloudSizeMax = 64ull << 20;
inline constexpr std::size_t kCloudBatchMax = 100;
inline constexpr std::uint32_t kCloudAskTimeoutMs = 2000;

// An object waiting for the cloud, with what completes it.
struct CloudItem {
  rpn::engine::ReputationItem item;
  oqa::objptr_t<IAsyncContext> async_context;
  oqa::objptr_t<IObjectScanAsyncEventHandler> handler;
  std::string path;
  std::uint64_t bases_time = 0;
};

// The verdict a cloud answer gives, or null when it names no threat.
oqa::objptr_t<IVerdict> CloudVerdict(const rpn::engine::ReputationItem& item,
                                     const rpn::engine::ReputationAnswer& answer,
                                     std::uint64_t bases_time);

// The objects of every context of one engine that no request has taken yet.
class CloudQueue {
 public:
  explicit CloudQueue(oqa::ITracer* tracer);
  std::uint64_t Push(oqa::objptr_t<IRpnFacade> facade, CloudItem item);
  // Sends the item with this id, if it is still queued, together with the other queued items of
  // its facade; completes each with the answer's verdict or, without an answer, none.
  void RunBatch(std::uint64_t first);
  // Completes the item without a verdict if no batch took it.
  void Drop(std::uint64_t id);
  std::size_t size();

 private:
  struct Entry {
    std::uint64_t id = 0;
    oqa::objptr_t<IRpnFacade> facade;
    CloudItem item;
  };

  oqa::objptr_t<oqa::ITracer> tracer_;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

// The cloud as one context sees it: its facade, dispatcher and hash mode, and the facade's
// status, asked once.
class CloudLink {
 public:
  // Null when the locator offers no facade.
  static std::shared_ptr<CloudLink> From(oqa::IServiceLocator* locator, oqa::ITracer* tracer,
                                         std::shared_ptr<CloudQueue> queue);
  CloudLink(oqa::objptr_t<IRpnFacade> facade, oqa::objptr_t<IPendingRequestDispatcher> dispatcher,
            std::uint32_t hash_flags, oqa::ITracer* tracer, std::shared_ptr<CloudQueue> queue);

  bool Online();
  bool can_pend() const { return static_cast<bool>(dispatcher_); }
  // rpn::engine::kItemHas* of what the look-ups carry.
  std::uint32_t hash_flags() const { return hash_flags_; }
  // One look-up now; false when the cloud gave no answer in time.
  bool Ask(const rpn::engine::ReputationItem& item, rpn::engine::ReputationAnswer* answer);
  // Queues the object and dispatches a request for it; a refused request completes it at once.
  void Pend(CloudItem item);

 private:
  oqa::objptr_t<IRpnFacade> facade_;
  oqa::objptr_t<IPendingRequestDispatcher> dispatcher_;
  std::uint32_t hash_flags_;
  oqa::objptr_t<oqa::ITracer> tracer_;
  std::shared_ptr<CloudQueue> queue_;
  std::once_flag status_once_;
  bool online_ = false;
};

}  // namespace avengine
