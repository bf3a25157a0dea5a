// Tests of the MD5 implementation and the file-hash service.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "component/oqa_helpers/md5.h"
#include "helpers_test_support.h"

namespace oqa_helpers {
namespace {

namespace fs = std::filesystem;
namespace rc = oqa::rc;
using oqa::objptr_t;
using test::HelpersTest;
using test::WriteBytes;

// Checks MD5 digests at two levels: the bare md5 functions on known messages, and the IHashMD5
// service on streams and files. Digests are compared as lowercase hex, high nibble first, so a
// failed check prints readable text. The service tests feed an in-memory stream whose read size
// and failures can be set, and expect either the bare functions' result or a fixed digest. Each
// service test gets its service through the object factory, and some also compare the lines logged
// on failure. The largest test takes its expected value from the system's md5sum instead.
std::string Hex(const std::uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xf]);
  }
  return out;
}

// The order is fixed: Init prepares the context, Update may then be called repeatedly, and Final
// writes the 16 bytes.
std::string Md5Of(const std::string& text) {
  md5::Context context;
  md5::Init(context);
  md5::Update(context, text.data(), text.size());
  std::uint8_t digest[16];
  md5::Final(context, digest);
  return Hex(digest);
}

TEST(Md5Test, Rfc1321TestSuite) {
  // The 62-byte message fits one 64-byte block but its padding does not, and the 80-byte one
  // leaves 16 bytes for a second block, so both need two blocks.
  static const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Md5Of(c.message), c.digest);
  }
}

TEST(Md5Test, PaddingBoundariesAndPiecewiseUpdates) {
  // Lengths around the 56- and 64-byte edges, digested whole and in every split into two.
  static const struct {
    // MD5 appends one marker byte and an 8-byte length. With 55 bytes that gives 55 + 1 + 8 = 64,
    // exactly one block; with 56 bytes the length no longer fits and a second block is needed.
    std::size_t length;
    const char* digest;  // of that many 'a'
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'a');
    EXPECT_EQ(Md5Of(text), c.digest);
    // Both ends are included, so the first and the last split each make one of the two updates
    // empty.
    for (std::size_t split = 0; split <= c.length; ++split) {
      md5::Context context;
      md5::Init(context);
      md5::Update(context, text.data(), split);
      md5::Update(context, text.data() + split, c.length - split);
      std::uint8_t digest[16];
      md5::Final(context, digest);
      // An assertion stops at the first bad split; otherwise one fault could be reported up to 129
      // times for the longest text.
      ASSERT_EQ(Hex(digest), c.digest) << "split " << split;
    }
  }
}

TEST(Md5Test, FinalizedContextIgnoresUpdatesAndNullData) {
  md5::Context context;
  md5::Init(context);
  // Neither a null pointer with a nonzero size nor a valid pointer with size zero may add input,
  // so the result is the digest of the empty message.
  md5::Update(context, nullptr, 10);
  md5::Update(context, "abc", 0);
  std::uint8_t digest[16];
  md5::Final(context, digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_TRUE(context.finalized);
  md5::Update(context, "abc", 3);
  // Left uninitialized on purpose of the check: the second Final has to write the full digest
  // again, unchanged by the late "abc".
  std::uint8_t again[16];
  md5::Final(context, again);
  EXPECT_EQ(Hex(again), "d41d8cd98f00b204e9800998ecf8427e");
}

// A stream over a string that returns at most `chunk` bytes per read, and can fail.
class ChunkedStreamImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<oqa::IIO> {
 public:
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    // A set failure returns before the buffer, the count or the position is touched.
    if (oqa::Failed(read_answer)) return read_answer;
    // The smallest limit wins: with chunk 100 and 50 bytes left, a request for 4096 yields 50. At
    // the end this gives 0 bytes with kOk, which is how the stream signals its end. The position
    // must not pass data.size(), because the subtraction is unsigned.
    const std::size_t n = std::min<std::size_t>({size, chunk, data.size() - position});
    std::memcpy(buffer, data.data() + position, n);
    position += n;
    *read = static_cast<std::uint32_t>(n);
    return rc::kOk;
  }
  oqa::result_t Write(const void*, std::uint32_t, std::uint32_t*) override {
    return rc::kNotImplemented;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t*) override {
    if (oqa::Failed(seek_answer)) return seek_answer;
    // Only origin 0 is supported, where the offset is the new absolute position.
    if (origin != 0) return rc::kNotImplemented;
    position = static_cast<std::size_t>(offset);
    return rc::kOk;
  }
  oqa::result_t GetPos(std::uint64_t* p) override {
    *p = position;
    return rc::kOk;
  }
  oqa::result_t GetSize(std::uint64_t* s) override {
    *s = data.size();
    return rc::kOk;
  }
  oqa::result_t SetSize(std::int64_t) override { return rc::kNotImplemented; }
  oqa::result_t Flush() override { return rc::kOk; }

  std::string data;
  std::size_t chunk = 65536;
  std::size_t position = 0;
  // A failing code here makes Seek or Read return it; the default kOk lets the call do its normal
  // work.
  oqa::result_t seek_answer = rc::kOk;
  oqa::result_t read_answer = rc::kOk;
};
using ChunkedStream = oqa::AutoObject<ChunkedStreamImpl>;

