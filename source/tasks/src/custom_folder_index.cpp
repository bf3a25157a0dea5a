// The custom-folder entries of a parameter list by their folders.
#include "custom_folder_index.h"

#include <algorithm>
#include <string>
#include <utility>

namespace zeph::task::detail {

namespace {

// Finds the custom-folder entries that cover a folder or lie inside it by ordered lookups instead
// of a pass over the whole list. Two sets hold places in the list, one ordered by the path as
// written, the other by the path without trailing separators. Both read the paths from the list,
// so an indexed path must not change. Dropping only marks an entry, which keeps places valid until
// Close compacts the list. AddCustomFolders opens the index for one callback and closes it
// afterwards.
bool IsSeparator(char16_t unit) noexcept { return unit == u'/' || unit == u'\\'; }

// The folder without its trailing separators, its first character always kept.
std::u16string_view Trimmed(std::u16string_view folder) noexcept {
  // "/home//" becomes "/home", while "/" stays "/" and does not turn into an empty folder.
  std::size_t size = folder.size();
  while (size > 1 && IsSeparator(folder[size - 1])) --size;
  return folder.substr(0, size);
}

}  // namespace

std::u16string_view CustomFolderIndex::ByFolder::Key(std::size_t place) const noexcept {
  const oqa::types::u16string_t& path = (*list)[place].target.path;
  const std::u16string_view folder(path.data(), path.size());
  return trimmed ? Trimmed(folder) : folder;
}

// Equal folders are ordered by place, so duplicates remain separate entries and erasing a place
// removes just that one.
bool CustomFolderIndex::ByFolder::operator()(std::size_t a, std::size_t b) const noexcept {
  const int order = Key(a).compare(Key(b));
  return order != 0 ? order < 0 : a < b;
}

CustomFolderIndex::CustomFolderIndex(ParameterList* list)
    : list_(list), whole_(ByFolder{list, false}), trimmed_(ByFolder{list, true}) {
  dropped_.reserve(list->size());
  devices_.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) Added(i);
}

void CustomFolderIndex::Added() { Added(list_->size() - 1); }

// Every entry gets a slot in dropped_ and devices_, custom or not, so that a place indexes them
// directly. Each append to the list therefore needs its own call, in order.
void CustomFolderIndex::Added(std::size_t place) {
  dropped_.push_back(false);
  devices_.emplace_back();
  if ((*list_)[place].scannerType != avs::kScannerCustom) return;
  whole_.insert(place);
  trimmed_.insert(place);
}

void CustomFolderIndex::Drop(std::size_t place) {
  if (dropped_[place]) return;
  dropped_[place] = true;
  anyDropped_ = true;
  whole_.erase(place);
  trimmed_.erase(place);
}

// Paths sharing a prefix stand together in the order, so the first one without it ends the search.
// Appends to out without clearing it.
void CustomFolderIndex::Beginning(std::u16string_view prefix, std::vector<std::size_t>* out) const {
  for (auto it = whole_.lower_bound(prefix); it != whole_.end(); ++it) {
    const oqa::types::u16string_t& path = (*list_)[*it].target.path;
    if (std::u16string_view(path.data(), path.size()).substr(0, prefix.size()) != prefix) break;
    out->push_back(*it);
  }
}

// For "/home/a/" the first loop looks up "/", "/home" and "/home/a"; the second part finds
// "/home/a" itself and paths starting with "/home/a/" or "/home/a\", but not "/home/ab".
void CustomFolderIndex::Related(std::u16string_view folder, std::vector<std::size_t>* out) const {
  out->clear();
  if (folder.empty()) return;
  // Those that cover it: a folder of the index equal to the start of folder where folder ends or
  // goes on with a separator, or a single separator that folder begins with.
  for (std::size_t size = 1; size <= folder.size(); ++size) {
    const bool end = size == folder.size() || IsSeparator(folder[size]);
    if (!end && !(size == 1 && IsSeparator(folder[0]))) continue;
    const auto [first, last] = trimmed_.equal_range(folder.substr(0, size));
    out->insert(out->end(), first, last);
  }
  // Those it covers: folder itself, or a folder that goes on with a separator after it.
  const std::u16string_view parent = Trimmed(folder);
  // Below a lone separator, the separator is already the prefix; adding another would find only
  // paths such as "//x".
  if (parent.size() == 1 && IsSeparator(parent[0])) {
    Beginning(parent, out);
  } else {
    const auto [first, last] = whole_.equal_range(parent);
    out->insert(out->end(), first, last);
    for (const char16_t separator : {u'/', u'\\'}) {
      std::u16string inside(parent);
      inside.push_back(separator);
      Beginning(inside, out);
    }
  }
  // An entry equal to folder can be found by both searches; sorting also returns the places in
  // list order.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

// Compares the text as written, so "/a" does not find the device of "/a/". Without a known device
// the result is a default FolderDevice.
FolderDevice CustomFolderIndex::KnownDevice(std::u16string_view folder) const {
  const auto [first, last] = whole_.equal_range(folder);
  for (auto it = first; it != last; ++it) {
    if (devices_[*it].known) return devices_[*it];
  }
  return FolderDevice{};
}

// Empties the sets first, because their order reads paths that the compaction moves. With the
// second of four entries dropped, the third and fourth move up one place and the last slot is
// erased.
void CustomFolderIndex::Close() {
  whole_.clear();
  trimmed_.clear();
  if (anyDropped_) {
    avs::ScannerParameters* kept = list_->begin();
    for (std::size_t i = 0; i < dropped_.size(); ++i) {
      if (dropped_[i]) continue;
      avs::ScannerParameters* at = list_->begin() + i;
      if (at != kept) *kept = std::move(*at);
      ++kept;
    }
    list_->erase(kept, list_->end());
  }
  dropped_.clear();
  devices_.clear();
  anyDropped_ = false;
}

}  // namespace zeph::task::detail

namespace zeph::task {

void MalwareScanTask::AddCustomFolders(ParameterList* list, const std::function<void()>& add) {
  detail::CustomFolderIndex index(list);
  // The destructor also runs when add throws. It resets customIndex_ before closing, so the
  // pointer never outlives the index.
  struct Closing {
    detail::CustomFolderIndex*& open;
    detail::CustomFolderIndex& index;
    ~Closing() {
      open = nullptr;
      index.Close();
    }
  } closing{customIndex_, index};
  customIndex_ = &index;
  add();
}

}  // namespace zeph::task
