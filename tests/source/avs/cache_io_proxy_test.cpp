// Block cache over scanned I/O: aligned block loads, end of data, eviction, invalidation and
// the fully-cached notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "avs_test_support.h"
#include "source/avs/cache_io_proxy.h"

namespace oqa_helpers {
namespace {

using zeph::avs::test::AvsEnvironment;
using zeph::avs::test::MemoryIo;

// Block size of the larger tests. Thirty-two such blocks make 0x2000000 bytes, the largest block
// size that creation accepts and the amount the proxy can hold at once.
constexpr std::uint32_t kMiB = 0x100000;
// Read returns this together with the bytes it did get, as when 200 bytes are asked of a 100-byte
// object and 100 arrive. A caller that looks for kOk alone would miss that data.
constexpr oqa::result_t kEndOfData = 0x00000041;

class CacheIoProxyTest : public ::testing::Test {
 protected:
  oqa::objptr_t<oqa::IIO> Make(oqa::IIO* io, std::uint32_t block_size) {
    oqa::objptr_t<oqa::IIO> proxy;
    EXPECT_EQ(CreateCacheIoProxy(&env_.locator, io, block_size, proxy.put()), oqa::rc::kOk);
    return proxy;
  }
  // The proxy gives its notice by setting a property on the wrapped I/O. count is used because
  // operator[] would insert the key, and the next call would then report a notice that never came.
  static bool Told(MemoryIo& io) { return io.properties.count(kFullIOCachedProperty) != 0; }
  // One step of ExpectBlockLoads: loads is true when the read has to reach the wrapped I/O and
  // false when the block must already be held.
  struct BlockLoad {
    std::uint64_t block;
    bool loads;
  };
  // Reads 16 bytes at the start of each 1 MiB block in turn and checks whether the block loads.
  static void ExpectBlockLoads(oqa::IIO* proxy, MemoryIo& io, std::vector<BlockLoad> cases) {
    std::uint8_t buffer[16];
    std::uint32_t read = 0;
    for (const BlockLoad& c : cases) {
      SCOPED_TRACE(c.block);
      // Sixteen bytes at the start of a block never cross into the next one, so a miss costs
      // exactly one wrapped read and a hit none. Each step changes what is held, so the order of
      // the cases matters.
      const std::size_t before = io.reads.size();
      ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, static_cast<std::int64_t>(c.block * kMiB), nullptr),
                oqa::rc::kOk);
      ASSERT_EQ(proxy->Read(buffer, 16, &read), oqa::rc::kOk);
      EXPECT_EQ(io.reads.size() - before, c.loads ? 1u : 0u);
      // The bytes are compared on a hit too, which would expose a block served from the wrong
      // slot.
      EXPECT_EQ(std::memcmp(buffer, io.data.data() + c.block * kMiB, 16), 0);
    }
  }
  // Proxies and queried interfaces are locals of the test body and are gone by now, so a count
  // above zero means a reference was not given back.
  void TearDown() override { EXPECT_EQ(oqa::GetModuleObjectCount(), 0); }
  AvsEnvironment env_;
};

