// Doubles of what the engine hands the program's locators: scanned objects with their async
// contexts, and verdicts, so that tests can drive the locators in orders and with values the
// engine does not produce on demand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/property_bag.h"
#include "modules/api/avengine/objects.h"

namespace zeph::avs::test {

class FakeAsyncContextImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<avengine::IAsyncContext> {
 public:
  oqa::result_t GetData(void** out) override {
    *out = data;
    return oqa::rc::kOk;
  }
  oqa::result_t SetData(void* value) override {
    if (oqa::Failed(set_result)) return set_result;
    data = value;
    return oqa::rc::kOk;
  }
  void* data = nullptr;
  oqa::result_t set_result = oqa::rc::kOk;
};
using FakeAsyncContext = oqa::AutoObject<FakeAsyncContextImpl>;

// An engine object; its bag holds the AsyncObjectFlags the engine sets before OnScanEnd.
class FakeScanObjectImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<avengine::IScanObject, avengine::IAsyncContextAccessor> {
 public:
  FakeScanObjectImpl(std::string object_path, FakeScanObjectImpl* parent_object,
                     std::uint32_t async_flags = 0)
      : path(std::move(object_path)), parent(parent_object) {
    const oqa::PropertyValue flags = oqa::PropertyValue::FromUInt32(async_flags);
    bag.SetProperty(avengine::kPropertyAsyncObjectFlags, &flags);
  }
  // Hides the table's lookup so that the accessor can be refused.
  void* FindInterface(oqa::iid_t iid) noexcept {
    if (refuse_accessor && iid == avengine::IAsyncContextAccessor::kIid) return nullptr;
    return Implements::FindInterface(iid);
  }
  oqa::result_t GetParent(avengine::IScanObject** out) override {
    *out = parent;
    return oqa::rc::kOk;
  }
  oqa::result_t GetUserData(void** out) override {
    *out = user_data;
    return oqa::rc::kOk;
  }
  oqa::result_t SetUserData(void* value) override {
    user_data = value;
    return oqa::rc::kOk;
  }
  oqa::result_t GetPath(oqa::types::string_t* out) override {
    out->assign(path.data(), path.size());
    return oqa::rc::kOk;
  }
  oqa::result_t GetSize(std::uint64_t* size) override {
    *size = 0;
    return oqa::rc::kOk;
  }
  oqa::result_t GetDepth(std::uint32_t* depth) override {
    *depth = parent ? 1 : 0;
    return oqa::rc::kOk;
  }
  oqa::result_t GetProperties(oqa::IPropertyBag** out) override {
    *out = &bag;
    return oqa::rc::kOk;
  }
  oqa::result_t GetAsyncContext(avengine::IAsyncContext** out) override {
    *out = &async;
    return oqa::rc::kOk;
  }

  std::string path;
  FakeScanObjectImpl* parent;
  void* user_data = nullptr;
  bool refuse_accessor = false;
  oqa::AutoObject<oqa::PropertyBag> bag;
  FakeAsyncContext async;
};
using FakeScanObject = oqa::AutoObject<FakeScanObjectImpl>;

// A verdict with scripted info and extended properties.
class FakeVerdictImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<avengine::IVerdict> {
 public:
  FakeVerdictImpl(std::string detect_name, std::uint32_t verdict_status,
                  std::uint32_t verdict_level, std::vector<std::uint32_t> list = {})
      : name(std::move(detect_name)),
        status(verdict_status),
        level(verdict_level),
        values(std::move(list)) {}
  oqa::result_t GetVerdictInfo(avengine::VerdictInfo* info) override {
    info->level = level;
    info->status = status;
    info->value = value;
    info->detectName.assign(name.data(), name.size());
    for (std::uint32_t v : values) info->values.push_back(v);
    return oqa::rc::kOk;
  }
  oqa::result_t GetExtendedInfo(oqa::IPropertyBag* bag) override {
    for (const auto& [id, property] : properties) bag->SetProperty(id, &property);
    return oqa::rc::kOk;
  }
  void SetU32(std::uint32_t id, std::uint32_t v) {
    properties[id] = oqa::PropertyValue::FromUInt32(v);
  }
  void SetU64(std::uint32_t id, std::uint64_t v) {
    properties[id] = oqa::PropertyValue::FromUInt64(v);
  }
  void SetText(std::uint32_t id, const std::string& text) {
    properties[id] = oqa::PropertyValue::FromString(oqa::types::string_t(text.c_str()));
  }

  std::string name;
  std::uint32_t status;
  std::uint32_t level;
  std::uint32_t value = 3;
  std::vector<std::uint32_t> values;
  std::map<std::uint32_t, oqa::PropertyValue> properties;
};
using FakeVerdict = oqa::AutoObject<FakeVerdictImpl>;

}  // namespace zeph::avs::test
