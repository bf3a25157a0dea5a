// The engine's limits, rule-scanner pool and verdict cache.
#include "modules/avengine/engine_core.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yara.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "modules/avengine/termination.h"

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
      shard.keys.clear();
      shard.order.clear();
    }
  }
  identity_ = identity;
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
  struct stat st {};
  std::vector<std::uint8_t> bytes;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 0077) == 0 && st.st_size >= 36 &&
      static_cast<std::uint64_t>(st.st_size) <= 36 + 16ull * kMaxEntries) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  }
  if (fd >= 0) ::close(fd);
  if (bytes.size() < 36 || std::memcmp(bytes.data(), kVerdictCacheMagic, 4) != 0 ||
      (bytes.size() - 36) % 16 != 0) {
    lines->push_back("Verdict cache file <" + file_ + "> is not valid and is ignored; it is " +
                     "written anew");
    return;
  }
  if (std::memcmp(bytes.data() + 4, identity.data(), 32) != 0) {
    lines->push_back("Verdict cache file <" + file_ +
                     "> holds verdicts of other bases or engine settings; the cache starts empty");
    return;
  }
  // What this process holds already is as new as the file, or newer.
  for (const Shard& shard : shards_) {
    std::unique_lock<std::shared_mutex> shard_lock(shard.mutex);
    if (!shard.order.empty()) return;
  }
  for (std::size_t at = 36; at < bytes.size(); at += 16) {
    CacheKey k;
    std::memcpy(k.data(), bytes.data() + at, 16);
    Shard& shard = shards_[ShardOf(k)];
    std::unique_lock<std::shared_mutex> shard_lock(shard.mutex);
    AddLocked(shard, k);
  }
}

void VerdictCache::SetPartition(std::uint64_t partition) { partition_ = partition; }

std::uint64_t VerdictCache::partition() const { return partition_; }

bool VerdictCache::Contains(const CacheKey& key) const {
  if (!open_) return false;
  const Shard& shard = shards_[ShardOf(key)];
  // A rescan asks for every file and adds none: the threads read the shards side by side.
  std::shared_lock<std::shared_mutex> lock(shard.mutex);
  return shard.keys.count(key) != 0;
}

void VerdictCache::AddLocked(Shard& shard, const CacheKey& key) {
  // A key already held keeps its age; past the bound the oldest entries make room.
  if (!shard.keys.insert(key).second) return;
  while (shard.order.size() >= kShardMax) {
    shard.keys.erase(shard.order.front());
    shard.order.pop_front();
  }
  shard.order.push_back(key);
}

void VerdictCache::Add(const CacheKey& key) {
  if (!open_) return;
  Shard& shard = shards_[ShardOf(key)];
  std::unique_lock<std::shared_mutex> lock(shard.mutex);
  AddLocked(shard, key);
}

bool VerdictCache::Save() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_ || file_.empty()) return false;
  const std::string temp = file_ + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<std::uint8_t> bytes(kVerdictCacheMagic, kVerdictCacheMagic + 4);
  bytes.insert(bytes.end(), identity_.begin(), identity_.end());
  for (const Shard& shard : shards_) {
    std::unique_lock<std::shared_mutex> shard_lock(shard.mutex);
    for (const CacheKey& k : shard.order) bytes.insert(bytes.end(), k.begin(), k.end());
  }
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void VerdictCache::Clear() {
  for (Shard& shard : shards_) {
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    shard.keys.clear();
    shard.order.clear();
  }
}

std::size_t VerdictCache::size() const {
  std::size_t n = 0;
  for (const Shard& shard : shards_) {
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    n += shard.order.size();
  }
  return n;
}

std::string VerdictCache::file() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_;
}

}  // namespace avengine
