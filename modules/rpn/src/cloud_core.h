// The state every service of the library shares: settings, the HTTP client and its worker, the
// status answer, the statistics queue and the outstanding HIPS requests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/allocator.h"
#include "modules/rpn/cloud_library.h"

namespace rpn {

#define RPN_TAG "zph: rpn: "

class Core {
 public:
  Core(oqa::IServiceLocator* locator, CloudSettings settings);
  ~Core();

  oqa::ITracer* tracer() const noexcept { return tracer_.get(); }

  // The endpoint is set and may be used; otherwise writes the offline line once.
  bool Online() noexcept;
  // Asks the product's permission checker; no checker, or any answer but 0, blocks.
  bool Allowed(std::uint32_t feature) noexcept;

  oqa::result_t Status();
  oqa::result_t StartDiscovery();
  oqa::result_t Connect(const RpnEndpoint* endpoint, std::uint32_t timeout_ms, void** handle);
  static void CloseConnection(void* handle) noexcept { HttpClient::CloseConnection(handle); }

  oqa::result_t Reputation(const engine::ReputationItem* items, std::size_t count,
                           engine::ReputationAnswer* answers, std::uint32_t timeout_ms);
  oqa::result_t HipsSync(const HipsRequest* request, HipsResponse* response);
  oqa::result_t HipsAsync(const HipsRequest* request, rvk::IHipsResponseCallback* callback);
  oqa::result_t HipsFlush();

  oqa::result_t SendStat(std::uint32_t type_id, const std::uint8_t* begin, const std::uint8_t* end);
  oqa::result_t PostStat(const RecordRequest& request, const oqa::types::u16string_t& key);
  oqa::result_t UpdateSendInfo(const oqa::types::u16string_t& key);
  oqa::result_t StatNeeded(const oqa::types::u16string_t& key);

  oqa::result_t SendP2p(oqa::IIO* io, const char* name, std::uint32_t mode);

  struct Drain {
    oqa::objptr_t<app_core::task_manager::task::ITaskStopEvents> events;
    bool done = false;
  };
  oqa::result_t StartDrain(const std::shared_ptr<Drain>& drain);
  oqa::result_t WaitDrain(const std::shared_ptr<Drain>& drain);

  // Counted for tests: records dropped because the queue was full.
  std::uint64_t dropped() const noexcept { return dropped_; }

 private:
  struct Queued;
  void SetStatus(bool online);
  void Pump();
  void FinishDrains();
  std::string Url(const std::string& path) const;
  bool CacheGet(const std::string& key, std::vector<std::uint8_t>* value);
  void CachePut(const std::string& key, const void* data, std::size_t size, std::int32_t tag);
  void FillResponse(const engine::ReputationAnswer& answer, HipsResponse* response);
  static bool ToItem(const HipsRequest* request, engine::ReputationItem* item);
  std::chrono::milliseconds WaitBound() const;

  CloudSettings settings_;
  oqa::objptr_t<oqa::IServiceLocator> locator_;
  oqa::objptr_t<oqa::ITracer> tracer_;
  oqa::objptr_t<oqa::IAllocator> allocator_;
  bool usable_ = false;
  std::atomic<bool> offline_said_{false};
  std::unique_ptr<HttpClient> http_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool status_known_ = false;
  bool status_online_ = false;
  std::chrono::steady_clock::time_point status_time_;
  std::deque<std::shared_ptr<Queued>> queue_;
  bool in_flight_ = false;
  std::vector<std::shared_ptr<Drain>> drains_;
  std::size_t hips_outstanding_ = 0;
  std::map<std::u16string, std::uint64_t> send_times_;
  std::atomic<std::uint64_t> dropped_{0};
};

// The core the services made now share; a new one after SetCloudSettings.
std::shared_ptr<Core> AcquireCore(oqa::IServiceLocator* locator);

}  // namespace rpn
