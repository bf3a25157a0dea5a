// The reader of an EFI load option (the value of a Boot#### variable).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace avengine::providers {

struct LoadOption {
  std::uint32_t attributes = 0;
  std::u16string description;
  bool has_file = false;
  std::u16string file_path;  // as written, with backslashes
  std::optional<std::array<std::uint8_t, 16>> partition_guid;
};

// data: the variable's bytes after the 4-byte attribute word of efivarfs. A truncated or
// malformed option gives nullopt, or what was read before the fault when a description exists.
std::optional<LoadOption> ParseLoadOption(const std::uint8_t* data, std::size_t size);

// The GUID as efivarfs and by-partuuid spell it (lower case, mixed-endian fields).
std::string FormatGuid(const std::array<std::uint8_t, 16>& guid);

}  // namespace avengine::providers
