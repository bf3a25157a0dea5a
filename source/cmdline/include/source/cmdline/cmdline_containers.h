// The two faces of the command-line parser: registering option names and reading parsed values.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace zeph {

// How the argument after an option name is read; fixed per name when it is registered.
enum CmdlineValueKind : std::uint32_t {
  kCmdlineFlag = 0,    // takes no value; reads as one byte 1
  kCmdlineInt16 = 1,   // strtol, cut to 16 bits
  kCmdlineUInt16 = 2,  // strtoul, cut to 16 bits
  kCmdlineInt32 = 3,   // strtol, cut to 32 bits
  kCmdlineUInt32 = 4,  // strtoul, cut to 32 bits
  kCmdlineInt64 = 5,   // strtoll
  kCmdlineUInt64 = 6,  // strtoull
  kCmdlineFloat = 7,   // strtof
  kCmdlineText = 8,    // the value as an oqa::types::u16string_t
};

// The parsed values by option name. Index 0 is the last occurrence on the command line.
class ICmdlineValuesContainer : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xc03b4bf7;
  // Whether the option was given at least once; false for a null name.
  virtual bool HasOption(const char16_t* name) = 0;
  // GetValueAt with index 0.
  virtual oqa::result_t GetValue(const char16_t* name, void* out) = 0;
  // GetValuePositionAt with index 0.
  virtual oqa::result_t GetValuePosition(const char16_t* name, std::uint64_t* out) = 0;
  // How often the option was given; 0 for a null name.
  virtual std::uint32_t GetValueCount(const char16_t* name) = 0;
  // Writes the value converted by the option's kind: a std::uint8_t for a flag, the integer or
  // float of the kind's width, or an oqa::types::u16string_t for text.
  virtual oqa::result_t GetValueAt(const char16_t* name, std::uint32_t index, void* out) = 0;
  // The index in the argument vector of the argument that supplied the value.
  virtual oqa::result_t GetValuePositionAt(const char16_t* name, std::uint32_t index,
                                           std::uint64_t* out) = 0;

 protected:
  ~ICmdlineValuesContainer() = default;
};

// Where the product registers its option names before the parse.
class ICmdlineArgumentsContainer : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x337e56a9;
  // 0x80010105 for a name already registered (the first kind stays).
  virtual oqa::result_t AddArgument(const char16_t* name, const CmdlineValueKind& kind) = 0;

 protected:
  ~ICmdlineArgumentsContainer() = default;
};

}  // namespace zeph