// Each refused row spoils one argument only. The size limit is inclusive: 0x2000000 is accepted,
// one byte more is not, and a block of a single byte is allowed.
TEST_F(CacheIoProxyTest, CreationArguments) {
  MemoryIo io(10);
  static const struct {
    const char* name;
    bool locator;
    bool io;
    bool out;
    std::uint32_t block_size;
    oqa::result_t result;
  } cases[] = {
      {"no locator", false, true, true, kMiB, oqa::rc::kInvalidArgument},
      {"no io", true, false, true, kMiB, oqa::rc::kInvalidArgument},
      {"no out", true, true, false, kMiB, oqa::rc::kInvalidArgument},
      {"block size 0", true, true, true, 0, oqa::rc::kInvalidArgument},
      {"block size above the budget", true, true, true, 0x2000001, oqa::rc::kInvalidArgument},
      {"block size of the whole budget", true, true, true, 0x2000000, oqa::rc::kOk},
      {"block size 1", true, true, true, 1, oqa::rc::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::objptr_t<oqa::IIO> proxy;
    EXPECT_EQ(CreateCacheIoProxy(c.locator ? &env_.locator : nullptr, c.io ? &io : nullptr,
                                 c.block_size, c.out ? proxy.put() : nullptr),
              c.result);
  }
  // With valid arguments but missing services the error differs from that of a bad argument, and
  // the out pointer stays empty.
  zeph::avs::test::ServiceLocator bare;  // no allocator, no tracer
  oqa::objptr_t<oqa::IIO> proxy;
  EXPECT_EQ(CreateCacheIoProxy(&bare, &io, kMiB, proxy.put()), oqa::rc::kInterfaceNotSupported);
  EXPECT_FALSE(proxy);
}

TEST_F(CacheIoProxyTest, SmallObjectEndOfDataAndNotice) {
  MemoryIo io(100);
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, 0x10000);
  std::vector<std::uint8_t> buffer(200);
  // Starts at 7 so that the zero-length read is seen to write 0. That read must not touch the
  // wrapped I/O either.
  std::uint32_t read = 7;
  EXPECT_EQ(proxy->Read(buffer.data(), 0, &read), oqa::rc::kOk);
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(io.reads.empty());

  EXPECT_EQ(proxy->Read(buffer.data(), 200, &read), kEndOfData);
  EXPECT_EQ(read, 100u);
  EXPECT_EQ(std::memcmp(buffer.data(), io.data.data(), 100), 0);
  std::uint64_t position = 0;
  ASSERT_EQ(proxy->GetPos(&position), oqa::rc::kOk);
  EXPECT_EQ(position, 100u);
  // The one block covers the whole object, so the notice is given as soon as that block is loaded.
  // The load asks for the full 0x10000 bytes although the object has only 100.
  EXPECT_TRUE(Told(io));
  ASSERT_EQ(io.reads.size(), 1u);
  EXPECT_EQ(io.reads[0].position, 0u);
  EXPECT_EQ(io.reads[0].size, 0x10000u);

  // Position 100 still lies in block 0, which is held, so the end is reported without another
  // wrapped read and without a second notice.
  EXPECT_EQ(proxy->Read(buffer.data(), 200, &read), kEndOfData);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(io.reads.size(), 1u);
  EXPECT_EQ(io.property_sets, 1);
}

TEST_F(CacheIoProxyTest, ReadAcrossABlockBoundaryLoadsEachBlockOnce) {
  MemoryIo io(3 * 0x10000);
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, 0x10000);
  std::vector<std::uint8_t> buffer(0x100);
  std::uint32_t read = 0;
  // The read covers 0xFF80 to 0x1007F, half in block 0 and half in block 1, and so needs two
  // loads. The later read from 0xFFC0 to 0x1003F stays within the same two blocks and adds none.
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 0x10000 - 0x80, nullptr), oqa::rc::kOk);
  EXPECT_EQ(proxy->Read(buffer.data(), 0x100, &read), oqa::rc::kOk);
  EXPECT_EQ(read, 0x100u);
  EXPECT_EQ(std::memcmp(buffer.data(), io.data.data() + 0x10000 - 0x80, 0x100), 0);
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 0x10000 - 0x40, nullptr), oqa::rc::kOk);
  EXPECT_EQ(proxy->Read(buffer.data(), 0x80, &read), oqa::rc::kOk);
  ASSERT_EQ(io.reads.size(), 2u);
  EXPECT_EQ(io.reads[0].position, 0u);
  EXPECT_EQ(io.reads[1].position, 0x10000u);
  // The third block was never read, so the object is not fully held.
  EXPECT_FALSE(Told(io));
}

