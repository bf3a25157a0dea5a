// Scrambling stream proxies (by file position for temporary files, by one fixed byte for ".enc1"
// files), the scrambling file factory and the temporary-I/O factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/variant.h"

namespace oqa_helpers {

inline constexpr oqa::clsid_t kEncryptedXorByteFileFactoryClassId = 0xb21198d6;
inline constexpr oqa::clsid_t kTempIoFactoryClassId = 0x025856de;

// Stores the byte at file offset p as the plain byte XOR (p mod 256). The proxy keeps no
// position of its own: the wrapped stream's position is the offset.
class EncryptedIoProxy : public oqa::ObjectRootEx<oqa::FullServiceStrategy>, public oqa::IIO {
 public:
  explicit EncryptedIoProxy(oqa::IServiceLocator* locator);
  virtual ~EncryptedIoProxy();
  EncryptedIoProxy(const EncryptedIoProxy&) = delete;
  EncryptedIoProxy& operator=(const EncryptedIoProxy&) = delete;

  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
  oqa::result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override;
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override;
  oqa::result_t GetPos(std::uint64_t* position) override;
  oqa::result_t GetSize(std::uint64_t* size) override;
  oqa::result_t SetSize(std::int64_t size) override;
  oqa::result_t Flush() override;

  // Wraps io (one reference taken); the previous stream is released.
  virtual oqa::result_t SetIo(oqa::IIO* io);
  // out[i] = data[i] transformed for file offset position + i; position holds an unsigned 64-bit.
  virtual oqa::result_t Encrypt(const void* data, std::uint32_t size,
                                std::vector<std::uint8_t>* out,
                                const oqa::types::variant_t& position);
  // The inverse transform, in place.
  virtual oqa::result_t Decrypt(void* buffer, std::uint32_t size,
                                const oqa::types::variant_t& position);

  // The stream interface for IIO and the wrapped stream's property bag for IPropertyBag, so a
  // file's bag stays reachable through any number of proxies.
  oqa::result_t QueryProxyInterface(oqa::iid_t iid, void** out);

 protected:
  oqa::IIO* io_ = nullptr;
  std::vector<std::uint8_t> write_buffer_;
};

// Stores every byte XOR the product's one scrambling byte, whatever its position.
class XorByteIoProxy : public EncryptedIoProxy {
 public:
  using EncryptedIoProxy::EncryptedIoProxy;

  oqa::result_t Encrypt(const void* data, std::uint32_t size, std::vector<std::uint8_t>* out,
                        const oqa::types::variant_t& position) override;
  oqa::result_t Decrypt(void* buffer, std::uint32_t size,
                        const oqa::types::variant_t& position) override;
};

// The heap wrapper of a proxy: its reference count, and the interface answers the proxy gives
// (which reach past the proxy itself, so the framework's table wrapper cannot give them).
template <class T>
class ProxyObject final : public oqa::ObjectModuleAutoLockTyped<T>, public T {
 public:
  explicit ProxyObject(oqa::IServiceLocator* locator) : T(locator) {}

  std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Release() override {
    const std::uint32_t before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (before != 1) return before - 1;
    delete this;
    return 0;
  }
  oqa::result_t QueryInterface(oqa::iid_t iid, void** out) override {
    return T::QueryProxyInterface(iid, out);
  }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

oqa::result_t CreateEncryptedIoProxy(oqa::IServiceLocator* locator, oqa::IIO* io,
                                     oqa::IIO** out) noexcept;
oqa::result_t CreateXorByteIoProxy(oqa::IServiceLocator* locator, oqa::IIO* io,
                                   oqa::IIO** out) noexcept;

// Opens files through the plain factory and hands them out behind a XorByteIoProxy. It adds no
// suffix: the caller names ".enc1" files itself.
class EncryptedXorByteFileFactoryImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                        public oqa::Implements<oqa::IFileFactory> {
 public:
  explicit EncryptedXorByteFileFactoryImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

  oqa::result_t CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags, oqa::IIO** out) override;
};

class TempIoFactoryImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<oqa::ITemporaryIoFactory> {
 public:
  explicit TempIoFactoryImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

  oqa::result_t CreateTemporaryIo(oqa::IIO** out) override;
};

oqa::result_t GetEncryptedXorByteFileFactoryObjectFactory(oqa::IServiceLocator* locator,
                                                          oqa::clsid_t clsid,
                                                          oqa::IObjectFactory** out) noexcept;
oqa::result_t GetTempIoFactoryObjectFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                            oqa::IObjectFactory** out) noexcept;

}  // namespace oqa_helpers
