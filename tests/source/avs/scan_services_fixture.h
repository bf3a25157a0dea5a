// The product's scanning services over libapp_core.so's engine, as the program offers them to a
// scan: the file-facts service, the system-critical object service, the cloud helper, the
// exclusion masks, the mount points, the shipped settings, the PCID and the quarantine manager of
// the test's own product folder. A test installs the scanner factory the driver gets (the
// product's with InstallScannerFactory, or a scripted one); the seam is empty again afterwards.
// Shared by the end-to-end tests of the disinfection, the scanners and the tasks.
#pragma once

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver_test_support.h"
#include "restore_services.h"
#include "source/avs/scanners/scanner_factory.h"
#include "source/platform/environment.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/mount_points.h"
#include "source/stores/quarantine.h"

namespace zeph::avs::test {

inline constexpr char16_t kScanServicesPcid[] = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";

class ScanServicesTest : public AvsEngineTest {
 protected:
  void SetUp() override {
    AvsEngineTest::SetUp();
    char buffer[PATH_MAX];
    real_ = ::realpath(folder_.c_str(), buffer) ? std::string(buffer) : folder_;
    services_.allocator = &allocator_;
    services_.tracer = &tracer_;
    services_.parent = &root_;
    file_facts_ = AddFileFacts(services_);
    ASSERT_TRUE(file_facts_);
    services_.Add(::fwt::IFwtService::kIid, 0, static_cast<::fwt::IFwtService*>(&fwt_));
    services_.Add(RPN_Lib::IZephRpnHelper::kIid, 0, &rpn_);
    excludes_ = MakeFromFactory<IExcludePathsManager>(
        &GetExcludePathsManagerFactory, ExcludePathsManagerImpl::kClassId, &services_);
    mounts_ = MakeFromFactory<IMountPointsEnumerator>(
        &platform_lib::GetMountPointsEnumeratorFactory,
        platform_lib::LinuxMountPointsEnumerator::kClassId, &services_);
    ASSERT_TRUE(excludes_ && mounts_);
    services_.Add(IExcludePathsManager::kIid, 0, excludes_.get());
    services_.Add(IMountPointsEnumerator::kIid, 0, mounts_.get());
    product_ = real_ + "/product";
    std::filesystem::create_directories(product_ + "/Quarantine");
    scanned_ = real_ + "/scanned";
    std::filesystem::create_directories(scanned_);
  }
  void TearDown() override {
    SetScannerFactoryCreator(nullptr);  // whatever factory the test installed
    rpn_.ods.clear();
    rpn_.fa.clear();
    quarantine_ = nullptr;
    environment_ = nullptr;
    settings_ = nullptr;
    services_.services.clear();
    excludes_ = nullptr;
    mounts_ = nullptr;
    file_facts_ = nullptr;
    AvsEngineTest::TearDown();
  }

  // The engine with the module's config, the shipped settings with the changes, the product's
  // path variables with the PCID (none for an empty text) and the quarantine manager over the
  // product folder.
  void StartServices(
      const std::string& config = "<config><engine verdictCache=\"false\"/></config>",
      const std::u16string& pcid = kScanServicesPcid,
      const std::vector<ShippedSettings::Override>& overrides = {}) {
    StartEngine(config);
    settings_ = std::make_unique<ShippedSettings>(services_, product_, 419430400, overrides);
    ASSERT_EQ(AddPathVariables(services_, pcid.c_str(), environment_), oqa::rc::kOk);
    ASSERT_EQ(AddQuarantineManager(services_, product_, quarantine_), oqa::rc::kOk);
  }

  // The containers the quarantine holds, as files.
  std::vector<std::string> Containers() {
    std::vector<std::string> out;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(product_ + "/Quarantine")) {
      if (entry.is_regular_file() && entry.path().extension() == ".zrq") {
        out.push_back(entry.path().string());
      }
    }
    return out;
  }

  KeyedLocator services_;
  oqa::objptr_t<oqa::IObject> file_facts_;
  oqa::objptr_t<IExcludePathsManager> excludes_;
  oqa::objptr_t<IMountPointsEnumerator> mounts_;
  std::unique_ptr<ShippedSettings> settings_;
  oqa::objptr_t<IEnvironmentController> environment_;
  oqa::objptr_t<IQuarantineManager> quarantine_;
  FwtService fwt_;
  ZephRpnHelper rpn_;
  std::string real_;     // the temp folder with its links resolved
  std::string product_;  // the product folder with the quarantine
  std::string scanned_;  // the folder the test's files go to
};

}  // namespace zeph::avs::test
