// Path composition shared by the product folders, reports and file I/O: joining and dot folding.
#include "component/oqa/system/path.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace oqa::filesystem {
namespace {

// The result grows leftwards from `end`; the unread input always lies to the left of it, so a
// segment can be moved into place without overwriting input that is still to be read.
class RightAlignedWriter {
 public:
  explicit RightAlignedWriter(char* end) noexcept : end_(end), out_(end) {}

  // Puts a segment before the written ones, with one '/' between neighbours.
  void PrependSegment(const char* segment, std::size_t length) noexcept {
    if (out_ != end_) *--out_ = '/';
    out_ -= length;
    std::memmove(out_, segment, length);
  }

  void PrependRoot() noexcept { *--out_ = '/'; }

  char* begin() const noexcept { return out_; }

 private:
  char* end_;
  char* out_;
};

bool IsSeparator(char16_t unit) noexcept { return unit == u'/' || unit == u'\\'; }

}  // namespace

bool JoinPath(char16_t separator, types::u16string_t& path, const char16_t* tail) {
  if (tail == nullptr || *tail == 0) return true;
  try {
    if (path.empty()) {
      path.append(tail);
      return true;
    }
    while (IsSeparator(*tail)) ++tail;
    if (!IsSeparator(path.back())) path.push_back(separator);
    path.append(tail);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

types::u16string_view LeafName(types::u16string_view path) noexcept {
  std::size_t leaf = path.size();
  while (leaf != 0 && path[leaf - 1] != u'/') --leaf;
  return types::u16string_view(path.data() + leaf, path.size() - leaf);
}

char* CollapseDotSegments(char* first, char* end) noexcept {
  if (first == end) return end;
  const bool absolute = *first == '/';
  RightAlignedWriter writer(end);
  std::size_t pending_parents = 0;
  bool leading_dot = false;

  char* unread_end = end;
  while (unread_end > first) {
    char* segment_end = unread_end;
    char* segment = segment_end;
    while (segment > first && segment[-1] != '/') --segment;
    unread_end = segment > first ? segment - 1 : first;

    const auto length = static_cast<std::size_t>(segment_end - segment);
    if (length == 0) continue;
    if (length == 1 && segment[0] == '.') {
      leading_dot = segment == first;
      continue;
    }
    if (length == 2 && segment[0] == '.' && segment[1] == '.') {
      ++pending_parents;
      continue;
    }
    if (pending_parents != 0) {
      --pending_parents;
      continue;
    }
    writer.PrependSegment(segment, length);
  }

  if (absolute) {
    // Nothing lies above the root: leftover ".." segments are dropped.
    writer.PrependRoot();
    return writer.begin();
  }
  for (; pending_parents != 0; --pending_parents) writer.PrependSegment("..", 2);
  // The leading "." stays in front of everything, also of the leftover "..": it is never an
  // ordinary segment that a ".." could cancel, since "./.." means "..", not "".
  if (leading_dot) writer.PrependSegment(".", 1);
  return writer.begin();
}

// Shrinking a string and the one-byte "." never allocate, so nothing here can throw.
void CollapseDotSegments(types::string_t& path) noexcept {  // NOLINT(bugprone-exception-escape)
  char* end = path.data() + path.size();
  const char* first = CollapseDotSegments(path.data(), end);
  const auto length = static_cast<types::string_t::size_type>(end - first);
  if (length == 0) {
    // Every string has room for one byte (inline at worst), so "." never allocates.
    path.resize(1, '.');
    path[0] = '.';
    return;
  }
  std::memmove(path.data(), first, length);
  path.resize(length);
}

}  // namespace oqa::filesystem