TEST_F(CacheIoProxyTest, FortyMegabytesEvictAndNeverTell) {
  MemoryIo io(40ull * kMiB);
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, kMiB);
  // A quarter of a block, so four reads share each load: 160 reads return the data, but only 40
  // loads carry bytes.
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::uint32_t read = 0;
  std::uint64_t total = 0;
  oqa::result_t r = oqa::rc::kOk;
  // A read that ends exactly at the end of the object still gives kOk. Only the next one gives
  // kEndOfData with no bytes, so total is complete when the loop stops.
  while ((r = proxy->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &read)) ==
             oqa::rc::kOk &&
         read != 0) {
    ASSERT_EQ(std::memcmp(buffer.data(), io.data.data() + total, read), 0);
    total += read;
  }
  EXPECT_EQ(total, 40ull * kMiB);
  EXPECT_EQ(r, kEndOfData);
  // The last Read past the end reloads block 0's slot for block 40, which is empty.
  ASSERT_EQ(io.reads.size(), 41u);
  for (std::size_t i = 0; i < io.reads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(io.reads[i].size, kMiB);
    EXPECT_EQ(io.reads[i].position % kMiB, 0u);
    EXPECT_EQ(io.reads[i].position, i * kMiB);
  }
  // The object needs 40 slots and 32 are available, so at no time are all of its blocks held, even
  // though each was loaded once.
  EXPECT_FALSE(Told(io));

  // Blocks 9 to 39 and the empty block 40 are held. Touching 9 and 39 makes 10 the least
  // recently used, so 8 evicts 10, 10 evicts 11 and 11 evicts 12.
  ExpectBlockLoads(proxy.get(), io,
                   {{9, false}, {39, false}, {8, true}, {9, false}, {10, true}, {11, true}});
  EXPECT_FALSE(Told(io));
}

// The object exactly fills the table, so nothing is evicted and the notice comes with the 32nd
// block, not earlier. The check at the top of each round pins that moment.
TEST_F(CacheIoProxyTest, ThirtyTwoMegabytesTellOnce) {
  MemoryIo io(32ull * kMiB);
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, kMiB);
  std::vector<std::uint8_t> buffer(kMiB);
  std::uint32_t read = 0;
  for (int block = 0; block < 32; ++block) {
    SCOPED_TRACE(block);
    EXPECT_FALSE(Told(io));
    ASSERT_EQ(proxy->Read(buffer.data(), kMiB, &read), oqa::rc::kOk);
  }
  EXPECT_TRUE(Told(io));
  // Looks at the value as well as the key: the notice has to be a boolean and true.
  const oqa::PropertyValue& told = io.properties[kFullIOCachedProperty];
  EXPECT_EQ(told.tag(), static_cast<std::uint32_t>(oqa::types::variant_t::kBool));
  EXPECT_TRUE(told.as_bool());
  // A write drops the blocks and a proxy that has told does not tell again.
  std::uint32_t written = 0;
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 0, nullptr), oqa::rc::kOk);
  // One byte is enough to drop all 32 blocks. The loop below loads them again, which completes the
  // set a second time while property_sets has to stay at 1.
  ASSERT_EQ(proxy->Write("x", 1, &written), oqa::rc::kOk);
  for (int block = 0; block < 32; ++block) {
    ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, block * static_cast<std::int64_t>(kMiB), nullptr), 0);
    ASSERT_EQ(proxy->Read(buffer.data(), kMiB, &read), oqa::rc::kOk);
  }
  EXPECT_EQ(io.property_sets, 1);
}

TEST_F(CacheIoProxyTest, FailedLoadGivesTheSlotBack) {
  MemoryIo io(3 * 0x10000);
  // Makes the second read of the wrapped I/O fail and leaves the others working, so block 0 loads
  // and block 1 does not.
  io.fail_read = 2;
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, 0x10000);
  std::vector<std::uint8_t> buffer(0x100);
  std::uint32_t read = 0;
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 0x10000 - 0x80, nullptr), oqa::rc::kOk);
  // The first block loads, the second fails: the bytes copied so far are told, the position
  // stays.
  EXPECT_EQ(proxy->Read(buffer.data(), 0x100, &read), oqa::rc::kAccessDenied);
  EXPECT_EQ(read, 0x80u);
  std::uint64_t position = 0;
  proxy->GetPos(&position);
  // Since the position has not moved, the caller can repeat the same call and gets the whole range
  // again, including the 0x80 bytes already delivered.
  EXPECT_EQ(position, 0x10000u - 0x80);
  // The retry loads the second block into the slot given back and serves the first from the
  // table.
  ASSERT_EQ(proxy->Read(buffer.data(), 0x100, &read), oqa::rc::kOk);
  EXPECT_EQ(read, 0x100u);
  EXPECT_EQ(std::memcmp(buffer.data(), io.data.data() + 0x10000 - 0x80, 0x100), 0);
  // Block 0, the failed try at block 1 and its retry. A fourth read would mean that the failure
  // had also cost block 0.
  ASSERT_EQ(io.reads.size(), 3u);
  EXPECT_EQ(io.reads[2].position, 0x10000u);
}

