// The quarantine store's surface: the manager that keeps quarantined objects in ".zrq"
// containers, the objects and their enumerator, the property records, and the seam through which
// the scanning service's restore routine is reached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph {

using QuarantineBytes = oqa::types::vector_t<std::uint8_t>;

// Property ids of a quarantined object; their values are byte strings.
enum QuarantinePropertyId : std::uint32_t {
  kQuarantineOriginalName = 0,  // the full original path, UTF-16LE and one zero unit
  kQuarantineDetectName = 1,    // the detection name, UTF-16LE and one zero unit
  kQuarantineTime = 2,          // u64: 100-ns ticks since 1601-01-01 UTC
  kQuarantineMetadataV1 = 3,    // QuarantineMetadataV1
};

// Property 3: what the restore needs to put a file back as it was. Little-endian, 176 bytes; the
// scanning service fills the file facts only for file and startup objects.
struct QuarantineMetadataV1 {
  static constexpr std::uint16_t kVersion = 1;
  static constexpr std::uint16_t kSize = 176;
  static constexpr std::uint32_t kPcidLength = 38;

  std::uint16_t version;
  std::uint16_t size;
  std::uint32_t objectType;  // zeph::avs::ObjectType
  std::uint32_t fileAttributes;
  std::uint32_t accessMode;
  std::uint64_t creationTime;
  std::uint64_t lastAccessTime;
  std::uint64_t lastWriteTime;
  std::uint8_t md5[16];
  std::uint8_t sha256[32];
  char16_t pcid[kPcidLength];  // no terminator
  std::uint32_t reserved;
  std::uint32_t ownerUserId;
  std::uint32_t ownerGroupId;
};
static_assert(sizeof(QuarantineMetadataV1) == QuarantineMetadataV1::kSize);
static_assert(offsetof(QuarantineMetadataV1, fileAttributes) == 8 &&
              offsetof(QuarantineMetadataV1, creationTime) == 16 &&
              offsetof(QuarantineMetadataV1, md5) == 40 &&
              offsetof(QuarantineMetadataV1, sha256) == 56 &&
              offsetof(QuarantineMetadataV1, pcid) == 88 &&
              offsetof(QuarantineMetadataV1, reserved) == 164 &&
              offsetof(QuarantineMetadataV1, ownerUserId) == 168);

// One quarantined object. Operations in slot order after the three of oqa::IObject.
class IQuarantineObject : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x7c89f5e3;

  // The object's bytes, loaded from the container on first use; *out is replaced. A container
  // found damaged never hands out its data.
  virtual oqa::result_t GetData(QuarantineBytes* out) = 0;
  // 0x8000006b while the properties are not loaded, 0x8000004c for an id the object lacks.
  virtual oqa::result_t GetProperty(std::uint32_t id, QuarantineBytes* out) = 0;
  // Only objects added in this run take properties (else 0x80010104); an id already present
  // keeps its first value and answers 0x80000067.
  virtual oqa::result_t AddProperty(std::uint32_t id, const QuarantineBytes& value) = 0;
  // Writes the container when the object holds changes it does not have.
  virtual oqa::result_t Flush() = 0;

 protected:
  ~IQuarantineObject() = default;
};

// Walks a snapshot of the quarantined objects.
class IQuarantineEnumerator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5704b1f6;

  // The next object with one reference for the caller and 0, or 1 at the end (out unchanged).
  virtual oqa::result_t Next(IQuarantineObject** out) = 0;
  virtual oqa::result_t Reset() = 0;
  virtual oqa::result_t GetCount(std::int32_t* out) = 0;

 protected:
  ~IQuarantineEnumerator() = default;
};

// The quarantine folder: one entry folder per run that quarantines anything, one container per
// object. Every operation but Init answers 0x8000006b until Init succeeded.
class IQuarantineManager : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x6a4f1c76;

  // os_type: 1 the running system, anything else another installed system (kept for restores).
  // The quarantine lives in base_folder + "/Quarantine", which must exist: 1 when it does not.
  virtual oqa::result_t Init(const std::uint32_t* os_type,
                             const oqa::types::u16string_t& base_folder,
                             const char16_t* entry_prefix, const char16_t* object_prefix) = 0;
  // Copies size bytes of io (from its start) into a new object of this run's entry folder; the
  // container is written by the object's Flush or its last release.
  virtual oqa::result_t Add(oqa::IIO* io, std::uint64_t size, IQuarantineObject** out) = 0;
  virtual oqa::result_t Enumerate(IQuarantineEnumerator** out) = 0;
  // *found: an object whose original name is path and whose metadata holds this SHA-256 (32
  // bytes) is in the quarantine.
  virtual oqa::result_t Find(const oqa::types::u16string_t& path, const std::uint8_t* sha256,
                             bool* found) = 0;
  // Removes the object and its container. Only objects of this manager are accepted.
  virtual oqa::result_t Delete(IQuarantineObject* object) = 0;
  // Puts the object back through the restore routine, then removes it from the quarantine.
  virtual oqa::result_t Restore(IQuarantineObject* object) = 0;

 protected:
  ~IQuarantineManager() = default;
};

// Class and service id of the quarantine manager.
inline constexpr oqa::clsid_t kQuarantineManagerClassId = 0x27c17ff3;

// The unit's factory getter: a generic factory of the quarantine manager for
// kQuarantineManagerClassId, 0x80000043 for any other class id.
oqa::result_t GetQuarantineManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                          oqa::IObjectFactory** out) noexcept;

// The scanning service's restore routine: writes the object back to its original path. A
// negative result means the object was not put back.
using QuarantineRestoreRoutine = oqa::result_t (*)(oqa::IServiceLocator* locator,
                                                   const std::uint32_t* os_type,
                                                   IQuarantineObject* object);

// The stores sit below the scanning service, so the business logic hands its routine in here
// before anything is restored; null takes it away again. Restore answers 0x80000043 while no
// routine is set.
void SetQuarantineRestoreRoutine(QuarantineRestoreRoutine routine) noexcept;

}  // namespace zeph
