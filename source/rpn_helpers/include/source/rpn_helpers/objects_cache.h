// The in-memory key-value store that the product lends to outside modules for the length of a
// run: the cloud library through rpn::IDataCache, the others through data_storage::IObjectsCache.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>

#include "component/oqa/rtl/objbase.h"
#include "modules/api/rpn/cloud.h"

namespace rpn_helpers {

// Both faces share one map and one reference count. Keys are ordered byte by byte as unsigned
// values, a prefix before the longer key. The store is bounded: once its keys and values hold
// more than its bound, the entries written longest ago go first (an overwrite counts as a write),
// and a Get of an evicted key answers 0x8000004c as for one never stored.
class ObjectsCacheImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<data_storage::IObjectsCache, rpn::IDataCache> {
 public:
  static constexpr oqa::clsid_t kClassId = 0x93f2f96b;
  // The bound of keys and values together, in bytes.
  static constexpr std::uint64_t kMaxBytes = 64ull << 20;

  // A lock that cannot be created fails the creation with the system's code.
  explicit ObjectsCacheImpl(oqa::IServiceLocator* locator);
  ~ObjectsCacheImpl();

  // An entry whose key and value alone exceed the bound is refused with 0x8000006c, and the
  // store is left as it was.
  oqa::result_t Put(const rpn::byte_vector_t& key, const rpn::byte_vector_t& value,
                    const std::int32_t* tag) override;
  oqa::result_t Get(const rpn::byte_vector_t& key, rpn::byte_vector_t& value) override;
  oqa::result_t Put(const rpn::byte_vector_t& key, const rpn::byte_vector_t& value,
                    std::int32_t tag) override;
  oqa::result_t Get(const rpn::byte_vector_t& key, rpn::byte_vector_t& value,
                    std::int32_t& tag) override;
  oqa::result_t ReservedSlot5() override;  // 0x80000043, on both faces

  // What the store holds now.
  std::uint64_t entry_count();
  std::uint64_t byte_count();

 private:
  struct ByteLess {
    bool operator()(const rpn::byte_vector_t& a, const rpn::byte_vector_t& b) const noexcept;
  };
  struct Entry {
    rpn::byte_vector_t value;
    std::int32_t tag = 0;
    std::uint64_t written = 0;  // the write's number: smaller is older
  };
  using Map = std::map<rpn::byte_vector_t, Entry, ByteLess>;

  oqa::result_t PutEntry(const rpn::byte_vector_t& key, const rpn::byte_vector_t& value,
                         std::int32_t tag);
  oqa::result_t GetEntry(const rpn::byte_vector_t& key, rpn::byte_vector_t& value,
                         std::int32_t& tag);
  // With the lock held exclusively: drops the oldest entries until the bound holds.
  void EvictOverBound() noexcept;

  pthread_rwlock_t lock_;
  bool lock_created_ = false;
  Map entries_;
  std::map<std::uint64_t, Map::iterator> by_age_;  // write number -> entry
  std::uint64_t next_write_ = 0;
  std::uint64_t bytes_ = 0;  // keys and values of entries_
};

// The factory getter of the store's unit.
oqa::result_t GetObjectsCacheFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                     oqa::IObjectFactory** out) noexcept;

}  // namespace rpn_helpers
