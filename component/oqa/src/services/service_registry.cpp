// The service registry, the locator chain and the registration helpers.
#include "component/oqa/services/service_registry_impl.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"

namespace oqa {
namespace {

// Maps interface and service ids to objects in one array sorted by this order, which lookup and
// insertion must share, since both use binary search. The locator chain instead asks a list of
// locators in turn. In both, a stored pointer owns one reference, changes take the lock
// exclusively, and lookups take it shared just long enough to add references. Queries, nested
// lookups and releases come after the lock is dropped, so that objects can call back in. The free
// functions at the end find the registry through a locator and forward to it.
bool EntryLess(const ServiceRegistryEntry& e, iid_t iid, service_id_t service_id) noexcept {
  return e.iid != iid ? e.iid < iid : e.service_id < service_id;
}

}  // namespace

// ---- ServiceRegistry ------------------------------------------------------------------------

ServiceRegistry::ServiceRegistry(IAllocator* storage_allocator)
    : storage_allocator_(storage_allocator), entries_(storage_allocator) {}

ServiceRegistry::~ServiceRegistry() {
  Entries taken(storage_allocator_);
  {
    const std::unique_lock exclusive(lock_);
    // The array is emptied under the lock and released after it, so an object whose destruction
    // calls back meets neither a held lock nor entries already released.
    entries_.swap(taken);
  }
  for (const ServiceRegistryEntry& entry : taken) entry.object->Release();
}

result_t ServiceRegistry::GetService(iid_t iid, service_id_t key, void** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  // With key 0 the registry answers for its own two interfaces before it looks at the entries, so
  // an object registered under those ids is reached only by its nonzero service id.
  if (key == 0 && (iid == IServiceLocator::kIid || iid == IServiceRegistry::kIid)) {
    return QueryInterface(iid, out);
  }
  try {
    IObject* object = nullptr;
    iid_t asked = iid;
    {
      const std::shared_lock shared(lock_);
      // Find adds a reference while the lock is held; without it, an UnregisterService on another
      // thread could destroy the object before the query below.
      object = Find(iid, key, &asked);
    }
    if (!object) return rc::kInterfaceNotSupported;
    // Outside the lock: the object may call back here, or register and unregister services.
    const result_t r = object->QueryInterface(asked, out);
    object->Release();
    return r;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

// The caller must hold the lock, and owns the reference on a non-null result. The id to query the
// object for comes back through asked.
IObject* ServiceRegistry::Find(iid_t iid, service_id_t key, iid_t* asked) const {
  const ServiceRegistryEntry* first = entries_.begin();
  const ServiceRegistryEntry* last = entries_.end();
  // With key 0 the search for (iid, 0) lands on the provider with the smallest service id.
  const ServiceRegistryEntry* found = std::lower_bound(
      first, last, key,
      [iid](const ServiceRegistryEntry& e, service_id_t k) { return EntryLess(e, iid, k); });
  // The search stops at the first entry not below the wanted pair, which may be a different one.
  // Given (5,2), (5,7) and (9,1): (5,0) finds (5,2), (5,4) stops at (5,7) and is refused for its
  // service id, (6,0) stops at (9,1) and is refused for its interface.
  if (found == last || found->iid != iid || (key != 0 && found->service_id != key)) {
    found = last;
    // Interface 0 without an exact match means whatever object carries this service id. The array
    // is sorted by interface first, so this takes a linear scan.
    if (iid == 0) {
      found = std::find_if(first, last,
                           [key](const ServiceRegistryEntry& e) { return e.service_id == key; });
    }
    *asked = 0;
  } else {
    *asked = iid;
  }
  if (found == last) return nullptr;
  found->object->AddRef();
  return found->object;
}

// Stores one entry per interface id, each with its own reference to the object. A service id can
// be registered once until it is unregistered; an empty range stores nothing and still returns
// kOk.
result_t ServiceRegistry::RegisterService(service_id_t service_id, IidRange iids, IObject* object) {
  if (!object) return rc::kInvalidArgument;
  std::size_t undo = 0;  // references to give back after a failure, outside the lock
  result_t failure = rc::kOk;
  try {
    const std::unique_lock exclusive(lock_);
    for (const ServiceRegistryEntry& entry : entries_) {
      if (entry.service_id == service_id) return rc::kAlreadyDone;
    }
    for (const iid_t* iid = iids.first; iid != iids.last; ++iid) {
      object->AddRef();
      try {
        entries_.push_back(ServiceRegistryEntry{*iid, service_id, object});
      } catch (...) {
        // All or nothing: the service id was free before this call, so every entry that
        // carries it now was made here.
        undo = static_cast<std::size_t>(iid - iids.first) + 1;
        // Must run inside this handler, while the exception is still the current one.
        failure = CurrentExceptionResult();
        ServiceRegistryEntry* kept = std::remove_if(
            entries_.begin(), entries_.end(),
            [service_id](const ServiceRegistryEntry& e) { return e.service_id == service_id; });
        entries_.erase(kept, entries_.end());
        break;
      }
      // The new entry sits at the end, behind a sorted run, and is rotated into place: 3, 5, 9
      // with 4 appended becomes 3, 4, 5, 9. The pointer is taken after push_back because growing
      // may move the array.
      ServiceRegistryEntry* last = entries_.end() - 1;
      ServiceRegistryEntry* place =
          std::lower_bound(entries_.begin(), last, *last,
                           [](const ServiceRegistryEntry& e, const ServiceRegistryEntry& v) {
                             return EntryLess(e, v.iid, v.service_id);
                           });
      std::rotate(place, last, entries_.end());
    }
  } catch (...) {
    return CurrentExceptionResult();
  }
  // The number includes the reference taken for the push that failed: if the third id fails, two
  // entries were erased but three references go back.
  for (std::size_t i = 0; i < undo; ++i) object->Release();
  return undo != 0 ? failure : rc::kOk;
}

result_t ServiceRegistry::UnregisterService(service_id_t service_id) {
  Entries removed(storage_allocator_);
  try {
    // Sets room aside before the lock is taken; clear drops the entries but keeps the capacity.
    // With up to 16 matches, nothing has to be allocated while lookups wait.
    removed.append_zeros(16);
    removed.clear();
  } catch (...) {
    return rc::kOutOfMemory;
  }
  try {
    const std::unique_lock exclusive(lock_);
    const auto count = static_cast<std::uint64_t>(std::count_if(
        entries_.begin(), entries_.end(),
        [service_id](const ServiceRegistryEntry& e) { return e.service_id == service_id; }));
    if (count > removed.capacity()) {
      // Room first, so that the move below cannot fail halfway.
      removed.append_zeros(count);
      removed.clear();
    }
    // Closes the gaps in one pass and keeps the order of the remaining entries, so the array stays
    // sorted without another sort.
    ServiceRegistryEntry* kept = entries_.begin();
    for (ServiceRegistryEntry& entry : entries_) {
      if (entry.service_id == service_id) {
        removed.push_back(entry);
      } else {
        *kept++ = entry;
      }
    }
    entries_.erase(kept, entries_.end());
  } catch (...) {
    return CurrentExceptionResult();
  }
  // The moved entries brought their references along, so each is given back exactly once, after
  // the lock is gone.
  for (const ServiceRegistryEntry& entry : removed) entry.object->Release();
  return removed.empty() ? rc::kFalse : rc::kOk;
}

// ---- the locator chain ----------------------------------------------------------------------

namespace test {

// A change of the chain waits for the lookups under way and keeps new ones out, so that a steady
// stream of lookups cannot hold it off.
template <class Strategy>
ServiceLocatorRegistryEx<Strategy>::ServiceLocatorRegistryEx() = default;

template <class Strategy>
ServiceLocatorRegistryEx<Strategy>::~ServiceLocatorRegistryEx() {
  Chain taken;
  {
    const std::unique_lock exclusive(lock_);
    chain_.swap(taken);
  }
  for (IServiceLocator* locator : taken) locator->Release();
}

template <class Strategy>
result_t ServiceLocatorRegistryEx<Strategy>::AddServiceLocator(IServiceLocator* locator) {
  if (!locator) return rc::kInvalidArgument;
  try {
    const std::unique_lock exclusive(lock_);
    // Refusing duplicates lets RemoveServiceLocator erase a single match and be done with the
    // locator.
    if (std::find(chain_.begin(), chain_.end(), locator) != chain_.end()) {
      return rc::kAlreadyExists;
    }
    // Appended before the reference is added: if push_back throws, there is nothing to give back.
    // The newest locator is asked last.
    chain_.push_back(locator);
    locator->AddRef();
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

template <class Strategy>
result_t ServiceLocatorRegistryEx<Strategy>::RemoveServiceLocator(IServiceLocator* locator) {
  try {
    {
      const std::unique_lock exclusive(lock_);
      IServiceLocator** found = std::find(chain_.begin(), chain_.end(), locator);
      // A null locator ends here too, since AddServiceLocator never lets one into the chain.
      if (found == chain_.end()) return rc::kNotFound;
      chain_.erase(found);
    }
    // Outside the lock: the locator's destruction may reach back into the chain.
    locator->Release();
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

template <class Strategy>
result_t ServiceLocatorRegistryEx<Strategy>::GetService(iid_t iid, service_id_t key, void** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  try {
    // A chain holds a few locators: their snapshot is kept on the stack unless it is longer.
    constexpr std::size_t kHeld = 8;
    // Holds a reference to each copied locator while it is asked, so that one removed meanwhile
    // stays alive. The destructor gives them back on each way out, whether by return or exception.
    struct Snapshot {
      IServiceLocator* held[kHeld];
      Chain spilled;
      IServiceLocator** locators = held;
      std::size_t count = 0;
      ~Snapshot() {
        for (std::size_t i = 0; i < count; ++i) locators[i]->Release();
      }
    } snapshot;
    {
      const std::shared_lock shared(lock_);
      const std::size_t count = chain_.size();
      if (count > kHeld) {
        Chain copy(chain_);
        snapshot.spilled.swap(copy);
        snapshot.locators = snapshot.spilled.data();
      } else {
        std::copy(chain_.begin(), chain_.end(), snapshot.held);
      }
      for (std::size_t i = 0; i < count; ++i) snapshot.locators[i]->AddRef();
      // Set only after the references are taken: if copying a long chain throws, count is still 0
      // and the destructor releases nothing.
      snapshot.count = count;
    }
    // No lock is held while the locators answer: they may change the chain or ask the root.
    for (std::size_t i = 0; i < snapshot.count; ++i) {
      const result_t r = snapshot.locators[i]->GetService(iid, key, out);
      // Only kInterfaceNotSupported passes the question on. Another failure ends the search as a
      // success does: if the first locator runs out of memory, the second is not asked.
      if (r != rc::kInterfaceNotSupported) return r;
    }
    return rc::kInterfaceNotSupported;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

// The member bodies live in this source file, so another strategy needs its own instantiation here
// to link.
template class ServiceLocatorRegistryEx<NoServiceStrategy>;

}  // namespace test

// ---- creation and helpers -------------------------------------------------------------------

result_t CreateServiceRegistry(objptr_t<IServiceRegistry>& out) noexcept {
  return CreateSimpleObject<ServiceRegistry>(out);
}

result_t CreateServiceLocatorRegistry(objptr_t<IServiceLocatorRegistry>& out) noexcept {
  return CreateSimpleObject<ServiceLocatorRegistry>(out);
}

result_t RegisterService(IServiceLocator* locator, IidRange iids, service_id_t service_id,
                         IObject* object) noexcept {
  objptr_t<IServiceRegistry> registry;
  // Key 0 makes a registry answer with itself; a chain passes on the first answer from its
  // locators.
  const result_t r = GetServiceAs<IServiceRegistry>(locator, 0, registry);
  if (Failed(r)) return r;
  // The method takes the service id before the interface range, the reverse of this function's
  // order.
  return registry->RegisterService(service_id, iids, object);
}

result_t UnregisterService(IServiceLocator* locator, service_id_t service_id) noexcept {
  objptr_t<IServiceRegistry> registry;
  const result_t r = GetServiceAs<IServiceRegistry>(locator, 0, registry);
  if (Failed(r)) return r;
  return registry->UnregisterService(service_id);
}

}  // namespace oqa
