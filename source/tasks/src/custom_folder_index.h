// The custom-folder entries of one parameter list by their folders, so that the rules for a new
// custom folder find the entries that cover it or that it covers without going through the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "source/tasks/malware_scan_task.h"

namespace zeph::task::detail {

// While an index is open on a list, the entries the rules drop are only marked: places stay put,
// and Close takes the marked entries out in one pass, the others keeping their order. The list
// changes only through the index while it is open.
class CustomFolderIndex {
 public:
  explicit CustomFolderIndex(ParameterList* list);
  CustomFolderIndex(const CustomFolderIndex&) = delete;
  CustomFolderIndex& operator=(const CustomFolderIndex&) = delete;

  ParameterList* List() const noexcept { return list_; }
  // The places, ascending, of the live custom entries whose folder covers folder or lies in it,
  // as path::IsSubPath tells with case: a superset of those, never missing one.
  void Related(std::u16string_view folder, std::vector<std::size_t>* out) const;
  // f(place) for every live entry, in order.
  template <class F>
  void ForEachLive(F&& f) const {
    for (std::size_t i = 0; i < dropped_.size(); ++i) {
      if (!dropped_[i]) f(i);
    }
  }
  void Drop(std::size_t place);
  // The list's last entry was just appended.
  void Added();
  // Takes the dropped entries out of the list; the index is empty afterwards.
  void Close();

  // What a device lookup of the entry at place answered, when it succeeded.
  FolderDevice& DeviceAt(std::size_t place) { return devices_[place]; }
  // The device a live entry of exactly folder was found on, or an unknown one.
  FolderDevice KnownDevice(std::u16string_view folder) const;

 private:
  // Orders places by their folder (whole, or without its trailing separators), then by place;
  // a folder alone compares with the folder of a place.
  struct ByFolder {
    using is_transparent = void;
    const ParameterList* list;
    bool trimmed;
    std::u16string_view Key(std::size_t place) const noexcept;
    bool operator()(std::size_t a, std::size_t b) const noexcept;
    bool operator()(std::size_t a, std::u16string_view b) const noexcept { return Key(a) < b; }
    bool operator()(std::u16string_view a, std::size_t b) const noexcept { return a < Key(b); }
  };
  void Added(std::size_t place);
  // The places of the entries whose whole folder begins with prefix.
  void Beginning(std::u16string_view prefix, std::vector<std::size_t>* out) const;

  ParameterList* list_;
  std::set<std::size_t, ByFolder> whole_;
  std::set<std::size_t, ByFolder> trimmed_;
  std::vector<bool> dropped_;
  std::vector<FolderDevice> devices_;
  bool anyDropped_ = false;
};

// rule(index) with the index open on list: the task's own when it is on list, else one made for
// this call and closed after it.
template <class F>
oqa::result_t WithCustomFolderIndex(CustomFolderIndex* open, ParameterList* list, F&& rule) {
  if (open && open->List() == list) return rule(*open);
  CustomFolderIndex own(list);
  const oqa::result_t r = rule(own);
  own.Close();
  return r;
}

}  // namespace zeph::task::detail
