// The scan-settings window of the screenshot harness: the settings dialog over the fixture tree,
// "All volumes" expanded.
#pragma once

#include <memory>

#include "ScanSettingsDlg.h"
#include "ScanSettingsManager.h"
#include "component/oqa/services/allocators.h"
#include "component/oqa/tracer/null_tracer.h"
#include "guiManager.h"
#include "scan_settings_fixture.h"

namespace quibgui_shots {

// Answers a plain allocator and the null tracer, for the scan-settings tree.
class HarnessLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    // Never destroyed: the interface manager releases the settings tree only at process exit,
    // after the harness's other statics are gone, and the tree frees itself through these.
    static auto* const allocator = new oqa::AutoObject<oqa::services::Allocator>;
    static auto* const tracer = new oqa::AutoObject<oqa::tracer::NullTracer>;
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (found == nullptr) return oqa::rc::kInterfaceNotSupported;
    *out = found;
    return oqa::rc::kOk;
  }
};

// The settings dialog over the fixture tree, "All volumes" expanded.
inline std::unique_ptr<StyledDlg> MakeScanSettingsShot() {
  static auto* const locator = new oqa::AutoObject<HarnessLocatorImpl>;
  ScanSettingsManager::Wrapper* manager = nullptr;
  if (oqa::Failed(oqa::CreateObjectNoQuery<ScanSettingsManager>(locator, &manager))) return {};
  oqa::IAllocator* allocator = manager->GetAllocator();
  quibgui_test::ScannerList selected(allocator);
  quibgui_test::ScannerList all(allocator);
  quibgui_test::FixtureLists(allocator, selected, all);
  manager->Load(selected, all);
  // "All volumes" is the group that holds the system-volume copies.
  for (ScanSettingsItem* entry : manager->TopLevelItems()) {
    if (!entry->children.empty() && entry->children[0]->isSystemVolumeCopy) entry->expanded = true;
  }
  ICIDataSingleton<guiManager>::Instance()->SetScanSettingsManager(manager);
  manager->Release();
  return std::make_unique<ScanSettingsDlg>();
}

}  // namespace quibgui_shots
