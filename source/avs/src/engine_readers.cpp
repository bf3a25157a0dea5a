// Reading the engine's names, property values and verdicts.
#include "engine_readers.h"

#include <exception>

#include "component/oqa/text/conversion.h"

namespace zeph::avs {
namespace {

using Tag = oqa::types::variant_t::Tag;

// All bits set, the largest 32-bit value, so as an upper bound it excludes no level.
constexpr std::uint32_t kAnyLevel = ~std::uint32_t{0};

// The danger levels of verdicts, by status and level; the second column holds when the
// verdict's list of values is not empty. Statuses outside the rows are not known.
const struct DangerRow {
  // Both ends of each range are inclusive. Status 2 with level 2 falls into the second row and
  // gives danger 1, or 2 with a non-empty list; status 5 falls between the ranges and matches
  // nothing.
  std::uint32_t firstStatus, lastStatus;
  std::uint32_t firstLevel, lastLevel;
  std::uint32_t danger, dangerWithList;
} kDangerTable[] = {
    {0, 4, 0, 1, 0, 0},
    {0, 4, 2, 2, 1, 2},
    {0, 4, 3, kAnyLevel, 3, 2},
    {6, 6, 0, kAnyLevel, 4, 4},
};

// A property's value, or the code of why there is none.
oqa::result_t ReadPropertyValue(oqa::IPropertyBag* bag, std::uint32_t id,
                                oqa::PropertyValue* value) noexcept {
  // Lets callers pass on a missing bag: it reads as a failed property, not a crash.
  if (!bag) return oqa::rc::kInvalidArgument;
  // The typed readers are noexcept, so an exception leaving GetProperty through them would end the
  // process; it becomes a result code here.
  try {
    return bag->GetProperty(id, value);
  } catch (const std::exception&) {
    return oqa::rc::kUnknownException;
  }
}

}  // namespace

// Checks the whole text before converting, so malformed input is refused while out is still
// unchanged.
oqa::result_t ConvertUtf8ToUtf16(const char* text, std::size_t size,
                                 oqa::types::u16string_t& out) noexcept {
  const char* end = text + size;
  // An ASCII byte is a whole character: only what follows the first other byte is decoded.
  const char* p = text;
  while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
  // For "A" followed by the bytes E2 82 AC, the loop above passes the "A", one decode here
  // consumes 3 bytes, and p reaches the end.
  while (p != end) {
    std::uint32_t code_point = 0;
    const std::uint32_t n = oqa::text::DecodeUtf8Char(p, end, &code_point);
    // A count of 0 means no character could be decoded; going on would also leave p in place and
    // loop forever.
    if (n == 0 || code_point > 0x10FFFF) return oqa::rc::kInvalidArgument;
    p += n;
  }
  // The text is valid, so only the string's growth can fail.
  return oqa::text::Utf8ToUtf16(text, end, out) ? oqa::rc::kOk : oqa::rc::kOutOfMemory;
}

// The value is written only on success. MakeExtendedDetectInfo relies on this to keep defaults for
// properties it cannot read.
oqa::result_t ReadU32Property(oqa::IPropertyBag* bag, std::uint32_t id,
                              std::uint32_t* value) noexcept {
  oqa::PropertyValue v;
  const oqa::result_t r = ReadPropertyValue(bag, id, &v);
  if (oqa::Failed(r)) return r;
  // Both signednesses are accepted, but a 64-bit value is refused even if it would fit.
  if (v.tag() != Tag::kUInt32 && v.tag() != Tag::kInt32) return oqa::rc::kInvalidType;
  *value = v.get<std::uint32_t>();
  return oqa::rc::kOk;
}

oqa::result_t ReadU64Property(oqa::IPropertyBag* bag, std::uint32_t id,
                              std::uint64_t* value) noexcept {
  oqa::PropertyValue v;
  const oqa::result_t r = ReadPropertyValue(bag, id, &v);
  if (oqa::Failed(r)) return r;
  // Date-times are let through as plain 64-bit numbers; the time of the bases is read this way.
  if (v.tag() != Tag::kUInt64 && v.tag() != Tag::kInt64 && v.tag() != Tag::kDateTime) {
    return oqa::rc::kInvalidType;
  }
  *value = v.get<std::uint64_t>();
  return oqa::rc::kOk;
}

// Checks only that the property exists and has the right type; the offset itself is not handed
// out. Unlike ReadU64Property it refuses unsigned values.
oqa::result_t ReadOffsetProperty(oqa::IPropertyBag* bag, std::uint32_t id) noexcept {
  oqa::PropertyValue v;
  const oqa::result_t r = ReadPropertyValue(bag, id, &v);
  if (oqa::Failed(r)) return r;
  return v.tag() == Tag::kInt64 ? oqa::rc::kOk : oqa::rc::kInvalidType;
}

oqa::result_t ReadStringProperty(oqa::IPropertyBag* bag, std::uint32_t id,
                                 oqa::types::string_t* value) noexcept {
  oqa::PropertyValue v;
  const oqa::result_t r = ReadPropertyValue(bag, id, &v);
  if (oqa::Failed(r)) return r;
  if (v.tag() != Tag::kString) return oqa::rc::kInvalidType;
  // The assignment may need memory, and its exception must not leave a noexcept function.
  try {
    const oqa::types::string_t& text = v.get<oqa::types::string_t>();
    value->assign(text.data(), text.size());
  } catch (...) {
    return oqa::CurrentExceptionResult();
  }
  return oqa::rc::kOk;
}

// The first row matching both status and level decides. When none does, danger is left unwritten,
// so callers must check the return value.
bool DangerLevelOfVerdict(const avengine::VerdictInfo& info, std::uint32_t* danger) noexcept {
  for (const DangerRow& row : kDangerTable) {
    if (info.status < row.firstStatus || info.status > row.lastStatus) continue;
    if (info.level < row.firstLevel || info.level > row.lastLevel) continue;
    *danger = info.values.empty() ? row.danger : row.dangerWithList;
    return true;
  }
  return false;
}

// A missing bag, an absent property or one of the wrong type counts as not curable, the same as a
// curability of 0 or 3.
bool IsCurableVerdict(oqa::IPropertyBag* extended) noexcept {
  std::uint32_t curability = 0;
  return oqa::Succeeded(ReadU32Property(extended, avengine::kPropertyCurability, &curability)) &&
         (curability == 1 || curability == 2);
}

ExtendedDetectInfo MakeExtendedDetectInfo(oqa::IPropertyBag* extended,
                                          const avengine::VerdictInfo& info, bool false_alarm) {
  // A property that cannot be read leaves its field 0.
  ExtendedDetectInfo detect;
  // The results of these reads are ignored on purpose, so one absent property does not cost the
  // threat its other details.
  ReadU64Property(extended, avengine::kPropertyRecordId, &detect.recordId);
  ReadU32Property(extended, avengine::kPropertyRecordRevision, &detect.recordRevision);
  ReadU32Property(extended, avengine::kPropertyRecordKind, &detect.recordKind);
  ReadU64Property(extended, avengine::kPropertyBasesTime, &detect.basesTime);
  detect.verdictValue = info.value;
  for (std::size_t i = 0; i < info.values.size(); ++i) {
    // The first value is taken unconditionally, otherwise the field's initial 0 would beat every
    // list. For 7, 3, 5 the field goes 7, 3, 3; an empty list leaves it alone.
    if (i == 0 || info.values[i] < detect.smallestListValue) {
      detect.smallestListValue = info.values[i];
    }
  }
  if (false_alarm) {
    ReadU32Property(extended, avengine::kPropertyFalseAlarmReason, &detect.falseAlarmReason);
  }
  ReadU32Property(extended, avengine::kPropertyVerdictFlags, &detect.verdictFlags);
  return detect;
}

// The info pointer must be set, as it is dereferenced unchecked, while a null extended bag merely
// leaves its details at 0. The caller's threat pointer is assigned last, so it never receives a
// half-filled record.
oqa::result_t MakeVerdictThreat(oqa::IServiceLocator* locator, const VerdictThreatFacts& facts,
                                oqa::objptr_t<IAvsThreat>* threat, const char** failure) {
  oqa::types::u16string_t name;
  oqa::result_t r = ConvertUtf8ToUtf16(facts.info->detectName, name);
  if (oqa::Failed(r)) {
    *failure = " Can't convert threat detect name with error 0x";
    return r;
  }
  oqa::objptr_t<IAvsThreat> created;
  // The factory's scale differs from the engine's property: here 1 means incurable, while
  // IsCurableVerdict takes 1 and 2 as curable.
  const std::uint32_t curability = facts.incurable ? 1 : 0;
  r = CreateAvsThreat(locator, name.c_str(), facts.danger, curability, facts.object, created.put());
  if (oqa::Failed(r)) {
    *failure = " Can't create threat object with error 0x";
    return r;
  }
  const ExtendedDetectInfo detect =
      MakeExtendedDetectInfo(facts.extended, *facts.info, facts.falseAlarm);
  created->SetExtendedDetectInfo(&detect);
  created->SetDetectContextInfo(facts.context);
  *threat = std::move(created);
  return oqa::rc::kOk;
}

// The caller's bag is cleared first and set only at the end, so after a failure it is null and
// never partly filled. The failure text is a literal that needs no freeing, and is written only on
// failure.
oqa::result_t ReadVerdictExtendedInfo(oqa::IServiceLocator* locator, avengine::IVerdict* verdict,
                                      oqa::objptr_t<oqa::IPropertyBag>* bag,
                                      const char** failure) noexcept {
  *bag = nullptr;
  oqa::objptr_t<oqa::IPropertyBag> created;
  oqa::result_t r = oqa::CreatePropertyBag(locator, oqa::IPropertyBag::kIid, created.put_void());
  if (oqa::Failed(r)) {
    *failure = " Can't create property bag with error 0x";
    return r;
  }
  // The verdict fills a bag supplied by this side, which is why an empty one has to be created
  // first.
  r = verdict->GetExtendedInfo(created.get());
  if (oqa::Failed(r)) {
    *failure = " Can't get verdict extended info with error 0x";
    return r;
  }
  *bag = std::move(created);
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
