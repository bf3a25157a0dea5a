// Scrambling proxies: bytes are transformed on their way to and from the wrapped stream.
#include "component/oqa_helpers/encrypted_io.h"

#include <bit>
#include <cstring>
#include <new>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/types/property_bag.h"
#include "component/oqa_helpers/file_object.h"
#include "quibl/constants.h"

namespace oqa_helpers {
namespace {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;

#define EFF_TAG "zph: eff: "
#define FF_TAG "zph: ff: "

// Any tag other than kUInt64 counts as position 0, so the key of the position-dependent scheme
// then starts at 0.
std::uint64_t PositionOf(const oqa::types::variant_t& position) noexcept {
  return position.tag() == oqa::types::variant_t::kUInt64 ? position.get<std::uint64_t>() : 0;
}

// Bytewise addition of two words, each byte modulo 256 (no carry between bytes).
constexpr std::uint64_t AddBytes(std::uint64_t a, std::uint64_t b) noexcept {
  // The low seven bits of each byte are added with the top bits masked off, so no carry can leave
  // a byte; XOR then puts the top bits in. For 0xff and 0x01: 0x7f + 0x01 = 0x80, and 0x80 XOR
  // 0x80 = 0x00, which is 256 modulo 256.
  constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7full;
  return ((a & kLow) + (b & kLow)) ^ ((a ^ b) & ~kLow);
}

// out[i] = in[i] XOR (first + i * step) mod 256, eight bytes a word: the byte-at-a-time loop
// would make every scrambled read several times slower than the read itself.
void XorRun(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::uint8_t first,
            std::uint8_t step) noexcept {
  std::size_t i = 0;
  // The word pattern relies on byte 0 of memory being the lowest byte of the word. On other
  // machines the byte loop at the end does all the work, with the same result.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    // These are the plain indices 0 to 7, not multiples of step, so the word path is right only
    // for a step of 0 or 1. The callers pass just these two; another step would need its own
    // multiples here.
    constexpr std::uint64_t kIndices = 0x0706050403020100ull;
    // Byte k of the word holds first + k * step.
    std::uint64_t pattern = AddBytes(first * kOnes, step == 0 ? 0 : kIndices);
    // One word covers eight indices, so each byte of the pattern moves on by step * 8 modulo 256.
    // With first 250 and step 1 the first word uses 250 to 255, 0 and 1, and the next starts at
    // 258 - 256 = 2.
    const std::uint64_t advance =
        static_cast<std::uint64_t>(static_cast<std::uint8_t>(step * 8)) * kOnes;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      // Copying through a local word allows buffers of any alignment, and lets in and out be the
      // same buffer, as Decrypt has it: a word is read in full before it is written back.
      std::memcpy(&word, in + i, 8);
      word ^= pattern;
      std::memcpy(out + i, &word, 8);
      pattern = AddBytes(pattern, advance);
    }
  }
  // Takes the last bytes, fewer than eight after the word loop. i runs on from there, so the key
  // continues without a break.
  for (; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(in[i] ^ static_cast<std::uint8_t>(first + i * step));
  }
}

// Builds a proxy around io and gives its creation reference to the caller through out, hence no
// AddRef on success. Nothing is thrown to the caller: a failed construction becomes a result code,
// and *out stays null on each failure after the argument check.
template <class Proxy>
result_t CreateProxy(oqa::IServiceLocator* locator, oqa::IIO* io, oqa::IIO** out) noexcept {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  ProxyObject<Proxy>* proxy = nullptr;
  try {
    proxy = new ProxyObject<Proxy>(locator);
  } catch (...) {
    return oqa::HandleConstructionException(locator);
  }
  const result_t r = proxy->SetIo(io);
  if (oqa::Failed(r)) {
    // SetIo refuses a null io; the proxy has no other owner at this point, so its only reference
    // is dropped here.
    proxy->Release();
    return r;
  }
  *out = proxy;
  return rc::kOk;
}

}  // namespace

EncryptedIoProxy::EncryptedIoProxy(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "EncryptedIoProxy " << static_cast<const void*>(this) << " was created";
}

EncryptedIoProxy::~EncryptedIoProxy() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "EncryptedIoProxy " << static_cast<const void*>(this) << " was destroyed";
  oqa::detail::ReleaseObject(io_);
}

