// The two stores behind the root locator: the service registry and the locator chain.
//
// The registry keeps its entries sorted by (interface id, service id), so that a lookup with a
// key, or of the provider with the smallest service id, is a binary search. The chain asks its
// locators in the order they were added, on a snapshot taken under its lock, so that a chained
// locator may change the chain or ask the root while it answers.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_registry.h"
#include "component/oqa/sync/read_mostly_lock.h"
#include "component/oqa/types/vector.h"

namespace oqa {

struct ServiceRegistryEntry {
  iid_t iid;
  service_id_t service_id;
  IObject* object;  // one reference per entry
};

class ServiceRegistry : public ObjectRootEx<NoServiceStrategy>,
                        public Implements<IServiceRegistry, IServiceLocator> {
 public:
  // The entries' storage comes from storage_allocator, the C heap when it is null (as in the
  // program; tests pass one to script allocation failures).
  explicit ServiceRegistry(IAllocator* storage_allocator = nullptr);
  ~ServiceRegistry();

  // Key 0 asks for the provider with the smallest service id; interface id 0 finds a service by
  // its service id alone and answers its default interface.
  result_t GetService(iid_t iid, service_id_t key, void** out) override;
  result_t RegisterService(service_id_t service_id, IidRange iids, IObject* object) override;
  result_t UnregisterService(service_id_t service_id) override;

 private:
  using Entries = types::vector_t<ServiceRegistryEntry>;

  // The provider of (iid, key) with a reference for the caller, and the interface to ask it
  // for; null when there is none. Called with the lock held shared.
  IObject* Find(iid_t iid, service_id_t key, iid_t* asked) const;

  // Lookups share it and ask the provider after it is released, so that the scan threads do not
  // queue on one another (nor write to one cache line: every object of a scan asks for a
  // service); changes hold it alone.
  mutable sync::ReadMostlyLock lock_;
  IAllocator* storage_allocator_;  // borrowed: only handed to the vectors, which take their own
  Entries entries_;
};

namespace test {

template <class Strategy>
class ServiceLocatorRegistryEx : public ObjectRootEx<Strategy>,
                                 public Implements<IServiceLocatorRegistry, IServiceLocator> {
 public:
  ServiceLocatorRegistryEx();
  ~ServiceLocatorRegistryEx();

  result_t AddServiceLocator(IServiceLocator* locator) override;
  result_t RemoveServiceLocator(IServiceLocator* locator) override;
  // The first answer other than 0x80000001, asking the locators in the order they were added.
  result_t GetService(iid_t iid, service_id_t key, void** out) override;

 private:
  using Chain = types::vector_t<IServiceLocator*>;

  Chain chain_;
  // Held shared while a lookup takes its snapshot, alone while the chain changes.
  sync::ReadMostlyLock lock_;
};

extern template class ServiceLocatorRegistryEx<NoServiceStrategy>;

}  // namespace test

using ServiceLocatorRegistry = test::ServiceLocatorRegistryEx<NoServiceStrategy>;

// Both on the global heap, empty, with one reference.
result_t CreateServiceRegistry(objptr_t<IServiceRegistry>& out) noexcept;
result_t CreateServiceLocatorRegistry(objptr_t<IServiceLocatorRegistry>& out) noexcept;

}  // namespace oqa
