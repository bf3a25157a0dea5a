// The settings manager: construction with the built-in defaults, Init, the getters and the
// run-time flags, and the expansion of the link templates.
#include <ios>
#include <string>
#include <string_view>
#include <utility>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/text/escape.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/app_core_services.h"
#include "settings_file.h"
#include "settings_manager_impl.h"
#include "source/platform/process_limits.h"

// Fills one set of values from defaults, product data and the settings file, then hands out copies
// of them. The constructor sets the defaults and creates the lock. Init stores the caller's texts,
// gives empty links their fallbacks, lets the file overwrite values and expands the links last.
// Two texts keep what went wrong with the file: a refused input makes Init fail, while a config
// error is only kept for the caller to ask for. The getters of engine settings depend on the first
// section of the file having been read completely, and the flags that can change later are atomics
// whose setters also take the lock.
#define SM_TAG "zph: sm: "

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
using oqa::types::u16string_t;
using oqa::types::u16string_view;
namespace rc = oqa::rc;

namespace {

// The plain file factory's service key.
// How the settings file is opened: read access, any sharing, an existing file, no flags.

// The engine start record's folder texts, kept unexpanded: the engine side expands %NAME%.
constexpr struct {
  // A pointer to member lets one loop in the SettingsValues constructor fill every row, so a new
  // folder text needs only a new row here.
  u16string_t avengine::EngineSettings::*field;
  const char16_t* text;
} kEngineTextDefaults[] = {
    {&avengine::EngineSettings::databaseFileName, u"ozvbase.qdl"},
    {&avengine::EngineSettings::manifestFileName, u"ozvbase.mft"},
    {&avengine::EngineSettings::basesFolder, u"%Bases%"},
    {&avengine::EngineSettings::basesCacheFolder, u"%Bases%/cache"},
    {&avengine::EngineSettings::productRootFolder, u"%ProductRoot%"},
    {&avengine::EngineSettings::dataFolder, u"%Data%"},
    {&avengine::EngineSettings::tempFolder, u"%Data%/Temp"},
};

// Stands in when Init was given no language or one other than ru and en.
constexpr char16_t kDefaultLanguage[] = u"en";

// Folds only a to z, so u'a' (0x61) becomes u'A' (0x41) and every other unit, accented letters
// included, comes back unchanged.
char16_t FoldUnit(char16_t unit) noexcept {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

// The first position of needle in text with ASCII letters compared without case, or npos.
std::uint64_t FindNoCase(u16string_view text, u16string_view needle) noexcept {
  if (needle.size() > text.size()) return u16string_t::npos;
  // The bound keeps text[start + i] inside the text. For "a[ACT-PV]" and "[act-pv]" the sizes are
  // 9 and 8, so start takes 0 and 1; position 0 fails on its first unit and 1 is returned.
  for (std::uint64_t start = 0; start + needle.size() <= text.size(); ++start) {
    std::uint64_t i = 0;
    while (i < needle.size() && FoldUnit(text[start + i]) == FoldUnit(needle[i])) ++i;
    // The inner loop stops early at a mismatch, so i reaches the needle's size only when every
    // unit agreed.
    if (i == needle.size()) return start;
  }
  return u16string_t::npos;
}

// Replaces one occurrence per call and leaves the text alone when there is none. The value may be
// longer or shorter than the placeholder.
void ReplaceFirstNoCase(u16string_t& text, u16string_view placeholder, u16string_view value) {
  const std::uint64_t at = FindNoCase(text.view(), placeholder);
  if (at != u16string_t::npos) text.replace(at, placeholder.size(), value);
}

// A null text counts as an empty one, and emptiness is what the folder getters and ExpandLink
// later test for.
void AssignText(u16string_t& to, const char16_t* text) {
  if (text != nullptr) {
    to.assign(text);
  } else {
    to.clear();
  }
}

const char* OnOff(bool on) noexcept { return on ? "on" : "off"; }
const char* Digit(bool on) noexcept { return on ? "1" : "0"; }

}  // namespace

SettingsValues::SettingsValues(oqa::IAllocator* allocator)
    : formatsForCustomScan(allocator),
      environment(allocator),
      updateLink(allocator),
      configLink(allocator),
      helpLink(allocator),
      realTimeProtectionLink(allocator) {
  // These seven texts stay as set here: of the engine record, the file's keys reach only safeScan
  // and deadLoopTimeout.
  for (const auto& row : kEngineTextDefaults) engine.*row.field = u16string_t(row.text, allocator);
}

// A failure to create the lock or to ask for root rights does not stop construction. The lock's
// error is kept and raised by Lock() on first use.
SettingsManagerImpl::SettingsManagerImpl(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator),
      product_folder_(GetAllocator()),
      data_folder_(GetAllocator()),
      values_(GetAllocator()),
      language_(GetAllocator()),
      product_version_(GetAllocator()),
      product_type_(GetAllocator()),
      av_show_link_(GetAllocator()) {
  oqa::ITracer* const tracer = GetTracer();
  OQA_TRACE(tracer, kTraceDebug) << SM_TAG "Constructing singleton "
                                 << static_cast<const void*>(this);
  lock_error_ = oqa::sync::RwLockTraits::InitWriterPreferring(&lock_);
  lock_created_ = oqa::Succeeded(lock_error_);

  bool root = false;
  const result_t r = platform_lib::IsRoot(locator, &root);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << SM_TAG "Can't check user for being privileged with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
    // The failed call may have written to root, so it is reset: an unanswered question counts as
    // not being root.
    root = false;
  } else if (root) {
    OQA_TRACE(tracer, kTraceInfo) << SM_TAG "Product is running under root user";
  } else {
    OQA_TRACE(tracer, kTraceWarning) << SM_TAG "Product is running under limited user!";
  }
  running_under_root_ = root;
}

