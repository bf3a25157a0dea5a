// Reading what the engine hands the scanning service: its UTF-8 names, the typed values of its
// property bags and its verdicts, as the per-object and memory-scan locators both need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/property_bag.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/objects.h"
#include "modules/api/avengine/records.h"
#include "source/avs/avs_threat.h"

namespace zeph::avs {

// A result code as the log lines print it after "0x".
inline unsigned ResultHex(oqa::result_t code) noexcept { return static_cast<unsigned>(code); }

// UTF-8 into UTF-16, replacing out: 0x80000046 for a sequence cut off by the end, a byte that
// cannot begin one or a code point above U+10FFFF, 0x80000041 when memory runs out; out is left
// as it was on failure.
oqa::result_t ConvertUtf8ToUtf16(const char* text, std::size_t size,
                                 oqa::types::u16string_t& out) noexcept;
// An 8-bit framework string for the trace stream.
inline std::string_view TextView(const oqa::types::string_t& text) noexcept {
  return {text.data(), text.size()};
}

inline oqa::result_t ConvertUtf8ToUtf16(const oqa::types::string_t& text,
                                        oqa::types::u16string_t& out) noexcept {
  return ConvertUtf8ToUtf16(text.data(), text.size(), out);
}

// Typed reads of an engine property: 0x8000004c when absent, 0x8000005d for a value of another
// kind, 0x80000072 when the read throws. 32-bit values come as kind 5 or 9, 64-bit ones as 6, 10
// or 12; an offset must be of kind 6.
oqa::result_t ReadU32Property(oqa::IPropertyBag* bag, std::uint32_t id,
                              std::uint32_t* value) noexcept;
oqa::result_t ReadU64Property(oqa::IPropertyBag* bag, std::uint32_t id,
                              std::uint64_t* value) noexcept;
oqa::result_t ReadOffsetProperty(oqa::IPropertyBag* bag, std::uint32_t id) noexcept;
oqa::result_t ReadStringProperty(oqa::IPropertyBag* bag, std::uint32_t id,
                                 oqa::types::string_t* value) noexcept;

// The danger level the scanning service gives a verdict (0 high to 4 silent); false for a
// status it does not know (5, 7 and above).
bool DangerLevelOfVerdict(const avengine::VerdictInfo& info, std::uint32_t* danger) noexcept;

// Whether the engine can rewrite the object of the verdict (curability 1 or 2).
bool IsCurableVerdict(oqa::IPropertyBag* extended) noexcept;

// The threat's details from the verdict; the false-alarm reason only for a false alarm.
ExtendedDetectInfo MakeExtendedDetectInfo(oqa::IPropertyBag* extended,
                                          const avengine::VerdictInfo& info, bool false_alarm);

// What the threat record of a verdict is made of.
struct VerdictThreatFacts {
  const avengine::VerdictInfo* info = nullptr;
  oqa::IPropertyBag* extended = nullptr;
  std::uint32_t danger = 0;
  bool incurable = true;
  bool falseAlarm = false;
  IAvsObject* object = nullptr;  // the record takes its own clone
  const DetectContextInfo* context = nullptr;
};

// The threat record of a verdict with its details and detect context. On failure *failure
// names the step in the words of the log lines.
oqa::result_t MakeVerdictThreat(oqa::IServiceLocator* locator, const VerdictThreatFacts& facts,
                                oqa::objptr_t<IAvsThreat>* threat, const char** failure);

// The verdict's extended information in a new bag. On failure *failure names the step in the
// words of the log lines (" Can't create property bag with error 0x", " Can't get verdict
// extended info with error 0x").
oqa::result_t ReadVerdictExtendedInfo(oqa::IServiceLocator* locator, avengine::IVerdict* verdict,
                                      oqa::objptr_t<oqa::IPropertyBag>* bag,
                                      const char** failure) noexcept;

}  // namespace zeph::avs
