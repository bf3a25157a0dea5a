// The text-only folder test shared by the mount-point rules and the exclusion masks.
#include "source/platform/sub_path.h"

namespace zeph::path {

namespace {

// Decides from text alone whether one path equals or lies under another, taking both slashes as
// folder boundaries and folding only ASCII letters when case is ignored.
bool IsSeparator(char16_t unit) noexcept { return unit == u'/' || unit == u'\\'; }

char16_t Fold(char16_t unit) noexcept {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

}  // namespace

bool IsSubPath(const char16_t* parent, std::uint64_t parent_length, const char16_t* child,
               std::uint64_t child_length, std::uint32_t case_sensitive) noexcept {
  if (!parent || parent_length == 0 || !child) return false;
  std::uint64_t trimmed = parent_length;
  while (trimmed > 1 && IsSeparator(parent[trimmed - 1])) --trimmed;
  if (child_length < trimmed) return false;
  for (std::uint64_t i = 0; i < trimmed; ++i) {
    const bool same =
        case_sensitive != 0 ? parent[i] == child[i] : Fold(parent[i]) == Fold(child[i]);
    if (!same) return false;
  }
  if (child_length == trimmed) return true;
  // A lone separator as parent covers each path that starts with it. Otherwise a boundary must
  // follow, so "/home" covers "/home/a" but not "/homework".
  if (trimmed == 1 && IsSeparator(parent[0])) return true;
  return IsSeparator(child[trimmed]);
}

}  // namespace zeph::path
