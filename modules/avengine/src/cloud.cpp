// The cloud phase: status once per context, objects queued engine-wide, requests that send one
// batch each, and completions with the cloud's verdict.
#include "cloud.h"

#include <cstring>

#include "component/oqa/rtl/object.h"
#include "component/oqa/tracer/trace_stream.h"

// Looks up hashes of scanned objects with a reputation service and turns malware answers into
// verdicts. CloudLink::Pend puts an object in the shared CloudQueue and hands the dispatcher a
// PendingRequest that carries just the entry's id. When the request runs, RunBatch takes that
// entry and others of the same facade, so later requests may find their entry gone. Whoever
// removes an entry under the queue's mutex, RunBatch or Drop, completes it, which keeps completion
// to once per object. Ask bypasses the queue and answers its caller directly.
#define CLOUD_TAG "zph: avengine: cloud: "

namespace avengine {
namespace {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using rpn::engine::ReputationAnswer;
using rpn::engine::ReputationItem;
using rpn::engine::ReputationQuery;

// The cloud rates a threat on the bases' scale: 0 high, 1 medium, 2 low, 3 info, 4 silent.
Danger DangerOf(std::uint32_t danger) {
  // The rating is an index into this table: 2 gives kLow, while 5 or more falls outside it and
  // counts as kHigh, so an unknown rating is not played down.
  static constexpr Danger kScale[] = {Danger::kHigh, Danger::kMedium, Danger::kLow, Danger::kInfo,
                                      Danger::kSilent};
  return danger < std::size(kScale) ? kScale[danger] : Danger::kHigh;
}

// Ties one queue entry to the life of a request. After a run the destructor's Drop finds no entry
// and does nothing.
class PendingRequest : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<IPendingRequest> {
 public:
  PendingRequest(std::shared_ptr<CloudQueue> queue, std::uint64_t id)
      : queue_(std::move(queue)), id_(id) {}
  // A request dropped without running (a dispatcher cancelled at shutdown) still completes its
  // object, so that no context waits for it for ever.
  ~PendingRequest() { queue_->Drop(id_); }
  // A copy's destructor would drop the entry while the first request still waits to run.
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  result_t Run() override {
    queue_->RunBatch(id_);
    return rc::kOk;
  }

 private:
  // Shared ownership: the destructor calls into the queue, which must still exist however long the
  // dispatcher keeps the request.
  std::shared_ptr<CloudQueue> queue_;
  std::uint64_t id_;
};

void CompleteItem(const CloudItem& item, IVerdict* verdict) {
  if (item.handler) item.handler->OnAsyncScanCompleted(item.async_context.get(), verdict);
}

}  // namespace

oqa::objptr_t<IVerdict> CloudVerdict(const ReputationItem& item, const ReputationAnswer& answer,
                                     std::uint64_t bases_time) {
  if (answer.verdict != rpn::kVerdictMalware) return nullptr;
  VerdictData data;
  // The name may fill its array with no terminating zero, so the length is bounded by the array's
  // size.
  const std::size_t length = strnlen(answer.name, sizeof answer.name);
  data.name = length != 0 ? SanitizeUtf8(std::string_view(answer.name, length)) : "Cloud.Malware";
  ApplyDanger(DangerOf(answer.danger), &data);
  data.value = 3;
  // SHA-256 wins when the item carries both hashes; kind and record must follow the same choice.
  const bool sha256 = (item.flags & rpn::engine::kItemHasSha256) != 0;
  data.kind = sha256 ? 3 : 2;
  data.record = sha256 ? DigestRecordId(item.sha256, sizeof item.sha256)
                       : DigestRecordId(item.md5, sizeof item.md5);
  data.bases_time = bases_time;
  return MakeVerdict(std::move(data));
}

CloudQueue::CloudQueue(oqa::ITracer* tracer) { tracer_.copy_from(tracer); }

std::uint64_t CloudQueue::Push(oqa::objptr_t<IRpnFacade> facade, CloudItem item) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids are handed out under the lock and count up from 1, so a request's id can't match another
  // object's entry.
  const std::uint64_t id = next_id_++;
  entries_.push_back(Entry{id, std::move(facade), std::move(item)});
  return id;
}

std::size_t CloudQueue::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void CloudQueue::Drop(std::uint64_t id) {
  std::optional<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id == id) {
        // Only moved out here; the handler is called after the lock is released, so it may use the
        // queue again without a deadlock.
        dropped = std::move(*it);
        entries_.erase(it);
        break;
      }
    }
  }
  if (dropped) CompleteItem(dropped->item, nullptr);
}