TEST_F(CacheIoProxyTest, WriteDropsEveryBlock) {
  MemoryIo io(200);
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, 0x10000);
  std::uint8_t buffer[16];
  std::uint32_t read = 0;
  ASSERT_EQ(proxy->Read(buffer, 16, &read), oqa::rc::kOk);
  ASSERT_EQ(io.reads.size(), 1u);
  std::uint32_t written = 0;
  // The read left the position at 16, so the four bytes go to 16 to 19 of the wrapped object and
  // the position becomes 20.
  ASSERT_EQ(proxy->Write("ABCD", 4, &written), oqa::rc::kOk);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(io.writes, 1);
  std::uint64_t position = 0;
  proxy->GetPos(&position);
  EXPECT_EQ(position, 20u);
  EXPECT_EQ(std::memcmp(io.data.data() + 16, "ABCD", 4), 0);
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 16, nullptr), oqa::rc::kOk);
  // Block 0 was held before the write. The second wrapped read shows it was dropped, and without
  // that the old bytes would come back here.
  ASSERT_EQ(proxy->Read(buffer, 4, &read), oqa::rc::kOk);
  EXPECT_EQ(io.reads.size(), 2u);
  EXPECT_EQ(std::memcmp(buffer, "ABCD", 4), 0);
  // Changing the size drops the blocks as a write does: the next read loads again and ends after
  // 10 bytes instead of returning 16 stale ones.
  ASSERT_EQ(proxy->SetSize(10), oqa::rc::kOk);
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 0, nullptr), oqa::rc::kOk);
  EXPECT_EQ(proxy->Read(buffer, 16, &read), kEndOfData);
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(io.reads.size(), 3u);
}

TEST_F(CacheIoProxyTest, SeekOrigins) {
  MemoryIo empty(0);
  MemoryIo io(100);
  static const struct {
    const char* name;
    bool on_empty;
    std::uint32_t origin;
    std::int64_t offset;
    oqa::result_t result;
    std::uint64_t position;
  } cases[] = {
      {"end minus one of an empty object", true, oqa::kSeekEnd, -1, oqa::rc::kMediaError, 0},
      {"unknown origin", false, 3, 0, oqa::rc::kMediaError, 0},
      {"negative from the beginning", false, oqa::kSeekBegin, -5, oqa::rc::kMediaError, 0},
      {"from the end", false, oqa::kSeekEnd, -10, oqa::rc::kOk, 90},
      {"past the end", false, oqa::kSeekBegin, 1000, oqa::rc::kOk, 1000},
      // Overflowing the signed position is refused instead of wrapping around.
      {"end plus the largest offset", false, oqa::kSeekEnd, INT64_MAX, oqa::rc::kMediaError, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::objptr_t<oqa::IIO> proxy = Make(c.on_empty ? &empty : &io, 0x10000);
    ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 0, nullptr), oqa::rc::kOk);
    // Starts at 77 to show that a refused seek writes the out value too. The proxy stands at 0
    // beforehand, and a refusal leaves it there.
    std::uint64_t out = 77;
    EXPECT_EQ(proxy->Seek(c.origin, c.offset, &out), c.result);
    EXPECT_EQ(out, c.position);
    std::uint64_t position = 0;
    proxy->GetPos(&position);
    EXPECT_EQ(position, c.position);
  }
  // Standing past the end is no error until a read, which then gives no bytes and leaves the
  // position alone. That is why going back 990 from 1000 lands on 10.
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, 0x10000);
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 1000, nullptr), oqa::rc::kOk);
  std::uint8_t buffer[8];
  std::uint32_t read = 5;
  EXPECT_EQ(proxy->Read(buffer, 8, &read), kEndOfData);
  EXPECT_EQ(read, 0u);
  ASSERT_EQ(proxy->Seek(oqa::kSeekCurrent, -990, nullptr), oqa::rc::kOk);
  ASSERT_EQ(proxy->Read(buffer, 8, &read), oqa::rc::kOk);
  EXPECT_EQ(std::memcmp(buffer, io.data.data() + 10, 8), 0);
}

