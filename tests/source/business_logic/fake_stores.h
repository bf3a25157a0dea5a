// Stores and platform services that record what the business logic asks of them, in order, and
// fail the one call a test names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_registry.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/proxy_settings.h"
#include "source/rpn_helpers/rpn_permissions.h"
#include "source/stores/quarantine.h"
#include "source/stores/report_manager.h"
#include "source/stores/settings_manager.h"

namespace zeph::bl::test {

namespace rc = oqa::rc;

// The calls made, and the answers to give.
struct CallLog {
  // Holds the calls in the order they were made, failed ones included, so a test can compare the
  // whole sequence and see where it stopped.
  std::vector<std::string> calls;
  // Keyed by the exact text passed to Answer, such as "quarantine.Init". A name that is absent
  // means success, and an entry isn't used up, so a repeated call fails again.
  std::map<std::string, oqa::result_t> failures;

  // Records the call before looking up its answer, so a call made to fail still shows in the log.
  // With failures["reports.Init"] set to an error, that call returns the error while
  // "settings.Init" returns kOk.
  oqa::result_t Answer(const std::string& call) {
    calls.push_back(call);
    const auto found = failures.find(call);
    return found == failures.end() ? rc::kOk : found->second;
  }
};

using rpn_helpers::IRpnPermissionSettings;

// Stubs an operation a fake does not need; the other test files' fakes use it too.
#define FAKE_UNUSED(signature, answer) \
  signature override { return answer; }

// Operations that matter to the tests pass through the log, while the rest give fixed answers and
// leave no trace. The log pointer starts out null and must be set before a logged method is
// called, which FakeStores does in its constructor.
class FakeSettingsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<ISettingsManager> {
 public:
  // The arguments are stored before the answer is given, so they can be inspected even when the
  // call is made to fail. The strings are copied and so must not be null, whereas only the address
  // of the product info is kept, which makes initProduct valid just as long as the caller's
  // object. The last flag is dropped.
  oqa::result_t Init(const ProductInfo& product, const char16_t* product_folder,
                     const char16_t* data_folder, const char16_t* language, bool silent,
                     bool) override {
    initProduct = &product;
    productFolder = product_folder;
    dataFolder = data_folder;
    // The parameter hides the member of the same name, so without this-> the assignment would
    // change only the parameter.
    this->language = language;
    this->silent = silent;
    return log->Answer("settings.Init");
  }
  oqa::result_t GetEnvironmentVariables(EnvironmentVariables* out) override {
    // Appends to whatever the caller's container already holds, in the map's sorted order of names
    // rather than the order of insertion. The entries are delivered even when the call is then
    // answered with a failure.
    for (const auto& [name, value] : variables) {
      out->push_back(EnvironmentVariable{oqa::types::u16string_t(name.c_str()),
                                         oqa::types::u16string_t(value.c_str())});
    }
    return log->Answer("settings.GetEnvironmentVariables");
  }
  oqa::result_t GetDumpWriterSettings(DumpWriterSettings*) override {
    return log->Answer("settings.GetDumpWriterSettings");
  }
  bool GetRebootOnExit() override {
    // Called only for the record: the method returns a bool, so a failure set under this name has
    // no effect and rebootOnExit alone decides the result.
    log->Answer("settings.GetRebootOnExit");
    return rebootOnExit;
  }
  // These stubs don't touch the log, so calling one isn't visible in the recorded order. Those
  // that return a result answer kNotImplemented, so that logic which starts to depend on one gets
  // an error instead of an empty success.
  FAKE_UNUSED(oqa::result_t GetEngineSettings(avengine::EngineSettings*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetAvengineSettings(AvengineSettings*), rc::kNotImplemented)
  FAKE_UNUSED(bool GetActiveDisinfection(), false)
  FAKE_UNUSED(oqa::result_t SetActiveDisinfection(bool), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SetRebootOnExit(), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetFormatsForCustomScan(oqa::types::vector_t<std::uint32_t>*),
              rc::kNotImplemented)
  FAKE_UNUSED(std::uint8_t GetHashMode(), 0)
  FAKE_UNUSED(std::uint32_t GetRpnPingTimeout(), 0)
  FAKE_UNUSED(std::uint32_t GetWaitBeforeReboot(), 0)
  FAKE_UNUSED(oqa::result_t GetQuarantineSettings(QuarantineSettings*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetReportsSettings(ReportsSettings*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetProductFolder(oqa::types::u16string_t*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetDataFolder(oqa::types::u16string_t*), rc::kNotImplemented)
  FAKE_UNUSED(std::uint32_t GetWaitBeforeAD(), 0)
  FAKE_UNUSED(oqa::result_t GetCustomScanThreadpoolSettings(CustomScanThreadpoolSettings*),
              rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetScanMaxFileSize(std::uint32_t*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetFileLimits(FileLimits*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetRealTimeProtectionUrl(oqa::types::u16string_t*), rc::kNotImplemented)
  oqa::result_t GetUpdateUrl(oqa::types::u16string_t* out) override {
    // Answers with a fixed value and bypasses the log, so it can be neither made to fail nor found
    // among the recorded calls.
    out->assign(u"https://update.example.test/");
    return rc::kOk;
  }
  FAKE_UNUSED(oqa::result_t GetConfigUrl(oqa::types::u16string_t*), rc::kNotImplemented)
  std::uint32_t GetBasesObsoleteDays(bool) override { return obsoleteDays; }
  FAKE_UNUSED(oqa::result_t GetHelpUrl(oqa::types::u16string_t*), rc::kNotImplemented)
  FAKE_UNUSED(bool IsSilentMode(), false)
  FAKE_UNUSED(oqa::result_t GetAvShowUrl(oqa::types::u16string_t*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SetAvShowUrl(const char16_t*), rc::kNotImplemented)
  FAKE_UNUSED(bool GetLowScanPriority(), false)
  oqa::result_t SetLowScanPriority(bool on) override {
    // Kept for the test to read. It doesn't feed back into GetLowScanPriority, which goes on
    // answering false.
    lowScanPriority = on;
    return log->Answer("settings.SetLowScanPriority");
  }
  FAKE_UNUSED(bool IsRunningUnderRoot(), false)
  FAKE_UNUSED(oqa::result_t GetAvShow(bool*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SetAvShow(bool), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetRefusedInput(oqa::types::string_t*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetConfigError(oqa::types::string_t*), rc::kNotImplemented)

  CallLog* log = nullptr;
  // Filled by the test before the logic runs; GetEnvironmentVariables hands out these pairs.
  std::map<std::u16string, std::u16string> variables;
  bool rebootOnExit = false;
  std::uint32_t obsoleteDays = 0;
  bool lowScanPriority = false;
  // Borrowed, not owned: compare it while the product info passed to Init is still alive.
  const ProductInfo* initProduct = nullptr;
  std::u16string productFolder;
  std::u16string dataFolder;
  std::u16string language;
  bool silent = false;
};

class FakeProxySettingsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<IProxyAuthSettings> {
 public:
  // Copies the path, so configPath stays readable after the caller's buffer is gone. A null path
  // isn't accepted.
  oqa::result_t SetProxyConfig(const char16_t* path) override {
    configPath = path;
    return log->Answer("proxy.SetProxyConfig");
  }
  FAKE_UNUSED(oqa::result_t InvalidateProxyCache(), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetProxyCredentials(void*, network_services::ProxyEntry*),
              rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t ResolveProxy(const oqa::types::u16string_t*, void*, void*,
                                         network_services::ProxyList*),
              rc::kNotImplemented)

  CallLog* log = nullptr;
  std::u16string configPath;
};

class FakeRpnPermissionsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                               public oqa::Implements<IRpnPermissionSettings> {
 public:
  oqa::result_t SetState(const std::uint32_t* state) override {
    // Takes the value behind the pointer at the time of the call; a later change by the caller
    // doesn't show here. The pointer must not be null.
    this->state = *state;
    return log->Answer("rpn.SetState");
  }
  CallLog* log = nullptr;
  std::uint32_t state = 0;
};

class FakeQuarantineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<IQuarantineManager> {
 public:
  // Like the settings fake, it keeps copies of everything before answering, so a failing Init
  // still shows what it was given. The OS type is read through its pointer, and the base folder is
  // converted through c_str because the library's string type differs from the std::u16string held
  // here.
  oqa::result_t Init(const std::uint32_t* os_type, const oqa::types::u16string_t& base_folder,
                     const char16_t* entry_prefix, const char16_t* object_prefix) override {
    osType = *os_type;
    baseFolder = base_folder.c_str();
    entryPrefix = entry_prefix;
    objectPrefix = object_prefix;
    return log->Answer("quarantine.Init");
  }
  FAKE_UNUSED(oqa::result_t Add(oqa::IIO*, std::uint64_t, IQuarantineObject**), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t Enumerate(IQuarantineEnumerator**), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t Find(const oqa::types::u16string_t&, const std::uint8_t*, bool*),
              rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t Delete(IQuarantineObject*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t Restore(IQuarantineObject*), rc::kNotImplemented)

  CallLog* log = nullptr;
  std::uint32_t osType = 0;
  std::u16string baseFolder;
  std::u16string entryPrefix;
  std::u16string objectPrefix;
};

class FakeReportsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<IReportManager> {
 public:
  // Only the copied folder and the flag are kept. No report is ever opened, and GetActiveReport
  // answers null whether or not Init succeeded.
  oqa::result_t Init(const char16_t* data_folder, bool encrypt) override {
    dataFolder = data_folder;
    this->encrypt = encrypt;
    return log->Answer("reports.Init");
  }
  FAKE_UNUSED(IReport* GetActiveReport(), nullptr)
  FAKE_UNUSED(oqa::result_t GetReportTimes(ReportTimes*), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t OpenReports(const oqa::datetime::datetime_t*,
                                        const oqa::datetime::datetime_t*, ReportList*),
              rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t GetReportTimesInRange(const oqa::datetime::datetime_t*,
                                                  const oqa::datetime::datetime_t*, ReportTimes*),
              rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t DeleteReports(const oqa::datetime::datetime_t*,
                                          const oqa::datetime::datetime_t*),
              rc::kNotImplemented)

  CallLog* log = nullptr;
  std::u16string dataFolder;
  bool encrypt = false;
};

// The five stores of InitServices, registered under service ids of the test's own.
struct FakeStores {
  // Points each fake at the shared log before any of them is registered, so that none can be
  // reached through the locator while its log is still null. Sharing one log is what makes the
  // order of calls across different stores visible.
  explicit FakeStores(oqa::IServiceLocator* locator) : locator_(locator) {
    settings.log = &log;
    proxy.log = &log;
    rpn.log = &log;
    quarantine.log = &log;
    reports.log = &log;
    // Each cast goes through the interface whose iid stands beside it, so the IObject pointer
    // handed over is that interface's own base. A new store needs a row here and its iid in the
    // destructor's list.
    const struct {
      oqa::iid_t iid;
      oqa::IObject* object;
    } rows[] = {
        {ISettingsManager::kIid, static_cast<ISettingsManager*>(&settings)},
        {IProxyAuthSettings::kIid, static_cast<IProxyAuthSettings*>(&proxy)},
        {IRpnPermissionSettings::kIid, static_cast<IRpnPermissionSettings*>(&rpn)},
        {IQuarantineManager::kIid, static_cast<IQuarantineManager*>(&quarantine)},
        {IReportManager::kIid, static_cast<IReportManager*>(&reports)},
    };
    for (const auto& row : rows) {
      // The interface's iid serves both as the service id and as the interface id. EXPECT is used
      // because ASSERT can't appear in a constructor, so the remaining rows are still registered
      // after a failure.
      EXPECT_EQ(oqa::RegisterService(locator, row.iid, row.iid, row.object), rc::kOk);
    }
  }
  // The registry must not outlive the objects it names.
  ~FakeStores() {
    // The destructor's body runs before the members are destroyed, so the fakes are still alive
    // while their entries are removed. The results are ignored, since an entry may be missing if
    // its registration failed.
    for (const oqa::iid_t iid :
         {ISettingsManager::kIid, IProxyAuthSettings::kIid, IRpnPermissionSettings::kIid,
          IQuarantineManager::kIid, IReportManager::kIid}) {
      (void)oqa::UnregisterService(locator_, iid);
    }
  }
  // A copy would hold fakes that still point at the first object's log, and its destructor would
  // unregister the same services a second time.
  FakeStores(const FakeStores&) = delete;
  FakeStores& operator=(const FakeStores&) = delete;

  // Not owned, and used again in the destructor, so the locator must outlive this object.
  oqa::IServiceLocator* locator_;
  // Declared before the fakes, so it is destroyed after them and their log pointers stay valid for
  // their whole lives.
  CallLog log;
  // The fakes are held by value and live exactly as long as this struct, so a test can read their
  // recorded fields directly without a lookup.
  oqa::AutoObject<FakeSettingsImpl> settings;
  oqa::AutoObject<FakeProxySettingsImpl> proxy;
  oqa::AutoObject<FakeRpnPermissionsImpl> rpn;
  oqa::AutoObject<FakeQuarantineImpl> quarantine;
  oqa::AutoObject<FakeReportsImpl> reports;
};

}  // namespace zeph::bl::test
