// The sections and keys of the settings file as tables, and the reading that walks them.
#include "settings_file.h"

#include <algorithm>
#include <ios>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/stores/settings_manager.h"

#define SM_TAG "zph: sm: "

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceWarning;
using oqa::types::u16string_t;
using oqa::types::variant_t;
namespace rc = oqa::rc;

namespace {

enum class KeyType {
  kBool,
  kU32,
  kU64,
  kText,      // UTF-16 text, the empty one included
  kHashMode,  // 8-bit text naming the hash mode; a missing one does not end the section
};

enum class Rule {
  kAny,
  kNonZero,  // a zero ends the section, silently, and leaves this key at its default
};

// One key of a section of fixed keys. target answers where the value goes, of the type that
// `type` names.
struct KeyRow {
  const char* name;
  KeyType type;
  Rule rule;
  const char* failure;  // logged with the code when the key cannot be read
  void* (*target)(SettingsValues&);
};

#define AT(member) ([](SettingsValues& v) -> void* { return &v.member; })

// clang-format off
constexpr KeyRow kAvengineKeys[] = {
    {"safeScan", KeyType::kBool, Rule::kAny, "<safeScan> isn't found with error 0x", AT(engine.safeScan)},
    {"deadLoopTimeout", KeyType::kU32, Rule::kNonZero, "<deadLoopTimeout> isn't found with error 0x", AT(engine.deadLoopTimeout)},
    {"heurLevelExe", KeyType::kU32, Rule::kNonZero, "<heurLevelExe> isn't found with error 0x", AT(avengine.hexelvl)},
    {"heurLevelScript", KeyType::kU32, Rule::kNonZero, "<heurLevelScript> isn't found with error 0x", AT(avengine.hscrlvl)},
    // The file has one key for both: packers takes the script level.
    {"heurLevelScript", KeyType::kU32, Rule::kNonZero, "<heurLevelScript> isn't found with error 0x", AT(avengine.packers)},
    {"scanFormatsFlags", KeyType::kU32, Rule::kNonZero, "<scanFormatsFlags> isn't found with error 0x", AT(avengine.format)},
};

constexpr KeyRow kRpnKeys[] = {
    {"hashMode", KeyType::kHashMode, Rule::kAny, "<hashMode> isn't found with error 0x", AT(hashMode)},
    {"rpnPingTimeout", KeyType::kU32, Rule::kNonZero, "<rpnPingTimeout> isn't found with error 0x", AT(rpnPingTimeout)},
};

constexpr KeyRow kDumpWriterKeys[] = {
    {"noExceptions", KeyType::kBool, Rule::kAny, "<noExceptions> isn't found with error 0x", AT(dumpWriter.noExceptions)},
    {"dontCatchVectoredExceptions", KeyType::kBool, Rule::kAny, "<dontCatchVectoredExceptions> isn't found with error 0x", AT(dumpWriter.dontCatchVectoredExceptions)},
    {"noDumpOnAssert", KeyType::kBool, Rule::kAny, "<noDumpOnAssert> isn't found with error 0x", AT(dumpWriter.noDumpOnAssert)},
};

constexpr KeyRow kGuiKeys[] = {
    {"waitBeforeReboot", KeyType::kU32, Rule::kNonZero, "<waitBeforeReboot> settings isn't found with error 0x", AT(waitBeforeReboot)},
    {"waitBeforeAD", KeyType::kU32, Rule::kNonZero, "<waitBeforeAD> settings isn't found with error 0x", AT(waitBeforeAd)},
    {"defaultRealTimeProtectionURL", KeyType::kText, Rule::kAny, "<defaultRealTimeProtectionURL> settings isn't found with error 0x", AT(realTimeProtectionLink)},
    {"defaultHelpURL", KeyType::kText, Rule::kAny, "<defaultHelpURL> settings isn't found with error 0x", AT(helpLink)},
};

constexpr KeyRow kQuarantineKeys[] = {
    {"bootQuarantineSize", KeyType::kU32, Rule::kNonZero, "<bootQuarantineSize> settings isn't found with error 0x", AT(quarantine.bootQuarantineSize)},
    {"maxFileSize", KeyType::kU32, Rule::kNonZero, "<maxFileSize> settings isn't found with error 0x", AT(quarantine.maxFileSize)},
};

constexpr KeyRow kReportsKeys[] = {
    {"maxReportsFolderSize", KeyType::kU64, Rule::kNonZero, "<maxReportsFolderSize> settings isn't found with error 0x", AT(reports.maxReportsFolderSize)},
    {"reportExpiresDays", KeyType::kU32, Rule::kNonZero, "<reportExpiresDays> settings isn't found with error 0x", AT(reports.reportExpiresDays)},
    {"maxReportsCount", KeyType::kU32, Rule::kNonZero, "<maxReportsCount> settings isn't found with error 0x", AT(reports.maxReportsCount)},
};

constexpr KeyRow kCustomScanThreadpoolKeys[] = {
    {"threadCount", KeyType::kU32, Rule::kNonZero, "threadCount settings isn't found with error 0x", AT(customScanThreadpool.threadCount)},
    {"threadQueueLength", KeyType::kU32, Rule::kNonZero, "<threadQueueLength> settings isn't found with error 0x", AT(customScanThreadpool.threadQueueLength)},
};

constexpr KeyRow kScanKeys[] = {
    {"maxFileSize", KeyType::kU32, Rule::kAny, "<maxFileSize> settings isn't found with error 0x", AT(scanMaxFileSize)},
};

constexpr KeyRow kFileLimitsKeys[] = {
    {"maxFileDescriptors", KeyType::kU32, Rule::kNonZero, "<maxFileDescriptors> isn't found with error 0x", AT(fileLimits.maxFileDescriptors)},
    {"maxDisinfectionFiles", KeyType::kU32, Rule::kNonZero, "<maxDisinfectionFiles> isn't found with error 0x", AT(fileLimits.maxDisinfectionFiles)},
};

constexpr KeyRow kUpdaterKeys[] = {
    {"defaultUpdateUrl", KeyType::kText, Rule::kAny, "<defaultUpdateUrl> settings isn't found with error 0x", AT(updateLink)},
    {"configURL", KeyType::kText, Rule::kAny, "configURL settings isn't found with error 0x", AT(configLink)},
    {"basesObsoleteAfter_online", KeyType::kU32, Rule::kNonZero, "<basesObsoleteAfter_online> settings isn't found with error 0x", AT(basesObsoleteDaysOnline)},
    {"basesObsoleteAfter_offline", KeyType::kU32, Rule::kNonZero, "<basesObsoleteAfter_offline> settings isn't found with error 0x", AT(basesObsoleteDaysOffline)},
};
// clang-format on

#undef AT

enum class SectionKind {
  kFixedKeys,
  kFormats,      // every value, whatever its name, is a format identifier
  kEnvironment,  // every value is a path variable named by the value's name
};

struct SectionRow {
  const char* name;
  SectionKind kind;
  std::uint32_t missing_level;  // of the line logged when the section is absent
  std::span<const KeyRow> keys;
};

// In the order of reading; AvengineSettings comes first and alone decides Init's result.
constexpr SectionRow kSections[] = {
    {"AvengineSettings", SectionKind::kFixedKeys, kTraceError, kAvengineKeys},
    {"RvkFormatsForCustomScan", SectionKind::kFormats, kTraceError, {}},
    {"RpnSettings", SectionKind::kFixedKeys, kTraceError, kRpnKeys},
    {"EnvironmentVariables", SectionKind::kEnvironment, kTraceError, {}},
    {"DumpWriterSettings", SectionKind::kFixedKeys, kTraceError, kDumpWriterKeys},
    {"GUISettings", SectionKind::kFixedKeys, kTraceError, kGuiKeys},
    {"QuarantineSettings", SectionKind::kFixedKeys, kTraceError, kQuarantineKeys},
    {"ReportsSettings", SectionKind::kFixedKeys, kTraceWarning, kReportsKeys},
    {"CustomScanThreadpoolSettings", SectionKind::kFixedKeys, kTraceError,
     kCustomScanThreadpoolKeys},
    {"ScanSettings", SectionKind::kFixedKeys, kTraceError, kScanKeys},
    {"FileLimits", SectionKind::kFixedKeys, kTraceError, kFileLimitsKeys},
    {"UpdaterSettings", SectionKind::kFixedKeys, kTraceError, kUpdaterKeys},
};

// A variant preset to the type the storage is asked for.
variant_t Preset(KeyType type) {
  switch (type) {
    case KeyType::kBool:
      return variant_t::FromBool(false);
    case KeyType::kU32:
      return variant_t::FromUInt32(0);
    case KeyType::kU64:
      return variant_t::FromUInt64(0);
    case KeyType::kText:
      return variant_t::FromU16String(u16string_t());
    case KeyType::kHashMode:
      return variant_t::FromString(oqa::types::string_t());
  }
  return variant_t();
}

// Asks the storage for the value in the preset type; a value handed back in another type counts
// as one that cannot be given as asked.
result_t ReadTyped(oqa::IStorage* node, const char* name, variant_t& value) {
  const std::uint32_t wanted = value.tag();
  const result_t r = node->GetValue(name, &value, 0);
  if (oqa::Failed(r)) return r;
  return value.tag() == wanted ? rc::kOk : rc::kInvalidType;
}

result_t ReadTypedAt(oqa::IStorage* node, std::uint32_t index, variant_t& value) {
  const std::uint32_t wanted = value.tag();
  const result_t r = node->GetValueAt(index, &value, 0);
  if (oqa::Failed(r)) return r;
  return value.tag() == wanted ? rc::kOk : rc::kInvalidType;
}

// Whether a text is too long to be taken; logged with its key, which goes into *long_key.
bool TooLong(oqa::ITracer* tracer, std::uint64_t length, std::string_view key,
             std::string* long_key) {
  if (length <= kSettingsValueLimit) return false;
  OQA_TRACE(tracer, kTraceError) << SM_TAG "<" << key << "> value is longer than the limit of "
                                 << std::dec << kSettingsValueLimit << " characters";
  long_key->assign(key);
  return true;
}

// Takes the keys in table order until one cannot be taken; true when every key was taken.
bool ReadFixedKeys(oqa::ITracer* tracer, oqa::IStorage* node, std::span<const KeyRow> keys,
                   SettingsValues& values, std::string* long_key) {
  bool complete = true;
  for (const KeyRow& key : keys) {
    variant_t value = Preset(key.type);
    const result_t r = ReadTyped(node, key.name, value);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << SM_TAG << key.failure << std::hex << static_cast<unsigned>(r);
      // The hash mode is optional: the keys after it are read all the same.
      if (key.type == KeyType::kHashMode) {
        complete = false;
        continue;
      }
      return false;
    }
    void* const target = key.target(values);
    switch (key.type) {
      case KeyType::kBool:
        *static_cast<bool*>(target) = value.as_bool();
        break;
      case KeyType::kU32: {
        const auto number = value.get<std::uint32_t>();
        if (key.rule == Rule::kNonZero && number == 0) return false;
        *static_cast<std::uint32_t*>(target) = number;
        break;
      }
      case KeyType::kU64: {
        const auto number = value.get<std::uint64_t>();
        if (key.rule == Rule::kNonZero && number == 0) return false;
        *static_cast<std::uint64_t*>(target) = number;
        break;
      }
      case KeyType::kText: {
        const auto& text = value.get<u16string_t>();
        if (TooLong(tracer, text.size(), key.name, long_key)) return false;
        static_cast<u16string_t*>(target)->assign(text.data(), text.size());
        break;
      }
      case KeyType::kHashMode: {
        // Whole texts with their case; any other text leaves the mode as it was.
        const oqa::types::string_view text = value.get<oqa::types::string_t>().view();
        if (text == oqa::types::string_view("md5")) {
          *static_cast<std::uint8_t*>(target) = kHashModeMd5;
        } else if (text == oqa::types::string_view("md5sha256")) {
          *static_cast<std::uint8_t*>(target) = kHashModeMd5Sha256;
        }
        break;
      }
    }
  }
  return complete;
}

