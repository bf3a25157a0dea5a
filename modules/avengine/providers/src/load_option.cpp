// The reader of an EFI load option.
#include "modules/avengine/providers/load_option.h"

#include <cstdio>
#include <cstring>

namespace avengine::providers {
namespace {

// Little-endian whatever the host: the bytes 34 12 give 0x1234. The caller must have checked that
// two bytes are there.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// A NUL-terminated UCS-2 text within [p, end); nullopt when it runs past the end.
std::optional<std::u16string> Text(const std::uint8_t*& p, const std::uint8_t* end) {
  std::u16string out;
  while (end - p >= 2) {
    const std::uint16_t c = U16(p);
    // p is the caller's own pointer, so after a success it stands just past the terminator.
    p += 2;
    if (c == 0) return out;
    out += static_cast<char16_t>(c);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LoadOption> ParseLoadOption(const std::uint8_t* data, std::size_t size) {
  // Six bytes are the fixed head: four of attributes and two for the length of the path list.
  if (!data || size < 6) return std::nullopt;
  LoadOption option;
  std::memcpy(&option.attributes, data, 4);
  const std::size_t list_length = U16(data + 4);
  const std::uint8_t* p = data + 6;
  const std::uint8_t* end = data + size;
  auto description = Text(p, end);
  if (!description) return std::nullopt;
  option.description = std::move(*description);
  // A list length beyond the buffer is cut to what is there.
  const std::uint8_t* list_end =
      static_cast<std::size_t>(end - p) < list_length ? end : p + list_length;
  while (list_end - p >= 4) {
    const std::uint8_t type = p[0];
    const std::uint8_t subtype = p[1];
    const std::size_t length = U16(p + 2);
    // A length below 4 could not cover the node's own header, and 0 would loop forever. What was
    // found before a bad node is kept.
    if (length < 4 || static_cast<std::size_t>(list_end - p) < length) break;
    const std::uint8_t* body = p + 4;
    const std::uint8_t* body_end = p + length;
    if (type == 0x7f && subtype == 0xff) break;
    // 42 is 4 (header) + 4 + 8 + 8 + 16 + 1 + 1, so the signature starts at body + 20.
    if (type == 4 && subtype == 1 && length >= 42) {
      // Hard drive: number, start, size, signature, MBR type, signature type (2: GUID).
      if (body[37] == 2) {
        std::array<std::uint8_t, 16> guid{};
        std::memcpy(guid.data(), body + 20, 16);
        option.partition_guid = guid;
      }
    } else if (type == 4 && subtype == 4) {
      const std::uint8_t* q = body;
      auto path = Text(q, body_end);
      if (path && !path->empty()) {
        option.has_file = true;
        // A later file node replaces an earlier one.
        option.file_path = std::move(*path);
      }
    }
    p = body_end;
  }
  return option;
}

// The first three groups are stored little-endian: bytes 00 to 0f print as
// 03020100-0504-0706-0809-0a0b0c0d0e0f.
std::string FormatGuid(const std::array<std::uint8_t, 16>& g) {
  char text[40];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

}  // namespace avengine::providers
