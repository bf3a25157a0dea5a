// Whether one path is a folder or lies inside it, by text alone (no file-system access).
#pragma once

#include <cstdint>

namespace zeph::path {

// True when parent, with its trailing '/' and '\' removed (its first character always kept),
// equals the start of child and child ends there or goes on with '/' or '\', or when the trimmed
// parent is a single separator. A zero case_sensitive folds 'A'..'Z' with 'a'..'z'. '/' and '\'
// are different characters inside the compared part.
bool IsSubPath(const char16_t* parent, std::uint64_t parent_length, const char16_t* child,
               std::uint64_t child_length, std::uint32_t case_sensitive) noexcept;

}  // namespace zeph::path
