// The command-line parser: turns the argument vector into option records read back by name.
//
// It knows no option of its own: the product registers every name with its value kind through
// ICmdlineArgumentsContainer, Parse matches the arguments against them, and the option reader
// queries the values through ICmdlineValuesContainer. One parser serves one start-up:
//
//   oqa::AutoObject<zeph::CmdlineParser> parser(locator);
//   helper.RegisterArguments(&parser);
//   zeph::ArgvToU16Strings(allocator, argc, argv, nullptr, args, params.commandLine);
//   if (oqa::Failed(parser.Parse(args))) parser.GetErrorText(text);
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "source/cmdline/cmdline_containers.h"

namespace zeph {

using CmdlineArguments = oqa::types::vector_t<oqa::types::u16string_t>;

// Converts the process's UTF-8 arguments into UTF-16 and joins them into one command line, an
// argument holding a space between double quotes. 0x80000046 without argv, with argc 0 or with
// the reserved pointer set; both outputs are emptied first. An argument that is not valid UTF-8
// keeps its place: its undecodable bytes become U+DC80..U+DCFF (U+FFFD in the joined line), and
// Parse refuses it by position, so that no later argument slides into another's place.
oqa::result_t ArgvToU16Strings(oqa::IAllocator* allocator, int argc, const char* const* argv,
                               const void* reserved, CmdlineArguments& arguments,
                               oqa::types::u16string_t& command_line);

class CmdlineParser : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                      public oqa::Implements<ICmdlineValuesContainer, ICmdlineArgumentsContainer> {
 public:
  // Takes the allocator and the tracer from the locator; throws "Can't get interface" without.
  explicit CmdlineParser(oqa::IServiceLocator* locator);
  ~CmdlineParser();
  CmdlineParser(const CmdlineParser&) = delete;
  CmdlineParser& operator=(const CmdlineParser&) = delete;

  // ICmdlineValuesContainer
  bool HasOption(const char16_t* name) override;
  oqa::result_t GetValue(const char16_t* name, void* out) override;
  oqa::result_t GetValuePosition(const char16_t* name, std::uint64_t* out) override;
  std::uint32_t GetValueCount(const char16_t* name) override;
  oqa::result_t GetValueAt(const char16_t* name, std::uint32_t index, void* out) override;
  oqa::result_t GetValuePositionAt(const char16_t* name, std::uint32_t index,
                                   std::uint64_t* out) override;

  // ICmdlineArgumentsContainer
  oqa::result_t AddArgument(const char16_t* name, const CmdlineValueKind& kind) override;

  // Element 0 is the program path. 0, 0x8000004c for an unregistered name, 0x8000005e for a
  // value option without its value, 0x80000046 for an argument that is not valid UTF-8; each
  // failure leaves a text for GetErrorText.
  oqa::result_t Parse(const CmdlineArguments& arguments);
  // Whether an argument after the program path reads "-silent" in any letter case; computed
  // before the options are matched, so it holds after a failed Parse too.
  bool IsSilent() const noexcept { return silent_; }
  oqa::result_t GetErrorText(oqa::types::u16string_t& text) const;

 private:
  struct ValueRecord {
    std::uint64_t position;
    std::u16string value;
  };
  using Records = std::multimap<std::u16string, ValueRecord>;

  // The record at index (0 the last occurrence), or null.
  const ValueRecord* FindRecord(const char16_t* name, std::uint32_t index) const;

  std::map<std::u16string, CmdlineValueKind> options_;
  Records values_;  // records of one name keep their command-line order
  std::u16string error_text_;
  bool silent_ = false;
};

}  // namespace zeph
