// The path of a scanned object as the engine's providers know it: a kind and a UTF-16 path.
#pragma once

#include <cstdint>

#include "component/oqa/types/string.h"

namespace zeph {

// Kinds the scanning service produces; 0 for any other object.
enum UniversalPathKind : std::uint32_t {
  kUniversalPathUnknown = 0,
  kUniversalPathSystemMemory = 1,
  kUniversalPathMbr = 2,
  kUniversalPathVbr = 3,
  kUniversalPathFile = 4,
};

struct UniversalPath {
  std::uint32_t kind = 0;
  oqa::types::u16string_t path;
};

}  // namespace zeph
