// The efivarfs bytes of EFI boot variables, as the tests of the EFI enumeration and of the EFI
// scan write them into fixture folders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace avengine::providers::test {

// The suffix of the global variables' names, and the partition GUID of the Hard Drive nodes.
inline const std::string kVarGuid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
inline const std::array<std::uint8_t, 16> kPartGuid = {
    0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

inline void PutU16(std::string* s, std::uint16_t v) {
  *s += static_cast<char>(v & 0xff);
  *s += static_cast<char>(v >> 8);
}
inline void PutU32(std::string* s, std::uint32_t v) {
  PutU16(s, static_cast<std::uint16_t>(v));
  PutU16(s, static_cast<std::uint16_t>(v >> 16));
}
inline void PutText(std::string* s, std::u16string_view text) {
  for (char16_t c : text) PutU16(s, c);
  PutU16(s, 0);
}

// The efivarfs bytes of a load option: attribute word, then the option with a Hard Drive node of
// kPartGuid when hard_drive is set and a File Path node when file is not empty.
inline std::string LoadOptionBytes(std::u16string_view description, bool hard_drive,
                                   std::u16string_view file) {
  std::string list;
  if (hard_drive) {
    list += "\x04\x01";
    PutU16(&list, 42);
    PutU32(&list, 1);
    list += std::string(8, '\0') + std::string(8, '\x10');
    list.append(reinterpret_cast<const char*>(kPartGuid.data()), 16);
    list += "\x02\x02";
  }
  if (!file.empty()) {
    list += "\x04\x04";
    PutU16(&list, static_cast<std::uint16_t>(4 + (file.size() + 1) * 2));
    PutText(&list, file);
  }
  list += std::string("\x7f\xff\x04\x00", 4);
  std::string out;
  PutU32(&out, 7);
  PutU32(&out, 1);
  PutU16(&out, static_cast<std::uint16_t>(list.size()));
  PutText(&out, description);
  return out + list;
}

}  // namespace avengine::providers::test
