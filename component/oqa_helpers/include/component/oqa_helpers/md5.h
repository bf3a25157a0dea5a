// MD5 (RFC 1321): the one digest implementation of the product, and the file-hash service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"

namespace md5 {

struct Context {
  std::uint32_t state[4];
  std::uint32_t count[2];  // bits hashed so far, low word first
  std::uint8_t buffer[64];
  std::uint8_t digest[16];
  bool finalized;
};

void Init(Context& context) noexcept;
// Does nothing for a finalized context, null data or length 0.
void Update(Context& context, const void* data, std::size_t length) noexcept;
// Pads, writes the digest to out (and context.digest) and finalizes the context.
void Final(Context& context, std::uint8_t out[16]) noexcept;
// The compression of one 64-byte block.
void Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept;

}  // namespace md5

namespace md5_cache {

inline constexpr oqa::clsid_t kHashMd5ClassId = 0xc4198457;
// GetFileHash refuses this flag.
inline constexpr std::uint32_t kHashFlagUnsupported = 0x1;

class IHashMD5 : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x9156751b;
  // Digests the whole stream from offset 0 and leaves it at its end.
  virtual oqa::result_t GetIoHash(oqa::IIO* io, std::uint32_t flags, std::uint8_t digest[16]) = 0;
  virtual oqa::result_t GetFileHash(const char16_t* path, std::uint32_t flags,
                                    std::uint8_t digest[16]) = 0;

 protected:
  ~IHashMD5() = default;
};

// Reads every request whole again: despite its name it keeps no cache.
class HashMd5Impl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                    public oqa::Implements<IHashMD5> {
 public:
  explicit HashMd5Impl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

  oqa::result_t GetIoHash(oqa::IIO* io, std::uint32_t flags, std::uint8_t digest[16]) override;
  oqa::result_t GetFileHash(const char16_t* path, std::uint32_t flags,
                            std::uint8_t digest[16]) override;

 private:
  oqa::result_t HashStream(oqa::IIO* io, std::uint8_t digest[16]);
};

oqa::result_t GetHashMd5ObjectFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                      oqa::IObjectFactory** out) noexcept;

}  // namespace md5_cache
