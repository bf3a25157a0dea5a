// Tests of the hash factory, the memory cryptor, the system locker, the proxy registry, the
// signature provider and the module version extractor.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "app_core_test_support.h"
#include "modules/api/app_core_services.h"
#include "modules/api/network_proxy.h"
#include "modules/app_core/services.h"

namespace app_core::test {
namespace {

using oqa::objptr_t;
using oqa::test::HexOf;
using oqa::test::ToolDigest;
namespace rc = oqa::rc;

// The creator hands out only the base interface, so the wanted one is queried from it and the base
// reference goes with the local. A failed creation is recorded without stopping the test, which is
// why callers assert the returned pointer before using it.
template <class I>
objptr_t<I> Make(oqa::result_t (*create)(oqa::IServiceLocator*, oqa::IObject**),
                 oqa::IServiceLocator* locator) {
  objptr_t<oqa::IObject> object;
  EXPECT_EQ(create(locator, object.put()), rc::kOk);
  return oqa::QueryInterfaceAs<I>(object.get());
}

class HashTest : public TempFolderTest {
 protected:
  // A fixture member outlives the locals of a test body, so the locator is still there when the
  // factory and calculators are released.
  oqa::test::TestEnvironment env_;
};

TEST_F(HashTest, Md5AndSha256OfA100MiBFileInOnePassMatchTheTools) {
  const std::string path = PathOf("big.bin");
  {
    // The inner scope closes the stream, which flushes the last bytes before the file is opened
    // again for hashing.
    std::ofstream out(path, std::ios::binary);
    // 2^18 words of four bytes are 1 MiB, so the 100 rounds below write exactly 100 MiB.
    std::vector<std::uint32_t> block(1 << 18);
    std::uint32_t x = 0x12345678;
    for (int i = 0; i < 100; ++i) {
      // The seed is fixed and x carries over from block to block, so the file has the same bytes
      // on each run while its blocks differ. The unsigned product wraps modulo 2^32, which is well
      // defined.
      for (auto& w : block) w = x = x * 1664525u + 1013904223u;
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 4));
    }
  }
  auto factory = Make<IHashFactory>(&CreateHashFactory, &env_.locator);
  ASSERT_TRUE(factory);
  objptr_t<IHashCalculator> md5, sha256, other;
  ASSERT_EQ(factory->CreateHash(kHashMd5, md5.put()), rc::kOk);
  ASSERT_EQ(factory->CreateHash(kHashSha256, sha256.put()), rc::kOk);
  EXPECT_EQ(factory->CreateHash(101, other.put()), rc::kNotSupported);

