// Tests of the scrambling proxies, the scrambling file factory and the temporary-I/O factory.
#include <filesystem>
#include <regex>
#include <string>

#include "component/oqa/types/property_bag.h"
#include "component/oqa_helpers/encrypted_io.h"
#include "helpers_test_support.h"
#include "quibl/constants.h"

namespace oqa_helpers {
namespace {

namespace fs = std::filesystem;
namespace rc = oqa::rc;
using oqa::objptr_t;
using test::HelpersTest;
using test::ReadBytes;
using test::WriteBytes;

// Each test writes or reads through a proxy and compares the result with the raw bytes that
// ReadBytes takes from the file itself. Only that pair of views shows a transform at work: a proxy
// that changed nothing would still give back what was written through it.
class EncryptedIoTest : public HelpersTest {
 protected:
  // Goes through the plain factory, so the stream returned here applies no transform of its own. A
  // failed open is only an EXPECT: the test runs on with whatever the pointer holds.
  objptr_t<oqa::IIO> Open(const std::string& leaf, std::uint32_t disposition) {
    objptr_t<oqa::IIO> io;
    const std::u16string path = Path16(leaf);
    EXPECT_EQ(PlainFactory()->CreateFile(path.c_str(), 3, 1, disposition, 0, io.put()), rc::kOk);
    return io;
  }
  // The proxy has to keep its own reference to the file: callers pass the raw pointer of a
  // temporary, as in PositionProxy(Open(...).get()), and that temporary is released at the end of
  // the statement.
  objptr_t<oqa::IIO> PositionProxy(oqa::IIO* file) {
    objptr_t<oqa::IIO> proxy;
    EXPECT_EQ(CreateEncryptedIoProxy(locator(), file, proxy.put()), rc::kOk);
    return proxy;
  }
};

TEST_F(EncryptedIoTest, PositionProxyXorsEachByteWithItsOffset) {
  auto proxy = PositionProxy(Open("pos", oqa::kCreateAlways).get());
  std::uint32_t count = 0;
  ASSERT_EQ(proxy->Write("abc", 3, &count), rc::kOk);
  EXPECT_EQ(count, 3u);
  // Offsets 0, 1 and 2 are the keys: 0x61^0 = 0x61, 0x62^1 = 0x63, 0x63^2 = 0x61. The first and
  // last stored bytes are equal although the plain ones differ.
  EXPECT_EQ(ReadBytes(Path("pos")), std::string("\x61\x63\x61", 3));

  static const struct {
    std::int64_t from;
    const char* expected;
  } cases[] = {{0, "abc"}, {1, "bc"}, {2, "c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // The key must follow the seek. From offset 1 the stored 0x63 gives 'b' only with key 1; a key
    // counted from the start of each read would give 'c'.
    ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, c.from, nullptr), rc::kOk);
    char buffer[8] = {};
    ASSERT_EQ(proxy->Read(buffer, sizeof(buffer), &count), rc::kOk);
    // The buffer is longer than what remains, so count decides the length: a short read at the end
    // of the file is still kOk.
    EXPECT_EQ(std::string(buffer, count), c.expected);
  }
}

TEST_F(EncryptedIoTest, PositionWrapsEvery256Bytes) {
  auto proxy = PositionProxy(Open("wrap", oqa::kCreateAlways).get());
  // The file is empty, so this seeks past its end. The write then starts at key 200 and crosses
  // offset 256 within one call, and the file ends at 200 + 300 = 500 bytes.
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 200, nullptr), rc::kOk);
  const std::string plain(300, '\x5c');
  std::uint32_t count = 0;
  ASSERT_EQ(proxy->Write(plain.data(), 300, &count), rc::kOk);
  // Read while the proxy is still open and without a Flush: written bytes must already have
  // reached the file.
  const std::string stored = ReadBytes(Path("wrap"));
  ASSERT_EQ(stored.size(), 500u);
  EXPECT_EQ(static_cast<unsigned char>(stored[256]), 0x5cu);  // offset 256 XOR 0
  // Starts at 200, because the bytes before it were never written through the proxy and carry no
  // key.
  for (std::size_t p = 200; p < 500; ++p) {
    ASSERT_EQ(static_cast<unsigned char>(stored[p]), 0x5cu ^ (p % 256u)) << "offset " << p;
  }
  // 0x5c ^ 0xc8 = 0x94 at the first byte written; at the last one, 499 % 256 = 243, so 0x5c ^ 0xf3
  // = 0xaf.
  EXPECT_EQ(static_cast<unsigned char>(stored[200]), 0x5cu ^ 200u);
  EXPECT_EQ(static_cast<unsigned char>(stored[499]), 0x5cu ^ (499u % 256u));
  // Overwriting in the middle keeps the rest readable.
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 300, nullptr), rc::kOk);
  ASSERT_EQ(proxy->Write("zz", 2, &count), rc::kOk);
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 200, nullptr), rc::kOk);
  std::string back(300, '\0');
  ASSERT_EQ(proxy->Read(back.data(), 300, &count), rc::kOk);
  std::string expected = plain;
  // The buffer begins at file offset 200, so the overwrite at offset 300 lands at index 100.
  expected[100] = 'z';
  expected[101] = 'z';
  EXPECT_EQ(back, expected);
}

