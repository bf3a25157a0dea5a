// The rows of the engine-side providers in the service manager's table.
#include "modules/avengine/providers/services.h"

#include "engine_files.h"
#include "modules/api/avengine/path_converter.h"
#include "modules/api/providers/efi.h"
#include "modules/api/providers/file_system.h"
#include "modules/api/providers/format.h"
#include "modules/api/providers/fwt.h"
#include "modules/api/providers/os_provider.h"
#include "modules/api/providers/scanners.h"
#include "providers_internal.h"

namespace avengine_providers {
namespace {

using namespace avengine::providers;

// Ties the creator of each provider to the interface ids and service keys it is registered under,
// as constant rows that AppendServices copies into the caller's table. The id and key arrays are
// kept apart from the rows so that several rows can share one. They last as long as the program,
// so a row may refer to them without owning them.
constexpr oqa::iid_t kBootIids[] = {avengine::IBootScanner::kIid};
constexpr oqa::iid_t kStartupIids[] = {startup_scanner::IStartupScanner::kIid};
constexpr oqa::iid_t kDiskIids[] = {oqa::IDiskFactory::kIid};
constexpr oqa::iid_t kFileIids[] = {oqa::IFileFactory::kIid};
constexpr oqa::iid_t kUniversalIids[] = {avengine::IUniversalFsProvider::kIid};
constexpr oqa::iid_t kFsIids[] = {avengine::IFileSystemProvider::kIid};
constexpr oqa::iid_t kConverterIids[] = {avengine::IPathConverter::kIid};
constexpr oqa::iid_t kEfiIids[] = {avengine::IEfiBootEnumeratorFactory::kIid};
// One creator answers for both interfaces, so the object from CreateFwtService has to provide the
// two of them; the row itself carries the id of the first.
constexpr oqa::iid_t kFwtIids[] = {fwt::IFwtService::kIid, fwt::IBackupProvider::kIid};
// Likewise, CreateOsProvider serves both the provider and the path resolver.
constexpr oqa::iid_t kOsIids[] = {avengine::IOsProvider::kIid, avengine::IOsPathResolver::kIid};
constexpr oqa::iid_t kFormatIids[] = {avengine::IFormatRecognizer::kIid};
constexpr oqa::iid_t kActiveIids[] = {avengine::IActiveDetectProvider::kIid};
// The startup scanner is registered under this key too; the two rows differ in their interface
// ids.
constexpr oqa::service_id_t kActiveKeys[] = {avengine::kCleanupServiceKey};
constexpr oqa::service_id_t kUniversalKeys[] = {avengine::kUniversalFsServiceKey};
// Shared by the boot scanner and the engine-side disk and file factories, so a change here moves
// all three.
constexpr oqa::service_id_t kScannerKeys[] = {avengine::kScannerServiceKey};
// The startup scanner is listed under both keys with the same creator, so one row covers the
// scanner and cleanup uses.
constexpr oqa::service_id_t kStartupKeys[] = {avengine::kScannerServiceKey,
                                              avengine::kCleanupServiceKey};

// The root registry is asked first, so key 0 keeps reaching the program's own factories.
const app_core::ServiceRow kRows[] = {
    {"avengine::IBootScanner", avengine::IBootScanner::kIid, kBootIids, kScannerKeys,
     &CreateBootScanner},
    {"startup_scanner::IStartupScanner", startup_scanner::IStartupScanner::kIid, kStartupIids,
     kStartupKeys, &CreateStartupScanner},
    {"engine-side IDiskFactory", 0x60c2a293, kDiskIids, kScannerKeys, &CreateDiskFactory},
    {"engine-side IFileFactory", 0x5e5d84c0, kFileIids, kScannerKeys, &CreateFileFactory},
    {"IUniversalFsProvider", avengine::IUniversalFsProvider::kIid, kUniversalIids, kUniversalKeys,
     &CreateUniversalFsProvider},
    {"IFileSystemProvider",
     avengine::IFileSystemProvider::kIid,
     kFsIids,
     {},
     &CreateFileSystemProvider},
    {"IPathConverter", avengine::IPathConverter::kIid, kConverterIids, {}, &CreatePathConverter},
    {"IEfiBootEnumeratorFactory",
     avengine::IEfiBootEnumeratorFactory::kIid,
     kEfiIids,
     {},
     &CreateEfiEnumeratorFactory},
    {"fwt::IFwtService", fwt::IFwtService::kIid, kFwtIids, {}, &CreateFwtService},
    {"IOsProvider", avengine::IOsProvider::kIid, kOsIids, {}, &CreateOsProvider},
    {"IFormatRecognizer",
     avengine::IFormatRecognizer::kIid,
     kFormatIids,
     {},
     &CreateFormatRecognizer},
    {"IActiveDetectProvider", avengine::IActiveDetectProvider::kIid, kActiveIids, kActiveKeys,
     &CreateActiveDetect},
};

}  // namespace

// The rows go after those already in the table and keep their order. Nothing checks for
// duplicates, so a second call on the same table would add them again.
void AppendServices(app_core::ServiceTable& table) {
  table.insert(table.end(), std::begin(kRows), std::end(kRows));
}

}  // namespace avengine_providers
