// The quarantined object: a new one keeps its data and properties until it is flushed, one found
// on disk loads its properties at once and its data on first use; and the enumerator.
#include "quarantine_object.h"

#include <cstdio>
#include <cstring>
#include <ios>
#include <utility>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"

// Keeps one quarantined item's bytes and properties in memory, moves them to and from its
// container file, and hands out a fixed list of such items one by one. A new object starts dirty
// with its data in memory. Flush, or the destructor at the latest, writes it and drops the data,
// which GetData reads back on demand. An object for an existing container loads its properties at
// creation and its data later. One read-write lock guards the record and the plain flags. Objects
// must come from Create, because Initialize makes that lock.
#define QM_TAG "zph: qm: "

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
using oqa::types::u16string_t;
namespace rc = oqa::rc;

namespace {

// How far a new container moves on past names that are taken before it gives up.
constexpr std::uint32_t kContainerNameTries = 0x10000;

// *out replaced by a copy of value, or left as it was when the copy cannot be had.
bool CopyBytes(const QuarantineBytes& value, QuarantineBytes& out) noexcept {
  try {
    // The copy is built aside on out's own allocator and swapped in last, so an allocation that
    // throws leaves out untouched. The memcpy is skipped for an empty value, whose data pointer
    // may be null.
    QuarantineBytes copy(out.get_allocator());
    copy.append_zeros(value.size());
    if (!value.empty()) std::memcpy(copy.data(), value.data(), value.size());
    out.swap(copy);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Relies on the ascending id order that InsertProperty keeps: with ids 2, 5 and 9, a search for 4
// stops at 5. The pointer leads into the record, so it is good just while the caller holds the
// lock and the list is unchanged.
const QuarantineBytes* QuarantineRecord::FindProperty(std::uint32_t id) const noexcept {
  for (const QuarantineProperty& p : properties) {
    if (p.id == id) return &p.value;
    if (p.id > id) break;
  }
  return nullptr;
}

bool QuarantineRecord::InsertProperty(std::uint32_t id, const std::uint8_t* value,
                                      std::uint64_t size) {
  // After the scan, at is the first position whose id is not below the new one, or the list's
  // size. With ids 2 and 9, adding 5 gives at = 1.
  std::uint64_t at = 0;
  while (at < properties.size() && properties[at].id < id) ++at;
  if (at < properties.size() && properties[at].id == id) return false;

  // The value is copied before the list is touched, so running out of memory here leaves the
  // properties as they were.
  QuarantineProperty entry{id, QuarantineBytes(properties.get_allocator())};
  entry.value.append_zeros(size);
  if (size != 0) std::memcpy(entry.value.data(), value, size);
  // Appended at the end first: 2, 9, 5 in the example. The loop then swaps once, at i = 2, and
  // stops at i = 1 with 2, 5, 9. Ids and values must be swapped together or they would part
  // company.
  properties.push_back(std::move(entry));
  // Moves the new entry down to its place in id order.
  for (std::uint64_t i = properties.size() - 1; i > at; --i) {
    std::swap(properties[i].id, properties[i - 1].id);
    properties[i].value.swap(properties[i - 1].value);
  }
  return true;
}

u16string_t MakeQuarantineContainerPath(const QuarantineContainerName& name) {
  // The digits follow the prefix without a separator, and four is a minimum width: folder "/q",
  // prefix "obj" and number 31 give "/q/obj001f.zrq", while 0x12345 gives five digits. A 32-bit
  // number needs at most eight, so the buffer cannot overflow.
  u16string_t path(name.folder);
  oqa::filesystem::AppendPathComponent(path, name.prefix.c_str());
  char digits[16];
  const int n = std::snprintf(digits, sizeof(digits), "%04x", name.number);
  for (int i = 0; i < n; ++i) path.append(1, static_cast<std::uint32_t>(digits[i]));
  path.append(kQuarantineExtension);
  return path;
}

QuarantineObject::QuarantineObject(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), record_(GetAllocator()), name_(GetAllocator()) {}

QuarantineObject::~QuarantineObject() {
  // A new object that nobody flushed reaches the disk now; a failure here loses nothing that a
  // log line could not tell.
  if (dirty_.load()) {
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall): this class's own Flush is meant.
    const result_t r = Flush();
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << QM_TAG "Can't flush quarantined object <" << record_.path.c_str()
          << "> at its release with error 0x" << std::hex << Hex(r);
    }
  }
  // The lock goes last because the Flush above still takes it. It does not exist when Initialize
  // failed to make it, and destroying it then would be undefined.
  if (lock_created_) ::pthread_rwlock_destroy(&lock_);
}

result_t QuarantineObject::Create(oqa::IServiceLocator* locator, QuarantineRecord&& record,
                                  bool is_new, const QuarantineContainerName* name,
                                  QuarantineObject** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  using Creator = oqa::ObjectCreator<QuarantineObject, oqa::SimpleObjectFactory>;
  Creator::Wrapper* object = nullptr;
  try {
    // Construction may throw, whereas Initialize reports by result code, so the two steps have
    // separate error paths.
    object = Creator::New(locator);
  } catch (...) {
    return oqa::HandleConstructionException(locator);
  }
  const result_t r = object->Initialize(std::move(record), is_new, name);
  if (oqa::Failed(r)) {
    // *out is still null here, so the caller has nothing to release and the half-made object must
    // be let go in this place.
    object->Release();
    return r;
  }
  *out = object;
  return rc::kOk;
}

result_t QuarantineObject::Initialize(QuarantineRecord&& record, bool is_new,
                                      const QuarantineContainerName* name) try {
  // The lock comes first: if it cannot be made, dirty_ is still false and the destructor neither
  // flushes nor destroys a lock.
  lock_error_ = oqa::sync::RwLockTraits::InitWriterPreferring(&lock_);
  lock_created_ = oqa::Succeeded(lock_error_);
  if (!lock_created_) {
    OQA_TRACE(GetTracer(), kTraceError)
        << QM_TAG "Can't lock with error 0x" << std::hex << Hex(lock_error_);
    return lock_error_;
  }
  if (!is_new) {
    record_.path.assign(record.path.view());
    QuarantineLoadState state;
    const result_t r = Load(record_, false, true, state);
    // A failed load is logged but does not fail the creation. The object stays listed with its
    // path and its damage code, so it can still be found and discarded.
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << QM_TAG "Can't load quarantined object with error 0x" << std::hex << Hex(r);
    }
    properties_loaded_ = state.properties_loaded;
    damage_ = state.damage;
    return rc::kOk;
  }
  record_.path = std::move(record.path);
  record_.data = std::move(record.data);
  record_.properties = std::move(record.properties);
  if (name != nullptr) {
    name_.folder.assign(name->folder.view());
    name_.prefix.assign(name->prefix.view());
    name_.number = name->number;
    has_name_ = true;
  }
  // The data is already in memory, and dirty_ makes the first Flush write the container even if no
  // property is ever added.
  data_loaded_ = true;
  is_new_.store(true);
  dirty_.store(true);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

pthread_rwlock_t* QuarantineObject::Lock() {
  if (!lock_created_) {
    OQA_THROW_RESULT_TEXT(oqa::Failed(lock_error_) ? lock_error_ : rc::kUnexpected,
                          "Expression failed");
  }
  return &lock_;
}

result_t QuarantineObject::GetData(QuarantineBytes* out) try {
  if (!out) return rc::kInvalidArgument;
  // Exclusive although this is a getter, because a first read fills record_.data and may set
  // damage_.
  oqa::sync::ExclusiveLock hold(Lock());
  // The header or the property records of a damaged container cannot be trusted, so neither
  // can its data: the restore would write back something else than what was quarantined.
  if (oqa::Failed(damage_)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << QM_TAG "Can't get data of damaged quarantined object <" << record_.path.c_str()
        << "> with error 0x" << std::hex << Hex(damage_);
    return damage_;
  }
  if (!data_loaded_) {
    // A new object without data and without a container has been discarded before it was written.
    // Loading from its path could pick up another object's file.
    if (is_new_.load() && !container_created_) return rc::kFileNotFound;
    QuarantineLoadState state;
    const result_t r = Load(record_, true, false, state);
    // The damage is remembered even when the load itself succeeds, so later calls are refused
    // above without reading the file again.
    if (oqa::Failed(state.damage)) damage_ = state.damage;
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << QM_TAG "Can't load quarantined object with error 0x" << std::hex << Hex(r);
      return r;
    }
    data_loaded_ = state.data_loaded;
    if (!data_loaded_) return rc::kUnexpected;
  }
  if (!CopyBytes(record_.data, *out)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << QM_TAG "Can't resize buffer with error 0x" << std::hex << Hex(rc::kOutOfMemory);
    return rc::kOutOfMemory;
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineObject::GetProperty(std::uint32_t id, QuarantineBytes* out) try {
  if (!out) return rc::kInvalidArgument;
  oqa::sync::SharedLock hold(Lock());
  // kNotInitialized is the answer while no property set is in place, for example after Discard. A
  // missing id in a set that is in place gives kNotFound.
  if (!properties_loaded_) return rc::kNotInitialized;
  const QuarantineBytes* value = record_.FindProperty(id);
  if (value == nullptr) {
    OQA_TRACE(GetTracer(), kTraceDebug) << QM_TAG "No property with id = " << id;
    return rc::kNotFound;
  }
  if (!CopyBytes(*value, *out)) return rc::kOutOfMemory;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineObject::AddProperty(std::uint32_t id, const QuarantineBytes& value) try {
  // Objects made from an existing container do not accept properties. is_new_ stays true after a
  // flush, so a new object still takes them once it is written.
  if (!is_new_.load()) return rc::kSharingViolation;
  oqa::sync::ExclusiveLock hold(Lock());
  if (!record_.InsertProperty(id, value.data(), value.size())) {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << QM_TAG "Property with id = " << id << "is already exists";
    return rc::kAlreadyDone;
  }
  properties_loaded_ = true;
  // After an earlier flush this makes the object dirty while its data is no longer in memory,
  // which is the case FlushLocked handles by loading the data first.
  dirty_.store(true);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineObject::Flush() try {
  if (!dirty_.load()) return rc::kOk;
  oqa::sync::ExclusiveLock hold(Lock());
  return FlushLocked();
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineObject::FlushLocked() {
  // Another caller may have flushed while this one waited for the lock.
  if (!dirty_.load()) return rc::kOk;
  // The save writes a complete image, so data dropped by an earlier flush has to be read back
  // before it. Otherwise the replacement would hold the new properties and no data.
  if (!data_loaded_) {
    // A new object's data lives only in memory until its container exists; a file at its path
    // would be another object's.
    if (is_new_.load() && !container_created_) return rc::kFileNotFound;
    QuarantineLoadState state;
    result_t r = Load(record_, true, false, state);
    if (oqa::Succeeded(r) && !state.data_loaded) r = rc::kUnexpected;
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << QM_TAG "Can't load quarantined object with error 0x" << std::hex << Hex(r);
      return r;
    }
    data_loaded_ = true;
  }
  // The first save must not overwrite anything; later ones replace the object's own container.
  const result_t r = container_created_ ? Save(record_, SaveMode::kReplace) : SaveNewContainer();
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << QM_TAG "Can't save quarantined object with error 0x" << std::hex << Hex(r);
    return r;
  }
  // Reached on success alone: after a failed save the object stays dirty with its data in memory,
  // so another Flush can try again. The properties are kept in memory for GetProperty.
  container_created_ = true;
  dirty_.store(false);
  data_loaded_ = false;
  record_.data = QuarantineBytes(GetAllocator());
  return rc::kOk;
}

result_t QuarantineObject::SaveNewContainer() {
  for (std::uint32_t tries = 0;; ++tries) {
    // Success and every error but kAlreadyExists end the loop at once. So do a missing name, the
    // last permitted try and the highest 32-bit number, which would wrap round to 0.
    const result_t r = Save(record_, SaveMode::kCreateNew);
    // A container of that name belongs to another object: it is never overwritten.
    if (r != rc::kAlreadyExists || !has_name_ || tries + 1 == kContainerNameTries ||
        name_.number == ~std::uint32_t{0}) {
      return r;
    }
    ++name_.number;
    u16string_t next = MakeQuarantineContainerPath(name_);
    OQA_TRACE(GetTracer(), kTraceWarning) << QM_TAG "Quarantine container <" << record_.path.c_str()
                                          << "> already exists, trying <" << next.c_str() << ">";
    // The object's path follows the name that is tried: if number 5 is taken, it moves to 6.
    // GetPath can therefore answer differently before and after the first flush.
    record_.path = std::move(next);
  }
}

result_t QuarantineObject::Discard() try {
  oqa::sync::ExclusiveLock hold(Lock());
  result_t r = rc::kFileNotFound;
  // A new object that was never written has no file of its own: a file at its path belongs to
  // another object.
  if (!is_new_.load() || container_created_) {
    oqa::types::string_t path8(GetAllocator());
    r = oqa::text::Utf16ToUtf8(record_.path.view(), path8);
    if (oqa::Succeeded(r)) r = oqa::filesystem::RemoveFile(path8.c_str());
  }
  if (oqa::Succeeded(r)) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << QM_TAG "Quarantined object <" << record_.path.c_str() << "> has been deleted";
  } else {
    OQA_TRACE(GetTracer(), kTraceError)
        << QM_TAG "Can't delete quarantined object <" << record_.path.c_str() << "> with error 0x"
        << std::hex << Hex(r);
  }
  // Done even when the removal failed. With dirty_ left set, the destructor would flush the
  // discarded object to disk again.
  dirty_.store(false);
  data_loaded_ = false;
  properties_loaded_ = false;
  record_.data = QuarantineBytes(GetAllocator());
  record_.properties = oqa::types::vector_t<QuarantineProperty>(GetAllocator());
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineObject::GetDamage() {
  try {
    oqa::sync::SharedLock hold(Lock());
    return damage_;
  } catch (...) {
    return oqa::HandleException(GetTracer(), QM_TAG);
  }
}

u16string_t QuarantineObject::GetPath() {
  // The path can change during a first save, so it is copied under the lock. Lock may throw and
  // nothing here catches it, so that is up to the caller.
  oqa::sync::SharedLock hold(Lock());
  return record_.path;
}

bool QuarantineObject::HasPath(oqa::types::u16string_view path) {
  oqa::sync::SharedLock hold(Lock());
  return record_.path.view() == path;
}

QuarantineEnumerator::QuarantineEnumerator(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), objects_(GetAllocator()) {}

result_t QuarantineEnumerator::Create(oqa::IServiceLocator* locator,
                                      const QuarantineObjectList& objects,
                                      IQuarantineEnumerator** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  using Creator = oqa::ObjectCreator<QuarantineEnumerator, oqa::SimpleObjectFactory>;
  Creator::Wrapper* enumerator = nullptr;
  try {
    enumerator = Creator::New(locator);
  } catch (...) {
    return oqa::HandleConstructionException(locator);
  }
  const result_t r = enumerator->Initialize(objects);
  if (oqa::Failed(r)) {
    enumerator->Release();
    return r;
  }
  *out = enumerator;
  return rc::kOk;
}

result_t QuarantineEnumerator::Initialize(const QuarantineObjectList& objects) try {
  // The list is copied, so later changes to the source list do not disturb the walk.
  for (const auto& object : objects) objects_.push_back(object);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineEnumerator::Next(IQuarantineObject** out) {
  if (!out) return rc::kInvalidArgument;
  // At the end *out is left as it was, so callers must go by kFalse and not by the pointer.
  if (position_ >= objects_.size()) return rc::kFalse;
  const result_t r =
      objects_[position_]->QueryInterface(IQuarantineObject::kIid, reinterpret_cast<void**>(out));
  if (oqa::Failed(r)) return r;
  // Moves on after success alone; a failed call gives the same object another chance next time.
  ++position_;
  return rc::kOk;
}

result_t QuarantineEnumerator::Reset() {
  position_ = 0;
  return rc::kOk;
}

result_t QuarantineEnumerator::GetCount(std::int32_t* out) {
  if (!out) return rc::kInvalidArgument;
  *out = static_cast<std::int32_t>(objects_.size());
  return rc::kOk;
}

}  // namespace zeph