TEST_F(EncryptedIoTest, ScramblingFactoryStoresEveryByteXorTheKeyWithNothingAdded) {
  objptr_t<oqa::IFileFactory> factory;
  ASSERT_EQ(oqa::CreateObject<EncryptedXorByteFileFactoryImpl>(locator(), factory), rc::kOk);
  const std::u16string path = Path16("report.zrp.enc1");
  objptr_t<oqa::IIO> io;
  ASSERT_EQ(factory->CreateFile(path.c_str(), 3, 1, 1, 0, io.put()), rc::kOk);
  std::uint32_t count = 0;
  ASSERT_EQ(io->Write("abc", 3, &count), rc::kOk);
  ASSERT_EQ(io->Seek(oqa::kSeekBegin, 0, nullptr), rc::kOk);
  char buffer[8] = {};
  ASSERT_EQ(io->Read(buffer, sizeof(buffer), &count), rc::kOk);
  EXPECT_EQ(std::string(buffer, count), "abc");
  // Drops the only reference held here before the raw bytes are read.
  io = nullptr;

  // Narrowed to char so that the XOR results below compare as the same type as the stored bytes.
  const char k = static_cast<char>(quibl::constants::kEnc1Key);
  EXPECT_EQ(ReadBytes(Path("report.zrp.enc1")),
            std::string({static_cast<char>('a' ^ k), static_cast<char>('b' ^ k),
                         static_cast<char>('c' ^ k)}));
  // No suffix of its own and no companion file.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  // Long runs at odd offsets, as reports are written: every byte XOR the key.
  std::string text;
  // 37 is odd, so i * 37 taken modulo 256 passes through all 256 byte values in each 256 steps.
  for (int i = 0; i < 1001; ++i) text.push_back(static_cast<char>(i * 37));
  // Disposition 4 needs an existing file and keeps its content: the "abc" from before must
  // survive, since the read at offset 1 below expects "bc".
  ASSERT_EQ(factory->CreateFile(path.c_str(), 3, 1, 4, 0, io.put()), rc::kOk);
  ASSERT_EQ(io->Seek(oqa::kSeekBegin, 3, nullptr), rc::kOk);
  ASSERT_EQ(io->Write(text.data(), static_cast<std::uint32_t>(text.size()), &count), rc::kOk);
  io = nullptr;
  const std::string stored = ReadBytes(Path("report.zrp.enc1"));
  // The 3 bytes kept from the first write plus the 1001 of the text.
  ASSERT_EQ(stored.size(), 1004u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    ASSERT_EQ(stored[i + 3], static_cast<char>(text[i] ^ k)) << "byte " << i;
  }

  // The transform ignores the position: a read from the middle is plain too.
  ASSERT_EQ(factory->CreateFile(path.c_str(), 1, 1, 4, 0, io.put()), rc::kOk);
  ASSERT_EQ(io->Seek(oqa::kSeekBegin, 1, nullptr), rc::kOk);
  ASSERT_EQ(io->Read(buffer, 2, &count), rc::kOk);
  EXPECT_EQ(std::string(buffer, count), "bc");
  std::string back(1001, '\0');
  // No seek is needed: the two-byte read from offset 1 left the position at 3, just where the text
  // begins.
  ASSERT_EQ(io->Read(back.data(), 1001, &count), rc::kOk);
  EXPECT_EQ(back, text);
}

