// The property bag: a reference-counted map from 32-bit property ids to variant values.
//
// Bags carry an open set of attributes of an object (I/O contexts, file objects). They have no
// lock: callers serialise access. Enumerators walk the live map in ascending id order, so a
// property added during an enumeration is met when its id lies after the current position.
//
//   oqa::objptr_t<oqa::IPropertyBag> bag;
//   oqa::CreatePropertyBag(nullptr, oqa::IPropertyBag::kIid, bag.put_void());
//   auto value = oqa::PropertyValue::FromUInt32(7);
//   bag->SetProperty(42, &value);
#pragma once

#include <cstdint>
#include <map>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/types/variant.h"

namespace oqa {

class IEnumProperties : public IObject {
 public:
  static constexpr iid_t kIid = 0xd7d72096;
  // Back to the first property.
  virtual result_t Reset() = 0;
  // Writes the id and the value of the current property (each only when given) and moves on;
  // 0x8000004b at the end.
  virtual result_t Next(std::uint32_t* id, PropertyValue* value) = 0;
  // 0 after n moves, 1 when the end came first (the position stays there).
  virtual result_t Skip(std::uint64_t n) = 0;

 protected:
  ~IEnumProperties() = default;
};

class IPropertyBag : public IObject {
 public:
  static constexpr iid_t kIid = 0x3a4e9ae4;
  // Assigns the stored value to *value; 0x8000004c for an absent id (*value untouched).
  virtual result_t GetProperty(std::uint32_t id, PropertyValue* value) = 0;
  // Stores a copy, adding the id when absent.
  virtual result_t SetProperty(std::uint32_t id, const PropertyValue* value) = 0;
  // A new enumerator at the first property.
  virtual result_t EnumProperties(IEnumProperties** out) = 0;
  virtual result_t GetCount(std::uint64_t* count) = 0;

 protected:
  ~IPropertyBag() = default;
};

template <class Bag>
class EnumPropertiesImpl;

// The map and the operations of a bag, for any interface I that extends IPropertyBag.
template <class I>
class PropertyBagImpl : public Implements<I> {
 public:
  using Map = std::map<std::uint32_t, PropertyValue>;

  result_t GetProperty(std::uint32_t id, PropertyValue* value) override {
    try {
      if (!value) return rc::kInvalidArgument;
      const auto found = properties_.find(id);
      if (found == properties_.end()) return rc::kNotFound;
      PropertyValue::assign(*value, found->second);
      return rc::kOk;
    } catch (...) {
      return CurrentExceptionResult();
    }
  }

  result_t SetProperty(std::uint32_t id, const PropertyValue* value) override {
    try {
      if (!value) return rc::kInvalidArgument;
      // A new node keeps its empty value when the assignment fails.
      PropertyValue& stored = properties_.try_emplace(id).first->second;
      PropertyValue::assign(stored, *value);
      return rc::kOk;
    } catch (...) {
      return CurrentExceptionResult();
    }
  }

  result_t EnumProperties(IEnumProperties** out) override;

  result_t GetCount(std::uint64_t* count) override {
    if (!count) return rc::kInvalidArgument;
    *count = properties_.size();
    return rc::kOk;
  }

  const Map& properties() const noexcept { return properties_; }

 protected:
  PropertyBagImpl() = default;
  ~PropertyBagImpl() = default;

 private:
  Map properties_;
};

// The enumerator of a bag; it holds one reference to the bag while it lives.
template <class Bag>
class EnumPropertiesImpl : public ObjectRootEx<NoServiceStrategy>,
                           public Implements<IEnumProperties> {
 public:
  explicit EnumPropertiesImpl(Bag* bag) noexcept : bag_(bag), position_(bag->properties().begin()) {
    bag_->AddRef();
  }
  ~EnumPropertiesImpl() { bag_->Release(); }
  EnumPropertiesImpl(const EnumPropertiesImpl&) = delete;
  EnumPropertiesImpl& operator=(const EnumPropertiesImpl&) = delete;

  result_t Reset() override {
    position_ = bag_->properties().begin();
    return rc::kOk;
  }

  result_t Next(std::uint32_t* id, PropertyValue* value) override {
    try {
      if (position_ == bag_->properties().end()) return rc::kUnspecifiedError;
      if (id) *id = position_->first;
      if (value) PropertyValue::assign(*value, position_->second);
      ++position_;
      return rc::kOk;
    } catch (...) {
      return CurrentExceptionResult();
    }
  }

  result_t Skip(std::uint64_t n) override {
    const auto end = bag_->properties().end();
    for (; n != 0; --n) {
      if (position_ == end) return rc::kFalse;
      ++position_;
    }
    return rc::kOk;
  }

 private:
  Bag* bag_;
  typename Bag::Map::const_iterator position_;
};

template <class I>
result_t PropertyBagImpl<I>::EnumProperties(IEnumProperties** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  objptr_t<IEnumProperties> enumerator;
  const result_t r = CreateSimpleObject<EnumPropertiesImpl<PropertyBagImpl<I>>>(
      enumerator, static_cast<IServiceLocator*>(nullptr), this);
  if (Failed(r)) return r;
  *out = enumerator.detach();
  return rc::kOk;
}

// The framework's bag: no services, its nodes on the global heap. Use it as
// Object<PropertyBag, SimpleObjectFactory> (CreatePropertyBag) or AutoObject<PropertyBag>.
class PropertyBag : public ObjectRootEx<NoServiceStrategy>, public PropertyBagImpl<IPropertyBag> {};

// An empty bag with one reference for the caller, for iid 0 or IPropertyBag::kIid; any other id
// answers 0x80000001 with *out null. The locator only receives the log of a failed creation.
result_t CreatePropertyBag(IServiceLocator* locator, iid_t iid, void** out) noexcept;

}  // namespace oqa
