// The scan-area tree and its check states.
#include "ScanSettingsManager.h"

#include <algorithm>
#include <cstring>

#include "gui_util.h"
#include "modules/api/avengine/path_converter.h"
#include "wide_text.h"

namespace {

// These five types form the unbroken range 1 to 5 that Load accepts. A further type needs both
// that range check and the switch in Describe extended.
constexpr std::uint32_t kScanMemory = 1;
constexpr std::uint32_t kScanStartup = 2;
constexpr std::uint32_t kScanBoot = 3;
constexpr std::uint32_t kScanCustom = 4;
constexpr std::uint32_t kScanEfi = 5;
constexpr std::uint32_t kTargetVolume = 1;

// The groups have no identifier: they are found again by the translated form of these names, so
// creating and looking up must use the same constant.
constexpr char kSystemVolumes[] = "System volumes";
constexpr char kAllVolumes[] = "All volumes";

// Copies field by field into a fresh record, so that both paths are allocated from the given
// allocator, and moves it into place at the end. If an allocation throws, the target is still as
// it was. A field added to the record must be added here too, or it is lost in each copy.
void ScanSettingsCopyObject(zeph::malware_scan::ScannerInfo& to,
                            const zeph::malware_scan::ScannerInfo& from,
                            oqa::IAllocator* allocator) {
  zeph::malware_scan::ScannerInfo copy(allocator);
  copy.osScannerType = from.osScannerType;
  copy.scannerType = from.scannerType;
  std::memcpy(copy.scannerData, from.scannerData, sizeof copy.scannerData);
  copy.target.kind = from.target.kind;
  copy.target.targetClass = from.target.targetClass;
  copy.target.path.assign(from.target.path.data(), from.target.path.size());
  std::memcpy(copy.target.reserved, from.target.reserved, sizeof copy.target.reserved);
  copy.target.systemArea = from.target.systemArea;
  copy.target.resumeState = from.target.resumeState;
  copy.target.resumeClass = from.target.resumeClass;
  copy.target.lastCheckedPath.assign(from.target.lastCheckedPath.data(),
                                     from.target.lastCheckedPath.size());
  to = std::move(copy);
}

}  // namespace

