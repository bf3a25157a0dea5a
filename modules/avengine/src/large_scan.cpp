// The scan of an object larger than the whole-scan limit: the rules see it in 16 MiB blocks read
// 1 MiB at a time, hashed as they go by, then its containers are opened over its I/O.
#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "engine_shared.h"
#include "io_scan.h"
#include "scan_support.h"

namespace avengine {

using oqa::result_t;

namespace {

constexpr std::size_t kBlockSize = 16u << 20;

// The room of one block, mapped before the rules' scan calls for blocks (nothing may be thrown
// through it) and unmapped after the object.
class BlockRoom {
 public:
  BlockRoom() : data_(MapLargeRoom(kBlockSize)) {
    if (!data_) throw std::bad_alloc();
  }
  ~BlockRoom() { ::munmap(data_, kBlockSize); }
  BlockRoom(const BlockRoom&) = delete;
  BlockRoom& operator=(const BlockRoom&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_;
};

// Feeds the rules 16 MiB blocks of a large object, reading 1 MiB at a time with a yield between.
struct BlockReader {
  IoScanJob* job = nullptr;
  KeptBytesReader* io = nullptr;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  BlockRoom buffer;
  YR_MEMORY_BLOCK block{};
  Hashes* hashes = nullptr;
  bool failed = false;
};

const std::uint8_t* FetchBlock(YR_MEMORY_BLOCK* block) {
  return static_cast<BlockReader*>(block->context)->buffer.data();
}

YR_MEMORY_BLOCK* NextBlock(YR_MEMORY_BLOCK_ITERATOR* it) {
  auto* r = static_cast<BlockReader*>(it->context);
  if (r->pos >= r->size || r->failed) return nullptr;
  std::uint8_t* const room = r->buffer.data();
  std::size_t filled = 0;
  while (filled < kBlockSize && r->pos + filled < r->size) {
    if ((r->pos + filled) != 0 && !r->job->Yield()) return nullptr;
    std::uint32_t got = 0;
    const std::uint32_t want =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadChunk, kBlockSize - filled));
    if (oqa::Failed(r->io->Read(room + filled, want, &got)) || got == 0) {
      r->failed = true;
      break;
    }
    filled += got;
  }
  if (filled == 0) return nullptr;
  r->hashes->Update(room, filled);
  r->block.base = r->pos;
  r->block.size = filled;
  r->block.context = r;
  r->block.fetch_data = &FetchBlock;
  r->pos += filled;
  return &r->block;
}

uint64_t BlockFileSize(YR_MEMORY_BLOCK_ITERATOR* it) {
  return static_cast<BlockReader*>(it->context)->size;
}

}  // namespace

oqa::objptr_t<IVerdict> IoScanJob::ScanLarge(const ScanNode& top, oqa::IIO* io, std::uint64_t size,
                                             result_t* result) {
  std::vector<std::uint8_t> head(4096);
  std::uint32_t got = 0;
  *result = io->Read(head.data(), 4096, &got);
  if (oqa::Failed(*result)) return nullptr;
  io->Seek(oqa::kSeekBegin, 0, nullptr);
  const FormatInfo f = DetectFormat(head.data(), got);
  Hashes hashes;
  StartHashes(&hashes, size, MagicContainer(f), CloudCandidate(top, f, size));
  BlockReader reader;
  reader.job = this;
  KeptBytesReader blocks(io);
  reader.io = &blocks;
  reader.size = size;
  reader.hashes = &hashes;
  YR_MEMORY_BLOCK_ITERATOR it{};
  it.context = &reader;
  it.first = &NextBlock;
  it.next = &NextBlock;
  it.file_size = &BlockFileSize;
  Matches matches;
  {
    PooledScanner scanner(*shared_.pool, &matches, kObjectFile, top.impl->path(), false);
    yr_scanner_scan_mem_blocks(scanner.get(), &it);
  }
  if (cancelled_) return nullptr;
  if (reader.failed) complete_ = false;
  hashes.Finish();
  if (reader.pos != size) {
    hashes.md5_value.clear();
    hashes.sha256_value.clear();
  }
  std::vector<Finding> findings;
  AddRuleFindings(*shared_.bases, matches, HeuristicLevel(f), &findings);
  IoSource source(io, size);
  ScanContainers(top, source, head.data(), got, hashes.sha256_value);
  oqa::objptr_t<IVerdict> verdict = Judge(top, std::move(findings), hashes, f, size, false);
  if (!verdict) PendToCloud(top, f, size, hashes);
  NoteHit(top, verdict, nullptr, size, io);
  return verdict;
}

}  // namespace avengine
