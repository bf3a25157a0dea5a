// The framework's outside services that the service-manager module answers for: XML storage,
// hashes, the memory cryptor and the system locker.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/storage/istorage.h"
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

 protected:
  ~IXmlStorageFactory() = default;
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

}  // namespace app_core
