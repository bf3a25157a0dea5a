// The objects the engine hands to the program's callbacks: scanned objects with their async
// contexts, and verdicts.
#pragma once

#include <string>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/property_bag.h"
#include "modules/api/avengine/objects.h"
#include "modules/avengine/parsers.h"

namespace avengine {

class AsyncContextImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<IAsyncContext> {
 public:
  oqa::result_t GetData(void** data) override;
  oqa::result_t SetData(void* data) override;

 private:
  void* data_ = nullptr;
};

class ScanObjectImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<IScanObject, IAsyncContextAccessor> {
 public:
  ScanObjectImpl(IScanObject* parent, std::string path, std::uint64_t size, std::uint32_t depth);

  oqa::result_t GetParent(IScanObject** parent) override;
  oqa::result_t GetUserData(void** data) override;
  oqa::result_t SetUserData(void* data) override;
  oqa::result_t GetPath(oqa::types::string_t* path) override;
  oqa::result_t GetSize(std::uint64_t* size) override;
  oqa::result_t GetDepth(std::uint32_t* depth) override;
  oqa::result_t GetProperties(oqa::IPropertyBag** properties) override;
  oqa::result_t GetAsyncContext(IAsyncContext** context) override;

  const std::string& path() const { return path_; }
  std::uint32_t depth() const { return depth_; }
  oqa::IPropertyBag* bag() const { return bag_.get(); }
  IAsyncContext* async_context() const { return async_.get(); }

 private:
  oqa::objptr_t<IScanObject> parent_;
  void* user_data_ = nullptr;
  std::string path_;
  std::uint64_t size_;
  std::uint32_t depth_;
  oqa::objptr_t<oqa::IPropertyBag> bag_;
  oqa::objptr_t<IAsyncContext> async_;
};

// What a verdict says; kept plain so the scan can build it before any object exists.
struct VerdictData {
  std::uint32_t level = 0;
  std::uint32_t status = 0;
  std::uint32_t value = 3;
  std::string name;
  std::vector<std::uint32_t> values;
  std::uint32_t curability = 0;
  std::uint64_t record = 0;
  std::uint32_t revision = 0;
  std::uint32_t kind = 1;  // 1 rule, 2 MD5, 3 SHA-256
  std::uint64_t bases_time = 0;
  std::uint32_t false_alarm_reason = 0;
  std::uint32_t flags = 0;
  std::string fileless_name;  // memory detections
};

class VerdictImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                    public oqa::Implements<IVerdict> {
 public:
  explicit VerdictImpl(VerdictData data) : data_(std::move(data)) {}
  oqa::result_t GetVerdictInfo(VerdictInfo* info) override;
  oqa::result_t GetExtendedInfo(oqa::IPropertyBag* properties) override;
  const VerdictData& data() const { return data_; }

 private:
  VerdictData data_;
};

// A scanned object: the reference the callbacks see and the object behind it.
struct ScanNode {
  oqa::objptr_t<IScanObject> ref;
  ScanObjectImpl* impl = nullptr;
};
ScanNode MakeScanObject(const ScanNode* parent, std::string path, std::uint64_t size);
oqa::objptr_t<IVerdict> MakeVerdict(VerdictData data);
// The verdict fields that follow from a danger (high = status 0 level 0, ...).
void ApplyDanger(Danger danger, VerdictData* data);

oqa::result_t SetU32(oqa::IPropertyBag* bag, std::uint32_t id, std::uint32_t value);
oqa::result_t SetU64(oqa::IPropertyBag* bag, std::uint32_t id, std::uint64_t value);
oqa::result_t SetText(oqa::IPropertyBag* bag, std::uint32_t id, const std::string& text);

// The record id of a hash: its first 8 bytes (fewer when shorter), big-endian.
std::uint64_t DigestRecordId(const std::uint8_t* digest, std::size_t size);

// Any bytes as valid UTF-8: bytes outside a valid sequence become "\xNN".
std::string SanitizeUtf8(std::string_view bytes);

}  // namespace avengine