class HashMd5Test : public HelpersTest {
 protected:
  objptr_t<md5_cache::IHashMD5> Service() {
    objptr_t<oqa::IObjectFactory> maker;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void, and this one
    // returns the service.
    EXPECT_EQ(
        md5_cache::GetHashMd5ObjectFactory(locator(), md5_cache::kHashMd5ClassId, maker.put()),
        rc::kOk);
    objptr_t<md5_cache::IHashMD5> service;
    EXPECT_EQ(maker->CreateInstance(locator(), md5_cache::IHashMD5::kIid, service.put_void()),
              rc::kOk);
    return service;
  }
};

TEST_F(HashMd5Test, StreamsAreHashedFromTheStartWhateverTheirReadSizes) {
  auto service = Service();
  std::string data;
  // 200000 bytes are three full 65536-byte reads and a remainder of 3392, so even the largest
  // chunk needs several reads.
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7));
  const std::string expected = Md5Of(data);
  for (std::size_t chunk : {std::size_t{100}, std::size_t{65536}, std::size_t{1}}) {
    SCOPED_TRACE(chunk);
    ChunkedStream stream;
    stream.data = data;
    stream.chunk = chunk;
    // Without a seek to the start the service would hash only the bytes from here on, and the
    // digests would differ.
    stream.position = 12345;  // in the middle
    std::uint8_t digest[16] = {};
    // All flag bits are set and the stream is still hashed, unlike GetFileHash, where flag 1 makes
    // the call fail.
    ASSERT_EQ(service->GetIoHash(&stream, 0xffffffffu, digest), rc::kOk);
    EXPECT_EQ(Hex(digest), expected);
    EXPECT_EQ(stream.position, data.size());  // left at the end
  }
}

