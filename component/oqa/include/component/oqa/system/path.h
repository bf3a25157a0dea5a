// Path composition shared by the product folders, reports and file I/O: joining, the leaf name
// and dot folding.
#pragma once

#include "component/oqa/types/string.h"

namespace oqa::filesystem {

// Appends tail to path with exactly one separator between them; both '/' and '\\' count as
// separators, and `separator` is the one inserted. Leading separators of the tail are dropped
// unless the path is empty. False only when the path cannot grow (std::bad_alloc); the inserted
// separator may then remain.
bool JoinPath(char16_t separator, types::u16string_t& path, const char16_t* tail);

// The name after the path's last '/' (the whole path without one), in the path's own characters.
types::u16string_view LeafName(types::u16string_view path) noexcept;

// Folds "." and ".." segments of the 8-bit path [first, end) in place. The result is written
// right-aligned so that it ends at `end`; the return value points at its first byte. A leading
// "." is kept, ".." above the root is dropped, ".." above a relative start is kept as "../".
char* CollapseDotSegments(char* first, char* end) noexcept;

// The same fold on a whole string, the result moved to its front; an empty result is ".".
void CollapseDotSegments(types::string_t& path) noexcept;  // NOLINT(bugprone-exception-escape)

}  // namespace oqa::filesystem
