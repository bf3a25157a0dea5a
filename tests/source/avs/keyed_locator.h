// A locator that answers by interface id and service key: the tests' stand-in for the product's
// root locator, and the end-to-end tools' whole one.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "component/oqa/rtl/objbase.h"

namespace zeph::avs::test {

// A service registered under this key answers every key.
inline constexpr oqa::service_id_t kAnyKey = 0xffffffff;

// Answers the allocator and the tracer, then the services registered for (interface id, key),
// then asks its parent when it has one.
class KeyedLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (!found) {
      std::lock_guard<std::mutex> hold(mutex);
      auto it = services.find({iid, key});
      if (it == services.end()) it = services.find({iid, kAnyKey});
      if (it != services.end()) found = it->second;
    }
    if (found) return found->QueryInterface(iid, out);
    return parent ? parent->GetService(iid, key, out) : oqa::rc::kInterfaceNotSupported;
  }
  void Add(oqa::iid_t iid, oqa::service_id_t key, oqa::IObject* object) {
    std::lock_guard<std::mutex> hold(mutex);
    services[{iid, key}] = object;
  }
  void Remove(oqa::iid_t iid, oqa::service_id_t key) {
    std::lock_guard<std::mutex> hold(mutex);
    services.erase({iid, key});
  }
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IServiceLocator* parent = nullptr;
  std::mutex mutex;
  std::map<std::pair<oqa::iid_t, oqa::service_id_t>, oqa::IObject*> services;
};
using KeyedLocator = oqa::AutoObject<KeyedLocatorImpl>;

}  // namespace zeph::avs::test
