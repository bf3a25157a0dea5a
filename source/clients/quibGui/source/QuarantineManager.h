// The interface's access to the product's quarantine: a flat list of the quarantined objects with
// their display texts for the results dialog, and the delete and restore marked on them. The
// store is looked up anew for every refresh and every batch. Qt thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"

namespace zeph {
class IQuarantineObject;
}

struct QuarantineListItem {
  std::wstring name;                          // the object's path before it was quarantined
  std::wstring detectName;                    // the detection name
  std::wstring dateText;                      // "yyyy.MM.dd hh:mm:ss.zzz" in local time
  zeph::IQuarantineObject* object = nullptr;  // one reference
  std::uint32_t action = 0;  // 0 none, 1 delete, 2 restore, 3 save to an archive (unsupported)
};

class CQuarantineManager : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                           public oqa::Implements<oqa::IObject> {
 public:
  using Wrapper = oqa::Object<CQuarantineManager, oqa::LocatorObjectFactory>;

  // Throws the get-interface exception ("Can't get interface") without an allocator or tracer.
  explicit CQuarantineManager(oqa::IServiceLocator* locator);
  ~CQuarantineManager();
  CQuarantineManager(const CQuarantineManager&) = delete;
  CQuarantineManager& operator=(const CQuarantineManager&) = delete;

  // Whether the store exists: its lookup's failure code, or 0.
  oqa::result_t Init();
  // Rebuilds the list in the store's order; on a failure the list stays as it was.
  oqa::result_t Refresh();
  std::vector<QuarantineListItem>& GetItems() { return m_items; }
  // Applies every item's action, all of them even when one fails: the store lookup's failure,
  // else the first failed delete or restore, else 0. The marks stay until the next refresh.
  oqa::result_t ApplyActions();
  void ClearItems();

  // The text of a quarantine time property (a little-endian 64-bit file time); empty when it is
  // shorter than eight bytes or cannot be shown as a local time.
  static std::wstring FormatQuarantineTime(const std::uint8_t* bytes, std::size_t size);

 private:
  static void ReleaseItems(std::vector<QuarantineListItem>& items);

  std::vector<QuarantineListItem> m_items;
};