// The proxy answers for IIO itself, which keeps reads and writes going through the transform. Only
// the property bag is asked of the wrapped stream; other interfaces are refused even if that
// stream has them.
result_t EncryptedIoProxy::QueryProxyInterface(oqa::iid_t iid, void** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  if (iid == oqa::IIO::kIid) {
    AddRef();
    *out = static_cast<oqa::IIO*>(this);
    return rc::kOk;
  }
  if (iid == oqa::IPropertyBag::kIid) {
    if (!io_) return rc::kNotInitialized;
    return io_->QueryInterface(iid, out);
  }
  return rc::kInterfaceNotSupported;
}

result_t EncryptedIoProxy::Read(void* buffer, std::uint32_t size, std::uint32_t* read) try {
  if (!io_) return rc::kNotInitialized;
  if (!buffer) return rc::kInvalidArgument;
  std::uint64_t position = 0;
  // Must come before the read, which moves the position: the key belongs to the offset of the
  // first byte read, not to the offset after it.
  result_t r = io_->GetPos(&position);
  if (oqa::Failed(r)) return r;
  std::uint32_t count = 0;
  r = io_->Read(buffer, size, &count);
  // The count went to a local first, so read may be null, and the caller learns the count even
  // when the read failed.
  if (read) *read = count;
  if (oqa::Failed(r)) return r;
  // Decodes in place, and only the count bytes delivered; the rest of the caller's buffer is left
  // as it was.
  return Decrypt(buffer, count, oqa::types::variant_t::FromUInt64(position));
}
OQA_CATCH_ALL_RETURN(GetTracer(), EFF_TAG)

result_t EncryptedIoProxy::Write(const void* data, std::uint32_t size, std::uint32_t* written) try {
  if (!io_) return rc::kNotInitialized;
  if (!data) return rc::kInvalidArgument;
  std::uint64_t position = 0;
  result_t r = io_->GetPos(&position);
  if (oqa::Failed(r)) return r;
  // The caller's data is const, so the transformed bytes go to write_buffer_. As in Read, the key
  // is tied to the position before the transfer, so both directions agree on the same offset.
  r = Encrypt(data, size, &write_buffer_, oqa::types::variant_t::FromUInt64(position));
  if (oqa::Failed(r)) return r;
  // The transform keeps the length, so the count that the wrapped stream reports also holds for
  // the caller's bytes.
  return io_->Write(write_buffer_.data(), static_cast<std::uint32_t>(write_buffer_.size()),
                    written);
}
OQA_CATCH_ALL_RETURN(GetTracer(), EFF_TAG)

result_t EncryptedIoProxy::Seek(std::uint32_t origin, std::int64_t offset,
                                std::uint64_t* position) {
  // Offsets and sizes pass through unchanged, here and in the calls below, because each
  // transformed byte stays at the offset of its original.
  return io_ ? io_->Seek(origin, offset, position) : rc::kNotInitialized;
}

result_t EncryptedIoProxy::GetPos(std::uint64_t* position) {
  return io_ ? io_->GetPos(position) : rc::kNotInitialized;
}

result_t EncryptedIoProxy::GetSize(std::uint64_t* size) {
  return io_ ? io_->GetSize(size) : rc::kNotInitialized;
}

result_t EncryptedIoProxy::SetSize(std::int64_t size) {
  return io_ ? io_->SetSize(size) : rc::kNotInitialized;
}

result_t EncryptedIoProxy::Flush() { return io_ ? io_->Flush() : rc::kNotInitialized; }

result_t EncryptedIoProxy::SetIo(oqa::IIO* io) {
  if (!io) return rc::kInvalidArgument;
  // Taken before the old stream is released: if io is the stream already held, releasing first
  // could destroy it. The destructor gives this reference back.
  io->AddRef();
  oqa::detail::ReleaseObject(io_);
  io_ = io;
  return rc::kOk;
}

// The key byte is the stream offset modulo 256. A write at position 300 starts with key 300 - 256
// = 44, then 45, and so on, so any stretch can later be decoded from its own offset without
// reading what precedes it.
result_t EncryptedIoProxy::Encrypt(const void* data, std::uint32_t size,
                                   std::vector<std::uint8_t>* out,
                                   const oqa::types::variant_t& position) try {
  if (!data || !out) return rc::kInvalidArgument;
  out->resize(size);
  XorRun(static_cast<const std::uint8_t*>(data), out->data(), size,
         static_cast<std::uint8_t>(PositionOf(position)), 1);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), EFF_TAG)

