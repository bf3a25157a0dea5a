// The exclusion-path manager and the component-wise wildcard match it uses.
#include "source/platform/exclude_paths.h"

#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/platform/mtab_parser.h"
#include "source/platform/sub_path.h"

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceInfo;
using oqa::types::u16string_t;
using oqa::types::u16string_view;
namespace rc = oqa::rc;

namespace {

using Parts = oqa::types::vector_t<u16string_view>;

// Compares single UTF-16 units, not characters: a '?' stands for exactly one unit, so a character
// stored as a surrogate pair needs two of them. Case folding covers A to Z alone; other letters
// must agree exactly even when case_sensitive is false.
bool SameUnit(char16_t text, char16_t pattern, bool case_sensitive) noexcept {
  if (pattern == u'?') return true;
  if (!case_sensitive) {
    if (text >= u'A' && text <= u'Z') text = static_cast<char16_t>(text + (u'a' - u'A'));
    if (pattern >= u'A' && pattern <= u'Z') {
      pattern = static_cast<char16_t>(pattern + (u'a' - u'A'));
    }
  }
  return text == pattern;
}

// One component against one pattern component.
bool MatchPart(const char16_t* t, const char16_t* t_end, const char16_t* q, const char16_t* q_end,
               bool case_sensitive) {
  // Without a '*' both sides advance in step. For "abc" against "a*c", 'a' agrees, the star is
  // skipped, 'b' is passed over, and 'c' then agrees with both sides used up, which is a match.
  for (;;) {
    // The recursion ends here when the last literal after a star has used up the pattern; any text
    // still left means that this attempt failed.
    if (q == q_end) return t == t_end;
    if (*q == u'*') {
      while (q != q_end && *q == u'*') ++q;
      // A star at the end takes whatever is left, including nothing.
      if (q == q_end) return true;
      const char16_t c = *q;
      // Tries each remaining place where the unit after the star fits and recurses on the rest, so
      // an early fit that fails does not end the search: "aab" against "*ab" fails from the first
      // 'a' and succeeds from the second.
      for (const char16_t* p = t; p != t_end; ++p) {
        if (SameUnit(*p, c, case_sensitive) &&
            MatchPart(p + 1, t_end, q + 1, q_end, case_sensitive)) {
          return true;
        }
      }
      return false;
    }
    if (t == t_end || !SameUnit(*t, *q, case_sensitive)) return false;
    if (t + 1 == t_end) {
      // The text is used up: only nothing, or one '*', may remain of the pattern.
      return q + 1 == q_end || (q + 2 == q_end && q[1] == u'*');
    }
    // Text remains but the pattern has run out.
    if (q + 1 == q_end) return false;
    ++t;
    ++q;
  }
}

// Exactly two stars form the mask component that can span several path components; "a**" or "***"
// goes to MatchPart and stays within one component.
bool IsDoubleStar(u16string_view part) noexcept {
  return part.size() == 2 && part[0] == u'*' && part[1] == u'*';
}

// Matches the components from p on against the mask components from m on. Both lists must be used
// up together, so a mask has to cover the whole path and not just its beginning.
bool MatchParts(const Parts& path, std::uint64_t p, const Parts& mask, std::uint64_t m,
                bool case_sensitive) {
  if (m == mask.size()) return p == path.size();
  if (IsDoubleStar(mask[m])) {
    if (m + 1 == mask.size()) return true;
    // An inner "**" may swallow no component or several. With path a, b, c and mask a, **, c the
    // loop tries b against c, which fails, then c against c, which succeeds.
    for (std::uint64_t start = p; start < path.size(); ++start) {
      if (MatchParts(path, start, mask, m + 1, case_sensitive)) return true;
    }
    return false;
  }
  if (p == path.size()) return false;
  const u16string_view t = path[p];
  const u16string_view q = mask[m];
  if (!MatchPart(t.begin(), t.end(), q.begin(), q.end(), case_sensitive)) return false;
  return MatchParts(path, p + 1, mask, m + 1, case_sensitive);
}

}  // namespace

