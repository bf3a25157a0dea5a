// The product's use of the option table: registering the options, the help in English or
// Russian, and reading the parsed values into the run's parameter records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "source/cmdline/cmdline_containers.h"
#include "source/cmdline/cmdline_parameters.h"
#include "source/cmdline/option_table.h"

namespace zeph {

// One help row: both texts UTF-8.
struct help_entry_t {
  oqa::types::string_t syntax;
  oqa::types::string_t text;
};
using help_message_t = oqa::types::vector_t<help_entry_t>;

// Languages of the help.
enum CmdlineLanguage : std::uint32_t {
  kCmdlineLanguageNone = 0,
  kCmdlineLanguageEnglish = 1,
  kCmdlineLanguageRussian = 2,
};

// The syntax padded with spaces to 30 bytes, " - " and the text: how a client prints a row.
std::string FormatHelpRow(const help_entry_t& entry);

// Where the default help language comes from: the platform's GetSystemUiLanguage (locator,
// out language). The default answers English, as the platform always does.
using SystemLanguageGetter = oqa::result_t (*)(oqa::IServiceLocator* locator,
                                               std::uint32_t* language);
oqa::result_t EnglishSystemLanguage(oqa::IServiceLocator* locator, std::uint32_t* language);

// The most a list file of "-customlist" or "-excludelist" may hold.
inline constexpr std::uint64_t kListFileLimit = 64ull << 20;

// The lines of a list file's bytes appended to out, as ReadListFile does once it has them; a
// line that does not convert ends the reading with its code, logged.
oqa::result_t ParseListFile(oqa::ITracer* tracer, std::string_view bytes, bl::PathList& out);

// The service key under which the locator answers the plain file factory.
inline constexpr oqa::service_id_t kPlainFileFactoryKey = 0x325e6bc8;

class ZephCmdlineHelper : public oqa::ObjectRootEx<oqa::FullServiceStrategy> {
 public:
  // Takes the allocator and the tracer from the locator; throws "Can't get interface" without.
  explicit ZephCmdlineHelper(oqa::IServiceLocator* locator,
                             SystemLanguageGetter system_language = &EnglishSystemLanguage);
  ~ZephCmdlineHelper();
  ZephCmdlineHelper(const ZephCmdlineHelper&) = delete;
  ZephCmdlineHelper& operator=(const ZephCmdlineHelper&) = delete;

  // Fixes the application type and takes the system language as the help language. 0x80000046
  // for 0, 0x80000067 a second time.
  oqa::result_t Init(std::uint32_t app_type);
  // 0x80000046 for 0; any other value is taken (an unknown one shows the English help).
  oqa::result_t SetLanguage(std::uint32_t language);
  // Registers every option of the application type; the answers of AddArgument do not count.
  oqa::result_t RegisterArguments(ICmdlineArgumentsContainer* arguments);
  // Appends the rows of the application type in the current language.
  oqa::result_t GetHelp(help_message_t& help);
  oqa::result_t GetHelpEnglish(help_message_t& help);
  // Reads the parsed values into the records, checks them and reads the list files.
  oqa::result_t ParseOptions(ICmdlineValuesContainer* values, bl::CmdlineParameters& params,
                             bl::ProductCmdlineParameters& product,
                             bl::SetupCmdlineParameters& setup);
  // Appends the lines of a list file: UTF-8 after a byte-order mark, otherwise the locale's
  // encoding; lines end at every run of CR and LF bytes. A line that repeats an earlier line of
  // the file is left out. A list file that is no regular file or holds more than kListFileLimit
  // bytes is refused (0x80010118, 0x80000078).
  oqa::result_t ReadListFile(const oqa::types::u16string_t& path, bl::PathList& out);
  // The line that names the list file ParseOptions refused and why; empty when none was.
  const std::string& refused_input() const noexcept { return refused_input_; }

  bool initialized() const noexcept { return initialized_; }
  std::uint32_t app_type() const noexcept { return app_type_; }
  std::uint32_t language() const noexcept { return language_; }

 private:
  oqa::result_t AppendHelp(help_message_t& help, bool russian);
  // The value of a text option into target; 0x8000005c for an empty value.
  oqa::result_t ReadText(ICmdlineValuesContainer* values, const char16_t* name,
                         oqa::types::u16string_t& target);
  oqa::result_t ReadAll(ICmdlineValuesContainer* values, const char16_t* name,
                        bl::PathList& target);
  oqa::result_t ReadProcessLevel(ICmdlineValuesContainer* values, bl::CmdlineParameters& params);
  oqa::result_t ReadRpnState(ICmdlineValuesContainer* values, bl::CmdlineParameters& params);
  oqa::result_t FillProductPaths(bl::CmdlineParameters& params,
                                 bl::ProductCmdlineParameters& product);
  oqa::result_t CheckProxyConfig(const oqa::types::u16string_t& path);
  // Keeps the line of a list file refused as input (no regular file, over the limit).
  void NoteRefusal(const char* what, const oqa::types::u16string_t& path, oqa::result_t r);

  SystemLanguageGetter system_language_;
  bool initialized_ = false;
  std::uint32_t app_type_ = 0;
  std::uint32_t language_ = kCmdlineLanguageNone;
  std::string refused_input_;
};

}  // namespace zeph