result_t EncryptedIoProxy::Decrypt(void* buffer, std::uint32_t size,
                                   const oqa::types::variant_t& position) {
  if (!buffer) return rc::kInvalidArgument;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // XOR undoes itself, so the same run from the same position restores what Encrypt produced.
  XorRun(bytes, bytes, size, static_cast<std::uint8_t>(PositionOf(position)), 1);
  return rc::kOk;
}

result_t XorByteIoProxy::Encrypt(const void* data, std::uint32_t size,
                                 std::vector<std::uint8_t>* out,
                                 const oqa::types::variant_t& /*position*/) try {
  if (!data || !out) return rc::kInvalidArgument;
  out->resize(size);
  // Step 0 repeats one key byte over the whole run, which is why the position is not needed in
  // this scheme.
  XorRun(static_cast<const std::uint8_t*>(data), out->data(), size, quibl::constants::kEnc1Key, 0);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), EFF_TAG)

result_t XorByteIoProxy::Decrypt(void* buffer, std::uint32_t size,
                                 const oqa::types::variant_t& /*position*/) {
  if (!buffer) return rc::kInvalidArgument;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  XorRun(bytes, bytes, size, quibl::constants::kEnc1Key, 0);
  return rc::kOk;
}

result_t CreateEncryptedIoProxy(oqa::IServiceLocator* locator, oqa::IIO* io,
                                oqa::IIO** out) noexcept {
  return CreateProxy<EncryptedIoProxy>(locator, io, out);
}

result_t CreateXorByteIoProxy(oqa::IServiceLocator* locator, oqa::IIO* io,
                              oqa::IIO** out) noexcept {
  return CreateProxy<XorByteIoProxy>(locator, io, out);
}

// ---- factories ------------------------------------------------------------------------------

result_t EncryptedXorByteFileFactoryImpl::CreateFile(const char16_t* path, std::uint32_t access,
                                                     std::uint32_t share, std::uint32_t disposition,
                                                     std::uint32_t flags, oqa::IIO** out) try {
  if (!path || *path == 0 || !out) return rc::kInvalidArgument;
  *out = nullptr;
  oqa::objptr_t<oqa::IFileFactory> plain;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), kFileFactoryClassId, plain);
  if (oqa::Failed(r)) return r;
  // Turns a lookup that succeeded without giving an object into a failure before plain is used.
  if (!plain) return rc::kUnexpected;
  oqa::objptr_t<oqa::IIO> file;
  r = plain->CreateFile(path, access, share, disposition, flags, file.put());
  if (oqa::Failed(r)) return r;
  // The proxy takes its own reference in SetIo, so the file outlives the local pointer, which lets
  // go on return.
  return CreateXorByteIoProxy(GetServiceLocator(), file.get(), out);
}
OQA_CATCH_ALL_RETURN(GetTracer(), EFF_TAG)

result_t TempIoFactoryImpl::CreateTemporaryIo(oqa::IIO** out) try {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  FileObjectImpl* object = nullptr;
  result_t r = CreateFileObject(GetServiceLocator(), &object);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Can't create file object with error 0x" << std::hex << r;
    return r;
  }
  oqa::objptr_t<oqa::IIO> file;
  // attach takes over the creation reference, so each return below releases the object. This has
  // to precede MakeTemporary, whose failure path returns without a Release.
  file.attach(static_cast<oqa::IIO*>(object));
  r = object->MakeTemporary();
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Can't make file object temporary with error 0x" << std::hex << r;
    return r;
  }
  // Uses the position-keyed proxy, so what reaches the temporary file is transformed. When the
  // proxy goes, it releases the file object, whose destructor removes the file once no one else
  // holds it.
  r = CreateEncryptedIoProxy(GetServiceLocator(), file.get(), out);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Can't create encryption proxy for file object with error 0x" << std::hex << r;
  }
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t GetEncryptedXorByteFileFactoryObjectFactory(oqa::IServiceLocator* locator,
                                                     oqa::clsid_t clsid,
                                                     oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<EncryptedXorByteFileFactoryImpl>(
      kEncryptedXorByteFileFactoryClassId, locator, clsid, out);
}

result_t GetTempIoFactoryObjectFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                       oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<TempIoFactoryImpl>(kTempIoFactoryClassId, locator, clsid, out);
}

}  // namespace oqa_helpers