void ReadFormats(oqa::IStorage* node, SettingsValues& values) {
  std::uint32_t count = 0;
  if (oqa::Failed(node->GetValueCount(&count))) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    variant_t value = variant_t::FromUInt32(0);
    if (oqa::Failed(ReadTypedAt(node, i, value))) continue;
    const auto format = value.get<std::uint32_t>();
    if (format != 0) values.formatsForCustomScan.push_back(format);
  }
}

// The 8-bit name of the index-th value: its length first, then the text.
result_t ReadValueName(oqa::IStorage* node, std::uint32_t index, oqa::types::string_t& name) {
  std::uint32_t length = 0;
  result_t r = node->GetValueName(index, nullptr, &length);
  if (oqa::Failed(r)) return r;
  name.resize(length + 1);
  std::uint32_t capacity = length + 1;
  r = node->GetValueName(index, name.data(), &capacity);
  if (oqa::Failed(r)) return r;
  name.resize(std::min(capacity, length));
  return rc::kOk;
}

// Every value whose name converts, ordered by name; of values with one name the first stays.
// Sorting once keeps a file of many variables from costing the square of their number.
void ReadEnvironment(oqa::ITracer* tracer, oqa::IStorage* node, SettingsValues& values,
                     std::string* long_key) {
  std::uint32_t count = 0;
  if (oqa::Failed(node->GetValueCount(&count))) return;
  EnvironmentVariables& map = values.environment;
  oqa::IAllocator* const allocator = map.get_allocator();
  for (std::uint32_t i = 0; i < count; ++i) {
    oqa::types::string_t narrow(allocator);
    if (oqa::Failed(ReadValueName(node, i, narrow))) continue;
    const std::string_view key(narrow.data(), narrow.size());
    if (TooLong(tracer, narrow.size(), key, long_key)) return;
    // The process keeps the C library's default locale, so only ASCII names convert; any other
    // throws and ends the reading of the file.
    u16string_t name(allocator);
    oqa::text::MultiByteToUtf16(narrow.c_str(), name);
    variant_t value = variant_t::FromU16String(u16string_t());
    if (oqa::Failed(ReadTypedAt(node, i, value))) continue;
    const auto& text = value.get<u16string_t>();
    if (TooLong(tracer, text.size(), key, long_key)) return;
    map.push_back(EnvironmentVariable{std::move(name), u16string_t(text.view(), allocator)});
  }
  const auto by_name = [](const EnvironmentVariable& a, const EnvironmentVariable& b) {
    return a.name < b.name;
  };
  // What the map held before stays first among equal names.
  std::stable_sort(map.begin(), map.end(), by_name);
  EnvironmentVariable* const end = std::unique(
      map.begin(), map.end(),
      [](const EnvironmentVariable& a, const EnvironmentVariable& b) { return a.name == b.name; });
  map.erase(end, map.end());
}

}  // namespace

void ReadSettingsSections(oqa::ITracer* tracer, oqa::IStorage* root, SettingsValues& values,
                          bool* avengine_read, std::string* long_key) {
  long_key->clear();
  for (const SectionRow& section : kSections) {
    if (!long_key->empty()) return;
    oqa::objptr_t<oqa::IStorage> node;
    const result_t r = root->GetNode(section.name, node.put());
    bool complete = false;
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, section.missing_level)
          << SM_TAG "<" << section.name << "> isn't found with error 0x" << std::hex
          << static_cast<unsigned>(r);
    } else {
      switch (section.kind) {
        case SectionKind::kFixedKeys:
          complete = ReadFixedKeys(tracer, node.get(), section.keys, values, long_key);
          break;
        case SectionKind::kFormats:
          ReadFormats(node.get(), values);
          break;
        case SectionKind::kEnvironment:
          ReadEnvironment(tracer, node.get(), values, long_key);
          break;
      }
    }
    if (&section == &kSections[0]) *avengine_read = complete;
  }
}

}  // namespace zeph
