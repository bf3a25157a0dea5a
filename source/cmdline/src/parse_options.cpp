// The option reader: the parsed values into the run's parameter records, checked.
#include <sys/stat.h>

#include <ios>

#include "cmdline_internal.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/cmdline/cmdline_helper.h"

namespace zeph {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

std::uint32_t Hex(result_t code) { return static_cast<std::uint32_t>(code); }

// Spaces off both ends, then one trailing separator.
void TrimFolder(oqa::types::u16string_t& folder) {
  // The range [first, last) shrinks from both ends, and first < last guards each read, so an empty
  // or all-space text ends as an empty range. For " /data/ " (8 units) first becomes 1 and last 7,
  // then the separator at 6 drops last to 6, which leaves "/data".
  std::uint64_t first = 0;
  std::uint64_t last = folder.size();
  while (first < last && folder[first] == u' ') ++first;
  while (last > first && folder[last - 1] == u' ') --last;
  // One separator only: "/data//" keeps its first trailing slash.
  if (last > first && (folder[last - 1] == u'/' || folder[last - 1] == u'\\')) --last;
  // The source range lies inside folder's own buffer, so the result is built apart and swapped in.
  // It uses folder's allocator, which lets the two strings trade buffers.
  oqa::types::u16string_t trimmed(folder.data() + first, last - first, folder.get_allocator());
  folder.swap(trimmed);
}

// One row of a table that turns an option's word into the number kept in the parameters.
struct NamedLevel {
  const char16_t* name;
  std::uint32_t value;
};

// ParseOptions refuses a "-tracelevel" word that is not in this table. Case does not matter: "dbg"
// gives 800.
constexpr NamedLevel kTraceLevels[] = {
    {u"ERR", 300},
    {u"WRN", 500},
    {u"INF", 700},
    {u"DBG", 800},
};

// The words ReadRpnState accepts for "-rpnstate"; "Rep" gives 2.
constexpr NamedLevel kRpnStates[] = {
    {u"full", 1},
    {u"rep", 2},
    {u"off", 3},
};

// The value whose name equals text ignoring ASCII case, or false.
template <std::size_t N>
bool FindNamed(const NamedLevel (&table)[N], const oqa::types::u16string_t& text,
               std::uint32_t* value) {
  // Whole words only, first match wins. When no row matches, *value is not written, so the
  // caller's earlier number stays.
  for (const NamedLevel& row : table) {
    if (text.compare_nocase(row.name) == 0) {
      *value = row.value;
      return true;
    }
  }
  return false;
}

// The decimal text 0..3 as a process level, or false. Digits only: a level that is not a
// number must not quietly read as 0.
bool ProcessLevelOf(const oqa::types::u16string_t& text, std::int32_t* level) {
  // Exactly one character is accepted, so "", "03", "+1" and " 2" all fail, and level is written
  // only on success. "2" gives u'2' - u'0' = 2.
  if (text.size() != 1 || text[0] < u'0' || text[0] > u'3') return false;
  *level = text[0] - u'0';
  return true;
}

}  // namespace

// Reads one option's text through a local string, so target keeps its earlier content when the
// lookup fails or the value is empty. An option given with an empty value is an error,
// kInvalidSize; callers ask HasOption first, so that an absent option is not.
result_t ZephCmdlineHelper::ReadText(ICmdlineValuesContainer* values, const char16_t* name,
                                     oqa::types::u16string_t& target) {
  oqa::types::u16string_t value(target.get_allocator());
  const result_t r = values->GetValue(name, &value);
  if (oqa::Failed(r)) return r;
  if (value.empty()) return rc::kInvalidSize;
  target.assign(value.view());
  return rc::kOk;
}

// Appends every value of a repeatable option, in the container's order, to what target already
// holds. No HasOption test is needed: a count of 0 skips the loop and succeeds. On a failure the
// values appended before it stay in target.
result_t ZephCmdlineHelper::ReadAll(ICmdlineValuesContainer* values, const char16_t* name,
                                    bl::PathList& target) {
  const std::uint32_t count = values->GetValueCount(name);
  for (std::uint32_t i = 0; i < count; ++i) {
    oqa::types::u16string_t value(target.get_allocator());
    const result_t r = values->GetValueAt(name, i, &value);
    if (oqa::Failed(r)) return r;
    if (value.empty()) return rc::kInvalidSize;
    target.push_back(std::move(value));
  }
  return rc::kOk;
}

