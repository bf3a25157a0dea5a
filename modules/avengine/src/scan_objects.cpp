// The engine's callback objects: scanned objects, async contexts and verdicts.
#include "scan_objects.h"

#include "component/oqa/rtl/object.h"

namespace avengine {

namespace rc = oqa::rc;
using oqa::result_t;

// Hands back the pointer stored by SetData. The context neither reads nor frees what it points to;
// its lifetime is the caller's concern.
result_t AsyncContextImpl::GetData(void** data) {
  if (!data) return rc::kInvalidArgument;
  *data = data_;
  return rc::kOk;
}

result_t AsyncContextImpl::SetData(void* data) {
  data_ = data;
  return rc::kOk;
}

ScanObjectImpl::ScanObjectImpl(IScanObject* parent, std::string path, std::uint64_t size,
                               std::uint32_t depth)
    : parent_(parent), path_(std::move(path)), size_(size), depth_(depth) {
  // A constructor has no result code to return, so failing to create either helper is thrown as
  // bad_alloc. The getters below can therefore use `bag_` and `async_` without a null test.
  if (oqa::Failed(oqa::CreateSimpleObject<oqa::PropertyBag>(bag_)) ||
      oqa::Failed(oqa::CreateSimpleObject<AsyncContextImpl>(async_))) {
    throw std::bad_alloc();
  }
}

// A top-level object has no parent: the answer is then kOk with a null pointer, so callers must
// test the pointer too. A parent is returned with an added reference that the caller has to
// release.
result_t ScanObjectImpl::GetParent(IScanObject** parent) {
  if (!parent) return rc::kInvalidArgument;
  *parent = parent_.get();
  if (*parent) (*parent)->AddRef();
  return rc::kOk;
}

result_t ScanObjectImpl::GetUserData(void** data) {
  if (!data) return rc::kInvalidArgument;
  *data = user_data_;
  return rc::kOk;
}

result_t ScanObjectImpl::SetUserData(void* data) {
  user_data_ = data;
  return rc::kOk;
}

// The function-level try turns a failed allocation into a result code, so no exception crosses the
// interface.
result_t ScanObjectImpl::GetPath(oqa::types::string_t* path) try {
  if (!path) return rc::kInvalidArgument;
  path->assign(path_.data(), path_.size());
  return rc::kOk;
} catch (const std::bad_alloc&) {
  return rc::kOutOfMemory;
}

result_t ScanObjectImpl::GetSize(std::uint64_t* size) {
  if (!size) return rc::kInvalidArgument;
  *size = size_;
  return rc::kOk;
}

result_t ScanObjectImpl::GetDepth(std::uint32_t* depth) {
  if (!depth) return rc::kInvalidArgument;
  *depth = depth_;
  return rc::kOk;
}

// Each call returns the same bag with one more reference, so properties set by one holder are seen
// by the others.
result_t ScanObjectImpl::GetProperties(oqa::IPropertyBag** properties) {
  if (!properties) return rc::kInvalidArgument;
  *properties = bag_.get();
  bag_->AddRef();
  return rc::kOk;
}

result_t ScanObjectImpl::GetAsyncContext(IAsyncContext** context) {
  if (!context) return rc::kInvalidArgument;
  *context = async_.get();
  async_->AddRef();
  return rc::kOk;
}

result_t VerdictImpl::GetVerdictInfo(VerdictInfo* info) try {
  // The caller must fill in `size` before the call; a smaller structure than expected is refused
  // before any field is written.
  if (!info || info->size < VerdictInfo::kSize) return rc::kInvalidArgument;
  info->level = data_.level;
  info->status = data_.status;
  info->value = data_.value;
  info->detectName.assign(data_.name.data(), data_.name.size());
  // Cleared first, so a structure used for a second verdict does not keep the values of the first.
  info->values.clear();
  for (std::uint32_t v : data_.values) info->values.push_back(v);
  return rc::kOk;
} catch (const std::bad_alloc&) {
  return rc::kOutOfMemory;
}

result_t VerdictImpl::GetExtendedInfo(oqa::IPropertyBag* bag) try {
  if (!bag) return rc::kInvalidArgument;
  // After the first failure the remaining steps are skipped and that code is returned. Properties
  // set before it stay in the bag.
  result_t r = SetU32(bag, kPropertyCurability, data_.curability);
  if (oqa::Succeeded(r)) r = SetU64(bag, kPropertyRecordId, data_.record);
  if (oqa::Succeeded(r)) r = SetU32(bag, kPropertyRecordRevision, data_.revision);
  if (oqa::Succeeded(r)) r = SetU32(bag, kPropertyRecordKind, data_.kind);
  if (oqa::Succeeded(r)) r = SetU64(bag, kPropertyBasesTime, data_.bases_time);
  // Left out when zero, so a reader can take the absence of the property to mean that there is no
  // reason.
  if (oqa::Succeeded(r) && data_.false_alarm_reason != 0) {
    r = SetU32(bag, kPropertyFalseAlarmReason, data_.false_alarm_reason);
  }
  if (oqa::Succeeded(r)) r = SetU32(bag, kPropertyVerdictFlags, data_.flags);
  // The flag and the name go together: without a name neither is set.
  if (oqa::Succeeded(r) && !data_.fileless_name.empty()) {
    r = SetU32(bag, kPropertyFilelessFlag, 1);
    if (oqa::Succeeded(r)) r = SetText(bag, kPropertyFilelessName, data_.fileless_name);
  }
  return r;
} catch (const std::bad_alloc&) {
  return rc::kOutOfMemory;
}

// Builds the node for an object found under `parent`, or for a top-level one when it is null.
// Depth grows by one per level: 0 for an archive given to the scan, 1 for its member, 2 for a
// member of an archive inside it.
ScanNode MakeScanObject(const ScanNode* parent, std::string path, std::uint64_t size) {
  ScanNode node;
  auto* raw = new oqa::Object<ScanObjectImpl, oqa::SimpleObjectFactory>(
      parent ? parent->ref.get() : nullptr, std::move(path), size,
      parent ? parent->impl->depth() + 1 : 0);
  // The node holds the object twice: `impl` is a plain pointer for access to the class itself, and
  // `ref` is the counted one. Use `impl` only while a reference is held.
  node.impl = raw;
  node.ref.attach(static_cast<IScanObject*>(raw));
  return node;
}

// Takes the data by value and moves it into the verdict, so later changes to the caller's copy do
// not show in it. Failure is thrown, so the result needs no test.
oqa::objptr_t<IVerdict> MakeVerdict(VerdictData data) {
  oqa::objptr_t<IVerdict> out;
  if (oqa::Failed(oqa::CreateSimpleObject<VerdictImpl>(out, nullptr, std::move(data)))) {
    throw std::bad_alloc();
  }
  return out;
}

// Overwrites level, status and values together, so it can be applied again to data that already
// had a danger. The other fields are left alone.
void ApplyDanger(Danger danger, VerdictData* data) {
  data->values.clear();
  data->status = 0;
  switch (danger) {
    case Danger::kHigh:
      data->level = 0;
      break;
    case Danger::kMedium:
      data->level = 2;
      break;
    case Danger::kLow:
      data->level = 2;
      // Low shares level 2 with medium; the single value 1 is what tells them apart.
      data->values.push_back(1);
      break;
    case Danger::kInfo:
      data->level = 3;
      break;
    case Danger::kSilent:
    case Danger::kGood:
      data->level = 3;
      // Silent and good share level 3 with info and differ from it by the status alone.
      data->status = 6;
      break;
  }
}

// The setters wrap a plain value in a PropertyValue of the matching type and pass the bag's own
// result on, which lets GetExtendedInfo chain them.
result_t SetU32(oqa::IPropertyBag* bag, std::uint32_t id, std::uint32_t value) {
  const oqa::PropertyValue v = oqa::PropertyValue::FromUInt32(value);
  return bag->SetProperty(id, &v);
}

result_t SetU64(oqa::IPropertyBag* bag, std::uint32_t id, std::uint64_t value) {
  const oqa::PropertyValue v = oqa::PropertyValue::FromUInt64(value);
  return bag->SetProperty(id, &v);
}

result_t SetText(oqa::IPropertyBag* bag, std::uint32_t id, const std::string& text) {
  const oqa::PropertyValue v =
      oqa::PropertyValue::FromString(oqa::types::string_t(text.data(), text.size()));
  return bag->SetProperty(id, &v);
}

// Takes the first eight bytes of the digest, highest byte first, as the id: 01 02 03 04 05 06 07
// 08 gives 0x0102030405060708. A shorter digest gives a number from the bytes it has, an empty one
// 0. Digests that agree in those bytes share an id.
std::uint64_t DigestRecordId(const std::uint8_t* digest, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8 && i < size; ++i) v = (v << 8) | digest[i];
  return v;
}

// Copies well-formed sequences and writes each other byte as "\x" and two hex digits, so the
// result is valid UTF-8 without NULs. A backslash in the input is copied as it is, so the escaping
// can't be undone reliably.
std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static const char kHex[] = "0123456789ABCDEF";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Stays 0 for a byte that can't start a sequence, such as a lone continuation byte.
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      n = 1;
      cp = c;
    } else if ((c & 0xe0) == 0xc0) {
      n = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 4;
      cp = c & 0x07;
    }
    // The length is checked first, so a sequence cut off by the end of the text is never read past
    // it.
    bool valid = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; valid && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) valid = false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    if (valid && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
                  cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || (n == 1 && cp == 0))) {
      valid = false;
    }
    if (valid) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
      // Only the first byte is given up and reading resumes at the next one, so a valid character
      // after a broken start survives. C0 80, an overlong zero, comes out as "\xC0\x80".
      ++i;
    }
  }
  return out;
}

}  // namespace avengine
