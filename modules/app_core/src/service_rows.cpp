// The rows of this library's outside services in the service manager's table.
#include "component/oqa/threading/thread_pool.h"
#include "modules/api/app_core_services.h"
#include "modules/api/network_proxy.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

// Describes each service as a row with its trace name, service id, interface ids, keys and
// creation function, and appends these rows to the table the service manager is built from. The
// manager looks up a row by interface and key and calls its creation function on the first
// request, keeping the object for later ones.
constexpr oqa::iid_t kXmlIids[] = {IXmlStorageFactory::kIid};
// The XML factory answers to key 0 or this key. Rows with an empty key list answer to key 0 only.
constexpr oqa::service_id_t kXmlKeys[] = {0x6332d8fd};  // the reports' key
constexpr oqa::iid_t kPoolIids[] = {oqa::IThreadPoolFactory::kIid};
constexpr oqa::iid_t kRunnerIids[] = {oqa::IRunner::kIid};
constexpr oqa::iid_t kHashIids[] = {IHashFactory::kIid};
constexpr oqa::iid_t kCryptorIids[] = {IMemoryCryptor::kIid};
constexpr oqa::iid_t kLockerIids[] = {ISystemLocker::kIid};
constexpr oqa::iid_t kSignatureIids[] = {ISignatureProvider::kIid};
constexpr oqa::iid_t kVersionIids[] = {IModuleVersionExtractor::kIid};
constexpr oqa::iid_t kValidatorIids[] = {IRpnComponentValidator::kIid};
// Three interfaces in one row mean one shared object, so invalidation and source changes reach the
// very cache that GetProxies reads; separate rows would create separate registries.
constexpr oqa::iid_t kProxyIids[] = {network_services::IProxyProvider::kIid,
                                     network_services::IProxyCacheInvalidator::kIid,
                                     network_services::IProxySourceRegistry::kIid};

// Order matters: for key 0 the first row offering the interface wins, and shutdown releases the
// rows from last to first.
const ServiceRow kRows[] = {
    {"IXmlStorageFactory", IXmlStorageFactory::kIid, kXmlIids, kXmlKeys, &CreateXmlStorageFactory},
    {"IThreadPoolFactory", oqa::IThreadPoolFactory::kIid, kPoolIids, {}, &CreateThreadPoolFactory},
    {"IRunner", oqa::IRunner::kIid, kRunnerIids, {}, &CreateRunner},
    {"IHashFactory", IHashFactory::kIid, kHashIids, {}, &CreateHashFactory},
    {"IMemoryCryptor", IMemoryCryptor::kIid, kCryptorIids, {}, &CreateMemoryCryptor},
    {"ISystemLocker", ISystemLocker::kIid, kLockerIids, {}, &CreateSystemLocker},
    {"ISignatureProvider", ISignatureProvider::kIid, kSignatureIids, {}, &CreateSignatureProvider},
    {"IModuleVersionExtractor",
     IModuleVersionExtractor::kIid,
     kVersionIids,
     {},
     &CreateModuleVersionExtractor},
    {"IProxyProvider",
     network_services::IProxyProvider::kIid,
     kProxyIids,
     {},
     &CreateProxyRegistry},
    {"IRpnComponentValidator",
     IRpnComponentValidator::kIid,
     kValidatorIids,
     {},
     &CreateRpnComponentValidator},
};

}  // namespace

void AppendServices(ServiceTable& table) {
  table.insert(table.end(), std::begin(kRows), std::end(kRows));
}

}  // namespace app_core
