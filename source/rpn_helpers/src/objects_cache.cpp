// The bounded in-memory key-value store lent to outside modules.
#include "source/rpn_helpers/objects_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/tracer/trace_stream.h"

namespace rpn_helpers {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using rpn::byte_vector_t;
namespace rc = oqa::rc;

// Keeps byte keys and values with an integer tag, up to kMaxBytes of key and value bytes together,
// and drops the entries written longest ago when a write goes over that. The map entries_ holds
// the data, by_age_ leads from a write number to the map entry, and bytes_ is the running total; a
// write keeps all three in step under the exclusive lock. Reads take the shared lock and do not
// make an entry younger. Values are copied in and out, so callers hold nothing inside the store.
#define OBJCACHE_TAG "zph: objcache: "

namespace {

// The bytes in a buffer of the given allocator.
byte_vector_t CopyBytes(const byte_vector_t& bytes, oqa::IAllocator* allocator) {
  byte_vector_t copy(allocator);
  copy.append_zeros(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
  return copy;
}

}  // namespace

bool ObjectsCacheImpl::ByteLess::operator()(const byte_vector_t& a,
                                            const byte_vector_t& b) const noexcept {
  // A key that is the beginning of another sorts before it, and the empty key is an ordinary key
  // that sorts first.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

ObjectsCacheImpl::ObjectsCacheImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  const result_t r = oqa::sync::RwLockTraits::InitWriterPreferring(&lock_);
  if (oqa::Failed(r)) OQA_THROW_SYSTEM(r, u"Can't create the cache lock");
  // Set only once the lock exists, because the destructor may destroy only an initialised lock.
  lock_created_ = true;
  OQA_TRACE(GetTracer(), kTraceDebug)
      << OBJCACHE_TAG "ObjectsCacheImpl " << static_cast<const void*>(this) << " was created";
}

ObjectsCacheImpl::~ObjectsCacheImpl() {
  if (lock_created_) ::pthread_rwlock_destroy(&lock_);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << OBJCACHE_TAG "ObjectsCacheImpl " << static_cast<const void*>(this) << " was destroyed";
}

result_t ObjectsCacheImpl::Put(const byte_vector_t& key, const byte_vector_t& value,
                               const std::int32_t* tag) {
  try {
    if (!tag) return rc::kInvalidArgument;
    return PutEntry(key, value, *tag);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OBJCACHE_TAG)
}

result_t ObjectsCacheImpl::Put(const byte_vector_t& key, const byte_vector_t& value,
                               std::int32_t tag) {
  try {
    return PutEntry(key, value, tag);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OBJCACHE_TAG)
}

result_t ObjectsCacheImpl::Get(const byte_vector_t& key, byte_vector_t& value) {
  try {
    std::int32_t tag = 0;
    return GetEntry(key, value, tag);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OBJCACHE_TAG)
}

result_t ObjectsCacheImpl::Get(const byte_vector_t& key, byte_vector_t& value, std::int32_t& tag) {
  try {
    return GetEntry(key, value, tag);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), OBJCACHE_TAG)
}

result_t ObjectsCacheImpl::ReservedSlot5() { return rc::kNotImplemented; }

result_t ObjectsCacheImpl::PutEntry(const byte_vector_t& key, const byte_vector_t& value,
                                    std::int32_t tag) {
  const std::uint64_t size = key.size() + value.size();
  // Tested before the lock and before any eviction: an entry larger than the bound would push out
  // everything else and still not fit. Exactly kMaxBytes is accepted.
  if (size > kMaxBytes) return rc::kInsufficientResources;
  const oqa::sync::ExclusiveLock lock(&lock_);
  // Copied before a container changes, so a failed allocation leaves the cache as it was.
  byte_vector_t stored = CopyBytes(value, GetAllocator());
  const std::uint64_t written = next_write_;
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    // The age entry goes in first: if that fails, nothing has changed.
    by_age_.emplace(written, found);
    // The entry still holds its old write number here, so this must run before the number is
    // replaced below.
    by_age_.erase(found->second.written);
    // The key is already counted, so only the value's share changes: with a total of 100,
    // replacing 10 bytes by 4 gives 100 - 10 + 4 = 94. The old size must be read before the swap.
    bytes_ = bytes_ - found->second.value.size() + value.size();
    // The old value goes when `stored` does, still inside the lock.
    found->second.value.swap(stored);
    found->second.tag = tag;
    found->second.written = written;
  } else {
    const auto inserted =
        entries_.emplace(CopyBytes(key, GetAllocator()), Entry{std::move(stored), tag, written})
            .first;
    // An entry without an age could not be evicted, so the insertion is undone before the
    // exception goes on to Put.
    try {
      by_age_.emplace(written, inserted);
    } catch (...) {
      entries_.erase(inserted);
      throw;
    }
    bytes_ += size;
  }
  // Each completed write uses up one number, which keeps by_age_ in order from the oldest write to
  // the newest.
  ++next_write_;
  EvictOverBound();
  return rc::kOk;
}

// Needs the exclusive lock that PutEntry holds. The newest entry has the highest number and fits
// the bound by itself, so the loop ends before it reaches the entry just written.
void ObjectsCacheImpl::EvictOverBound() noexcept {
  while (bytes_ > kMaxBytes && !by_age_.empty()) {
    const auto oldest = by_age_.begin();
    const Map::iterator entry = oldest->second;
    bytes_ -= entry->first.size() + entry->second.value.size();
    by_age_.erase(oldest);
    entries_.erase(entry);
  }
}

result_t ObjectsCacheImpl::GetEntry(const byte_vector_t& key, byte_vector_t& value,
                                    std::int32_t& tag) {
  const oqa::sync::SharedLock lock(&lock_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return rc::kNotFound;
  // The copy is made first, so a failed allocation leaves both the caller's value and tag
  // untouched.
  byte_vector_t copy = CopyBytes(found->second.value, GetAllocator());
  value = std::move(copy);
  tag = found->second.tag;
  return rc::kOk;
}

std::uint64_t ObjectsCacheImpl::entry_count() {
  const oqa::sync::SharedLock lock(&lock_);
  return entries_.size();
}

std::uint64_t ObjectsCacheImpl::byte_count() {
  const oqa::sync::SharedLock lock(&lock_);
  return bytes_;
}

result_t GetObjectsCacheFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<ObjectsCacheImpl>(ObjectsCacheImpl::kClassId, locator, clsid,
                                                    out);
}

}  // namespace rpn_helpers