// The parts are views that own no text, so the memory behind path and mask must stay alive until
// MatchParts returns.
bool WildcardMatch(u16string_view path, u16string_view mask, bool case_sensitive) {
  Parts path_parts;
  Parts mask_parts;
  mtab::SplitFields(path, u"\\/", true, path_parts);
  mtab::SplitFields(mask, u"\\/", true, mask_parts);
  return MatchParts(path_parts, 0, mask_parts, 0, case_sensitive);
}

ExcludePathsManagerImpl::ExcludePathsManagerImpl(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), masks_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "zph: excl: ExcludePathsManagerImpl " << static_cast<const void*>(this) << " was created";
}

ExcludePathsManagerImpl::~ExcludePathsManagerImpl() {
  OQA_TRACE(GetTracer(), kTraceDebug) << "zph: excl: ExcludePathsManagerImpl "
                                      << static_cast<const void*>(this) << " was destroyed";
}

// Both public adders end here. The kind goes to the log and is not stored, so system and user
// masks are treated alike afterwards. Storing may throw when memory runs out; the callers'
// handlers turn that into a result code.
result_t ExcludePathsManagerImpl::AddMask(const char16_t* mask, std::uint32_t flags,
                                          const char* kind) {
  if (!mask || mask[0] == 0) return rc::kInvalidArgument;
  // Only the low eight bits of the flags are kept: 0x105 is stored as 0x05.
  const auto stored = static_cast<std::uint8_t>(flags & 0xffu);
  masks_.push_back(ExcludeMask{stored, u16string_t(mask, GetAllocator())});
  OQA_TRACE(GetTracer(), kTraceInfo)
      << "zph: excl: Add " << kind << " exclude mask <" << mask << ">, flags = 0x" << std::hex
      << static_cast<unsigned>(stored);
  return rc::kOk;
}

result_t ExcludePathsManagerImpl::AddSystemExcludeMask(const char16_t* mask, std::uint32_t flags) {
  try {
    return AddMask(mask, flags, "system");
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), "zph: excl: ")
}

result_t ExcludePathsManagerImpl::AddUserExcludeMask(const char16_t* mask, std::uint32_t flags) {
  try {
    return AddMask(mask, flags, "user");
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), "zph: excl: ")
}

// Walks the masks in the order they were added and stops at the first hit, which is also the mask
// named in the log.
result_t ExcludePathsManagerImpl::IsExcluded(const char16_t* path, bool* excluded) {
  try {
    if (!excluded) return rc::kInvalidArgument;
    *excluded = false;
    // With no masks the answer is false whatever the path is, so a null path becomes an error only
    // once a mask exists.
    if (masks_.empty()) return rc::kOk;
    if (!path) return rc::kInvalidArgument;
    const u16string_view text(path);
    for (const ExcludeMask& entry : masks_) {
      // The flags belong to the entry, so wildcard and plain masks, with or without case, can be
      // mixed in one list.
      const bool case_sensitive = (entry.flags & CaseSensitive) != 0;
      const bool hit = (entry.flags & Wildcard) != 0
                           ? WildcardMatch(text, entry.mask.view(), case_sensitive)
                           : path::IsSubPath(entry.mask.data(), entry.mask.size(), text.data(),
                                             text.size(), case_sensitive ? 1 : 0);
      if (hit) {
        OQA_TRACE(GetTracer(), kTraceInfo)
            << "zph: excl: Skip path <" << path << "> by mask <" << entry.mask.c_str() << ">";
        *excluded = true;
        return rc::kOk;
      }
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), "zph: excl: ")
}

result_t GetExcludePathsManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                       oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<ExcludePathsManagerImpl>(ExcludePathsManagerImpl::kClassId,
                                                           locator, clsid, out);
}

}  // namespace zeph
