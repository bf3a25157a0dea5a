// One quarantined object and its ".zrq" container file: the record it keeps, the routines that
// write and read the container, and the enumerator over a snapshot of objects.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "source/stores/quarantine.h"

namespace zeph {

// A result code as the unsigned number that trace lines print in hex.
inline unsigned Hex(oqa::result_t r) noexcept { return static_cast<unsigned>(r); }

struct QuarantineProperty {
  std::uint32_t id = 0;
  QuarantineBytes value;
};

// What Save writes and Load fills.
struct QuarantineRecord {
  explicit QuarantineRecord(oqa::IAllocator* allocator)
      : path(allocator), data(allocator), properties(allocator) {}

  // The value of id, or null.
  const QuarantineBytes* FindProperty(std::uint32_t id) const noexcept;
  // Inserts a copy in id order; false when the id is present already (the first value stays).
  bool InsertProperty(std::uint32_t id, const std::uint8_t* value, std::uint64_t size);

  oqa::types::u16string_t path;                         // the container's full path
  QuarantineBytes data;                                 // the object's bytes in clear
  oqa::types::vector_t<QuarantineProperty> properties;  // ascending id, one value per id
};

// Where a new object's container goes, so that a name found taken can move on to the next one.
struct QuarantineContainerName {
  explicit QuarantineContainerName(oqa::IAllocator* allocator)
      : folder(allocator), prefix(allocator) {}
  oqa::types::u16string_t folder;
  oqa::types::u16string_t prefix;  // lower case
  std::uint32_t number = 0;
};

// folder + "/" + prefix + number in lower-case hexadecimal of at least 4 digits + ".zrq".
oqa::types::u16string_t MakeQuarantineContainerPath(const QuarantineContainerName& name);

// The container format's fixed values.
inline constexpr std::uint64_t kQuarantineHeaderSize = 64;
inline constexpr char kQuarantineMagic[4] = {'W', 'M', 'J', 'D'};
inline constexpr char16_t kQuarantineExtension[] = u".zrq";

// XORs a run with the key table, the key position starting at 0.
void ScrambleQuarantineRun(std::uint8_t* run, std::uint64_t size) noexcept;

// What a Load found besides its result.
struct QuarantineLoadState {
  bool data_loaded = false;
  bool properties_loaded = false;
  // Not 0 when the container is damaged: its header does not verify or its property records run
  // past their area. Such a container's data is never handed out.
  oqa::result_t damage = oqa::rc::kOk;
};

class QuarantineObject : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<IQuarantineObject> {
 public:
  enum class SaveMode {
    kCreateNew,  // the container must not exist yet: 0x80010105 leaves a file of that name alone
    kReplace,    // a complete new image takes the place of the object's own container
  };

  explicit QuarantineObject(oqa::IServiceLocator* locator);
  ~QuarantineObject();
  QuarantineObject(const QuarantineObject&) = delete;
  QuarantineObject& operator=(const QuarantineObject&) = delete;

  // A new object (is_new) takes the record's path, data and properties and is written later;
  // name, when given, lets its first save move on past a container name that is taken. An
  // existing object loads the properties of the container at the record's path; it is created
  // also when they cannot be loaded.
  static oqa::result_t Create(oqa::IServiceLocator* locator, QuarantineRecord&& record, bool is_new,
                              const QuarantineContainerName* name, QuarantineObject** out);

  // zeph::IQuarantineObject
  oqa::result_t GetData(QuarantineBytes* out) override;
  oqa::result_t GetProperty(std::uint32_t id, QuarantineBytes* out) override;
  oqa::result_t AddProperty(std::uint32_t id, const QuarantineBytes& value) override;
  oqa::result_t Flush() override;

  // For the manager, which holds its own lock around these.
  // Removes the container and forgets data and properties; the removal's result.
  oqa::result_t Discard();
  // 0, or why the container counts as damaged.
  oqa::result_t GetDamage();
  oqa::types::u16string_t GetPath();
  bool HasPath(oqa::types::u16string_view path);

  // The container routines; the caller holds the object's lock or has not shared the object.
  oqa::result_t Save(const QuarantineRecord& record, SaveMode mode);
  oqa::result_t Load(QuarantineRecord& record, bool load_data, bool load_properties,
                     QuarantineLoadState& state);
  oqa::result_t VerifyHeader(const QuarantineBytes& image);
  // Decodes the records of a verified image (descrambling them in place); *complete is false
  // when they ran past their area, with the properties before that kept.
  oqa::result_t ParseProperties(QuarantineBytes& image, QuarantineRecord& record, bool* complete);

 private:
  oqa::result_t Initialize(QuarantineRecord&& record, bool is_new,
                           const QuarantineContainerName* name);
  pthread_rwlock_t* Lock();
  // Flush's work; the caller holds the lock exclusively.
  oqa::result_t FlushLocked();
  // Writes a brand-new container, moving on to the next free name while the name is taken.
  oqa::result_t SaveNewContainer();

  QuarantineRecord record_;
  pthread_rwlock_t lock_;
  bool lock_created_ = false;
  oqa::result_t lock_error_ = oqa::rc::kOk;
  // Read without the lock at the start of AddProperty and Flush.
  std::atomic<bool> is_new_{false};
  std::atomic<bool> dirty_{false};
  bool data_loaded_ = false;
  bool properties_loaded_ = false;
  // A new object's own container exists: later saves replace it, Discard may remove it.
  bool container_created_ = false;
  oqa::result_t damage_ = oqa::rc::kOk;
  bool has_name_ = false;
  QuarantineContainerName name_;
};

using QuarantineObjectList = oqa::types::vector_t<oqa::objptr_t<IQuarantineObject>>;

// Has no lock: one caller at a time walks its private snapshot.
class QuarantineEnumerator : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                             public oqa::Implements<IQuarantineEnumerator> {
 public:
  explicit QuarantineEnumerator(oqa::IServiceLocator* locator);

  static oqa::result_t Create(oqa::IServiceLocator* locator, const QuarantineObjectList& objects,
                              IQuarantineEnumerator** out);

  oqa::result_t Next(IQuarantineObject** out) override;
  oqa::result_t Reset() override;
  oqa::result_t GetCount(std::int32_t* out) override;

 private:
  oqa::result_t Initialize(const QuarantineObjectList& objects);

  QuarantineObjectList objects_;
  std::uint64_t position_ = 0;
};

}  // namespace zeph