TEST_F(EncryptedIoTest, ScramblingFactoryChecksArgumentsBeforeThePlainFactory) {
  objptr_t<oqa::IFileFactory> factory;
  ASSERT_EQ(oqa::CreateObject<EncryptedXorByteFileFactoryImpl>(locator(), factory), rc::kOk);
  objptr_t<oqa::IIO> io;
  EXPECT_EQ(factory->CreateFile(u"", 3, 1, 1, 0, io.put()), rc::kInvalidArgument);
  EXPECT_EQ(factory->CreateFile(nullptr, 3, 1, 1, 0, io.put()), rc::kInvalidArgument);
  // Still zero after both refusals, so an empty or null path is rejected before the locator is
  // even asked for the plain factory.
  EXPECT_EQ(locator_.file_factory_requests, 0);
  // The plain factory's failure comes back unchanged.
  const std::u16string missing = Path16("missing");
  EXPECT_EQ(factory->CreateFile(missing.c_str(), 1, 1, 4, 0, io.put()), rc::kFileNotFound);
  EXPECT_EQ(locator_.file_factory_requests, 1);
  locator_.offer_file_factory = false;
  // The plain factory is looked up again for each call. Had it been kept from the call before,
  // this would answer kFileNotFound once more.
  EXPECT_EQ(factory->CreateFile(missing.c_str(), 1, 1, 4, 0, io.put()), rc::kInterfaceNotSupported);
}

TEST_F(EncryptedIoTest, QueryInterfaceReachesTheFilesBagThroughNestedProxies) {
  auto file = Open("bag", oqa::kCreateAlways);
  auto inner = PositionProxy(file.get());
  objptr_t<oqa::IIO> outer;
  // The outer proxy uses the fixed key and the inner one the position, so the query has to pass
  // two different kinds of proxy to reach the file.
  ASSERT_EQ(CreateXorByteIoProxy(locator(), inner.get(), outer.put()), rc::kOk);

  auto direct = oqa::QueryInterfaceAs<oqa::IPropertyBag>(file.get());
  objptr_t<oqa::IPropertyBag> through;
  ASSERT_EQ(outer->QueryInterface(oqa::IPropertyBag::kIid, through.put_void()), rc::kOk);
  // The same pointer, not merely a working bag: properties set through a proxy land on the file's
  // own object.
  EXPECT_EQ(through.get(), direct.get());

  static const struct {
    oqa::iid_t iid;
    oqa::result_t expected;
  } cases[] = {
      {0, rc::kInterfaceNotSupported},
      {oqa::IIO::kIid, rc::kOk},
      {oqa::IFileDescriptor::kIid, rc::kInterfaceNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    objptr_t<oqa::IObject> answer;
    EXPECT_EQ(outer->QueryInterface(c.iid, answer.put_void()), c.expected);
    if (c.expected == rc::kOk) {
      // IIO is answered by the outer proxy itself. Passing this query on would hand the caller a
      // stream that skips the outer transform.
      EXPECT_EQ(static_cast<void*>(answer.get()), outer.get());
    }
  }
}

TEST_F(EncryptedIoTest, ProxyWithoutStreamAndSetIo) {
  objptr_t<oqa::IIO> io;
  EXPECT_EQ(CreateEncryptedIoProxy(locator(), nullptr, io.put()), rc::kInvalidArgument);
  EXPECT_FALSE(io);
  EXPECT_EQ(CreateEncryptedIoProxy(locator(), nullptr, nullptr), rc::kInvalidArgument);

  // A bare proxy answers every stream call with "Not initialized".
  auto* bare = new ProxyObject<EncryptedIoProxy>(locator());
  objptr_t<oqa::IIO> proxy;
  proxy.attach(bare);
  char buffer[4];
  std::uint32_t count = 0;
  std::uint64_t value = 0;
  EXPECT_EQ(proxy->Read(buffer, 4, &count), rc::kNotInitialized);
  EXPECT_EQ(proxy->Write("x", 1, &count), rc::kNotInitialized);
  EXPECT_EQ(proxy->Seek(0, 0, nullptr), rc::kNotInitialized);
  EXPECT_EQ(proxy->GetPos(&value), rc::kNotInitialized);
  EXPECT_EQ(proxy->GetSize(&value), rc::kNotInitialized);
  EXPECT_EQ(proxy->SetSize(0), rc::kNotInitialized);
  EXPECT_EQ(proxy->Flush(), rc::kNotInitialized);
  objptr_t<oqa::IPropertyBag> bag;
  // The query for the bag is forwarded to the stream, so without one it reports the missing stream
  // and not an unsupported interface.
  EXPECT_EQ(proxy->QueryInterface(oqa::IPropertyBag::kIid, bag.put_void()), rc::kNotInitialized);

  auto file = Open("setio", oqa::kCreateAlways);
  EXPECT_EQ(bare->SetIo(file.get()), rc::kOk);
  EXPECT_EQ(bare->SetIo(nullptr), rc::kInvalidArgument);
  EXPECT_EQ(proxy->Write("ab", 2, &count), rc::kOk);  // the previous stream stays
  EXPECT_EQ(ReadBytes(Path("setio")), std::string("\x61\x63", 2));
}

TEST_F(EncryptedIoTest, LifecycleLinesAndTheWriteBufferIsReused) {
  auto file = Open("lines", oqa::kCreateAlways);
  {
    auto proxy = PositionProxy(file.get());
    std::uint32_t count = 0;
    const std::string block(1000, 'x');
    // Taken once the proxy exists, so that only allocations made by the writes could change the
    // count.
    const int before = allocator_.allocations.load();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(proxy->Write(block.data(), 1000, &count), rc::kOk);
    EXPECT_EQ(allocator_.allocations.load(), before);  // the buffer is plain heap, kept
  }
  // Read after the block has ended, because the second line appears only when the proxy is
  // released. The file stays open outside the block and adds no line.
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("EncryptedIoProxy 0x[0-9a-f]+ was created")));
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("EncryptedIoProxy 0x[0-9a-f]+ was destroyed")));
  // The text before " was" holds the class name and the address, so equal prefixes tie both lines
  // to one object.
  EXPECT_EQ(lines[0].substr(0, lines[0].find(" was")), lines[1].substr(0, lines[1].find(" was")));
}

