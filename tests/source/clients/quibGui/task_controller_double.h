// A task controller that does nothing. The interface's tests derive their recording controllers
// from it and override only the calls they record.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/result.h"
#include "task_controller.h"

namespace quibgui_test {

class NullTaskController : public zeph_gui::ITaskController {
 public:
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  oqa::result_t QueryInterface(oqa::iid_t, void** out) override {
    *out = nullptr;
    return oqa::rc::kInterfaceNotSupported;
  }
  void TaskStart(std::uint32_t) override {}
  void TaskStop() override {}
  void Exit() override {}
  void Log(const char*) override {}
  void OsQueryReboot() override {}
};

}  // namespace quibgui_test