  auto io = OpenFileIo(path, O_RDONLY);
  ASSERT_TRUE(io);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    std::uint32_t got = 0;
    ASSERT_EQ(io->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got), rc::kOk);
    // A successful read of zero bytes marks the end of the file. Shorter reads are fine, because
    // only the got bytes are hashed and not the whole buffer.
    if (got == 0) break;
    ASSERT_EQ(md5->Update(buffer.data(), got), rc::kOk);
    ASSERT_EQ(sha256->Update(buffer.data(), got), rc::kOk);
  }
  std::uint8_t digest[32];
  // An MD5 digest takes 16 bytes, so 15 are refused. The refusal must leave the state alone, since
  // the next call still has to give the digest of the whole file.
  EXPECT_EQ(md5->Finalize(digest, 15), rc::kBufferTooSmall);
  ASSERT_EQ(md5->Finalize(digest, 16), rc::kOk);
  EXPECT_EQ(HexOf(digest, 16), ToolDigest("md5sum", path));
  ASSERT_EQ(sha256->Finalize(digest, 32), rc::kOk);
  EXPECT_EQ(HexOf(digest, 32), ToolDigest("sha256sum", path));

  // Finalize starts over: the next digest is that of the empty input.
  ASSERT_EQ(md5->Finalize(digest, 16), rc::kOk);
  EXPECT_EQ(HexOf(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MemoryCryptorTest, RoundTripsAndRefusesForeignOrChangedBytes) {
  oqa::test::TestEnvironment env;
  auto cryptor = Make<IMemoryCryptor>(&CreateMemoryCryptor, &env.locator);
  ASSERT_TRUE(cryptor);
  static const struct {
    const char* text;
  } cases[] = {{""}, {"p"}, {"correct horse battery staple, and then some more text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(c.text);
    const auto* end = begin + std::strlen(c.text);
    oqa::types::vector_t<std::uint8_t> scrambled, again, plain;
    ASSERT_EQ(cryptor->Encrypt(begin, end, &scrambled), rc::kOk);
    ASSERT_EQ(cryptor->Encrypt(begin, end, &again), rc::kOk);
    // The sizes are compared first because std::equal gets no end for the second range and would
    // read past a shorter one.
    EXPECT_FALSE(scrambled.size() == again.size() &&
                 std::equal(scrambled.begin(), scrambled.end(), again.begin()));  // fresh nonce
    // A random byte matches a 1-byte text now and then; a longer one cannot appear by chance.
    if (end - begin >= 8) {
      EXPECT_EQ(std::search(scrambled.begin(), scrambled.end(), begin, end), scrambled.end());
    }
    ASSERT_EQ(cryptor->Decrypt(scrambled.begin(), scrambled.end(), &plain, 0), rc::kOk);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), c.text);

    // Flipping one bit changes the byte whatever its value. The index needs a result that is not
    // empty, even for the empty text.
    scrambled[scrambled.size() / 2] ^= 1;
    EXPECT_EQ(cryptor->Decrypt(scrambled.begin(), scrambled.end(), &plain, 0),
              rc::kInvalidSignature);
    // The vector still held the text of the successful call above, so a refused Decrypt has to
    // clear its output, not just leave it alone.
    EXPECT_TRUE(plain.empty());
  }
  oqa::types::vector_t<std::uint8_t> out;
  const std::uint8_t shorter[4] = {};
  // Input too short to be a scrambled text gives the same result code as a changed one.
  EXPECT_EQ(cryptor->Decrypt(shorter, shorter + 4, &out, 0), rc::kInvalidSignature);
  EXPECT_EQ(cryptor->Encrypt(shorter, shorter + 4, nullptr), rc::kInvalidArgument);
}

TEST(ModuleFactsTest, EveryFileIsUnsignedAndHasNoVersionResource) {
  oqa::test::TestEnvironment env;
  auto signatures = Make<ISignatureProvider>(&CreateSignatureProvider, &env.locator);
  auto versions = Make<IModuleVersionExtractor>(&CreateModuleVersionExtractor, &env.locator);
  ASSERT_TRUE(signatures);
  ASSERT_TRUE(versions);
  // On Linux this path leads to the running test program, a real file that needs no preparation.
  auto io = OpenFileIo("/proc/self/exe", O_RDONLY);
  ASSERT_TRUE(io);

  SignatureRecord record;
  const oqa::types::vector_t<std::uint8_t> none;
  EXPECT_EQ(signatures->GetSignature(io.get(), 1, &none, &record), rc::kOk);
  EXPECT_EQ(record.signatureFlags, 0u);
  EXPECT_EQ(record.signingTime, 0);
  EXPECT_TRUE(record.subjectOrganizationName.empty());
  // The call itself succeeds for an unsigned file; that there is no signature is told by the
  // status in the record, not by the result.
  EXPECT_EQ(record.status, -1);
  EXPECT_EQ(signatures->GetSignature(nullptr, 1, &none, &record), rc::kInvalidArgument);

  objptr_t<IVersionResource> resource;
  EXPECT_EQ(versions->OpenVersionResource(io.get(), resource.put()), rc::kNotFound);
  EXPECT_FALSE(resource);
  EXPECT_EQ(versions->OpenVersionResource(nullptr, resource.put()), rc::kInvalidArgument);
}

TEST(SystemLockerTest, LocksOnce) {
  oqa::test::TestEnvironment env;
  auto locker = Make<ISystemLocker>(&CreateSystemLocker, &env.locator);
  ASSERT_TRUE(locker);
  EXPECT_EQ(locker->StartLocking(), rc::kOk);
  // A repeated start on the same object is told apart from the first one by kFalse.
  EXPECT_EQ(locker->StartLocking(), rc::kFalse);
}