SettingsManagerImpl::~SettingsManagerImpl() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << SM_TAG "Destructing singleton " << static_cast<const void*>(this);
  // Destroying a lock that was never initialized is undefined behaviour, hence the flag.
  if (lock_created_) ::pthread_rwlock_destroy(&lock_);
}

// Throws when the constructor could not create the lock. Callers therefore need a handler, and
// each method here that takes the lock is a function-try-block for that reason.
pthread_rwlock_t* SettingsManagerImpl::Lock() {
  if (!lock_created_) {
    OQA_THROW_RESULT_TEXT(oqa::Failed(lock_error_) ? lock_error_ : rc::kUnexpected,
                          "Expression failed");
  }
  return &lock_;
}

// Returns success only when AvengineSettings was read completely and no input was refused. Even
// when it fails, the folders, language, version and links have been stored, so the getters for
// them have something to answer.
result_t SettingsManagerImpl::Init(const bl::ProductInfo& product, const char16_t* product_folder,
                                   const char16_t* data_folder, const char16_t* language,
                                   bool silent, bool reboot_on_exit) try {
  // Held to the end, across the file reading. ReadConfig, KeepConfigError and ExpandLink run under
  // it and must not call Lock() themselves, because the lock cannot be taken twice by one thread.
  oqa::sync::ExclusiveLock hold(Lock());
  AssignText(product_folder_, product_folder);
  AssignText(data_folder_, data_folder);
  silent_mode_ = silent;
  reboot_on_exit_.store(reboot_on_exit);
  AssignText(language_, language);
  product_version_.assign(product.shortVersion.view());
  AssignText(product_type_, product.productType);

  // Each row holds references, so writing through row.link changes the member itself although the
  // array is const. The same table serves the filling before the reading and the expansion after
  // it.
  const struct {
    u16string_t& link;
    const u16string_t& fallback;
  } defaults[] = {
      {values_.updateLink, product.appLink}, {values_.configLink, product.xmlLink},
      {values_.helpLink, product.helpLink},  {values_.realTimeProtectionLink, product.link4},
      {av_show_link_, product.link5},
  };
  for (const auto& row : defaults) {
    // Only an empty link takes the fallback, so a link set through SetAvShowUrl before Init
    // survives. This must come before ReadConfig, where the file's own texts replace the
    // fallbacks.
    if (row.link.empty()) row.link.assign(row.fallback.view());
  }

  // A file that cannot be read leaves the defaults; only AvengineSettings decides the result,
  // unless the file or one of its values was refused as input.
  refused_input_.clear();
  // Both texts describe the latest reading only, so what an earlier Init left is dropped.
  config_error_.clear();
  // The code is kept but used only for a refused input. A missing file, for instance, ends in
  // kNotInitialized because AvengineSettings was not read, not in the code of the failed opening.
  const result_t read = ReadConfig(product.settingsFileName);

  // Expansion waits for the file because its links may hold placeholders too. The result is
  // ignored: a link that cannot be expanded stays as it is.
  for (const auto& row : defaults) ExpandLink(row.link);
  // Tested before avengine_read_, because a text that is too long can turn up in a later section,
  // when AvengineSettings has already been read completely.
  if (!refused_input_.empty()) return oqa::Failed(read) ? read : rc::kInvalidSize;
  return avengine_read_ ? rc::kOk : rc::kNotInitialized;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::ReadConfig(const char16_t* file_name) try {
  oqa::ITracer* const tracer = GetTracer();
  oqa::objptr_t<oqa::IFileFactory> files;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), oqa::kPlainFileFactoryService, files);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << SM_TAG "Can't query file factory with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }

  u16string_t path(data_folder_);
  // Adds a slash only where one is lacking: "/a/b" and "/a/b/" both give "/a/b/" plus the file
  // name. An empty folder gets none, which leaves a bare relative name instead of one in the root
  // directory.
  if (!path.empty() && path.back() != u'/') path.push_back(u'/');
  path.append(file_name);

  oqa::types::string_t path8;
  if (oqa::Failed(oqa::text::Utf16ToUtf8(path.view(), path8))) path8.clear();
  // A view into path8, which must stay unchanged for as long as the messages below use it.
  const std::string_view shown(path8.data(), path8.size());
  oqa::objptr_t<oqa::IIO> io;
  r = files->CreateFile(path.c_str(), oqa::kAccessRead, oqa::kShareAll, oqa::kOpenExisting,
                        oqa::kOpenInputFile, io.put());
  // Read whole under the limit, and parsed from that copy only.
  std::string bytes;
  // Each step runs only if the one before succeeded, so r holds the first failure and one handler
  // below serves opening, reading and copying.
  if (oqa::Succeeded(r)) r = oqa::filesystem::ReadInputStream(io.get(), kSettingsFileLimit, bytes);
  // Lets go of the file before the same pointer receives the memory stream. From here on a change
  // to the file on disk cannot reach the parser.
  io = nullptr;
  if (oqa::Succeeded(r)) r = oqa::filesystem::CreateMemoryInputStream(std::move(bytes), io.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << SM_TAG "Can't open settings file <" << path.c_str()
                                   << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    // The two kinds of failure part here. A refusal fills refused_input_, which makes Init fail
    // with this code; any other failure fills only config_error_.
    if (oqa::filesystem::IsInputRefusal(r)) {
      refused_input_ =
          oqa::filesystem::DescribeInputRefusal("Settings file", shown, r, kSettingsFileLimit);
    } else {
      KeepConfigError(path, oqa::GetResultCodeText(r).view());
    }
    return r;
  }

  oqa::objptr_t<app_core::IXmlStorageFactory> xml;
  r = oqa::GetServiceAs(GetServiceLocator(), 0, xml);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << SM_TAG "Can't get xml factory with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  oqa::objptr_t<oqa::IStorage> root;
  app_core::IXmlStorageFactory::ParseError where;
  r = xml->OpenStorageWithError(io.get(), 1, root.put(), &where);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << SM_TAG "Can't open xml config with error 0x" << std::hex << static_cast<unsigned>(r);
    std::string cause(oqa::GetResultCodeText(r).view());
    // The position is used for a syntax error only; other failures are described by the text of
    // their code.
    if (r == rc::kSyntaxError) {
      cause = std::string(where.description) + " at line " + std::to_string(where.line) +
              " (byte offset " + std::to_string(where.offset) + ")";
    }
    KeepConfigError(path, cause);
    return r;
  }

  std::string long_key;
  // Values go straight into values_, so whatever was read before an early end stays in force. A
  // variable name that does not convert throws out of this call into ReadConfig's own handler, not
  // Init's. Init then still expands the links, and can succeed, since avengine_read_ was set after
  // the first section.
  ReadSettingsSections(tracer, root.get(), values_, &avengine_read_, &long_key);
  if (!long_key.empty()) {
    refused_input_.assign("Settings file <");
    // The path and the key are escaped because either may hold bytes that would garble the
    // message.
    oqa::text::AppendEscapedNameBytes(shown, refused_input_);
    refused_input_.append(">: the value of <");
    oqa::text::AppendEscapedNameBytes(long_key, refused_input_);
    refused_input_.append("> is longer than the limit of ");
    refused_input_.append(std::to_string(kSettingsValueLimit)).append(" characters");
    return rc::kInvalidSize;
  }
  OQA_TRACE(tracer, kTraceInfo) << SM_TAG "Config successfully read";
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetRefusedInput(oqa::types::string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  out->assign(refused_input_.data(), refused_input_.size());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

void SettingsManagerImpl::KeepConfigError(const u16string_t& path, std::string_view cause) {
  // Runs inside Init under the exclusive lock, which is why config_error_ is written here without
  // taking it.
  oqa::types::string_t name;
  (void)oqa::text::Utf16ToUtf8(path.view(), name);
  config_error_ = "Can't read settings file <";
  oqa::text::AppendEscapedNameBytes(std::string_view(name.data(), name.size()), config_error_);
  config_error_.append(">: ").append(cause);
}

result_t SettingsManagerImpl::GetConfigError(oqa::types::string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  // Init rewrites this text under the exclusive lock, so the copy is made under the shared one. An
  // empty answer means no error was kept.
  oqa::sync::SharedLock hold(Lock());
  out->assign(config_error_.c_str());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::ExpandLink(u16string_t& link) {
  // Nothing is replaced unless the link, version and type are all present, so no link ends up half
  // expanded. A template set before Init is stored raw for this reason and expanded by Init's own
  // pass.
  if (link.empty() || product_version_.empty() || product_type_.empty()) {
    return rc::kInvalidArgument;
  }
  // Works on a copy, so language_ keeps the caller's text even when it is replaced or lowercased
  // for the link.
  u16string_t language(GetAllocator());
  if (language_.empty()) {
    language.assign(kDefaultLanguage);
  } else if (language_.compare_nocase(u"ru") != 0 && language_.compare_nocase(u"en") != 0) {
    OQA_TRACE(GetTracer(), kTraceError)
        << SM_TAG "Language is not valid <" << language_.c_str() << ">";
    language.assign(kDefaultLanguage);
  } else {
    language.assign(language_.view());
  }
  // The check above ignores case, so "RU" gets through; it goes into the link as "ru".
  for (char16_t& unit : language) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + (u'a' - u'A'));
  }
  // With language "ru" and version "1.2", "x/[act-lang]/[act-pv]" becomes "x/ru/[act-pv]" and then
  // "x/ru/1.2". A placeholder that occurs twice is replaced only at its first place in each pass.
  ReplaceFirstNoCase(link, u"[act-lang]", language.view());
  ReplaceFirstNoCase(link, u"[act-pv]", product_version_.view());
  ReplaceFirstNoCase(link, u"[act-pt]", product_type_.view());
  return rc::kOk;
}

