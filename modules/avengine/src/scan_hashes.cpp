// Which hashes an object's scan computes, and a one-shot SHA-256.
#include "engine_shared.h"
#include "io_scan.h"
#include "scan_support.h"

namespace avengine {

// The buffer starts at the largest size OpenSSL may write for any digest and is then cut to the
// length it reports, 32 bytes for SHA-256.
std::vector<std::uint8_t> Sha256Of(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr);
  out.resize(length);
  return out;
}

// Above the size limit the bases are not asked at all.
HashKinds IoScanJob::ListedHashes(std::uint64_t size) const {
  if (size > shared_.limits.hash_limit) return {};
  return shared_.bases->HashKindsFor(size);
}

// Starts the hashes that the lists, an archive or the cloud need; one wanted twice is started
// once. An archive adds SHA-256 alone, the cloud both.
void IoScanJob::StartHashes(Hashes* hashes, std::uint64_t size, bool archive, bool cloud) const {
  const HashKinds listed = ListedHashes(size);
  if (listed.md5 || cloud) hashes->md5.emplace(EVP_md5());
  if (listed.sha256 || archive || cloud) hashes->sha256.emplace(EVP_sha256());
}

}  // namespace avengine
