// The scanned object: the record of one thing the engine examined, with the facts that the
// verification adds to it.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/property_bag.h"
#include "component/oqa/types/string.h"
#include "modules/api/universal_path.h"
#include "source/avs/scanner.h"

namespace zeph::avs {

enum ObjectType : std::uint32_t {
  kObjectGeneric = 0,
  kObjectMbr = 1,
  kObjectVbr = 2,
  kObjectFile = 3,
  kObjectSystemMemory = 4,
  kObjectStartup = 5,
};

// The texts the scanners print for an object type; empty outside 0 to 5.
const char* GetObjectTypeName(std::uint32_t type) noexcept;

enum ObjectPropertyId : std::uint32_t {
  kPropertyMd5 = 0,
  kPropertySha256 = 1,
  kPropertyTrustedSignature = 2,
  kPropertyExplicitTrustedSignature = 3,
  kPropertyTrustedVendor = 4,
};

// Hashes come as a view of the object's own bytes; the other properties as a number.
struct ObjectPropertyValue {
  union {
    const std::uint8_t* data;
    std::uint32_t value;
  };
  std::uint64_t size = 0;
};

enum SignatureFlags : std::uint32_t {
  kSignatureSigned = 0x1,
  kSignatureTrusted = 0x4,
  kSignatureExplicit = 0x8,
  kSignatureTrustedVendor = 0x400000,
};

struct SignatureInfo {
  std::uint32_t signatureFlags = 0;
  std::int64_t signingTime = 0;  // 100-ns ticks since 1601-01-01 UTC
  oqa::types::u16string_t subjectCommonName;
  oqa::types::u16string_t subjectOrganizationName;
};

// What the outside format recogniser said of the object's data; kept as received.
struct FormatInfo {
  std::uint32_t formatId = 0;
  std::uint8_t flag = 0;
  oqa::types::u16string_t first;
  oqa::types::u16string_t second;
  std::uint8_t flag2 = 0;
};

// The format id of a PE executable; the format flag beside the format info is 1 for it.
inline constexpr std::uint32_t kFormatIdPe = 0xef620987;

class IAvsObject : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x8cc93b56;
  virtual bool IsInitialized() = 0;
  virtual oqa::result_t Clone(IAvsObject** out) = 0;
  virtual std::uint8_t GetScannerType() = 0;
  // Overwrites the caller's record with a copy.
  virtual oqa::result_t GetScannerParameters(ScannerParameters* parameters) = 0;
  virtual std::uint32_t GetObjectType() = 0;
  virtual oqa::result_t GetPath(oqa::types::u16string_t* path) = 0;
  virtual oqa::result_t GetUserData(std::uint64_t* data) = 0;
  virtual oqa::result_t SetUserData(const std::uint64_t* data) = 0;
  // *bag may be null without an error.
  virtual oqa::result_t GetPropertyBag(oqa::IPropertyBag** bag) = 0;
  // Copies the properties the own bag lacks (scalars and 8-bit strings only).
  virtual oqa::result_t MergeProperties(oqa::IPropertyBag* bag) = 0;
  virtual bool HasHashes() = 0;
  virtual oqa::result_t GetMd5(std::uint8_t* md5) = 0;        // 16 bytes
  virtual oqa::result_t GetSha256(std::uint8_t* sha256) = 0;  // 32 bytes
  virtual oqa::result_t SetHashes(const std::uint8_t* md5, const std::uint8_t* sha256) = 0;
  virtual oqa::result_t GetSignatureInfo(SignatureInfo* info) = 0;
  virtual oqa::result_t SetSignatureInfo(const SignatureInfo* info) = 0;
  virtual oqa::result_t GetFormatInfo(FormatInfo* info, std::uint8_t* flag) = 0;
  virtual oqa::result_t SetFormatInfo(const FormatInfo* info, std::uint8_t flag) = 0;
  virtual oqa::result_t GetProperty(std::uint32_t id, ObjectPropertyValue* value) = 0;
  virtual bool IsMarked() = 0;
  // Returns 1.
  virtual oqa::result_t Mark() = 0;
  // The id under which the scanned system knows the object.
  virtual oqa::result_t GetOsObjectId(UniversalPath* id) = 0;
  // What identified the file the scan read (device, inode, size, times of its descriptor), kept
  // at detection; an action reaches the object only while it still has these facts. kNotFound
  // when none was kept (no file behind the object).
  virtual oqa::result_t GetFileIdentity(oqa::FileIdentity* identity) = 0;
  virtual oqa::result_t SetFileIdentity(const oqa::FileIdentity* identity) = 0;

 protected:
  ~IAvsObject() = default;
};

// The property of the object's bag under which an action notes why it refused the object
// (oqa::filesystem::ObjectChange, a 32-bit number): the object changed since the scan.
inline constexpr std::uint32_t kObjectChangeProperty = 0x5a3e0118;
// Notes the refusal on the object (0 clears it); best effort.
void NoteObjectChange(IAvsObject* object, std::uint32_t change) noexcept;
// The refusal noted on the object, 0 when none was.
std::uint32_t ObjectChangeOf(IAvsObject* object) noexcept;

// 0x80000046 for a null locator or out or an empty path (out untouched).
oqa::result_t CreateAvsObject(oqa::IServiceLocator* locator, const oqa::types::u16string_t& path,
                              const ScannerParameters& parameters, std::uint32_t type,
                              IAvsObject** out) noexcept;

}  // namespace zeph::avs
