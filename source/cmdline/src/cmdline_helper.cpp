// The option table's registration, the help and the helper's language.
#include "source/cmdline/cmdline_helper.h"

#include <ios>

#include "cmdline_internal.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"

namespace zeph {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// Walks one constant option table twice over: once to hand the names to a parser, once to turn the
// same rows into help text. Init has to succeed first, because it stores the application type
// whose bit filters the table in both walks; registration, help and language changes return
// kNotInitialized until then. The language is separate state that Init seeds and SetLanguage
// replaces, and only GetHelp depends on it. Exceptions thrown during a walk are turned into result
// codes at the public methods.
constexpr std::size_t kSyntaxColumns = 30;

// Serves the trace only: a type with both bits set (3) reads "Invalid" here, yet the table filter
// accepts it.
const char* AppTypeWord(std::uint32_t type) {
  switch (type) {
    case kCmdlineAppSetup:
      return "Setup";
    case kCmdlineAppProduct:
      return "Product";
    default:
      return "Invalid";
  }
}

// Converts an ASCII option name; the table holds nothing else.
oqa::types::u16string_t WideName(const char* name) {
  // Widening byte by byte is right for ASCII alone; where char is signed, a byte 0xC3 would become
  // U+FFC3.
  oqa::types::u16string_t wide;
  for (const char* p = name; *p != '\0'; ++p) wide.push_back(static_cast<char16_t>(*p));
  return wide;
}

}  // namespace

const char* detail::LanguageWord(std::uint32_t language) {
  switch (language) {
    case kCmdlineLanguageEnglish:
      return "English";
    case kCmdlineLanguageRussian:
      return "Russian";
    default:
      return "Invalid";
  }
}

std::string FormatHelpRow(const help_entry_t& entry) {
  std::string row(entry.syntax.data(), entry.syntax.size());
  // Counts bytes, not characters. A 12-byte syntax gets 18 spaces; one of 30 bytes or more gets
  // none and pushes its text to the right.
  if (row.size() < kSyntaxColumns) row.append(kSyntaxColumns - row.size(), ' ');
  row.append(" - ");
  row.append(entry.text.data(), entry.text.size());
  return row;
}

result_t EnglishSystemLanguage(oqa::IServiceLocator* locator, std::uint32_t* language) {
  if (locator == nullptr || language == nullptr) return rc::kInvalidArgument;
  *language = kCmdlineLanguageEnglish;
  return rc::kOk;
}

// A null getter is replaced here, so Init can call system_language_ without a check.
ZephCmdlineHelper::ZephCmdlineHelper(oqa::IServiceLocator* locator,
                                     SystemLanguageGetter system_language)
    : ObjectRootEx(locator),
      system_language_(system_language != nullptr ? system_language : &EnglishSystemLanguage) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "zeph: cmdline: ZephCmdlineHelper " << static_cast<const void*>(this) << " was created";
}

ZephCmdlineHelper::~ZephCmdlineHelper() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "zeph: cmdline: ZephCmdlineHelper " << static_cast<const void*>(this) << " was destroyed";
}

result_t ZephCmdlineHelper::Init(std::uint32_t app_type) {
  if (app_type == 0) return rc::kInvalidArgument;
  if (initialized_) return rc::kAlreadyDone;
  oqa::ITracer* const tracer = GetTracer();
  // Starts as "none" so that a getter which reports success without writing a language is caught
  // below.
  std::uint32_t language = kCmdlineLanguageNone;
  const result_t r = system_language_(GetServiceLocator(), &language);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << "zeph: cmdline: Can't get system default language with error 0x" << std::hex
        << static_cast<std::uint32_t>(r);
    return r;
  }
  if (language == kCmdlineLanguageNone) {
    OQA_TRACE(tracer, kTraceError) << "zeph: cmdline: Can't determine system default language";
    return rc::kUnexpected;
  }
  // Members change only after both checks, so a failed Init leaves the helper uninitialized and
  // may be repeated.
  language_ = language;
  app_type_ = app_type;
  initialized_ = true;
  OQA_TRACE(tracer, kTraceInfo) << "zeph: cmdline: App type is <" << AppTypeWord(app_type_)
                                << ">, default language is <" << detail::LanguageWord(language_)
                                << ">";
  return rc::kOk;
}

result_t ZephCmdlineHelper::SetLanguage(std::uint32_t language) {
  if (!initialized_) return rc::kNotInitialized;
  oqa::ITracer* const tracer = GetTracer();
  if (language == kCmdlineLanguageNone) {
    OQA_TRACE(tracer, kTraceError) << "zeph: cmdline: Invalid language for cmd";
    return rc::kInvalidArgument;
  }
  if (language == language_) {
    OQA_TRACE(tracer, kTraceInfo) << "zeph: cmdline: Cmd language changing not required";
    return rc::kOk;
  }
  language_ = language;
  OQA_TRACE(tracer, kTraceInfo) << "zeph: cmdline: Changed cmd language to <"
                                << detail::LanguageWord(language_) << ">";
  return rc::kOk;
}

result_t ZephCmdlineHelper::RegisterArguments(ICmdlineArgumentsContainer* arguments) try {
  if (!initialized_) return rc::kNotInitialized;
  if (arguments == nullptr) return rc::kInvalidArgument;
  for (const help::OptionEntry& entry : help::OptionTable) {
    // A bit test, not equality: for type 2 a row with mode 3 passes and one with mode 1 is
    // skipped.
    if ((entry.mode & app_type_) == 0) continue;
    // This wide copy dies at the end of the pass, so the container has to copy the name, as
    // CmdlineParser does.
    const oqa::types::u16string_t name = WideName(entry.name);
    // A name registered twice keeps its first kind; the walk goes on.
    (void)arguments->AddArgument(name.c_str(), entry.kind);
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

result_t ZephCmdlineHelper::AppendHelp(help_message_t& help, bool russian) {
  // The new rows' strings use the allocator of the caller's list, which will hold them.
  oqa::IAllocator* const allocator = help.get_allocator();
  for (const help::OptionEntry& entry : help::OptionTable) {
    if ((entry.mode & app_type_) == 0) continue;
    const char* syntax = russian ? entry.syntaxRu : entry.syntaxEn;
    const char* text = russian ? entry.textRu : entry.textEn;
    if (*syntax == '\0') syntax = entry.name;
    // A row without text in the requested language is left out of the help, though
    // RegisterArguments still registers its option.
    if (*text == '\0') continue;
    help.push_back(help_entry_t{oqa::types::string_t(syntax, allocator),
                                oqa::types::string_t(text, allocator)});
  }
  return rc::kOk;
}

result_t ZephCmdlineHelper::GetHelp(help_message_t& help) try {
  if (!initialized_) return rc::kNotInitialized;
  // Anything but Russian selects the English columns, which is how an unknown language ends up
  // with English help.
  return AppendHelp(help, language_ == kCmdlineLanguageRussian);
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

result_t ZephCmdlineHelper::GetHelpEnglish(help_message_t& help) try {
  if (!initialized_) return rc::kNotInitialized;
  // Ignores language_, so SetLanguage has no effect on this list.
  return AppendHelp(help, false);
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

}  // namespace zeph
