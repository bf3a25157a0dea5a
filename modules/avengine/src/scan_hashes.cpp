// Which hashes an object's scan computes, and a one-shot SHA-256.
#include "engine_shared.h"
#include "io_scan.h"
#include "scan_support.h"

namespace avengine {

std::vector<std::uint8_t> Sha256Of(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr);
  out.resize(length);
  return out;
}

bool IoScanJob::NeedHashes(std::uint64_t size) const {
  return (shared_.bases->has_md5() || shared_.bases->has_sha256()) &&
         size <= shared_.limits.hash_limit;
}

void IoScanJob::StartHashes(Hashes* hashes, std::uint64_t size, bool archive, bool cloud) const {
  if ((NeedHashes(size) && shared_.bases->has_md5()) || cloud) hashes->md5.emplace(EVP_md5());
  if ((NeedHashes(size) && shared_.bases->has_sha256()) || archive || cloud) {
    hashes->sha256.emplace(EVP_sha256());
  }
}

}  // namespace avengine
