// The developer window's generators: fake threat rows shown in the action-choice dialog, fake
// checking-detail lines, one fake custom scan object, and the details store's flags. They write
// only to the interface manager's in-memory stores, never to a file.
#include <QLineEdit>
#include <QtDebug>

#include "DebugDlg.h"
#include "DebugDlgForm.h"
#include "DetailsManager.h"
#include "ScanSettingsManager.h"
#include "guiManager.h"

namespace {

// Looks the singleton up on each call, so the handlers keep no manager pointer between clicks.
guiManager* DebugStores() { return ICIDataSingleton<guiManager>::Instance(); }

// The information link of the fake rows.
constexpr wchar_t kDebugPartnerLink[] = L"https://partner.example.invalid/";
constexpr wchar_t kDebugThreatObject[] =
    L"C:\\LooooooooooooooooooooooooooooooooooooooooooongthreadPath";

}  // namespace

// Builds 30 rows, three in each of ten passes, straight in the manager's shared list, shows the
// dialog and then empties the list again. The reserved 33 places cover them all, so the list does
// not reallocate while it is filled.
void DebugDlg::testMalwareObjectsDlg() {
  guiManager* manager = DebugStores();
  if (manager == nullptr) return;
  std::vector<ThreatInfoBlock>& rows = manager->GetThreatInfoBlocks();
  rows.clear();
  rows.reserve(33);
  for (int pass = 0; pass < 10; ++pass) {
    ThreatInfoBlock row;
    row.detectName = L"testThreadDetect";
    row.dangerLevel = 3;
    row.objectName = kDebugThreatObject;
    // push_back stores a copy, so this first row of the pass keeps only the three fields set so
    // far; the changes below reach the later copies only.
    rows.push_back(row);

    row.parameters = {
        {"Param1", "1"},
        {"ParamSecond", "2"},
        {"ParamSHA256", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"},
        {"4", "LooooooooooooooooooooooooongValue"},
    };
    row.description = L"Description\n\rmultistring";
    row.descriptionLink = kDebugPartnerLink;
    row.allowedActions = {2, 3, 4, 1, 0};
    row.selectedAction = 0;
    row.recommendedAction = 0;
    row.quarantineAllowed = 1;
    // True for about one draw in five. The row is reused for the next push as well, so the -1
    // actions appear in both remaining rows of the pass.
    if (m_random.Next() % 5 == 0) {
      row.selectedAction = -1;
      row.recommendedAction = -1;
      row.neutralizeAction = 2;
    }
    rows.push_back(row);

    row.dangerLevel = m_random.Next() % 3 == 0 ? 1 : 2;
    rows.push_back(row);
  }
  manager->ShowMalwareObjectsDlg();
  manager->GetThreatInfoBlocks().clear();
}

// A count of zero or less leaves the loop without a single pass, and the closing debug message is
// still printed.
void DebugDlg::buttonGenThreatsClicked() {
  CCIDetailsBoxManager* store = DebugStores()->GetDetailsManager();
  if (store == nullptr) return;
  const int count = m_ui->editThreatsCount->text().toInt();
  for (int i = 0; i < count; ++i) {
    // The draws cover 2147483648 values and 715827882 is a third of that, so about one line in
    // three is of the first sort.
    if (m_random.Next() < 715827882) {
      store->InsertLine(-1, 4, true, L"test", L"C:\\ObjectName");
    } else {
      store->InsertLine(-1, 0, false, L"test", L"C:\\ObjectName");
    }
  }
  qDebug("Threats was done");
}

void DebugDlg::buttonClearThreatsClicked() {
  CCIDetailsBoxManager* store = DebugStores()->GetDetailsManager();
  if (store == nullptr) return;
  // Both flags are read before Clear and written back after it, so they keep their values whatever
  // Clear does to them.
  const bool tooManyObjects = store->IsTooManyObjects();
  const bool tooManyImportant = store->IsTooManyImportantEvents();
  store->Clear();
  store->SetTooManyImportantEvents(tooManyImportant);
  store->SetTooManyObjects(tooManyObjects);
}

void DebugDlg::buttonNoMemoryClicked() {
  if (CCIDetailsBoxManager* store = DebugStores()->GetDetailsManager()) store->SetOutOfMemory(true);
}

void DebugDlg::buttonTooManyObjectsClicked(bool checked) {
  if (CCIDetailsBoxManager* store = DebugStores()->GetDetailsManager())
    store->SetTooManyObjects(checked);
}

void DebugDlg::buttonTooManyImpoClicked(bool checked) {
  if (CCIDetailsBoxManager* store = DebugStores()->GetDetailsManager())
    store->SetTooManyImportantEvents(checked);
}

void DebugDlg::buttonGenScannersClicked() {
  ScanSettingsManager* settings = DebugStores()->GetScanSettingsManager();
  if (settings == nullptr) return;
  const int count = m_ui->editScannersCount->text().toInt();
  // The array has 13 elements with the closing zero, so the length passed below is 12.
  static constexpr char16_t kPath[] = u"Unknown path";
  for (int i = 0; i < count; ++i) {
    // A folder that the user adds; the store hands back the entry of the same name after the
    // first.
    const ScanSettingsManager::ScannerInfo object =
        ScanSettingsManager::FolderObject(kPath, std::size(kPath) - 1, settings->GetAllocator());
    settings->AddCustomObject(object, nullptr);
  }
}
