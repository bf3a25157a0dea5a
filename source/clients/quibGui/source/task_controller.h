// The graphical client's side for the window: the commands of its buttons and dialogs and the
// log of the window's own messages. Only the interface manager holds it; QueryInterface never
// hands it out.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace zeph_gui {

class ITaskController : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0;  // no identifier: reached only through the manager

  // Slot 3: starts a task of the scan type (1 malware scan, 2 system analysis) when idle.
  virtual void TaskStart(std::uint32_t scanType) = 0;
  // Slot 4: stops the running task.
  virtual void TaskStop() = 0;
  // Slot 5: leaves the client's main loop (after the running task when there is one).
  virtual void Exit() = 0;
  // Slot 6: writes the text into the product log.
  virtual void Log(const char* text) = 0;
  // Slot 7: sends the outcome of an install offer (1 declined, 2 accepted) as a statistic.
  virtual void SendAdsStatistic(int /*code*/) {}
  // Slot 8: the user accepted the protection offer: the statistic, then its installer.
  virtual void StartOzvYixInstall() {}
  // Slot 9: the desktop session ends; the business logic prepares for the reboot.
  virtual void OsQueryReboot() = 0;
  // Slot 10: the browser offer's installer with the choices (bit 1 browser, bit 2 search).
  virtual void StartMorvikBrowserInstall(int /*choice*/) {}

 protected:
  ~ITaskController() = default;
};

}  // namespace zeph_gui