TEST_F(HashMd5Test, StreamFailuresLeaveTheDigestAlone) {
  auto service = Service();
  static const struct {
    const char* name;
    oqa::result_t seek;
    oqa::result_t read;
    const char* line;  // null: no line
  } cases[] = {
      {"seek", rc::kAccessDenied, rc::kOk,
       "zph: md5c: Can't seek I/O at begin with error = 0x80000045"},
      {"read", rc::kOk, rc::kMediaError, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's lines, so the comparison below sees only this case's output.
    ClearLines();
    ChunkedStream stream;
    stream.data = "data";
    stream.seek_answer = c.seek;
    stream.read_answer = c.read;
    // Zeroed first, so 32 hex zeros afterwards show that the failed call wrote nothing into it.
    std::uint8_t digest[16] = {};
    // The stream's own code must come back unchanged, whichever of the two steps failed.
    EXPECT_EQ(service->GetIoHash(&stream, 0, digest), oqa::Failed(c.seek) ? c.seek : c.read);
    EXPECT_EQ(Hex(digest), std::string(32, '0'));
    if (c.line) {
      EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(Lines().empty());
    }
  }
  std::uint8_t digest[16];
  EXPECT_EQ(service->GetIoHash(nullptr, 0, digest), rc::kInvalidArgument);
}

TEST_F(HashMd5Test, FileHashes) {
  auto service = Service();
  WriteBytes(Path("empty"), "");
  WriteBytes(Path("abc"), "abc");
  static const struct {
    const char* leaf;
    // Flag 1 fails the call even though "abc" exists, while flag 2 leaves the ordinary digest.
    std::uint32_t flags;
    oqa::result_t expected;
    const char* digest;
  } cases[] = {
      {"empty", 0, rc::kOk, "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", 2, rc::kOk, "900150983cd24fb0d6963f7d28e17f72"},
      {"abc", 1, rc::kUnspecifiedError, nullptr},
      {"missing", 0, rc::kFileNotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.leaf << " flags " << c.flags);
    // Clearing per case also means that the lines checked after the loop belong to the last case
    // alone, so "missing" has to stay last.
    ClearLines();
    const int requests = locator_.file_factory_requests;
    std::uint8_t digest[16] = {};
    const std::u16string path = Path16(c.leaf);
    EXPECT_EQ(service->GetFileHash(path.c_str(), c.flags, digest), c.expected);
    if (c.digest) {
      EXPECT_EQ(Hex(digest), c.digest);
    }
    if (c.flags & 1) {
      EXPECT_EQ(locator_.file_factory_requests, requests);  // never opened
    }
  }
  // The file object's own line comes first, then the service's.
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Searching with rfind at position 0 tests for a prefix; the rest of the line is left open.
  EXPECT_EQ(lines[0].rfind("zph: ff: Can't create file <" + Path("missing") + ">", 0), 0u);
  EXPECT_EQ(lines[1],
            "zph: md5c: Can't open file <" + Path("missing") + "> with error = 0x80010102");

  std::uint8_t digest[16];
  EXPECT_EQ(service->GetFileHash(u"", 0, digest), rc::kInvalidArgument);
  // The null path wins over flag 1, which would otherwise give kUnspecifiedError, so the path is
  // checked first.
  EXPECT_EQ(service->GetFileHash(nullptr, 1, digest), rc::kInvalidArgument);
  // The file "abc" was hashed above, so the withheld factory is the only reason for the failure
  // that follows.
  locator_.offer_file_factory = false;
  ClearLines();
  const std::u16string path = Path16("abc");
  EXPECT_EQ(service->GetFileHash(path.c_str(), 0, digest), rc::kInterfaceNotSupported);
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "zph: md5c: Can't query file factory with error = 0x80000001"});
}

// 1 GiB against md5sum; a separate CTest entry runs it (label nosanitize).
class Md5BigFileTest : public HashMd5Test {};

TEST_F(Md5BigFileTest, OneGibibyteMatchesMd5sum) {
  if (!std::getenv("QUIBL_BIG_FILE_TESTS")) GTEST_SKIP() << "set QUIBL_BIG_FILE_TESTS=1";
  // Sparse: a marked 4 KiB page every 64 MiB, holes between, so it costs almost no disk.
  const std::string path = Path("big");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_NE(fd, -1);
    // Extends the empty file to 2^30 bytes; the parts that are not written read back as zeros.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{1} << 30), 0);
    std::string page(4096, '\0');
    for (int i = 0; i < 16; ++i) {
      // The start value i * 31 differs for all 16 pages, so pages read twice, skipped or swapped
      // would change the digest.
      for (std::size_t j = 0; j < page.size(); ++j) page[j] = static_cast<char>(i * 31 + j);
      // i << 26 is i times 64 MiB, and the extra 1000 keeps the data off page and 64-byte block
      // boundaries.
      ASSERT_EQ(::pwrite(fd, page.data(), page.size(), (std::int64_t{i} << 26) + 1000),
                static_cast<ssize_t>(page.size()));
    }
    ::close(fd);
  }
  // The single quotes hold only while the path has no single quote in it.
  const std::string command = "md5sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), pipe), nullptr);
  // The exit status is known only after the pipe is closed, and zero confirms that md5sum read the
  // file successfully.
  ASSERT_EQ(::pclose(pipe), 0);

  auto service = Service();
  std::uint8_t digest[16];
  const std::u16string path16 = Path16("big");
  ASSERT_EQ(service->GetFileHash(path16.c_str(), 0, digest), rc::kOk);
  // md5sum prints 32 lowercase hex digits before the file name, the same form that Hex gives.
  EXPECT_EQ(Hex(digest), std::string(line, 32));
  fs::remove(path);
}

}  // namespace
}  // namespace oqa_helpers
