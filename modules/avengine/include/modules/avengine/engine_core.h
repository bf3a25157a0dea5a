// The engine's shared state behind its interfaces: limits from config.qvm, the verified bases,
// the pool of rule scanners and the verdict cache.
#pragma once

#include <yara.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "modules/app_core/module_config.h"
#include "modules/avengine/bases.h"

namespace avengine {

struct EngineLimits {
  std::uint32_t threads = 0;
  std::uint64_t whole_scan_limit = 64ull << 20;
  std::uint64_t hash_limit = 64ull << 20;
  std::uint32_t timeout = 0;  // seconds per rule scan; 0: none
  bool verdict_cache = true;
  std::uint32_t archive_depth = 8;
  std::uint64_t member_max = 256ull << 20;
  std::uint64_t total_max = 1ull << 30;
  std::uint64_t ratio_max = 250;
  std::uint64_t members_max = 100000;
  std::uint64_t memory_region_max = 64ull << 20;    // one region
  std::uint64_t memory_process_max = 256ull << 20;  // one process
  std::uint64_t memory_total_max = 4ull << 30;      // the whole walk
  std::set<std::string> memory_protect;             // executables never terminated
  std::uint32_t memory_terminate_grace = 5000;      // ms between SIGTERM and SIGKILL
  std::vector<int> memory_pids;                     // empty: every process
  std::string proc_root = "/proc";
};

// Reads the engine's elements; each bad value adds a line to *lines and keeps its default.
EngineLimits ReadLimits(const app_core::ModuleConfig& config, std::vector<std::string>* lines);

// Rule scanners shared by every thread: at most YR_MAX_THREADS exist, more callers wait. A
// thread gives its scanner back into a slot of its own and takes it from there again, so that a
// scan thread meets the others on no lock while scanners are free; the shared list serves the
// rest.
class ScannerPool {
 public:
  // One scanner and the externals last defined on it, which stay until they are defined again.
  struct Held {
    YR_SCANNER* scanner = nullptr;
    std::int64_t object_type = -1;
    int in_archive = -1;
  };

  explicit ScannerPool(YR_RULES* rules, std::uint32_t timeout) : rules_(rules), timeout_(timeout) {}
  ~ScannerPool();
  ScannerPool(const ScannerPool&) = delete;
  ScannerPool& operator=(const ScannerPool&) = delete;

  // Null when no scanner can be made.
  Held* Acquire();
  void Release(Held* held);

 private:
  static constexpr std::size_t kSlots = 16;
  struct alignas(64) Slot {
    std::atomic<Held*> held{nullptr};
  };
  static std::size_t SlotOfThisThread();
  // A scanner left in any thread's slot, or null; the caller holds mutex_.
  Held* TakeFromSlots();

  YR_RULES* rules_;
  std::uint32_t timeout_;
  std::array<Slot, kSlots> slots_;
  // Callers waiting for a scanner: while there are any, scanners go back to the shared list.
  std::atomic<std::size_t> waiting_{0};
  std::mutex mutex_;
  std::condition_variable free_cv_;
  std::vector<Held*> free_;
  std::size_t created_ = 0;
};

using CacheKey = std::array<std::uint8_t, 16>;

// What a clean verdict depends on besides the object: the bases and the engine's limits. A cache
// made under other ones is emptied.
Sha256 VerdictCacheIdentity(const Sha256& bases, const EngineLimits& limits);

// Clean verdicts of complete scans, per bases and engine settings; shared by every engine of the
// module so that it outlives one engine. At most kMaxEntries keys are kept: past that the oldest
// are dropped. The keys are spread over shards, each with its own lock, so that the scan threads
// rarely meet on one.
class VerdictCache {
 public:
  static VerdictCache& Instance();
  static constexpr std::size_t kMaxEntries = 1u << 20;
  static constexpr char kFileName[] = "verdicts.qvc";

  // New identity: drops every entry unless it is the same; then adds the entries of the cache
  // file, kept in the first of the folders where it can be written (the bases' cache folder,
  // else the data folder). A file that is not ours or not a cache is ignored, and rewritten by
  // Save. Each thing worth telling adds a line to *lines.
  void Open(const Sha256& identity, const std::vector<std::string>& folders,
            std::vector<std::string>* lines);
  void SetPartition(std::uint64_t partition);
  std::uint64_t partition() const;
  bool Contains(const CacheKey& key) const;
  void Add(const CacheKey& key);
  // Rewrites the file atomically, oldest entries first, when what is held differs from it; false
  // when it could not.
  bool Save() const;
  void Clear();
  std::size_t size() const;
  // The cache file in use; empty when the cache lives in memory only.
  std::string file() const;

 private:
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kShardMax = kMaxEntries / kShards;
  // The keys of one shard in the order they came, and an open-addressing index over them: a run
  // loads, asks and frees a few large arrays instead of a node per key.
  struct Shard {
    mutable std::shared_mutex mutex;
    std::vector<CacheKey> entries;  // oldest first from `oldest` on, once the shard is full
    std::size_t oldest = 0;
    std::vector<std::uint32_t> slots;  // 0: free; else the entry's position + 1 and a tag

    std::size_t Find(const CacheKey& key) const;  // the key's slot, or slots.size()
    bool Insert(const CacheKey& key);             // false when the key was held already
    void Index(std::uint32_t position);
    void Unindex(std::size_t slot);
    void Reserve(std::size_t count);
    void Reset();
  };
  static std::size_t ShardOf(const CacheKey& key) { return key[15] % kShards; }
  bool AddLocked(Shard& shard, const CacheKey& key);

  mutable std::mutex mutex_;  // identity, file and the open state
  Sha256 identity_{};
  std::atomic<bool> open_{false};
  // Whether what is held differs from the file: a run that only asks leaves the file alone.
  mutable std::atomic<bool> changed_{false};
  std::string file_;
  std::atomic<std::uint64_t> partition_{0};
  std::array<Shard, kShards> shards_;
};

}  // namespace avengine