// Answers one proxy with credentials and counts the questions.
class DetectorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<network_services::IProxyDetector> {
 public:
  // The destination is ignored and each call appends one entry, so the count shows how often the
  // registry had to ask instead of answering from its cache.
  oqa::result_t ResolveProxy(const oqa::types::u16string_t*, void*, void*,
                             network_services::ProxyList* list) override {
    ++asked;
    network_services::ProxyEntry e;
    e.host = host;
    e.port = 3128;
    e.kind = 1;
    // Credentials are filled in so that the test can see the registry leave them out of what it
    // hands on.
    e.userName = u"user";
    e.password = u"secret";
    list->push_back(e);
    return rc::kOk;
  }
  oqa::result_t ReservedSlot4() override { return rc::kFalse; }
  int asked = 0;
  const char16_t* host = u"proxy.example";
};
using Detector = oqa::AutoObject<DetectorImpl>;

TEST(ProxyRegistryTest, CachesPerDestinationWithoutCredentialsUntilInvalidated) {
  oqa::test::TestEnvironment env;
  // Both detectors live outside the inner scope, so they are still there when the registry lets go
  // of its sources at the end of that scope.
  Detector added, exclusive;
  exclusive.host = u"exclusive.example";
  {
    auto registry =
        Make<network_services::IProxySourceRegistry>(&CreateProxyRegistry, &env.locator);
    ASSERT_TRUE(registry);
    // Registry, provider and invalidator are interfaces reached from one another by query, so they
    // act on the same sources and cache.
    auto provider = oqa::QueryInterfaceAs<network_services::IProxyProvider>(registry.get());
    auto invalidator =
        oqa::QueryInterfaceAs<network_services::IProxyCacheInvalidator>(provider.get());
    ASSERT_TRUE(provider && invalidator);

    network_services::ProxyList list;
    ASSERT_EQ(provider->GetProxies(u"https://cloud.example/v1/status", &list), rc::kOk);
    EXPECT_TRUE(list.empty());  // no source: a direct connection

    ASSERT_EQ(registry->AddProxySource(&added), rc::kOk);
    EXPECT_EQ(registry->AddProxySource(&added), rc::kAlreadyExists);
    // The first URL was already asked above without a source, so a count of 1 shows that the
    // earlier empty answer is not reused. The second differs in path and in the case of scheme and
    // host and stays at 1; the third has another host and raises it to 2.
    static const struct {
      const char16_t* url;
      int asked_after;
    } cases[] = {
        {u"https://cloud.example/v1/status", 1},
        {u"HTTPS://Cloud.Example/v1/reputation?x=1", 1},  // same destination: cached
        {u"https://other.example/", 2},
    };
    for (const auto& c : cases) {
      network_services::ProxyList found;
      ASSERT_EQ(provider->GetProxies(c.url, &found), rc::kOk);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].host.view(), oqa::types::u16string_view(u"proxy.example"));
      EXPECT_EQ(found[0].port, 3128);
      EXPECT_TRUE(found[0].userName.empty());
      EXPECT_TRUE(found[0].password.empty());
      EXPECT_EQ(added.asked, c.asked_after);
    }
    ASSERT_EQ(invalidator->InvalidateCache(), rc::kOk);
    network_services::ProxyList found;
    // This destination was cached by the loop, so only the invalidation can move the count from 2
    // to 3.
    ASSERT_EQ(provider->GetProxies(u"https://cloud.example/", &found), rc::kOk);
    EXPECT_EQ(added.asked, 3);

    // The answer for this destination is cached again by now, yet the exclusive source has to take
    // effect without another invalidation. The count staying at 3 shows that the added source is
    // no longer asked.
    ASSERT_EQ(registry->SetExclusiveProxySource(&exclusive), rc::kOk);
    network_services::ProxyList only;
    ASSERT_EQ(provider->GetProxies(u"https://cloud.example/", &only), rc::kOk);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].host.view(), oqa::types::u16string_view(u"exclusive.example"));
    EXPECT_EQ(added.asked, 3);
  }
}

}  // namespace
}  // namespace app_core::test