class TempIoFactoryTest : public HelpersTest {
 protected:
  // Takes the same way as a client of the component: class id to object factory, then
  // CreateInstance for the interface.
  objptr_t<oqa::ITemporaryIoFactory> Factory() {
    objptr_t<oqa::IObjectFactory> maker;
    EXPECT_EQ(GetTempIoFactoryObjectFactory(locator(), kTempIoFactoryClassId, maker.put()),
              rc::kOk);
    objptr_t<oqa::ITemporaryIoFactory> factory;
    EXPECT_EQ(maker->CreateInstance(locator(), oqa::ITemporaryIoFactory::kIid, factory.put_void()),
              rc::kOk);
    return factory;
  }
  // Lists the folder afresh at each call, so results from before and after a release can be
  // compared.
  std::vector<fs::path> Files() {
    return {fs::directory_iterator(root_), fs::directory_iterator()};
  }
};

TEST_F(TempIoFactoryTest, TemporaryIoIsAScrambledEtmpFileGoneOnRelease) {
  auto factory = Factory();
  objptr_t<oqa::IIO> io;
  ASSERT_EQ(factory->CreateTemporaryIo(io.put()), rc::kOk);
  const auto files = Files();
  // The file exists as soon as the stream does, before anything is written.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("etmp.{6}")));
  std::uint32_t count = 0;
  ASSERT_EQ(io->Write("abc", 3, &count), rc::kOk);
  // The same bytes as the position proxy stores for "abc", so temporary files are keyed by offset
  // and not by the fixed key.
  EXPECT_EQ(ReadBytes(files[0]), std::string("\x61\x63\x61", 3));
  ASSERT_EQ(io->Seek(oqa::kSeekBegin, 0, nullptr), rc::kOk);
  char buffer[4] = {};
  ASSERT_EQ(io->Read(buffer, 4, &count), rc::kOk);
  EXPECT_EQ(std::string(buffer, count), "abc");
  io = nullptr;
  // Releasing the last reference removes the file; no explicit delete is called.
  EXPECT_TRUE(Files().empty());

  // Never written: still nothing left behind.
  ASSERT_EQ(factory->CreateTemporaryIo(io.put()), rc::kOk);
  io = nullptr;
  EXPECT_TRUE(Files().empty());
}

TEST_F(TempIoFactoryTest, FailuresAreLogged) {
  auto factory = Factory();
  EXPECT_EQ(factory->CreateTemporaryIo(nullptr), rc::kInvalidArgument);
  // From here the environment resolves nothing, so the creation fails; it must leave a log line
  // and no file behind.
  environment_.resolve = false;
  objptr_t<oqa::IIO> io;
  EXPECT_EQ(factory->CreateTemporaryIo(io.put()), rc::kNotInitialized);
  EXPECT_TRUE(HasLine("zph: ff: Can't make file object temporary with error 0x8000006b"));
  EXPECT_TRUE(Files().empty());
  objptr_t<oqa::IObjectFactory> other;
  // An unknown class id is refused by the getter itself, before any object factory is handed out.
  EXPECT_EQ(GetTempIoFactoryObjectFactory(locator(), 0x1234, other.put()), rc::kNotImplemented);
  EXPECT_EQ(GetEncryptedXorByteFileFactoryObjectFactory(
                locator(), kEncryptedXorByteFileFactoryClassId, other.put()),
            rc::kOk);
}

}  // namespace
}  // namespace oqa_helpers