result_t ZephCmdlineHelper::ReadProcessLevel(ICmdlineValuesContainer* values,
                                             bl::CmdlineParameters& params) {
  // Without the option the level stays as it was; ParseOptions sets it to 0 just before this call.
  if (!values->HasOption(u"-processlevel")) return rc::kOk;
  // The text is needed only for the conversion, so it is a local that borrows the allocator of a
  // string in params.
  oqa::types::u16string_t text(params.languageText.get_allocator());
  const result_t r = ReadText(values, u"-processlevel", text);
  if (oqa::Failed(r)) return r;
  if (!ProcessLevelOf(text, &params.processLevel)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << "zeph: cmdline: Invalid process level <" << text.c_str() << ">";
    return rc::kInvalidState;
  }
  return rc::kOk;
}

// The text may already be in params before the options are read; the option replaces it, and
// either one is checked against the table.
result_t ZephCmdlineHelper::ReadRpnState(ICmdlineValuesContainer* values,
                                         bl::CmdlineParameters& params) {
  if (values->HasOption(u"-rpnstate")) {
    const result_t r = ReadText(values, u"-rpnstate", params.rpnStateText);
    if (oqa::Failed(r)) return r;
  }
  // ReadText refuses empty values, so an empty text here means that no state was given at all, and
  // rpnState is left alone.
  if (params.rpnStateText.empty()) return rc::kOk;
  if (!FindNamed(kRpnStates, params.rpnStateText, &params.rpnState)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << "zeph: cmdline: Invalid RPN state <" << params.rpnStateText.c_str() << ">";
    return rc::kInvalidState;
  }
  return rc::kOk;
}

// Builds the product's two path lists from params: the directly given paths first, then the lines
// of the list file. Both lists are cleared before filling, so a second call does not double them.
result_t ZephCmdlineHelper::FillProductPaths(bl::CmdlineParameters& params,
                                             bl::ProductCmdlineParameters& product) {
  oqa::ITracer* const tracer = GetTracer();
  product.customPaths.clear();
  // This only logs; the flag itself stays in params.
  if (params.allVolumes && (app_type_ & kCmdlineAppProduct) != 0) {
    OQA_TRACE(tracer, kTraceInfo) << "zeph: cmdline: Scan all volumes";
  }
  // Only ever turned on here: a value already true in product survives when params does not set
  // it.
  if (params.customOnly) product.customOnly = true;
  for (const oqa::types::u16string_t& path : params.customPaths) {
    // Copied with the product list's allocator, so params keeps its own strings.
    product.customPaths.emplace_back(path.data(), path.size(), product.customPaths.get_allocator());
  }
  if (!params.customListPath.empty()) {
    // ReadListFile appends. It merges repeats within the file only, so a line equal to a "-custom"
    // path stays as a second entry. If a line cannot be converted, the lines before it are already
    // in the list when the error returns.
    const result_t r = ReadListFile(params.customListPath, product.customPaths);
    if (oqa::Failed(r)) {
      NoteRefusal("Custom list file", params.customListPath, r);
      OQA_TRACE(tracer, kTraceError)
          << "zeph: cmdline: Can't process custom list file <" << params.customListPath.c_str()
          << "> with error 0x" << std::hex << Hex(r);
      return r;
    }
  }
  if (!product.customPaths.empty()) {
    OQA_TRACE(tracer, kTraceInfo) << "zeph: cmdline: Custom directories to scan: ";
    for (const oqa::types::u16string_t& path : product.customPaths) {
      // A folder is looked at only for its line: not when the log would keep neither (a warning
      // is kept whenever an information line is).
      if (!oqa::tracer::KeepsLevel(tracer, kTraceWarning)) continue;
      // The link itself is examined: a link to a folder is not taken for the folder.
      struct stat st {};
      // The outcome picks the log line and nothing else: a path that is missing or is not a folder
      // stays in the list and does not fail the run.
      if (oqa::Succeeded(oqa::filesystem::Stat(path.view(), &st)) && S_ISDIR(st.st_mode)) {
        OQA_TRACE(tracer, kTraceInfo)
            << "zeph: cmdline:    Additional custom directory <" << path.c_str() << ">";
      } else {
        OQA_TRACE(tracer, kTraceWarning)
            << "zeph: cmdline:    Invalid custom directory <" << path.c_str() << ">";
      }
    }
  }

  product.excludePaths.clear();
  // Same order and same failure handling as for the custom paths, but the excludes are never
  // looked up on disk.
  for (const oqa::types::u16string_t& path : params.excludePaths) {
    product.excludePaths.emplace_back(path.data(), path.size(),
                                      product.excludePaths.get_allocator());
  }
  if (!params.excludeListPath.empty()) {
    const result_t r = ReadListFile(params.excludeListPath, product.excludePaths);
    if (oqa::Failed(r)) {
      NoteRefusal("Exclude list file", params.excludeListPath, r);
      OQA_TRACE(tracer, kTraceError)
          << "zeph: cmdline: Can't process excludes list file <" << params.excludeListPath.c_str()
          << "> with error 0x" << std::hex << Hex(r);
      return r;
    }
  }
  if (!product.excludePaths.empty()) {
    OQA_TRACE(tracer, kTraceInfo) << "zeph: cmdline: Exclude directories from custom scan: ";
    for (const oqa::types::u16string_t& path : product.excludePaths) {
      OQA_TRACE(tracer, kTraceInfo)
          << "zeph: cmdline:    Additional exclude <" << path.c_str() << ">";
    }
  }
  return rc::kOk;
}

