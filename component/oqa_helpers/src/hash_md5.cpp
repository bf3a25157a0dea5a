// The file-hash service: MD5 of whole streams and files, read in 64 KiB blocks.
#include <cstring>
#include <new>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/file_object.h"
#include "component/oqa_helpers/md5.h"

namespace md5_cache {
namespace {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceError;

// Computes the MD5 of a stream or of a file opened through the file factory service. GetIoHash and
// GetFileHash check their arguments and both end in HashStream, which rewinds the stream and feeds
// it block by block to the md5 functions. Exceptions, such as a failed buffer allocation, leave
// HashStream and are turned into a result at those two entry points.
#define MD5C_TAG "zph: md5c: "

// Equals 1024 MD5 blocks of 64 bytes, so full reads leave nothing for md5::Update to carry over.
constexpr std::uint32_t kReadBlock = 65536;

// A block of the object's allocator, returned on every way out.
class AllocatorBlock {
 public:
  // Throws when the allocator gives nothing, so data() is never null. The allocator is held as a
  // plain pointer and must outlive the block.
  AllocatorBlock(oqa::IAllocator* allocator, std::size_t size)
      : allocator_(allocator), data_(allocator->Alloc(size)) {
    if (!data_) throw std::bad_alloc();
    std::memset(data_, 0, size);
  }
  ~AllocatorBlock() { allocator_->Free(data_); }
  AllocatorBlock(const AllocatorBlock&) = delete;
  AllocatorBlock& operator=(const AllocatorBlock&) = delete;
  void* data() const noexcept { return data_; }

 private:
  oqa::IAllocator* allocator_;
  void* data_;
};

}  // namespace

result_t HashMd5Impl::HashStream(oqa::IIO* io, std::uint8_t digest[16]) {
  // Rewinding makes the digest cover the whole stream, wherever the caller left the position. A
  // stream that can't seek fails here.
  result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << MD5C_TAG "Can't seek I/O at begin with error = 0x" << std::hex << r;
    return r;
  }
  AllocatorBlock buffer(GetAllocator(), kReadBlock);
  md5::Context context;
  md5::Init(context);
  for (;;) {
    std::uint32_t count = 0;
    r = io->Read(buffer.data(), kReadBlock, &count);
    // The digest is written only by md5::Final, so a failed read leaves the caller's array
    // untouched.
    if (oqa::Failed(r)) return r;
    // Only a count of 0 ends the loop; a short read is hashed for the bytes it gave. An empty
    // stream gets the MD5 of empty input and kOk.
    if (count == 0) break;
    md5::Update(context, buffer.data(), count);
  }
  md5::Final(context, digest);
  return rc::kOk;
}

result_t HashMd5Impl::GetIoHash(oqa::IIO* io, std::uint32_t /*flags*/,
                                std::uint8_t digest[16]) try {
  if (!io || !digest) return rc::kInvalidArgument;
  return HashStream(io, digest);
}
OQA_CATCH_ALL_RETURN(GetTracer(), MD5C_TAG)

result_t HashMd5Impl::GetFileHash(const char16_t* path, std::uint32_t flags,
                                  std::uint8_t digest[16]) try {
  if (!path || *path == 0 || !digest) return rc::kInvalidArgument;
  if (flags & kHashFlagUnsupported) return rc::kUnspecifiedError;
  oqa::objptr_t<oqa::IFileFactory> factory;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), oqa_helpers::kFileFactoryClassId, factory);
  // A lookup that succeeds without giving a factory becomes a failure, so that CreateFile isn't
  // called through null.
  if (oqa::Succeeded(r) && !factory) r = rc::kUnexpected;
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << MD5C_TAG "Can't query file factory with error = 0x" << std::hex << r;
    return r;
  }
  oqa::objptr_t<oqa::IIO> io;
  r = factory->CreateFile(path, oqa::kAccessRead, 1, oqa::kOpenExisting, 0, io.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << MD5C_TAG "Can't open file <" << path << "> with error = 0x" << std::hex << r;
    return r;
  }
  return HashStream(io.get(), digest);
}
OQA_CATCH_ALL_RETURN(GetTracer(), MD5C_TAG)

result_t GetHashMd5ObjectFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                 oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<HashMd5Impl>(kHashMd5ClassId, locator, clsid, out);
}

}  // namespace md5_cache