// A reader that keeps the bytes itself reads past the table: each of its reads is one read of the
// wrapped I/O at the proxy's position, the bytes are the object's, no block is kept for them and
// the blocks already held stay; the proxy's position moves as for Read.
TEST_F(CacheIoProxyTest, ReadThroughKeepsNoCopy) {
  // Four full blocks and a tail of 123 bytes, so the last read with data is a short one.
  MemoryIo io(4ull * kMiB + 123);
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, kMiB);
  // A second interface of the same proxy, so Read, Seek and ReadThrough all work on one position.
  oqa::objptr_t<oqa::IReadThrough> through = oqa::QueryInterfaceAs<oqa::IReadThrough>(proxy.get());
  ASSERT_TRUE(through);
  std::vector<std::uint8_t> buffer(kMiB);
  std::uint32_t read = 0;
  ASSERT_EQ(proxy->Read(buffer.data(), 16, &read), oqa::rc::kOk);  // block 0 is held
  ASSERT_EQ(io.reads.size(), 1u);

  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 0, nullptr), oqa::rc::kOk);
  std::vector<std::uint8_t> whole;
  oqa::result_t r = oqa::rc::kOk;
  // Unlike Read, ReadThrough gives kOk at the end too. The end shows only as zero bytes read, so
  // the loop has to test the count or it would not stop.
  while ((r = through->ReadThrough(buffer.data(), kMiB, &read)) == oqa::rc::kOk && read != 0) {
    whole.insert(whole.end(), buffer.begin(), buffer.begin() + read);
  }
  EXPECT_EQ(r, oqa::rc::kOk);
  EXPECT_TRUE(whole == io.data);
  ASSERT_EQ(io.reads.size(), 7u);  // five with bytes, one at the end
  // Skips entry 0, the block load made by Read. Entry 1 is at 0, entry 5 at 4 MiB with the short
  // tail, and entry 6 would be at 5 MiB but is capped to the object's size.
  for (std::size_t i = 1; i < io.reads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(io.reads[i].position, std::min<std::uint64_t>((i - 1) * kMiB, io.data.size()));
    EXPECT_EQ(io.reads[i].size, kMiB);
  }
  std::uint64_t position = 0;
  proxy->GetPos(&position);
  EXPECT_EQ(position, io.data.size());
  // All the bytes have passed through the proxy, but only block 0 is held, so there is nothing to
  // announce.
  EXPECT_FALSE(Told(io));

  // Block 0 survived the reads past the table. Blocks 2 and 4 have to be loaded, which shows that
  // those reads stored nothing.
  ExpectBlockLoads(proxy.get(), io, {{0, false}, {2, true}, {2, false}, {4, true}});

  // A write through the proxy is what a read past the table then sees.
  std::uint32_t written = 0;
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 8, nullptr), oqa::rc::kOk);
  ASSERT_EQ(proxy->Write("ABCD", 4, &written), oqa::rc::kOk);
  ASSERT_EQ(proxy->Seek(oqa::kSeekBegin, 8, nullptr), oqa::rc::kOk);
  ASSERT_EQ(through->ReadThrough(buffer.data(), 4, &read), oqa::rc::kOk);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(std::memcmp(buffer.data(), "ABCD", 4), 0);
  EXPECT_EQ(through->ReadThrough(nullptr, 4, &read), oqa::rc::kInvalidArgument);
}

TEST_F(CacheIoProxyTest, OtherInterfacesAreTheWrappedOnes) {
  MemoryIo io(10);
  oqa::objptr_t<oqa::IIO> proxy = Make(&io, 0x10000);
  oqa::objptr_t<oqa::IPropertyBag> bag = oqa::QueryInterfaceAs<oqa::IPropertyBag>(proxy.get());
  EXPECT_EQ(bag.get(), static_cast<oqa::IPropertyBag*>(&io));
  oqa::objptr_t<oqa::IIO> again = oqa::QueryInterfaceAs<oqa::IIO>(proxy.get());
  EXPECT_EQ(again.get(), proxy.get());
  // An id the proxy does not answer itself goes to the wrapped I/O. The cast runs through IIO to
  // name which IObject base of the MemoryIo is meant.
  void* other = nullptr;
  EXPECT_EQ(proxy->QueryInterface(0, &other), oqa::rc::kOk);
  EXPECT_EQ(other, static_cast<oqa::IObject*>(static_cast<oqa::IIO*>(&io)));
  EXPECT_EQ(proxy->Read(nullptr, 1, nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(proxy->Write(nullptr, 1, nullptr), oqa::rc::kInvalidArgument);
}

}  // namespace
}  // namespace oqa_helpers
