// The tree of scan areas that the window offers (the fixed areas, the volumes, the folders the
// user adds) with the check state of every entry and the two remembered states; every scan
// started from the window takes its scanner list from it. Built on the client's worker thread,
// then changed on the Qt thread by the settings dialog only; it takes no lock.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "source/tasks/scanner_info.h"

// One entry of the tree. Children, twins and parent point into the manager's owning list.
struct ScanSettingsItem {
  std::wstring name;
  int state = -1;                   // 0 unchecked, 1 partially checked, 2 checked, -1 none
  int savedState = -1;              // at the last commit
  int defaultState = -1;            // what "Restore default values" brings back
  int iconFrame = -1;               // frame of the model's icon strip
  std::string iconPath;             // a resource picture that replaces the frame when it loads
  bool isObject = false;            // stands for a scan object
  bool isSystemVolumeCopy = false;  // the second entry of a system-area volume
  bool expanded = false;
  ScanSettingsItem* parent = nullptr;
  std::vector<ScanSettingsItem*> children;
  std::vector<ScanSettingsItem*> twins;
  zeph::malware_scan::ScannerInfo object;
};

class ScanSettingsManager : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                            public oqa::Implements<oqa::IObject> {
 public:
  using Wrapper = oqa::Object<ScanSettingsManager, oqa::LocatorObjectFactory>;
  using ScannerInfo = zeph::malware_scan::ScannerInfo;
  using ScannerList = zeph::malware_scan::ScannerList;

  // Throws the get-interface exception ("Can't get interface") without an allocator or tracer.
  explicit ScanSettingsManager(oqa::IServiceLocator* locator);
  ~ScanSettingsManager();
  ScanSettingsManager(const ScanSettingsManager&) = delete;
  ScanSettingsManager& operator=(const ScanSettingsManager&) = delete;

  // Fills the tree from the offered objects; those equal to one of `selected` start checked.
  bool Load(const ScannerList& selected, const ScannerList& all);
  // The entry of a folder the user adds: a top-level entry of the same name if there is one
  // (ticked), else a new checked one; null for an unknown scanner type.
  ScanSettingsItem* AddCustomObject(const ScannerInfo& object, ScanSettingsItem* parent);
  // The checked scan objects, each once, bound to the manager's allocator.
  ScannerList GetScanObjects() const;

  void CommitState();
  void RevertStateToSaved();
  void RevertStateToDefault();
  void SetState(ScanSettingsItem* entry, int state);
  void UpdateParentState(ScanSettingsItem* entry);

  const std::vector<ScanSettingsItem*>& TopLevelItems() const { return m_topLevel; }
  static ScanSettingsItem* ChildAt(const ScanSettingsItem* entry, int row);
  // Among the parent's children, or the top-level entries without a parent; -1 when not found.
  int RowOf(const ScanSettingsItem* entry) const;

  // The scan object of a folder the user adds: the running system, a custom scan of the
  // folder's path (UTF-16 up to its first zero unit), all else zero.
  static ScannerInfo FolderObject(const char16_t* path, std::uint64_t length,
                                  oqa::IAllocator* allocator);

  // The equality that decides which offered objects start checked.
  static bool SameScanObject(const ScannerInfo& a, const ScannerInfo& b);

 private:
  // Names the entry and picks its icon; false for an unknown scanner type.
  bool Describe(ScanSettingsItem& entry, const ScannerInfo& object, bool systemLabel);
  ScanSettingsItem* NewEntry();
  ScanSettingsItem* FindTopLevel(const std::wstring& name) const;
  // The top-level group of that name, made (checked, volume icon) when missing.
  ScanSettingsItem* EnsureGroup(const char* name);
  void Place(ScanSettingsItem* entry);
  void RevertTo(int ScanSettingsItem::*source);

  std::list<ScanSettingsItem> m_items;
  std::vector<ScanSettingsItem*> m_topLevel;
};
