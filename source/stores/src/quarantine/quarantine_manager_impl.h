// The quarantine manager component: the quarantine folder, this run's entry folder, the cache
// of the objects found on disk and added since, and the operations on them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "quarantine_object.h"
#include "source/stores/quarantine.h"

namespace zeph {

class QuarantineManagerImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                              public oqa::Implements<IQuarantineManager> {
 public:
  explicit QuarantineManagerImpl(oqa::IServiceLocator* locator);
  ~QuarantineManagerImpl();
  QuarantineManagerImpl(const QuarantineManagerImpl&) = delete;
  QuarantineManagerImpl& operator=(const QuarantineManagerImpl&) = delete;

  oqa::result_t Init(const std::uint32_t* os_type, const oqa::types::u16string_t& base_folder,
                     const char16_t* entry_prefix, const char16_t* object_prefix) override;
  oqa::result_t Add(oqa::IIO* io, std::uint64_t size, IQuarantineObject** out) override;
  oqa::result_t Enumerate(IQuarantineEnumerator** out) override;
  oqa::result_t Find(const oqa::types::u16string_t& path, const std::uint8_t* sha256,
                     bool* found) override;
  oqa::result_t Delete(IQuarantineObject* object) override;
  oqa::result_t Restore(IQuarantineObject* object) override;

 private:
  pthread_rwlock_t* Lock();
  // Makes sure this run's entry folder exists as a real folder; the caller holds the lock.
  oqa::result_t PrepareEntryFolder();
  // One more than the largest id among the entry folders, 0 when there is none.
  oqa::result_t FindNextEntryId(std::uint32_t* id);
  oqa::result_t CreateEntryFolder();
  // Fills the cache once; true when this call filled it. Takes the lock exclusively.
  bool FillCache();
  void FillCacheLocked();
  void ProcessEntryFolder(const oqa::types::u16string_t& folder, std::uint64_t cached_before);
  // Drops the cache's reference to the object; the caller holds the lock.
  void ForgetLocked(IQuarantineObject* object);
  void RemoveFolderIfEmpty(const oqa::types::u16string_t& folder);

  pthread_rwlock_t lock_;
  bool lock_created_ = false;
  oqa::result_t lock_error_ = oqa::rc::kOk;
  std::atomic<bool> initialized_{false};  // read without the lock
  std::uint32_t os_type_ = 0;
  oqa::types::u16string_t base_folder_;
  oqa::types::u16string_t entry_prefix_;
  oqa::types::u16string_t object_prefix_;  // lower case
  oqa::types::u16string_t entry_folder_;   // this run's; empty until the first Add
  std::uint32_t counter_ = 0;
  bool cache_filled_ = false;
  QuarantineObjectList cache_;
};

}  // namespace zeph
