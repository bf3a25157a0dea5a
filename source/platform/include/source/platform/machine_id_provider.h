// The product service that computes the 16-byte machine id in the background on the runner.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/threading/irunnable.h"
#include "modules/api/rpn_requirements.h"
#include "source/platform/machine_id.h"

namespace zeph {

class IMachineIdProviderController : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x0ac6c3da;
  // Starts the calculation once; 0 while it runs or after it has run.
  virtual oqa::result_t Init() = 0;

 protected:
  ~IMachineIdProviderController() = default;
};

// One calculation of the machine id: Run stores the id and its status, which are read only after
// the runner's Wait for it has returned.
class MachineIdProviderRunnable : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                  public oqa::Implements<oqa::IRunnable> {
 public:
  MachineIdProviderRunnable(oqa::IServiceLocator* locator, midcalc::Identifiers* identifiers);

  // Always 0; the outcome is status().
  oqa::result_t Run() override;

  oqa::result_t status() const noexcept { return status_; }
  const std::uint8_t* id() const noexcept { return id_; }

 private:
  midcalc::Identifiers* identifiers_;
  oqa::result_t status_ = oqa::rc::kNotInitialized;
  std::uint8_t id_[16] = {};
};

class MachineIdProviderImpl
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<rpn::requirements::IMachineIdProvider, IMachineIdProviderController> {
 public:
  static constexpr oqa::clsid_t kClassId = 0xe1dfadcf;

  // Without the runner service the construction fails with 0x80000043. identifiers: whose texts
  // the calculation uses, the process's when null.
  explicit MachineIdProviderImpl(oqa::IServiceLocator* locator,
                                 midcalc::Identifiers* identifiers = nullptr);
  ~MachineIdProviderImpl();

  oqa::result_t GetMachineId(std::uint8_t id[16]) override;
  oqa::result_t Init() override;

 private:
  enum State : std::uint32_t { kNotStarted = 0, kStarted = 1, kCollected = 2 };

  // With mutex_ held.
  oqa::result_t Start();

  midcalc::Identifiers* identifiers_;
  oqa::objptr_t<oqa::IRunner> runner_;
  oqa::objptr_t<oqa::IRunnable> runnable_;
  MachineIdProviderRunnable* calculation_ = nullptr;  // the object of runnable_
  std::uint32_t state_ = kNotStarted;
  pthread_mutex_t mutex_;  // recursive; guards state_ and runnable_
  // Taken by whoever waits for the runnable, so that a second caller waits for the first one's
  // wait instead of asking the runner for a runnable it no longer holds.
  pthread_mutex_t wait_mutex_;
};

// The factory getter of the provider's unit.
oqa::result_t GetMachineIdProviderFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                          oqa::IObjectFactory** out) noexcept;

}  // namespace zeph
