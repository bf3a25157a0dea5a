// The product's command-line vocabulary as one constant table (rows in option_table.def).
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/cmdline/cmdline_containers.h"

namespace zeph {

// The application types an option exists in, as bits of OptionEntry::mode.
enum CmdlineAppType : std::uint32_t {
  kCmdlineAppSetup = 1,
  kCmdlineAppProduct = 2,
};

namespace help {

struct OptionEntry {
  std::uint32_t mode;
  const char* name;
  CmdlineValueKind kind;
  const char* syntaxEn;  // UTF-8; empty where the entry shows its name
  const char* textEn;
  const char* syntaxRu;
  const char* textRu;
};

inline constexpr OptionEntry OptionTable[] = {
#define ZEPH_CMDLINE_OPTION(mode, name, kind, syntax_en, text_en, syntax_ru, text_ru) \
  {mode, name, kind, syntax_en, text_en, syntax_ru, text_ru},
#include "source/cmdline/option_table.def"
#undef ZEPH_CMDLINE_OPTION
};

inline constexpr std::size_t kOptionCount = sizeof(OptionTable) / sizeof(OptionTable[0]);

}  // namespace help
}  // namespace zeph
