// The reader of mount tables in the fstab format (/etc/mtab, /proc/self/mounts).
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph {

// A value with a flag telling whether it was set.
template <class T>
struct Optional {
  T value{};
  bool present = false;

  void Set(T v) {
    value = std::move(v);
    present = true;
  }
};

}  // namespace zeph

namespace mtab {

// One line of a mount table; the parser sets all four texts.
struct MountEntry {
  zeph::Optional<oqa::types::u16string_t> directory;  // second column, escapes decoded
  zeph::Optional<oqa::types::u16string_t> type;       // third column, as written
  zeph::Optional<oqa::types::u16string_t> device;     // first column, as written
  zeph::Optional<oqa::types::u16string_t> options;    // fourth column, as written
};

using MountEntries = oqa::types::vector_t<MountEntry>;

// Reads the whole file, whatever its size, and parses it. 0x80000046 for a null locator or an
// empty path, the mapped errno when the file cannot be opened or read, 0 with no entries for an
// empty file.
oqa::result_t ReadFile(oqa::IServiceLocator* locator, const char* path, MountEntries& out);

// Parses the text line by line. A line that is not UTF-8 or has fewer than four fields is logged
// and skipped; the other lines still make entries. 0x80000046 for a null locator or empty text.
oqa::result_t ParseEntries(oqa::IServiceLocator* locator, oqa::types::string_view text,
                           MountEntries& out);

// Cuts text at every character of delimiters. With keep_empty clear, empty pieces are dropped
// (an empty text gives none); with it set they stay (an empty text gives one). Always 0.
oqa::result_t SplitFields(oqa::types::string_view text, const char* delimiters, bool keep_empty,
                          oqa::types::vector_t<oqa::types::string_view>& out);
oqa::result_t SplitFields(oqa::types::u16string_view text, const char16_t* delimiters,
                          bool keep_empty, oqa::types::vector_t<oqa::types::u16string_view>& out);

// Decodes "\040", "\011", "\012", "\134" and a doubled backslash, pass after pass; a pass whose
// escape is longer than the text skips itself and every later pass.
void UnescapeOctal(oqa::types::u16string_t& text);

}  // namespace mtab