// Keeps a readable reason in refused_input_ when a list file was refused as an input; other errors
// leave the member untouched.
void ZephCmdlineHelper::NoteRefusal(const char* what, const oqa::types::u16string_t& path,
                                    result_t r) {
  if (!oqa::filesystem::IsInputRefusal(r)) return;
  oqa::types::string_t path8;
  // A path that cannot be converted must not hide the refusal, so the text is then made with an
  // empty path.
  if (oqa::Failed(oqa::text::Utf16ToUtf8(path.view(), path8))) path8.clear();
  // The limit is the one ReadWholeFile applies to list files.
  refused_input_ = oqa::filesystem::DescribeInputRefusal(
      what, std::string_view(path8.data(), path8.size()), r, kListFileLimit);
}

// Tests only that the path exists; neither its type nor its content is examined.
result_t ZephCmdlineHelper::CheckProxyConfig(const oqa::types::u16string_t& path) {
  oqa::ITracer* const tracer = GetTracer();
  struct stat st {};
  const result_t r = oqa::filesystem::Stat(path.view(), &st);
  if (oqa::Succeeded(r)) {
    OQA_TRACE(tracer, kTraceInfo) << "zeph: cmdline: Proxy config path is <" << path.c_str() << ">";
    return rc::kOk;
  }
  // The log shows 1 for both kinds of missing path and the real code for anything else, while the
  // caller gets kFileNotFound in every case. The log is thus the only place where the two differ.
  const bool missing = r == rc::kFileNotFound || r == rc::kPathNotFound;
  OQA_TRACE(tracer, kTraceError) << "zeph: cmdline: Can't check proxy config file <" << path.c_str()
                                 << "> existing with error 0x" << std::hex
                                 << (missing ? 1u : Hex(r));
  return rc::kFileNotFound;
}

