// The pending cloud-request dispatcher: the engine hands it the cloud look-ups of its
// asynchronous phase, and it runs them on two one-thread pools, one for the look-ups that belong
// to a detection and one for all others; shutting it down waits for them, or first drops the
// queued ones after a stopped scan.
#pragma once

#include <cstdint>
#include <mutex>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/threading/thread_pool.h"
#include "modules/api/avengine/objects.h"

namespace zeph::avs {

class RpnPendingRequestDispatcher : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                    public oqa::Implements<avengine::IPendingRequestDispatcher> {
 public:
  enum State : std::uint32_t { kStateCreated = 0, kStateInitialized = 1, kStateShutDown = 2 };

  explicit RpnPendingRequestDispatcher(oqa::IServiceLocator* locator);
  // Cancels and waits what a dispatcher dropped without Shutdown still holds.
  ~RpnPendingRequestDispatcher();
  RpnPendingRequestDispatcher(const RpnPendingRequestDispatcher&) = delete;
  RpnPendingRequestDispatcher& operator=(const RpnPendingRequestDispatcher&) = delete;

  // Creates both pools; 0x80000067 once initialised or shut down. A failure may be retried.
  oqa::result_t Init();
  // Bit 0 of flags: a detection's look-up. 0x8000006b before Init, 0x80000051 after Shutdown.
  oqa::result_t Dispatch(avengine::IPendingRequest* request, std::uint32_t flags) override;
  // Makes Shutdown drop the queued requests.
  oqa::result_t CancelOnShutdown();
  // Refuses further requests, waits for both pools and drops them; repeatable.
  oqa::result_t Shutdown();

 private:
  oqa::result_t CreatePools();

  std::uint32_t state_ = kStateCreated;
  bool cancel_on_shutdown_ = false;
  std::recursive_mutex mutex_;
  oqa::objptr_t<oqa::IThreadPool> unknown_pool_;
  oqa::objptr_t<oqa::IThreadPool> detects_pool_;
};

// A dispatcher made through the locator's allocator, not yet initialised.
oqa::result_t CreateRpnPendingRequestDispatcher(oqa::IServiceLocator* locator,
                                                RpnPendingRequestDispatcher** out) noexcept;

}  // namespace zeph::avs
