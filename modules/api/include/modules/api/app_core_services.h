// The framework's outside services that the service-manager module answers for: XML storage,
// hashes, the memory cryptor, the system locker, the signature provider and the module version
// extractor.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/storage/istorage.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace app_core {

// Turns an open file into a tree of oqa::IStorage nodes and back.
class IXmlStorageFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x47eaa67d;
  // A new document over io (an empty file open for writing) whose root is named root_name; the
  // file is written by the root's Flush.
  virtual oqa::result_t CreateStorage(oqa::IIO* io, const char* root_name, oqa::IStorage** out) = 0;
  // The document read from io; mode 1 (anything else is 0x80000042), 0x80000310 for text that is
  // no XML.
  virtual oqa::result_t OpenStorage(oqa::IIO* io, std::uint32_t mode, oqa::IStorage** out) = 0;

  // Where and why the parser refused a document: the byte offset, the line it lies on (from 1)
  // and the parser's description.
  struct ParseError {
    std::uint64_t offset = 0;
    std::uint64_t line = 0;
    char description[64] = {};
  };
  // As OpenStorage; for text that is no XML (0x80000310) *error, when given, tells the place.
  virtual oqa::result_t OpenStorageWithError(oqa::IIO* io, std::uint32_t mode, oqa::IStorage** out,
                                             ParseError* error) = 0;

 protected:
  ~IXmlStorageFactory() = default;
};

// Asked of any node of a document the factory made: whether the document holds changes that its
// root's Flush has not written yet. A root's Flush writes nothing when it holds none.
class IXmlDocumentChanges : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x47eaa67e;
  virtual bool HasUnwrittenChanges() = 0;

 protected:
  ~IXmlDocumentChanges() = default;
};

inline constexpr std::uint32_t kHashMd5 = 100;
inline constexpr std::uint32_t kHashSha256 = 103;

// One running digest.
class IHashCalculator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0022;
  // Starts over.
  virtual oqa::result_t Reset() = 0;
  virtual oqa::result_t Update(const void* data, std::uint32_t size) = 0;
  virtual oqa::result_t GetDigestSize(std::uint32_t* size) = 0;
  virtual oqa::result_t GetAlgorithm(std::uint32_t* algorithm) = 0;
  // Writes the digest (0x80000044 when size is below the digest size) and starts over.
  virtual oqa::result_t Finalize(std::uint8_t* digest, std::uint32_t size) = 0;

 protected:
  ~IHashCalculator() = default;
};

class IHashFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x898b9c28;
  // kHashMd5 or kHashSha256; any other algorithm is 0x80000042.
  virtual oqa::result_t CreateHash(std::uint32_t algorithm, IHashCalculator** out) = 0;

 protected:
  ~IHashFactory() = default;
};

// Keeps secrets in memory only in a form that is useless outside this process: a key drawn at
// random once per process, authenticated encryption.
class IMemoryCryptor : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x009eafab;
  virtual oqa::result_t ReservedSlot3() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot4() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot5() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot6() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot7() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot8() = 0;  // 0x80000043
  virtual oqa::result_t ReservedSlot9() = 0;  // 0x80000043
  // Replaces *out with the scrambled form of [begin, end).
  virtual oqa::result_t Encrypt(const std::uint8_t* begin, const std::uint8_t* end,
                                oqa::types::vector_t<std::uint8_t>* out) = 0;
  // Replaces *out with exactly the bytes given to Encrypt; 0x8000005a for bytes that this
  // process did not scramble or that were changed. flags 0.
  virtual oqa::result_t Decrypt(const std::uint8_t* begin, const std::uint8_t* end,
                                oqa::types::vector_t<std::uint8_t>* out, std::uint32_t flags) = 0;

 protected:
  ~IMemoryCryptor() = default;
};

class ISystemLocker : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xdabd6e50;
  // Marks the system locked for an active disinfection; 1 ("False") when it is locked already.
  virtual oqa::result_t StartLocking() = 0;

 protected:
  ~ISystemLocker() = default;
};

// What the signature provider tells of a file's digital signature. The texts after the
// organisation, the values and the lists are the provider's own; callers copy them by position.
struct SignatureFacts {
  std::uint32_t signatureFlags = 0;
  std::int64_t signingTime = 0;  // 100-ns ticks since 1601-01-01 UTC
  oqa::types::u16string_t subjectCommonName;
  oqa::types::u16string_t subjectOrganizationName;
  oqa::types::u16string_t firstExtraText;
  oqa::types::u16string_t secondExtraText;
  oqa::types::u16string_t certificateSerialNumber;
  std::uint64_t firstValue = 0;
  oqa::types::vector_t<std::uint8_t> firstData;
  std::uint64_t secondValue = 0;
  oqa::types::vector_t<std::uint8_t> secondData;
  std::uint64_t thirdValue = 0;
  std::uint64_t fourthValue = 0;
};

// The record the signature provider fills, preset by the caller.
struct SignatureRecord : SignatureFacts {
  std::int32_t status = -1;
};

// Checks the digital signature of a file. Linux files carry none: the module's provider answers
// every file as not signed.
class ISignatureProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xbcd29326;
  // Fills the caller's preset record; a positive result is the verification's own status.
  virtual oqa::result_t GetSignature(oqa::IIO* io, std::uint32_t mode,
                                     const oqa::types::vector_t<std::uint8_t>* certificates,
                                     SignatureRecord* record) = 0;

 protected:
  ~ISignatureProvider() = default;
};

// The fixed part of a version resource: four 16-bit parts each, most significant first.
struct VersionFixedInfo {
  std::uint16_t fileVersion[4] = {};
  std::uint16_t productVersion[4] = {};
};

// One string table of a version resource; what each entry holds is the extractor's.
struct VersionStringTable {
  oqa::types::u16string_t entries[8];
};

class IVersionResource : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0023;
  virtual oqa::result_t GetFixedInfo(VersionFixedInfo* info) = 0;
  // 32-bit language and code page keys, in the resource's order.
  virtual oqa::result_t GetTranslations(oqa::types::vector_t<std::uint32_t>* keys) = 0;
  virtual oqa::result_t GetStringTable(std::uint32_t key, VersionStringTable* table) = 0;

 protected:
  ~IVersionResource() = default;
};

// Opens the version resource of a module. Linux executables have none: the module's extractor
// answers 0x8000004c for every file.
class IModuleVersionExtractor : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x36515112;
  virtual oqa::result_t OpenVersionResource(oqa::IIO* io, IVersionResource** out) = 0;

 protected:
  ~IModuleVersionExtractor() = default;
};

// Proves that the cloud library's components, which the product updates, are all present.
class IRpnComponentValidator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x080406f1;
  // 0 when every component answers, 1 when one is missing, else the failure of the request.
  virtual oqa::result_t Validate() = 0;

 protected:
  ~IRpnComponentValidator() = default;
};

}  // namespace app_core
