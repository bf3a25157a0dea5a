// The format of an object by its first bytes: executables, scripts, archive and compressed-stream
// magics, UPX, and whether the head reads as text.
#include <algorithm>
#include <cstring>

#include "scan_support.h"

namespace avengine {

namespace {

bool StartsWith(const std::uint8_t* d, std::size_t n, const char* magic, std::size_t m) {
  return n >= m && std::memcmp(d, magic, m) == 0;
}

}  // namespace

FormatInfo DetectFormat(const std::uint8_t* d, std::size_t n) {
  FormatInfo f;
  n = n < 4096 ? n : 4096;
  if (StartsWith(d, n,
                 "\x7f"
                 "ELF",
                 4)) {
    f.format = Format::kElf;
  } else if (StartsWith(d, n, "MZ", 2)) {
    f.format = Format::kPe;
  } else if (StartsWith(d, n, "#!", 2) || StartsWith(d, n, "<?php", 5)) {
    f.format = Format::kScript;
  } else if (StartsWith(d, n, "PK\x03\x04", 4) || StartsWith(d, n, "PK\x05\x06", 4) ||
             StartsWith(d, n, "7z\xbc\xaf\x27\x1c", 6) || StartsWith(d, n, "Rar!\x1a\x07", 6) ||
             (n >= 262 && std::memcmp(d + 257, "ustar", 5) == 0)) {
    f.format = Format::kArchive;
  } else if (StartsWith(d, n, "\x1f\x8b", 2) || StartsWith(d, n, "BZh", 3) ||
             StartsWith(d, n,
                        "\xfd"
                        "7zXZ\x00",
                        6) ||
             StartsWith(d, n, "\x28\xb5\x2f\xfd", 4)) {
    f.format = Format::kCompressed;
  }
  if (f.format == Format::kElf || f.format == Format::kPe) {
    for (std::size_t i = 0; i + 4 <= n; ++i) {
      if (std::memcmp(d + i, "UPX!", 4) == 0) {
        f.upx = true;
        break;
      }
    }
  }
  // Text: no control bytes but line breaks, tabs and form feeds; UTF-8 bytes are text.
  f.text = f.format == Format::kUnknown && n != 0 && std::all_of(d, d + n, [](std::uint8_t c) {
             return c == '\n' || c == '\r' || c == '\t' || c == '\f' || (c >= 0x20 && c != 0x7f);
           });
  return f;
}

}  // namespace avengine