// Reads the options in a fixed order and returns at the first failure, with the values read so far
// left in params. The single options come first, because FillProductPaths and the proxy check work
// on what they stored.
result_t ZephCmdlineHelper::ParseOptions(ICmdlineValuesContainer* values,
                                         bl::CmdlineParameters& params,
                                         bl::ProductCmdlineParameters& product,
                                         bl::SetupCmdlineParameters& setup) try {
  (void)setup;
  if (values == nullptr) return rc::kInvalidArgument;
  if (!initialized_) return rc::kNotInitialized;
  // A refusal noted by an earlier call must not be reported for this one.
  refused_input_.clear();
  result_t r = rc::kOk;
  // First, so that a run that fails on a later value still reports on the console.
  if (values->HasOption(u"-silent")) params.silent = true;

  if (values->HasOption(u"-lang")) {
    r = ReadText(values, u"-lang", params.languageText);
    if (oqa::Failed(r)) return r;
    // Any other word is no error: language_ keeps its value, and the text remains in params.
    if (params.languageText.compare_nocase(u"RU") == 0) {
      language_ = kCmdlineLanguageRussian;
    } else if (params.languageText.compare_nocase(u"EN") == 0) {
      language_ = kCmdlineLanguageEnglish;
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << "zeph: cmdline: Language is <" << detail::LanguageWord(language_) << ">";
  }

  if (values->HasOption(u"-h")) params.showHelp = true;

  // The target is a reference, so the loop below writes straight into params.
  struct FolderOption {
    const char16_t* name;
    oqa::types::u16string_t& target;
  };
  const FolderOption folders[] = {
      {u"-d", params.dataFolder},
      {u"-ui", params.uiModulePath},
      {u"-proxyconfig", params.proxyConfigPath},
  };
  for (const FolderOption& folder : folders) {
    if (values->HasOption(folder.name)) {
      r = ReadText(values, folder.name, folder.target);
      if (oqa::Failed(r)) return r;
    }
    // Outside the test on purpose: a path that was in params beforehand is trimmed too.
    TrimFolder(folder.target);
  }

  params.processLevel = 0;
  r = ReadProcessLevel(values, params);
  if (oqa::Failed(r)) return r;

  struct FlagOption {
    const char16_t* name;
    bool& target;
  };
  // Presence alone counts, and absence never clears a flag, so values set beforehand survive.
  // "-customresume" goes directly to product; the others go to params.
  const FlagOption flags[] = {
      {u"-accepteula", params.acceptEula},
      {u"-trace", params.traceEnabled},
      {u"-dontencrypt", params.dontEncrypt},
      {u"-details", params.detailedReports},
      {u"-allvolumes", params.allVolumes},
      {u"-adinsilent", params.adInSilent},
      {u"-lowscanpriority", params.lowScanPriority},
      {u"-customresume", product.customResume},
      {u"-noads", params.noAds},
  };
  for (const FlagOption& flag : flags) {
    if (values->HasOption(flag.name)) flag.target = true;
  }

  r = ReadAll(values, u"-custom", params.customPaths);
  if (oqa::Failed(r)) return r;
  if (values->HasOption(u"-customlist")) {
    r = ReadText(values, u"-customlist", params.customListPath);
    if (oqa::Failed(r)) return r;
  }
  if (values->HasOption(u"-customonly")) params.customOnly = true;
  r = ReadAll(values, u"-exclude", params.excludePaths);
  if (oqa::Failed(r)) return r;
  if (values->HasOption(u"-excludelist")) {
    r = ReadText(values, u"-excludelist", params.excludeListPath);
    if (oqa::Failed(r)) return r;
  }

  if (values->HasOption(u"-tracelevel")) {
    r = ReadText(values, u"-tracelevel", params.traceLevelText);
    if (oqa::Failed(r)) return r;
  }
  // The text is checked even when it was set before the options were read; an empty one leaves
  // traceLevel alone.
  if (!params.traceLevelText.empty() &&
      !FindNamed(kTraceLevels, params.traceLevelText, &params.traceLevel)) {
    return rc::kInvalidState;
  }

  r = ReadRpnState(values, params);
  if (oqa::Failed(r)) return r;

  // Must follow the reading of "-allvolumes" and of all custom and exclude options, since it
  // copies from params what they stored.
  r = FillProductPaths(params, product);
  if (oqa::Failed(r)) return r;

  // Uses the path already trimmed by the folder loop, and its result becomes the result of the
  // whole call.
  if (!params.proxyConfigPath.empty()) return CheckProxyConfig(params.proxyConfigPath);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

}  // namespace zeph