// With ids 1, 3 and 4 of facade A and 2 of facade B queued, RunBatch(3) sends 3, 1 and 4 and
// leaves 2; RunBatch(1) then returns at once. With 250 objects of one facade and requests run in
// order, those for 1, 101 and 201 send 100, 100 and 50.
void CloudQueue::RunBatch(std::uint64_t first) {
  std::vector<Entry> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto own = entries_.begin();
    while (own != entries_.end() && own->id != first) ++own;
    if (own == entries_.end()) return;  // an earlier batch took it
    batch.push_back(std::move(*own));
    entries_.erase(own);
    IRpnFacade* facade = batch.front().facade.get();
    // The scan restarts at the front because erasing from a deque invalidates its iterators, and
    // older entries of this facade should go along too.
    for (auto it = entries_.begin(); it != entries_.end() && batch.size() < kCloudBatchMax;) {
      if (it->facade.get() == facade) {
        batch.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // From here on the lock is free, so other threads can queue objects during the request. Index i
  // means the same object in batch, items and answers.
  std::vector<ReputationItem> items;
  items.reserve(batch.size());
  for (const Entry& e : batch) items.push_back(e.item.item);
  std::vector<ReputationAnswer> answers(batch.size());
  ReputationQuery query;
  query.count = static_cast<std::uint32_t>(items.size());
  query.items = items.data();
  query.answers = answers.data();
  const result_t r = batch.front().facade->ForwardRequest("reputation", &query, 0, 0);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_.get(), kTraceError)
        << CLOUD_TAG "Reputation of <" << batch.size() << "> objects failed with error 0x"
        << std::hex << static_cast<std::uint32_t>(r);
  } else {
    OQA_TRACE(tracer_.get(), kTraceInfo)
        << CLOUD_TAG "Reputation of <" << batch.size() << "> objects answered";
  }
  // These entries have left the queue, so no Drop can complete them any more: after a failed
  // request each must still be completed here, with a null verdict.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    oqa::objptr_t<IVerdict> verdict;
    if (oqa::Succeeded(r)) {
      verdict = CloudVerdict(items[i], answers[i], batch[i].item.bases_time);
      if (verdict) {
        OQA_TRACE(tracer_.get(), kTraceInfo) << CLOUD_TAG "Cloud detected <" << answers[i].name
                                             << "> in <" << batch[i].item.path << ">";
      }
    }
    CompleteItem(batch[i].item, verdict.get());
  }
}

std::shared_ptr<CloudLink> CloudLink::From(oqa::IServiceLocator* locator, oqa::ITracer* tracer,
                                           std::shared_ptr<CloudQueue> queue) {
  oqa::objptr_t<IRpnFacade> facade;
  if (!queue || oqa::Failed(locator->GetService(IRpnFacade::kIid, 0, facade.put_void())) ||
      !facade) {
    return nullptr;
  }
  oqa::objptr_t<IPendingRequestDispatcher> dispatcher;
  if (oqa::Failed(locator->GetService(IPendingRequestDispatcher::kIid, 0, dispatcher.put_void()))) {
    // Without a dispatcher the link still serves Online and Ask; can_pend() then returns false.
    dispatcher = nullptr;
  }
  std::uint32_t mode = app_ctrl::kHashModeMd5Sha256;
  oqa::objptr_t<app_ctrl::IHashModeProvider> hash_mode;
  if (oqa::Succeeded(
          locator->GetService(app_ctrl::IHashModeProvider::kIid, 0, hash_mode.put_void())) &&
      hash_mode && oqa::Failed(hash_mode->GetHashMode(&mode))) {
    // A failed call may have changed mode, so the default is set again.
    mode = app_ctrl::kHashModeMd5Sha256;
  }
  // MD5 is always included; every mode except kHashModeMd5 adds SHA-256.
  const std::uint32_t flags =
      rpn::engine::kItemHasMd5 | (mode == app_ctrl::kHashModeMd5 ? 0 : rpn::engine::kItemHasSha256);
  return std::make_shared<CloudLink>(std::move(facade), std::move(dispatcher), flags, tracer,
                                     std::move(queue));
}

CloudLink::CloudLink(oqa::objptr_t<IRpnFacade> facade,
                     oqa::objptr_t<IPendingRequestDispatcher> dispatcher, std::uint32_t hash_flags,
                     oqa::ITracer* tracer, std::shared_ptr<CloudQueue> queue)
    : facade_(std::move(facade)),
      dispatcher_(std::move(dispatcher)),
      hash_flags_(hash_flags),
      queue_(std::move(queue)) {
  tracer_.copy_from(tracer);
}

bool CloudLink::Online() {
  // Concurrent first callers wait here until the status is known, so online_ can be read below
  // without a lock. The answer holds for the life of the link, even if the cloud comes or goes
  // later.
  std::call_once(status_once_, [this] {
    rpn::engine::StatusQuery query;
    const result_t r = facade_->ForwardRequest("status", &query, 0, 0);
    online_ = oqa::Succeeded(r) && query.status == 0;
    OQA_TRACE(tracer_.get(), kTraceInfo)
        << CLOUD_TAG "Cloud is " << (online_ ? "online" : "offline");
  });
  return online_;
}

// Blocks the caller for the request. The answer is meaningful only when this returns true.
bool CloudLink::Ask(const ReputationItem& item, ReputationAnswer* answer) {
  ReputationQuery query;
  query.count = 1;
  query.items = &item;
  query.answers = answer;
  const result_t r = facade_->ForwardRequest("reputation", &query, kCloudAskTimeoutMs, 0);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_.get(), kTraceError)
        << CLOUD_TAG "Reputation of a detected object failed with error 0x" << std::hex
        << static_cast<std::uint32_t>(r);
    return false;
  }
  return true;
}

// Call only when can_pend() is true, as dispatcher_ is used unchecked.
void CloudLink::Pend(CloudItem item) {
  // Copied before item is moved into the queue, for the trace below.
  const std::string path = item.path;
  // The entry must be queued before the dispatch: a request run at once would otherwise find
  // nothing to send, and the object would stay behind.
  const std::uint64_t id = queue_->Push(facade_, std::move(item));
  oqa::objptr_t<IPendingRequest> request;
  if (oqa::Failed(oqa::CreateSimpleObject<PendingRequest>(request, nullptr, queue_, id))) {
    // No request holds this id, so the object has to be completed here.
    queue_->Drop(id);
    return;
  }
  const result_t r = dispatcher_->Dispatch(request.get(), 0);
  if (oqa::Failed(r)) {
    // The request goes with our reference and completes the object without a verdict.
    OQA_TRACE(tracer_.get(), kTraceError)
        << CLOUD_TAG "Can't dispatch the look-up of <" << path << "> with error 0x" << std::hex
        << static_cast<std::uint32_t>(r);
  }
}

}  // namespace avengine