ScanSettingsManager::ScanSettingsManager(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

ScanSettingsManager::~ScanSettingsManager() = default;

// Objects other than custom ones are equal by type alone, as there is one memory or boot entry.
// Custom ones must also match in target and path, and volumes of the system area in their reserved
// bytes as well. The resume fields are left out, so a partly scanned object still equals a fresh
// one.
bool ScanSettingsManager::SameScanObject(const ScannerInfo& a, const ScannerInfo& b) {
  if (a.scannerType != b.scannerType) return false;
  if (a.scannerType != kScanCustom) return true;
  if (a.target.kind != b.target.kind || a.target.targetClass != b.target.targetClass ||
      a.target.path.size() != b.target.path.size() ||
      !std::equal(a.target.path.data(), a.target.path.data() + a.target.path.size(),
                  b.target.path.data())) {
    return false;
  }
  if (a.target.kind != kTargetVolume) return true;
  if (a.target.systemArea != b.target.systemArea) return false;
  if (!a.target.systemArea) return true;
  return std::memcmp(a.target.reserved, b.target.reserved, sizeof a.target.reserved) == 0;
}

// The path ends at its first null character even when the length runs past it: the 5 characters of
// "/home" followed by a null and more still give "/home". Kind 0 is not a volume, so Place puts
// the folder at the top level.
ScanSettingsManager::ScannerInfo ScanSettingsManager::FolderObject(const char16_t* path,
                                                                   std::uint64_t length,
                                                                   oqa::IAllocator* allocator) {
  ScannerInfo object(allocator);
  object.osScannerType = 1;
  object.scannerType = kScanCustom;
  object.target.kind = 0;
  object.target.targetClass = 4;
  const char16_t* end = std::find(path, path + length, u'\0');
  object.target.path.assign(path, static_cast<std::uint64_t>(end - path));
  return object;
}

// m_items owns the entries, while m_topLevel, children, parent and twins hold plain pointers to
// them. Its container must therefore leave elements where they are as it grows. Entries stand in
// order of creation, a parent before its children, and GetScanObjects relies on that.
ScanSettingsItem* ScanSettingsManager::NewEntry() {
  m_items.emplace_back();
  ScanSettingsItem* entry = &m_items.back();
  entry->object = ScannerInfo(GetAllocator());
  return entry;
}

// Fills in only the name and icon; object and states are left to the caller. With systemLabel a
// system-area target is called "System volume", without it the path is shown. False means an
// unknown type, for which no entry should be kept.
bool ScanSettingsManager::Describe(ScanSettingsItem& entry, const ScannerInfo& object,
                                   bool systemLabel) {
  switch (object.scannerType) {
    case kScanMemory:
      entry.name = gui_util::TrToWString("System memory");
      entry.iconFrame = 1;
      return true;
    case kScanStartup:
      entry.name = gui_util::TrToWString("Startup objects");
      entry.iconFrame = 0;
      entry.iconPath = ":/images/linux_icon.png";
      return true;
    case kScanBoot:
      entry.name = gui_util::TrToWString("Boot sectors");
      entry.iconFrame = 2;
      return true;
    case kScanEfi:
      entry.name = gui_util::TrToWString("Efi boot objects");
      entry.iconFrame = 2;
      return true;
    case kScanCustom:
      break;
    default:
      return false;
  }
  if (systemLabel && object.target.systemArea) {
    entry.name = gui_util::TrToWString("System volume");
    entry.iconFrame = 5;
    return true;
  }
  entry.name = gui_text::WideFromUtf16(object.target.path.data(), object.target.path.size());
  entry.iconFrame = object.target.kind == kTargetVolume ? 5 : 6;
  // The converter is optional and only refines the icon: a path for which it succeeds with an
  // empty unique path gets the volume icon, frame 5. Without the service the icon chosen above
  // stays.
  void* service = nullptr;
  oqa::IServiceLocator* locator = GetServiceLocator();
  if (locator != nullptr &&
      oqa::Succeeded(locator->GetService(avengine::IPathConverter::kIid, 0, &service)) &&
      service != nullptr) {
    auto* converter = static_cast<avengine::IPathConverter*>(service);
    zeph::UniversalPath path{object.target.targetClass, oqa::types::u16string_t(GetAllocator())};
    path.path.assign(object.target.path.data(), object.target.path.size());
    oqa::types::u16string_t unique(GetAllocator());
    if (oqa::Succeeded(converter->GetFsUniquePath(locator, &path, &unique)) && unique.empty()) {
      entry.iconFrame = 5;
    }
    // Gives back the reference that GetService handed out.
    converter->Release();
  }
  return true;
}

// Compares the displayed names of the top rows only; children of groups are not searched.
ScanSettingsItem* ScanSettingsManager::FindTopLevel(const std::wstring& name) const {
  for (ScanSettingsItem* entry : m_topLevel) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

ScanSettingsItem* ScanSettingsManager::EnsureGroup(const char* name) {
  const std::wstring text = gui_util::TrToWString(name);
  if (ScanSettingsItem* found = FindTopLevel(text)) return found;
  ScanSettingsItem* group = NewEntry();
  group->name = text;
  // The group starts as ticked, but this is provisional: Place recomputes it from the children as
  // soon as the first one is added.
  group->state = 2;
  group->iconFrame = 5;
  m_topLevel.push_back(group);
  return group;
}

// Reads object, isObject and isSystemVolumeCopy, so these must be set beforehand. A system-area
// object goes under "System volumes" if that group exists, its copy and ordinary volumes go under
// "All volumes", and the rest become top-level rows.
void ScanSettingsManager::Place(ScanSettingsItem* entry) {
  ScanSettingsItem* group = nullptr;
  const ScannerInfo& object = entry->object;
  if (entry->isObject && object.scannerType == kScanCustom) {
    if (object.target.systemArea && !entry->isSystemVolumeCopy) {
      // Only looks the group up and doesn't create it. Load ensures it beforehand; without it the
      // entry goes to the top level.
      group = FindTopLevel(gui_util::TrToWString(kSystemVolumes));
    } else if (entry->isSystemVolumeCopy ||
               (object.target.kind == kTargetVolume && !object.target.systemArea)) {
      group = EnsureGroup(kAllVolumes);
    }
  }
  if (group == nullptr) {
    m_topLevel.push_back(entry);
    return;
  }
  group->children.push_back(entry);
  entry->parent = group;
  UpdateParentState(group);
}

// Builds the tree from `all` and uses `selected` just to decide the ticks, so an object found only
// in `selected` gets no entry. Nothing is cleared first: the tree is expected to be empty.
bool ScanSettingsManager::Load(const ScannerList& selected, const ScannerList& all) {
  for (const ScannerInfo& object : all) {
    if (object.scannerType < kScanMemory || object.scannerType > kScanEfi) continue;
    const bool chosen = std::any_of(selected.begin(), selected.end(), [&](const ScannerInfo& s) {
      return SameScanObject(s, object);
    });
    const int state = chosen ? 2 : 0;
    const bool systemArea = object.scannerType == kScanCustom && object.target.systemArea;
    if (systemArea) EnsureGroup(kSystemVolumes);
    ScanSettingsItem* entry = NewEntry();
    // All three states start equal, so until something is committed, reverting to the saved and to
    // the default states gives the same result.
    entry->state = entry->savedState = entry->defaultState = state;
    ScanSettingsCopyObject(entry->object, object, GetAllocator());
    Describe(*entry, object, !systemArea);
    entry->isObject = true;
    Place(entry);
    // A system volume is listed twice, once in each group. The two entries are linked both ways,
    // so that SetState on either one carries over to the other.
    if (systemArea && object.target.kind == kTargetVolume) {
      ScanSettingsItem* copy = NewEntry();
      copy->state = entry->state;
      copy->savedState = entry->savedState;
      copy->defaultState = entry->defaultState;
      ScanSettingsCopyObject(copy->object, object, GetAllocator());
      Describe(*copy, object, true);
      copy->isObject = true;
      copy->isSystemVolumeCopy = true;
      Place(copy);
      entry->twins.push_back(copy);
      copy->twins.push_back(entry);
    }
  }
  return true;
}

ScanSettingsItem* ScanSettingsManager::AddCustomObject(const ScannerInfo& object,
                                                       ScanSettingsItem* parent) {
  ScanSettingsItem entry;
  entry.object = ScannerInfo(GetAllocator());
  // Described in a local entry first, so an unknown type returns null without leaving anything in
  // the tree.
  if (!Describe(entry, object, true)) return nullptr;
  // Looked for before anything is added: a folder added again is the same entry, ticked as a
  // new one would be.
  if (parent == nullptr) {
    if (ScanSettingsItem* found = FindTopLevel(entry.name)) {
      SetState(found, 2);
      return found;
    }
  }
  ScanSettingsItem* added = NewEntry();
  *added = std::move(entry);
  // A child takes over all three states of its parent, so adding it under a fully ticked or
  // unticked parent doesn't change what the parent shows.
  if (parent != nullptr) {
    added->state = parent->state;
    added->savedState = parent->savedState;
    added->defaultState = parent->defaultState;
  } else {
    added->state = 2;
    // The new entry is ticked but counts as unticked in the saved and default states. Reverting
    // before a commit therefore clears its tick, though the entry itself stays in the tree.
    added->savedState = added->defaultState = 0;
  }
  ScanSettingsCopyObject(added->object, object, GetAllocator());
  added->isObject = true;
  if (parent != nullptr) {
    added->parent = parent;
    parent->children.push_back(added);
  } else {
    // Must follow the copying of the object and the setting of isObject, by which Place chooses
    // the group.
    Place(added);
  }
  return added;
}

// Returns copies of the fully ticked objects. Groups are no objects themselves, so their ticked
// children are listed one by one, and a partly ticked entry, state 1, is left out.
ScanSettingsManager::ScannerList ScanSettingsManager::GetScanObjects() const {
  ScannerList result(GetAllocator());
  std::vector<const ScanSettingsItem*> taken;
  for (const ScanSettingsItem& entry : m_items) {
    // A system-volume copy holds its twin's record and state: the twin stands for both.
    if (!entry.isObject || entry.isSystemVolumeCopy || entry.state != 2) continue;
    // A child is skipped when its parent has been taken, since the parent covers it. This works
    // because parents come before their children in m_items.
    if (entry.parent != nullptr &&
        std::find(taken.begin(), taken.end(), entry.parent) != taken.end()) {
      continue;
    }
    taken.push_back(&entry);
    ScannerInfo copy(GetAllocator());
    ScanSettingsCopyObject(copy, entry.object, GetAllocator());
    result.push_back(std::move(copy));
  }
  return result;
}

// Derives a parent's state from its children and climbs towards the top. Children in states 2 and
// 0 count as one each of two, so neither test for "all" holds and the parent gets 1, partly
// ticked. States outside 0 to 2 are not counted, and with none counted the parent gets -1. An
// entry without children keeps its own state.
void ScanSettingsManager::UpdateParentState(ScanSettingsItem* entry) {
  while (entry != nullptr && !entry->children.empty()) {
    int counts[3] = {0, 0, 0};
    for (const ScanSettingsItem* child : entry->children) {
      if (child->state >= 0 && child->state <= 2) ++counts[child->state];
    }
    const int counted = counts[0] + counts[1] + counts[2];
    int state = 1;
    if (counted == 0) {
      state = -1;
    } else if (counts[0] == counted) {
      state = 0;
    } else if (counts[2] == counted) {
      state = 2;
    }
    // The ancestors depend on this state alone, so once it is unchanged there is nothing to update
    // above.
    if (state == entry->state) return;
    entry->state = state;
    entry = entry->parent;
  }
}

// Carries a state down to the children, up to the parents and across to the twins. The state is
// set before any of these calls, and the test at the top ends the recursion: when a twin calls
// back, this entry already has the state.
void ScanSettingsManager::SetState(ScanSettingsItem* entry, int state) {
  if (entry == nullptr || entry->state == state) return;
  entry->state = state;
  // Each child updates this entry in turn, so it may change for a moment. Ticking a parent of two
  // unticked children gives 1 after the first child and 2 again after the second.
  for (ScanSettingsItem* child : entry->children) SetState(child, state);
  UpdateParentState(entry->parent);
  for (ScanSettingsItem* twin : entry->twins) SetState(twin, state);
}

// From here on RevertStateToSaved returns to the present ticks; the default states are left alone.
void ScanSettingsManager::CommitState() {
  for (ScanSettingsItem& entry : m_items) entry.savedState = entry.state;
}

// Takes the field to restore from as a member pointer, so both reverts share one path. It sets the
// states directly without SetState; twins stay equal because their saved and default states are
// equal as well.
void ScanSettingsManager::RevertTo(int ScanSettingsItem::*source) {
  for (ScanSettingsItem& entry : m_items) {
    if (entry.isObject) entry.state = entry.*source;
  }
  // A second pass is needed because a parent can be counted only after all its children have their
  // restored states.
  for (ScanSettingsItem& entry : m_items) UpdateParentState(&entry);
}

void ScanSettingsManager::RevertStateToSaved() { RevertTo(&ScanSettingsItem::savedState); }

// Leaves the saved states as they are, so a later RevertStateToSaved can still undo this.
void ScanSettingsManager::RevertStateToDefault() { RevertTo(&ScanSettingsItem::defaultState); }

// A null entry or a row outside the children gives null. The top-level rows have no parent entry
// and can't be reached this way.
ScanSettingsItem* ScanSettingsManager::ChildAt(const ScanSettingsItem* entry, int row) {
  if (entry == nullptr || row < 0 || row >= static_cast<int>(entry->children.size())) {
    return nullptr;
  }
  return entry->children[static_cast<std::size_t>(row)];
}

// The row is the position among the siblings, with m_topLevel standing in for the missing parent
// of a top row: the third child gives 2. It is searched for on each call, so it stays right after
// entries are added.
int ScanSettingsManager::RowOf(const ScanSettingsItem* entry) const {
  if (entry == nullptr) return -1;
  const std::vector<ScanSettingsItem*>& siblings =
      entry->parent != nullptr ? entry->parent->children : m_topLevel;
  const auto found = std::find(siblings.begin(), siblings.end(), entry);
  return found == siblings.end() ? -1 : static_cast<int>(found - siblings.begin());
}