result_t SettingsManagerImpl::GetEngineSettings(avengine::EngineSettings* out) try {
  if (!out) return rc::kInvalidArgument;
  // The section ends at its first bad key, so without a complete reading the record could mix file
  // values with defaults. It is withheld then, as is the one in GetAvengineSettings.
  if (!avengine_read_) return rc::kNotInitialized;
  *out = values_.engine;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetAvengineSettings(AvengineSettings* out) try {
  if (!out) return rc::kInvalidArgument;
  if (!avengine_read_) return rc::kNotInitialized;
  *out = values_.avengine;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

bool SettingsManagerImpl::GetActiveDisinfection() {
  // Loaded once, so the value logged is the one returned even if a setter runs in between.
  const bool on = active_disinfection_.load();
  OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "AD is <" << OnOff(on) << ">";
  return on;
}

result_t SettingsManagerImpl::SetActiveDisinfection(bool on) try {
  // The flag is atomic, so readers need no lock; taking it here makes the setter wait for a
  // running Init.
  oqa::sync::ExclusiveLock hold(Lock());
  active_disinfection_.store(on);
  OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "AD is setuped";
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

bool SettingsManagerImpl::GetRebootOnExit() {
  const bool on = reboot_on_exit_.load();
  OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "Reboot on exit is <" << OnOff(on) << "> ";
  return on;
}

result_t SettingsManagerImpl::SetRebootOnExit() try {
  oqa::sync::ExclusiveLock hold(Lock());
  // Can only switch the flag on; Init alone can set it to off.
  reboot_on_exit_.store(true);
  OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "Reboot on exit is setuped";
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetFormatsForCustomScan(
    oqa::types::vector_t<std::uint32_t>* out) try {
  if (!out) return rc::kInvalidArgument;
  out->clear();
  // Keeps the file's order and its duplicates; zeros were already dropped during the reading.
  for (std::uint32_t format : values_.formatsForCustomScan) out->push_back(format);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

std::uint8_t SettingsManagerImpl::GetHashMode() { return values_.hashMode; }

// A missing or zero key in the file leaves the built-in default, so that is what comes back then.
std::uint32_t SettingsManagerImpl::GetRpnPingTimeout() { return values_.rpnPingTimeout; }

result_t SettingsManagerImpl::GetEnvironmentVariables(EnvironmentVariables* out) try {
  if (!out) return rc::kInvalidArgument;
  out->clear();
  for (const EnvironmentVariable& variable : values_.environment) {
    // Both texts are built anew with the receiving list's allocator instead of the manager's. The
    // list is already sorted by name without duplicates, and copying in order keeps it so.
    EnvironmentVariable copy{u16string_t(variable.name.view(), out->get_allocator()),
                             u16string_t(variable.value.view(), out->get_allocator())};
    out->push_back(std::move(copy));
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetDumpWriterSettings(DumpWriterSettings* out) try {
  if (!out) return rc::kInvalidArgument;
  *out = values_.dumpWriter;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

std::uint32_t SettingsManagerImpl::GetWaitBeforeReboot() { return values_.waitBeforeReboot; }

result_t SettingsManagerImpl::GetQuarantineSettings(QuarantineSettings* out) try {
  if (!out) return rc::kInvalidArgument;
  *out = values_.quarantine;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetReportsSettings(ReportsSettings* out) try {
  if (!out) return rc::kInvalidArgument;
  *out = values_.reports;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetProductFolder(u16string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  // Empty means that Init has not run or was given a null or empty folder.
  if (product_folder_.empty()) return rc::kNotInitialized;
  out->assign(product_folder_.view());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetDataFolder(u16string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  if (data_folder_.empty()) return rc::kNotInitialized;
  out->assign(data_folder_.view());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

std::uint32_t SettingsManagerImpl::GetWaitBeforeAD() { return values_.waitBeforeAd; }

result_t SettingsManagerImpl::GetCustomScanThreadpoolSettings(
    CustomScanThreadpoolSettings* out) try {
  if (!out) return rc::kInvalidArgument;
  *out = values_.customScanThreadpool;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetScanMaxFileSize(std::uint32_t* out) try {
  // Zero is a possible answer, because this key, unlike the other numeric ones, is accepted from
  // the file as zero.
  if (!out) return rc::kInvalidArgument;
  *out = values_.scanMaxFileSize;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetFileLimits(FileLimits* out) try {
  if (!out) return rc::kInvalidArgument;
  *out = values_.fileLimits;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetRealTimeProtectionUrl(u16string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  out->assign(values_.realTimeProtectionLink.view());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetUpdateUrl(u16string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  out->assign(values_.updateLink.view());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::GetConfigUrl(u16string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  out->assign(values_.configLink.view());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

std::uint32_t SettingsManagerImpl::GetBasesObsoleteDays(bool online) {
  // The two ages are separate keys in the file, and each falls back to its own default.
  return online ? values_.basesObsoleteDaysOnline : values_.basesObsoleteDaysOffline;
}

result_t SettingsManagerImpl::GetHelpUrl(u16string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  out->assign(values_.helpLink.view());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

bool SettingsManagerImpl::IsSilentMode() { return silent_mode_; }

result_t SettingsManagerImpl::GetAvShowUrl(u16string_t* out) try {
  if (!out) return rc::kInvalidArgument;
  // Cleared before the flag is tested, so a caller that is refused does not keep an older link.
  out->clear();
  if (!av_show_.load()) return rc::kProhibited;
  // The link is a text that Init and SetAvShowUrl rewrite in place, so unlike the flag it needs
  // the lock.
  oqa::sync::SharedLock hold(Lock());
  out->assign(av_show_link_.view());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::SetAvShowUrl(const char16_t* link) try {
  // Covers the expansion as well, which reads the language, version and type that Init writes.
  oqa::sync::ExclusiveLock hold(Lock());
  // A null link empties the member, and a later Init would then fill it from the product's
  // fallback again.
  AssignText(av_show_link_, link);
  // A template that cannot be expanded is kept as it is.
  ExpandLink(av_show_link_);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

bool SettingsManagerImpl::GetLowScanPriority() { return low_scan_priority_.load(); }

result_t SettingsManagerImpl::SetLowScanPriority(bool on) try {
  oqa::sync::ExclusiveLock hold(Lock());
  low_scan_priority_.store(on);
  OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "LowScanPriority is setuped to " << Digit(on);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

bool SettingsManagerImpl::IsRunningUnderRoot() { return running_under_root_; }

result_t SettingsManagerImpl::GetAvShow(bool* out) try {
  if (!out) return rc::kInvalidArgument;
  *out = av_show_.load();
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t SettingsManagerImpl::SetAvShow(bool on) try {
  oqa::sync::ExclusiveLock hold(Lock());
  // Opens or closes GetAvShowUrl without touching the link, which is still there when the flag is
  // switched on again.
  av_show_.store(on);
  OQA_TRACE(GetTracer(), kTraceInfo) << SM_TAG "AvShow is setuped to " << Digit(on);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), SM_TAG)

result_t GetSettingsManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                   oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<SettingsManagerImpl>(kSettingsManagerClassId, locator, clsid,
                                                       out);
}

}  // namespace zeph
