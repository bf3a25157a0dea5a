// The window's scan choice as a real scan: a folder the user adds, ticked, becomes the scanner
// list of a malware-scan task (over libapp_core.so), which finds the test file in that folder.
#include <gtest/gtest.h>

#include "ScanSettingsManager.h"
#include "tasks_test_support.h"

namespace zeph::task::test {
namespace {

class ScanSettingsTaskTest : public ScanTaskTest {};

TEST_F(ScanSettingsTaskTest, AnAddedFolderIsScannedAndItsThreatFound) {
  WriteScanFiles();
  {
    ScanSettingsManager::Wrapper* settings = nullptr;
    ASSERT_EQ(oqa::CreateObjectNoQuery<ScanSettingsManager>(&locator_, &settings), oqa::rc::kOk);
    const oqa::types::u16string_t path = U16(scan_folder_);
    ScanSettingsItem* entry = settings->AddCustomObject(
        ScanSettingsManager::FolderObject(path.data(), path.size(), &allocator_), nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, 2);
    parameters_.scanners = settings->GetScanObjects();
    settings->Release();
  }
  ASSERT_EQ(parameters_.scanners.size(), 1u);
  const malware_scan::ScannerInfo& scanner = parameters_.scanners[0];
  EXPECT_EQ(scanner.osScannerType, 1u);
  EXPECT_EQ(scanner.scannerType, 4u);
  EXPECT_EQ(scanner.target.kind, 0u);
  EXPECT_EQ(scanner.target.targetClass, 4u);

  oqa::Object<TestScanTask, oqa::LocatorObjectFactory>* task = nullptr;
  ASSERT_EQ(oqa::CreateObjectNoQuery<TestScanTask>(&locator_, &task), oqa::rc::kOk);
  task_.attach(static_cast<oqa::IRunnable*>(task));
  parameters_.observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(&observer_));
  parameters_.disinfector.copy_from(&disinfector_);
  ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  EXPECT_EQ(task->Run(), oqa::rc::kOk);

  ASSERT_EQ(observer_.Of("OnThreatDetected").size(), 1u);
  EXPECT_EQ(observer_.Of("OnThreatDetected")[0].text, "EICAR-Test-File");
  ASSERT_EQ(observer_.Of("OnObjectScanStarted").size(), 3u);
  EXPECT_EQ(observer_.Of("OnObjectScanStarted")[0].text, scan_folder_ + "/a_virus.com");
  // The list is bound to the counting allocator, which must be empty when the fixture ends.
  task_ = nullptr;
  malware_scan::ScannerList().swap(parameters_.scanners);
}

}  // namespace
}  // namespace zeph::task::test
