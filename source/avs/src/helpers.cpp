// Scanner lookup, property-bag merge, hash text and the scanner factory seam.
#include "source/avs/helpers.h"

#include <atomic>
#include <cstring>

#include "component/oqa/format/format.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/avs/avs_engine.h"
#include "source/stores/quarantine.h"

namespace zeph::avs {
namespace {

#define AVS_TAG "zph: avs: "

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// One hook for the whole process. It stays null until SetScannerFactoryCreator stores a creator,
// and CreateScannerFactory reports that empty state as kNotImplemented.
std::atomic<ScannerFactoryCreator> g_scanner_factory_creator{nullptr};

// The variant tags a merge copies: scalars and 8-bit strings, never interfaces, UTF-16 strings
// or byte containers.
bool IsMergedTag(std::uint32_t tag) noexcept {
  using Tag = oqa::types::variant_t::Tag;
  switch (tag) {
    case Tag::kBool:
    case Tag::kInt32:
    case Tag::kInt64:
    case Tag::kUInt32:
    case Tag::kUInt64:
    case Tag::kDateTime:
    case Tag::kString:
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* GetScannerTypeName(std::uint32_t type) noexcept {
  // The position in the table is the numeric scanner type, so the order must follow the type
  // constants. The limit comes from the table itself: type 2 gives "Startup", while 6 lies past
  // the end and gives "". The result is never null, so callers can stream it directly.
  static const char* const kNames[] = {"Unknown", "Memory", "Startup", "Boot", "Custom", "Efi"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "";
}

const char* GetOsScannerTypeName(std::int32_t type) noexcept {
  static const char* const kNames[] = {"Unknown", "Active", "Offline"};
  // The type is signed here, so negative values are ruled out before indexing. Both -1 and 3 give
  // "", and 2 gives "Offline".
  return type >= 0 && type < static_cast<std::int32_t>(sizeof(kNames) / sizeof(kNames[0]))
             ? kNames[type]
             : "";
}

// Two parameter sets are equal when they would describe the same scanner. Which fields count
// depends on scannerType, and osScannerType takes no part in the comparison.
bool ScannerParametersEqual(const ScannerParameters& a, const ScannerParameters& b) noexcept {
  if (a.scannerType != b.scannerType) return false;
  switch (a.scannerType) {
    case kScannerMemory:
    case kScannerStartup:
      // This compares object identity, not content: two separate objects with the same path
      // differ, and two null objects match.
      return a.object.get() == b.object.get();
    case kScannerBoot:
    case kScannerEfi:
      // Nothing beyond the type tells these scanners apart, so any two of the same type match.
      return true;
    case kScannerCustom:
      // The path is matched code unit by code unit, so paths that differ only in letter case are
      // different targets.
      return a.target.kind == b.target.kind && SameUnits(a.target.path, b.target.path);
    default:
      // A type not listed above matches nothing, not even an identical set of parameters.
      return false;
  }
}

oqa::result_t FindScanner(oqa::ITracer* tracer, oqa::IAllocator* allocator,
                          const oqa::types::vector_t<oqa::objptr_t<IScanner>>& scanners,
                          const ScannerParameters& wanted, IScanner** out) noexcept {
  try {
    // An empty list counts as a bad argument, not as kNotFound, and this return comes before *out
    // is cleared.
    if (scanners.empty() || !out) return oqa::rc::kInvalidArgument;
    *out = nullptr;
    for (const oqa::objptr_t<IScanner>& scanner : scanners) {
      if (!scanner) continue;
      // Built anew for each scanner, so that no field reported by the previous one can leak into
      // the comparison.
      ScannerParameters reported(allocator);
      reported.osScannerType = scanner->GetOsScannerType();
      reported.scannerType = scanner->GetScannerType();
      const oqa::result_t r = scanner->GetParameters(&reported);
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError) << AVS_TAG "Can't get scanner parameter with error 0x"
                                       << std::hex << static_cast<unsigned>(r);
        // One scanner that can't report its parameters doesn't end the search. If no later one
        // matches, the caller sees kNotFound and the error shows only in the trace.
        continue;
      }
      if (ScannerParametersEqual(reported, wanted)) {
        // The list keeps its own pointer. The copy exists so that detach can hand a reference to
        // the caller, who must release it. The first match wins.
        oqa::objptr_t<IScanner> found = scanner;
        *out = found.detach();
        return oqa::rc::kOk;
      }
    }
    return oqa::rc::kNotFound;
  }
  OQA_CATCH_ALL_RETURN(tracer, AVS_TAG)
}

oqa::result_t OpenIoWithScanner(oqa::IServiceLocator* locator, IScannerFactory* factory,
                                const oqa::objptr_t<IAvsObject>* object, oqa::IIO** out) noexcept {
  if (!locator || !factory || !object || !*object || !out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  // Fetched outside the try block because the catch macro at the end also needs it, and a variable
  // of the try block would be out of scope there.
  oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    oqa::objptr_t<oqa::IAllocator> allocator = oqa::GetServiceAs<oqa::IAllocator>(locator);
    ScannerParameters parameters(allocator.get());
    oqa::result_t r = (*object)->GetScannerParameters(&parameters);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << AVS_TAG "Can't get scanner parameter with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // Taken before the scanner is created so that the failure trace can name it too. It is empty
    // for a type outside the name table.
    const char* name = GetScannerTypeName(parameters.scannerType);
    oqa::objptr_t<IScanner> scanner;
    r = factory->CreateScanner(&parameters, nullptr, scanner.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << AVS_TAG "Can't <" << name << "> scanner with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    r = scanner->OpenIo(locator, object, out);
    // Traced for success and failure alike; the status of OpenIo then goes back to the caller
    // unchanged.
    OQA_TRACE(tracer, kTraceInfo) << AVS_TAG "Opening I/O with scanner <" << name
                                  << "> has been fininshed with status 0x" << std::hex
                                  << static_cast<unsigned>(r);
    return r;
  }
  OQA_CATCH_ALL_RETURN(tracer, AVS_TAG)
}

oqa::result_t MergePropertyBag(oqa::IPropertyBag* destination, oqa::IPropertyBag* source) noexcept {
  if (!destination || !source) return oqa::rc::kInvalidArgument;
  try {
    oqa::objptr_t<oqa::IEnumProperties> enumerator;
    // A call that succeeds but yields no enumerator is treated like a failed one.
    if (oqa::Failed(source->EnumProperties(enumerator.put())) || !enumerator) {
      return oqa::rc::kInvalidArgument;
    }
    oqa::result_t result = oqa::rc::kOk;
    for (;;) {
      std::uint32_t id = 0;
      oqa::PropertyValue value;
      // A failed Next is taken as the end of the properties and does not affect the result.
      if (oqa::Failed(enumerator->Next(&id, &value))) break;
      if (!IsMergedTag(value.tag())) continue;
      oqa::PropertyValue existing;
      // The destination wins: if it holds 1 under some id and the source holds 2, it keeps 1. Only
      // ids it can't return are filled from the source.
      if (oqa::Succeeded(destination->GetProperty(id, &existing))) continue;
      const oqa::result_t r = destination->SetProperty(id, &value);
      // The merge goes on after a failed write and returns the last failure, so an error code does
      // not mean that nothing was copied.
      if (oqa::Failed(r)) result = r;
    }
    return result;
  }
  OQA_CATCH_ALL_RETURN(static_cast<oqa::ITracer*>(nullptr), AVS_TAG)
}

bool SameUnits(const oqa::types::u16string_t& a, const oqa::types::u16string_t& b) noexcept {
  // The size test comes first so that memcmp never reads past the shorter string, and empty
  // strings skip memcmp altogether. Three units compare as 6 bytes.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

void FormatHashHex(oqa::types::string_t& text, std::uint8_t byte) {
  oqa::format::FormatSpec spec;
  // Width 2 with a '0' fill makes 0x05 take two characters just as 0xA5 does, so the text of a
  // hash has a fixed length. The digits are appended, and earlier text stays.
  spec.width = 2;
  spec.radix = 16;
  spec.fill = '0';
  spec.adjust = 1;
  spec.showbase = false;
  oqa::format::AppendUnsigned(text, spec, byte);
}

void SetScannerFactoryCreator(ScannerFactoryCreator creator) noexcept {
  // Release here pairs with the acquire load in CreateScannerFactory, so a thread that sees the
  // creator also sees what was written before it was installed. Storing null removes the hook.
  g_scanner_factory_creator.store(creator, std::memory_order_release);
}

oqa::result_t CreateScannerFactory(oqa::IServiceLocator* locator, IScannerFactory** out) noexcept {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread replaces the hook in between.
  const ScannerFactoryCreator creator = g_scanner_factory_creator.load(std::memory_order_acquire);
  if (!creator) return oqa::rc::kNotImplemented;
  return creator(locator, out);
}

oqa::result_t GetMachinePcid(oqa::IServiceLocator* locator, oqa::ITracer* tracer,
                             oqa::types::u16string_t& out) noexcept {
  static constexpr char16_t kPcidVariable[] = u"%PCID%";
  try {
    oqa::objptr_t<oqa::IEnvironment> environment;
    oqa::result_t r = oqa::GetServiceAs(locator, 0, environment);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << AVS_TAG "Can't query environment resolver with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    r = environment->ExpandEnvironmentVars(kPcidVariable, &out);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << AVS_TAG "Failed ExpandEnvironmentVars with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // Text that comes back unchanged is taken to mean that the variable was not resolved, even
    // though the call succeeded.
    if (out.view() == oqa::types::u16string_view(kPcidVariable)) {
      OQA_TRACE(tracer, kTraceError) << AVS_TAG "Can't get PCID";
      return oqa::rc::kUnspecifiedError;
    }
    // The length must match the quarantine metadata field exactly. The rejected text stays in out
    // on this path and the one above, so callers may use it only after kOk.
    if (out.size() != QuarantineMetadataV1::kPcidLength) {
      OQA_TRACE(tracer, kTraceError) << AVS_TAG "Invalid PCID";
      return oqa::rc::kUnspecifiedError;
    }
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, AVS_TAG)
}

}  // namespace zeph::avs
