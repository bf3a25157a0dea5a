// The engine's limits, rule-scanner pool and verdict cache.
#include "modules/avengine/engine_core.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yara.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "modules/avengine/termination.h"
#include "unique_fd.h"

namespace avengine {
namespace {

constexpr char kVerdictCacheMagic[4] = {'Q', 'V', 'C', '2'};

void ReadNumber(const app_core::ConfigElement& e, const char* element, const char* name,
                std::uint64_t min, std::uint64_t max, std::uint64_t* value,
                std::vector<std::string>* lines) {
  const auto text = e.Get(name);
  if (!text) return;
  const auto v = ParseConfigNumber(*text);
  if (!v || *v < min || *v > max) {
    lines->push_back("Config <" + std::string(element) + "." + name + "> value <" + *text +
                     "> is not valid; default <" + std::to_string(*value) + "> is used");
    return;
  }
  *value = *v;
}

template <class T>
void ReadNumberAs(const app_core::ConfigElement& e, const char* element, const char* name,
                  std::uint64_t min, std::uint64_t max, T* value, std::vector<std::string>* lines) {
  std::uint64_t v = *value;
  ReadNumber(e, element, name, min, max, &v, lines);
  *value = static_cast<T>(v);
}

}  // namespace

EngineLimits ReadLimits(const app_core::ModuleConfig& config, std::vector<std::string>* lines) {
  EngineLimits l;
  const auto& engine = config.Element("engine");
  ReadNumberAs(engine, "engine", "threads", 0, 1024, &l.threads, lines);
  ReadNumber(engine, "engine", "wholeScanLimit", 1 << 20, 1ull << 32, &l.whole_scan_limit, lines);
  ReadNumber(engine, "engine", "hashLimit", 0, 1ull << 40, &l.hash_limit, lines);
  ReadNumberAs(engine, "engine", "timeout", 0, 86400, &l.timeout, lines);
  if (const auto v = engine.Get("verdictCache")) {
    if (*v == "true" || *v == "1") {
      l.verdict_cache = true;
    } else if (*v == "false" || *v == "0") {
      l.verdict_cache = false;
    } else {
      lines->push_back("Config <engine.verdictCache> value <" + *v +
                       "> is not valid; default <true> is used");
    }
  }
  const auto& archives = config.Element("archives");
  ReadNumberAs(archives, "archives", "depth", 0, 64, &l.archive_depth, lines);
  ReadNumber(archives, "archives", "memberMax", 0, 1ull << 40, &l.member_max, lines);
  ReadNumber(archives, "archives", "totalMax", 0, 1ull << 44, &l.total_max, lines);
  ReadNumber(archives, "archives", "ratioMax", 1, 1ull << 20, &l.ratio_max, lines);
  ReadNumber(archives, "archives", "membersMax", 0, 1ull << 32, &l.members_max, lines);
  const auto& memory = config.Element("memory");
  ReadNumber(memory, "memory", "regionMax", 4096, 1ull << 40, &l.memory_region_max, lines);
  ReadNumber(memory, "memory", "processMax", 4096, 1ull << 44, &l.memory_process_max, lines);
  ReadNumber(memory, "memory", "totalMax", 4096, 1ull << 48, &l.memory_total_max, lines);
  if (const auto v = memory.Get("protect")) {
    std::stringstream s(*v);
    for (std::string item; std::getline(s, item, ':');) {
      if (!item.empty()) l.memory_protect.insert(item);
    }
  } else {
    l.memory_protect = DefaultProtectedExecutables();
  }
  ReadNumberAs(memory, "memory", "terminateGrace", 0, 600000, &l.memory_terminate_grace, lines);
  if (const auto v = memory.Get("pids")) {
    std::stringstream s(*v);
    for (std::string item; std::getline(s, item, ',');) {
      const auto pid = ParseConfigNumber(item);
      if (!pid || *pid == 0 || *pid > 0x7fffffff) {
        lines->push_back("Config <memory.pids> entry <" + item + "> is not a process id");
        continue;
      }
      l.memory_pids.push_back(static_cast<int>(*pid));
    }
  }
  const auto& roots = config.Element("roots");
  if (const auto v = roots.Get("proc"); v && !v->empty()) l.proc_root = *v;
  return l;
}

namespace {

void DestroyHeld(ScannerPool::Held* held) {
  if (!held) return;
  yr_scanner_destroy(held->scanner);
  delete held;
}

}  // namespace

ScannerPool::~ScannerPool() {
  for (Held* held : free_) DestroyHeld(held);
  for (Slot& slot : slots_) DestroyHeld(slot.held.exchange(nullptr));
}

std::size_t ScannerPool::SlotOfThisThread() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

ScannerPool::Held* ScannerPool::TakeFromSlots() {
  for (Slot& slot : slots_) {
    if (Held* held = slot.held.exchange(nullptr)) return held;
  }
  return nullptr;
}

ScannerPool::Held* ScannerPool::Acquire() {
  if (Held* held = slots_[SlotOfThisThread()].held.exchange(nullptr)) return held;
  std::unique_lock<std::mutex> lock(mutex_);
  while (free_.empty() && created_ >= YR_MAX_THREADS) {
    // Told before the slots are looked at: a scanner given back into a slot after that look
    // sees the waiter and goes to the shared list instead.
    waiting_.fetch_add(1);
    Held* idle = TakeFromSlots();
    if (!idle) free_cv_.wait(lock);
    waiting_.fetch_sub(1);
    if (idle) return idle;
  }
  if (!free_.empty()) {
    Held* held = free_.back();
    free_.pop_back();
    return held;
  }
  ++created_;
  lock.unlock();
  auto held = std::make_unique<Held>();
  if (yr_scanner_create(rules_, &held->scanner) != ERROR_SUCCESS) {
    lock.lock();
    --created_;
    free_cv_.notify_one();
    return nullptr;
  }
  // Every scan is of bytes in the engine's own memory, never of a mapped file that could shrink
  // under it: no fault handlers need be set around each scan.
  yr_scanner_set_flags(held->scanner, SCAN_FLAGS_REPORT_RULES_MATCHING | SCAN_FLAGS_NO_TRYCATCH);
  if (timeout_ != 0) yr_scanner_set_timeout(held->scanner, static_cast<int>(timeout_));
  return held.release();
}

void ScannerPool::Release(Held* held) {
  if (!held) return;
  if (waiting_.load() == 0) {
    Held* empty = nullptr;
    std::atomic<Held*>& slot = slots_[SlotOfThisThread()].held;
    if (slot.compare_exchange_strong(empty, held)) {
      // A caller that began to wait before the scanner was in the slot may not have seen it.
      if (waiting_.load() == 0) return;
      held = slot.exchange(nullptr);
      if (!held) return;  // the waiter took it
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(held);
  free_cv_.notify_one();
}

Sha256 VerdictCacheIdentity(const Sha256& bases, const EngineLimits& limits) {
  const std::uint64_t values[] = {limits.whole_scan_limit, limits.hash_limit, limits.timeout,
                                  limits.archive_depth,    limits.member_max, limits.total_max,
                                  limits.ratio_max,        limits.members_max};
  std::uint8_t material[sizeof bases + sizeof values];
  std::memcpy(material, bases.data(), sizeof bases);
  std::memcpy(material + sizeof bases, values, sizeof values);
  Sha256 out{};
  unsigned int length = 0;
  EVP_Digest(material, sizeof material, out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

VerdictCache& VerdictCache::Instance() {
  static VerdictCache cache;
  return cache;
}

namespace {

// Asks the kernel to back the whole pages of a large new array at once: a load fills a few MB
// that would otherwise fault in one page at a time.
void PopulatePages(void* at, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kPage = 4096;
  auto* const first = static_cast<std::uint8_t*>(at);
  const std::size_t skip = (kPage - reinterpret_cast<std::uintptr_t>(first) % kPage) % kPage;
  if (bytes <= skip + kPage) return;
  // Only a hint: an older kernel refuses it, and the pages then fault in as they are written.
  ::madvise(first + skip, (bytes - skip) & ~(kPage - 1), MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)bytes;
#endif
}

// Moves count bytes through read or write, again after an interruption; false at an error or
// when the file ends first.
template <class Call, class Byte>
bool Whole(Call call, int fd, Byte* at, std::size_t count) {
  while (count != 0) {
    const ssize_t n = call(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadFully(int fd, void* out, std::size_t count) {
  return Whole(::read, fd, static_cast<std::uint8_t*>(out), count);
}

bool WriteFully(int fd, const void* data, std::size_t count) {
  return Whole(::write, fd, static_cast<const std::uint8_t*>(data), count);
}

// The folder made if it is missing; true when files can be created in it.
bool VerdictFolderWritable(const std::string& folder) {
  if (folder.empty()) return false;
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

void VerdictCache::Open(const Sha256& identity, const std::vector<std::string>& folders,
                        std::vector<std::string>* lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_ || identity != identity_) {
    for (Shard& shard : shards_) {
      std::unique_lock<std::shared_mutex> shard_lock(shard.mutex);
      shard.Reset();
    }
  }
  identity_ = identity;
  // Until a valid file of this identity is read whole into an empty cache, the file is behind.
  changed_ = true;
  file_.clear();
  for (const std::string& folder : folders) {
    if (VerdictFolderWritable(folder)) {
      file_ = folder + "/" + kFileName;
      break;
    }
  }
  open_ = true;
  if (file_.empty()) {
    std::string tried;
    for (const std::string& folder : folders) tried += (tried.empty() ? "<" : ", <") + folder + ">";
    lines->push_back(std::string("Verdict cache is kept in memory only: no folder for <") +
                     kFileName + "> is writable" + (tried.empty() ? "" : " (" + tried + ")"));
    return;
  }
  if (!folders.empty() && file_ != folders.front() + "/" + kFileName) {
    lines->push_back("Verdict cache is kept in <" + file_ + ">: <" + folders.front() +
                     "> is not writable");
  }
  // Only a file this user wrote, that nobody else can change, is read.
  const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return;
  const Fd file(fd);
  const std::string not_valid =
      "Verdict cache file <" + file_ + "> is not valid and is ignored; it is written anew";
  struct stat st {};
  std::uint8_t header[36];
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 0077) != 0 || st.st_size < 36 ||
      static_cast<std::uint64_t>(st.st_size) > 36 + 16ull * kMaxEntries ||
      (st.st_size - 36) % 16 != 0 || !ReadFully(fd, header, sizeof header) ||
      std::memcmp(header, kVerdictCacheMagic, 4) != 0) {
    lines->push_back(not_valid);
    return;
  }
  if (std::memcmp(header + 4, identity.data(), 32) != 0) {
    lines->push_back("Verdict cache file <" + file_ +
                     "> holds verdicts of other bases or engine settings; the cache starts empty");
    return;
  }
  // The whole cache is filled at once: every shard is taken for the load, in their order.
  std::array<std::unique_lock<std::shared_mutex>, kShards> shard_locks;
  for (std::size_t i = 0; i < kShards; ++i) {
    shard_locks[i] = std::unique_lock<std::shared_mutex>(shards_[i].mutex);
  }
  // What this process holds already is as new as the file, or newer.
  for (const Shard& shard : shards_) {
    if (!shard.entries.empty()) return;
  }
  // The keys are digests, spread evenly over the shards; they are read through one small buffer
  // that stays in the processor's cache, not copied whole first.
  const auto records = static_cast<std::size_t>((st.st_size - 36) / 16);
  const std::size_t share = records / kShards;
  for (Shard& shard : shards_) shard.Reserve(std::min(kShardMax, share + share / 8 + 64));
  std::vector<CacheKey> chunk(std::min<std::size_t>(records, 4096));
  std::size_t held = 0;
  for (std::size_t left = records; left != 0;) {
    const std::size_t n = std::min(left, chunk.size());
    if (!ReadFully(fd, chunk.data(), 16 * n)) {
      for (Shard& shard : shards_) shard.Reset();
      lines->push_back(not_valid);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (shards_[ShardOf(chunk[i])].Insert(chunk[i])) ++held;
    }
    left -= n;
  }
  // Repeated keys, or more than a shard holds, make the file differ from what is held.
  if (held == records) {
    std::size_t kept = 0;
    for (const Shard& shard : shards_) kept += shard.entries.size();
    changed_ = kept != records;
  }
}

void VerdictCache::SetPartition(std::uint64_t partition) { partition_ = partition; }

std::uint64_t VerdictCache::partition() const { return partition_; }

namespace {

// Keys are digests, yet tests and other callers may hand structured ones: the bits are mixed.
std::size_t SlotHash(const CacheKey& key) {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, key.data(), 8);
  std::memcpy(&b, key.data() + 8, 8);
  std::uint64_t z = a ^ (b * 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return static_cast<std::size_t>(z ^ (z >> 31));
}

// Two words compared in place: the array's own comparison calls memcmp for every probe.
bool SameKey(const CacheKey& a, const CacheKey& b) {
  std::uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  std::memcpy(&a0, a.data(), 8);
  std::memcpy(&a1, a.data() + 8, 8);
  std::memcpy(&b0, b.data(), 8);
  std::memcpy(&b1, b.data() + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// A slot holds its entry's position + 1 in the low bits and, above them, bits of the entry's hash
// that its place does not use: a probe past another key seldom has to read that key, which lies
// elsewhere in memory. Asked for every object, the cache of a first scan misses nearly always.
constexpr unsigned kPositionBits = 17;
constexpr std::uint32_t kPositionMask = (1u << kPositionBits) - 1;
static_assert(VerdictCache::kMaxEntries / 16 < kPositionMask && sizeof(std::size_t) == 8,
              "a shard's positions + 1 fit below the tag of a 64-bit hash");

std::uint32_t TagOf(std::size_t hash) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> (64 - (32 - kPositionBits)))
         << kPositionBits;
}

std::uint32_t PositionOf(std::uint32_t slot) { return (slot & kPositionMask) - 1; }

// Whether the slot names the key whose hash gave the tag.
bool Names(const std::vector<CacheKey>& entries, std::uint32_t slot, std::uint32_t tag,
           const CacheKey& key) {
  return (slot & ~kPositionMask) == tag && SameKey(entries[PositionOf(slot)], key);
}

}  // namespace

std::size_t VerdictCache::Shard::Find(const CacheKey& key) const {
  if (slots.empty()) return 0;
  const std::size_t mask = slots.size() - 1;
  const std::size_t hash = SlotHash(key);
  const std::uint32_t tag = TagOf(hash);
  for (std::size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
    if (Names(entries, slots[i], tag, key)) return i;
  }
  return slots.size();
}

void VerdictCache::Shard::Index(std::uint32_t position) {
  const std::size_t mask = slots.size() - 1;
  const std::size_t hash = SlotHash(entries[position]);
  std::size_t i = hash & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = (position + 1) | TagOf(hash);
}

void VerdictCache::Shard::Unindex(std::size_t slot) {
  // Linear probing without tombstones: the entries after the freed slot move back into it when
  // their home slot does not lie between the two.
  const std::size_t mask = slots.size() - 1;
  std::size_t hole = slot;
  for (std::size_t j = (hole + 1) & mask; slots[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = SlotHash(entries[PositionOf(slots[j])]) & mask;
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots[hole] = slots[j];
    hole = j;
  }
  slots[hole] = 0;
}

void VerdictCache::Shard::Reserve(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;  // at most half full
  entries.reserve(count);
  PopulatePages(entries.data(), entries.capacity() * sizeof(CacheKey));
  if (size <= slots.size()) return;
  slots.assign(size, 0);
  for (std::size_t p = 0; p < entries.size(); ++p) Index(static_cast<std::uint32_t>(p));
}

bool VerdictCache::Shard::Insert(const CacheKey& key) {
  // A key already held keeps its age; past the bound the oldest entry makes room.
  const bool full = entries.size() >= kShardMax;
  if (!full && 2 * (entries.size() + 1) > slots.size()) {
    Reserve(std::min(kShardMax, std::max<std::size_t>(8, 2 * entries.size())));
  }
  const std::size_t mask = slots.size() - 1;
  const std::size_t hash = SlotHash(key);
  const std::uint32_t tag = TagOf(hash);
  std::size_t i = hash & mask;
  for (; slots[i] != 0; i = (i + 1) & mask) {
    if (Names(entries, slots[i], tag, key)) return false;
  }
  if (!full) {
    entries.push_back(key);
    slots[i] = static_cast<std::uint32_t>(entries.size()) | tag;
    return true;
  }
  Unindex(Find(entries[oldest]));
  entries[oldest] = key;
  Index(static_cast<std::uint32_t>(oldest));
  oldest = (oldest + 1) % kShardMax;
  return true;
}

void VerdictCache::Shard::Reset() {
  entries = {};
  slots = {};
  oldest = 0;
}

bool VerdictCache::Contains(const CacheKey& key) const {
  if (!open_) return false;
  const Shard& shard = shards_[ShardOf(key)];
  // A rescan asks for every file and adds none: the threads read the shards side by side.
  std::shared_lock<std::shared_mutex> lock(shard.mutex);
  return shard.Find(key) != shard.slots.size();
}

void VerdictCache::Add(const CacheKey& key) {
  if (!open_) return;
  Shard& shard = shards_[ShardOf(key)];
  std::unique_lock<std::shared_mutex> lock(shard.mutex);
  if (shard.Insert(key)) changed_ = true;
}

bool VerdictCache::Save() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_ || file_.empty()) return false;
  // Keys added while the file is written set the mark again, for the next save.
  if (!changed_.exchange(false)) return true;
  const std::string temp = file_ + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    changed_ = true;
    return false;
  }
  // Each shard is written from its own array, oldest first: its entries from `oldest` to the end,
  // then those before. The shards stay readable, and only new keys wait, until the file is out.
  std::array<std::shared_lock<std::shared_mutex>, kShards> shard_locks;
  for (std::size_t i = 0; i < kShards; ++i) {
    shard_locks[i] = std::shared_lock<std::shared_mutex>(shards_[i].mutex);
  }
  std::uint8_t header[36];
  std::memcpy(header, kVerdictCacheMagic, 4);
  std::memcpy(header + 4, identity_.data(), 32);
  bool ok = WriteFully(fd, header, sizeof header);
  for (const Shard& shard : shards_) {
    const CacheKey* keys = shard.entries.data();
    const std::size_t n = shard.entries.size();
    ok = ok && WriteFully(fd, keys + shard.oldest, 16 * (n - shard.oldest)) &&
         WriteFully(fd, keys, 16 * shard.oldest);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) {
    ::unlink(temp.c_str());
    changed_ = true;
    return false;
  }
  return true;
}

void VerdictCache::Clear() {
  for (Shard& shard : shards_) {
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    shard.Reset();
  }
  changed_ = true;
}

std::size_t VerdictCache::size() const {
  std::size_t n = 0;
  for (const Shard& shard : shards_) {
    std::shared_lock<std::shared_mutex> lock(shard.mutex);
    n += shard.entries.size();
  }
  return n;
}

std::string VerdictCache::file() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_;
}

}  // namespace avengine
