// The settings manager component: the defaults, the one reading of the settings file at Init,
// the expanded link templates and the few flags that change at run time.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "component/oqa/rtl/objbase.h"
#include "settings_values.h"
#include "source/stores/settings_manager.h"

namespace zeph {

// Values read at Init do not change afterwards, so their getters read without the lock; the
// run-time flags are atomics written under the lock, and the installer-offer link, which
// SetAvShowUrl may change at any time, is read under it.
class SettingsManagerImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                            public oqa::Implements<ISettingsManager> {
 public:
  explicit SettingsManagerImpl(oqa::IServiceLocator* locator);
  ~SettingsManagerImpl();

  oqa::result_t Init(const bl::ProductInfo& product, const char16_t* product_folder,
                     const char16_t* data_folder, const char16_t* language, bool silent,
                     bool reboot_on_exit) override;
  oqa::result_t GetEngineSettings(avengine::EngineSettings* out) override;
  oqa::result_t GetAvengineSettings(AvengineSettings* out) override;
  bool GetActiveDisinfection() override;
  oqa::result_t SetActiveDisinfection(bool on) override;
  bool GetRebootOnExit() override;
  oqa::result_t SetRebootOnExit() override;
  oqa::result_t GetFormatsForCustomScan(oqa::types::vector_t<std::uint32_t>* out) override;
  std::uint8_t GetHashMode() override;
  std::uint32_t GetRpnPingTimeout() override;
  oqa::result_t GetEnvironmentVariables(EnvironmentVariables* out) override;
  oqa::result_t GetDumpWriterSettings(DumpWriterSettings* out) override;
  std::uint32_t GetWaitBeforeReboot() override;
  oqa::result_t GetQuarantineSettings(QuarantineSettings* out) override;
  oqa::result_t GetReportsSettings(ReportsSettings* out) override;
  oqa::result_t GetProductFolder(oqa::types::u16string_t* out) override;
  oqa::result_t GetDataFolder(oqa::types::u16string_t* out) override;
  std::uint32_t GetWaitBeforeAD() override;
  oqa::result_t GetCustomScanThreadpoolSettings(CustomScanThreadpoolSettings* out) override;
  oqa::result_t GetScanMaxFileSize(std::uint32_t* out) override;
  oqa::result_t GetFileLimits(FileLimits* out) override;
  oqa::result_t GetRealTimeProtectionUrl(oqa::types::u16string_t* out) override;
  oqa::result_t GetUpdateUrl(oqa::types::u16string_t* out) override;
  oqa::result_t GetConfigUrl(oqa::types::u16string_t* out) override;
  std::uint32_t GetBasesObsoleteDays(bool online) override;
  oqa::result_t GetHelpUrl(oqa::types::u16string_t* out) override;
  bool IsSilentMode() override;
  oqa::result_t GetAvShowUrl(oqa::types::u16string_t* out) override;
  oqa::result_t SetAvShowUrl(const char16_t* link) override;
  bool GetLowScanPriority() override;
  oqa::result_t SetLowScanPriority(bool on) override;
  bool IsRunningUnderRoot() override;
  oqa::result_t GetAvShow(bool* out) override;
  oqa::result_t SetAvShow(bool on) override;
  oqa::result_t GetRefusedInput(oqa::types::string_t* out) override;
  oqa::result_t GetConfigError(oqa::types::string_t* out) override;

 private:
  // The lock, or a throw when it could not be created.
  pthread_rwlock_t* Lock();
  // Reads the settings file over the current values; the caller holds the lock.
  oqa::result_t ReadConfig(const char16_t* file_name);
  // Replaces the placeholders of link with the kept language, version and product type; the
  // link stays as it is when it cannot be expanded.
  oqa::result_t ExpandLink(oqa::types::u16string_t& link);
  // Keeps the line that names the settings file that could not be read and why.
  void KeepConfigError(const oqa::types::u16string_t& path, std::string_view cause);

  pthread_rwlock_t lock_;
  bool lock_created_ = false;
  oqa::result_t lock_error_ = oqa::rc::kOk;
  bool silent_mode_ = false;
  oqa::types::u16string_t product_folder_;
  oqa::types::u16string_t data_folder_;
  bool avengine_read_ = false;
  std::string config_error_;
  SettingsValues values_;
  std::atomic<bool> reboot_on_exit_{false};
  std::atomic<bool> active_disinfection_{false};
  std::atomic<bool> low_scan_priority_{false};
  bool running_under_root_ = false;
  oqa::types::u16string_t language_;
  oqa::types::u16string_t product_version_;
  oqa::types::u16string_t product_type_;
  oqa::types::u16string_t av_show_link_;  // under the lock
  std::atomic<bool> av_show_{false};
  std::string refused_input_;  // set by Init
};

}  // namespace zeph
