// The hash factory: MD5 and SHA-256 calculators over libcrypto's digests.
#include <openssl/evp.h>

#include <cstring>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;

// Turns an algorithm id into a calculator that hashes data fed to it in pieces. The factory looks
// the id up in a static table and builds a calculator around the matching row; the calculator owns
// one digest context for its whole life. Updates feed that context, and finalizing writes the
// digest and starts the context afresh, so one calculator can serve several messages in turn.
#define HASH_TAG "zph: hash: "

using Strategy = oqa::CompositeServiceStrategy<oqa::ServiceStrategyAdapter<oqa::AllocatorProvider>,
                                               oqa::ServiceStrategyAdapter<oqa::TracerProvider>>;

struct Algorithm {
  std::uint32_t id;
  const EVP_MD* (*md)();
};

const Algorithm kAlgorithms[] = {
    {kHashMd5, &EVP_md5},
    {kHashSha256, &EVP_sha256},
};

class HashCalculator : public oqa::ObjectRootEx<Strategy>, public oqa::Implements<IHashCalculator> {
 public:
  HashCalculator(oqa::IServiceLocator* locator, const Algorithm& algorithm)
      : ObjectRootEx(locator), algorithm_(algorithm), context_(EVP_MD_CTX_new()) {
    // The destructor does not run when a constructor throws, so the context is freed here;
    // EVP_MD_CTX_free accepts null, which covers a failed allocation as well.
    if (!context_ || EVP_DigestInit_ex(context_, algorithm_.md(), nullptr) != 1) {
      EVP_MD_CTX_free(context_);
      throw std::bad_alloc();
    }
  }
  ~HashCalculator() { EVP_MD_CTX_free(context_); }

  result_t Reset() override {
    return EVP_DigestInit_ex(context_, algorithm_.md(), nullptr) == 1 ? rc::kOk : rc::kUnexpected;
  }

  result_t Update(const void* data, std::uint32_t size) override {
    // A null pointer is accepted only with size 0, which leaves the digest unchanged.
    if (!data && size != 0) return rc::kInvalidArgument;
    if (size == 0) return rc::kOk;
    return EVP_DigestUpdate(context_, data, size) == 1 ? rc::kOk : rc::kUnexpected;
  }

  result_t GetDigestSize(std::uint32_t* size) override {
    if (!size) return rc::kInvalidArgument;
    *size = static_cast<std::uint32_t>(EVP_MD_get_size(algorithm_.md()));
    return rc::kOk;
  }

  result_t GetAlgorithm(std::uint32_t* algorithm) override {
    if (!algorithm) return rc::kInvalidArgument;
    *algorithm = algorithm_.id;
    return rc::kOk;
  }

  // The size is checked before the context is touched, so after kBufferTooSmall the data hashed so
  // far is kept and the call can be repeated with a larger buffer. With size 20, SHA-256 (32
  // bytes) is refused, while MD5 writes its 16.
  result_t Finalize(std::uint8_t* digest, std::uint32_t size) override {
    if (!digest) return rc::kInvalidArgument;
    if (size < static_cast<std::uint32_t>(EVP_MD_get_size(algorithm_.md()))) {
      return rc::kBufferTooSmall;
    }
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1) return rc::kUnexpected;
    return Reset();
  }

 private:
  // Held by reference, so the row must outlive the calculator; those of kAlgorithms have static
  // storage.
  const Algorithm& algorithm_;
  EVP_MD_CTX* context_;
};

class HashFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                    public oqa::Implements<IHashFactory> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t CreateHash(std::uint32_t algorithm, IHashCalculator** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    for (const Algorithm& a : kAlgorithms) {
      if (a.id == algorithm) {
        return oqa::CreateObject<HashCalculator>(GetServiceLocator(), IHashCalculator::kIid,
                                                 reinterpret_cast<void**>(out), a);
      }
    }
    return rc::kNotSupported;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), HASH_TAG)
};

}  // namespace

result_t CreateHashFactory(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<HashFactory>(locator, out);
}

}  // namespace app_core
