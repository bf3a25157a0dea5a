// Fuzz entry: scanProgress.xml as a custom scan resumes from it, loaded by the scan-progress
// manager and applied to a planned custom scan.
#include "fuzz_entry.h"
#include "fuzz_services.h"
#include "source/tasks/scan_progress_manager.h"

// Writes the input into the services' temporary folder, has a newly created manager load it,
// applies the saved progress to a planned custom scan of /srv, then asks for the file's removal.
// Results of these calls are ignored, so the entry looks only for crashes.
QUIBL_FUZZ_ENTRY(progress) {
  quibl_fuzz::FuzzServices& services = quibl_fuzz::Services();
  if (!services.ready()) return 0;
  const std::string path = services.Write("scanProgress.xml", data, size);
  oqa::Object<zeph::ScanProgressManager, oqa::LocatorObjectFactory>* created = nullptr;
  if (oqa::CreateObjectNoQuery<zeph::ScanProgressManager>(services.locator(), &created) != 0) {
    return 0;
  }
  oqa::objptr_t<zeph::malware_scan::IScanEventObserver> held;
  held.attach(static_cast<zeph::malware_scan::IScanEventObserver*>(created));
  zeph::ScanProgressManager* const manager = created;
  // Widens the path char by char without decoding it, which is right only while the temporary
  // folder's path is ASCII.
  const std::u16string wide(path.begin(), path.end());
  const oqa::types::u16string_t path16(wide.data(), wide.size(), services.allocator());
  (void)manager->Init(path16);
  zeph::malware_scan::ScannerInfo planned(services.allocator());
  planned.scannerType = zeph::malware_scan::kScannerTypeCustom;
  planned.target.path.assign(oqa::types::u16string_view(u"/srv"));
  (void)manager->ApplySavedProgress(planned);
  (void)manager->RemoveProgressFile(path16);
  return 0;
}
