// The memory cryptor: AES-256-GCM under a key drawn at random once per process, so that
// scrambled secrets in memory or in a core file are useless elsewhere.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;
using Bytes = oqa::types::vector_t<std::uint8_t>;

// Encrypts byte ranges into self-contained blobs and turns them back into plain text within the
// same process. Both directions fetch the shared key, which the first call draws, size the output
// through one wiping helper, and run a cipher context that frees itself on every return path. Each
// blob carries its own nonce and tag, so decrypting needs nothing but the blob and the key; a blob
// from another run fails the tag check.
#define CRYPT_TAG "zph: cryptor: "

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

struct ProcessKey {
  ~ProcessKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
  std::once_flag once;
  bool ready = false;
  unsigned char bytes[kKeySize] = {};
};
ProcessKey g_key;

// The draw happens once even when threads race here. If RAND_bytes fails, the once_flag is still
// spent, so every later call returns null and both directions answer kUnexpected.
const unsigned char* Key() {
  std::call_once(g_key.once, [] { g_key.ready = RAND_bytes(g_key.bytes, kKeySize) == 1; });
  return g_key.ready ? g_key.bytes : nullptr;
}

struct CipherContext {
  CipherContext() : ctx(EVP_CIPHER_CTX_new()) {
    if (!ctx) throw std::bad_alloc();
  }
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

// Resizes out to n bytes, zeroing what it held before so no plain text stays behind.
std::uint8_t* Prepare(Bytes& out, std::size_t n) {
  // Wiping has to come before clear(), while the old bytes are still within the vector's size.
  if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
  out.clear();
  out.append_zeros(n);
  return out.data();
}

class MemoryCryptor : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                      public oqa::Implements<IMemoryCryptor> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t ReservedSlot3() override { return rc::kNotImplemented; }
  result_t ReservedSlot4() override { return rc::kNotImplemented; }
  result_t ReservedSlot5() override { return rc::kNotImplemented; }
  result_t ReservedSlot6() override { return rc::kNotImplemented; }
  result_t ReservedSlot7() override { return rc::kNotImplemented; }
  result_t ReservedSlot8() override { return rc::kNotImplemented; }
  result_t ReservedSlot9() override { return rc::kNotImplemented; }

  // out: nonce, cipher text, tag.
  result_t Encrypt(const std::uint8_t* begin, const std::uint8_t* end, Bytes* out) override try {
    if (!out || (!begin && end) || begin > end) return rc::kInvalidArgument;
    const unsigned char* key = Key();
    if (!key) return rc::kUnexpected;
    const std::size_t n = static_cast<std::size_t>(end - begin);
    // The EVP update calls take the length as an int, so larger inputs are refused before the
    // cast.
    if (n > 0x7fffffff) return rc::kInvalidSize;
    // GCM cipher text is as long as the plain text: 5 bytes give 12 + 5 + 16 = 33, with cipher
    // text at offset 12 and the tag at 17. The input must not lie inside *out, which is wiped here
    // before it is read.
    std::uint8_t* p = Prepare(*out, kNonceSize + n + kTagSize);
    // A fresh nonce for each call matters because GCM loses its protection when a nonce repeats
    // under one key.
    if (RAND_bytes(p, kNonceSize) != 1) return rc::kUnexpected;
    CipherContext c;
    int len = 0;
    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key, p) != 1 ||
        (n && EVP_EncryptUpdate(c.ctx, p + kNonceSize, &len, begin, static_cast<int>(n)) != 1) ||
        EVP_EncryptFinal_ex(c.ctx, p + kNonceSize + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, p + kNonceSize + n) != 1) {
      Prepare(*out, 0);
      return rc::kUnexpected;
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), CRYPT_TAG)

  result_t Decrypt(const std::uint8_t* begin, const std::uint8_t* end, Bytes* out,
                   std::uint32_t) override try {
    if (!out || (!begin && end) || begin > end) return rc::kInvalidArgument;
    Prepare(*out, 0);
    const std::size_t total = static_cast<std::size_t>(end - begin);
    // An encrypted empty input is exactly 28 bytes, nonce and tag alone, so anything shorter
    // cannot be a blob.
    if (total < kNonceSize + kTagSize) return rc::kInvalidSignature;
    const unsigned char* key = Key();
    if (!key) return rc::kUnexpected;
    const std::size_t n = total - kNonceSize - kTagSize;
    if (n > 0x7fffffff) return rc::kInvalidSize;
    std::uint8_t* p = Prepare(*out, n);
    CipherContext c;
    int len = 0;
    unsigned char tag[kTagSize];
    // The tag is copied because the control call takes a non-const pointer, while the input is
    // const.
    std::memcpy(tag, begin + kNonceSize + n, kTagSize);
    // The update writes plain text before anything is verified; only the final call compares the
    // tag, which must be set by then. A changed nonce, cipher text or tag therefore shows up only
    // there.
    if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key, begin) != 1 ||
        (n && EVP_DecryptUpdate(c.ctx, p, &len, begin + kNonceSize, static_cast<int>(n)) != 1) ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, p + len, &len) != 1) {
      Prepare(*out, 0);  // never hand out unauthenticated bytes
      return rc::kInvalidSignature;
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), CRYPT_TAG)
};

}  // namespace

result_t CreateMemoryCryptor(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<MemoryCryptor>(locator, out);
}

}  // namespace app_core
