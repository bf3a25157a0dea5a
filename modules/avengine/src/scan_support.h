// What the parts of one object's scan share: the format of its first bytes, its hashes and the
// size of one read.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

namespace avengine {

// One read of an object's I/O; a yield comes between two.
inline constexpr std::uint32_t kReadChunk = 1u << 20;

enum class Format { kUnknown, kElf, kPe, kScript, kArchive, kCompressed };

struct FormatInfo {
  Format format = Format::kUnknown;
  bool upx = false;
  bool text = false;  // no known format, and the head reads as text
};

// The format of an object by its first bytes (at most 4 KiB are looked at).
FormatInfo DetectFormat(const std::uint8_t* d, std::size_t n);

class Digest {
 public:
  explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) throw std::bad_alloc();
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void Update(const void* d, std::size_t n) { EVP_DigestUpdate(ctx_, d, n); }
  std::vector<std::uint8_t> Final() {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &len);
    out.resize(len);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The hashes of one object, computed as its bytes go by.
struct Hashes {
  std::optional<Digest> md5;
  std::optional<Digest> sha256;
  std::vector<std::uint8_t> md5_value;
  std::vector<std::uint8_t> sha256_value;
  void Update(const void* d, std::size_t n) {
    if (md5) md5->Update(d, n);
    if (sha256) sha256->Update(d, n);
  }
  void Finish() {
    if (md5) md5_value = md5->Final();
    if (sha256) sha256_value = sha256->Final();
  }
};

std::vector<std::uint8_t> Sha256Of(const std::uint8_t* data, std::size_t size);

}  // namespace avengine
