// What every context of one initialised engine shares, and the rule-scan helpers the file and
// memory scans both use.
#pragma once

#include <yara.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/itracer.h"
#include "modules/avengine/bases.h"
#include "modules/avengine/engine_core.h"
#include "scan_objects.h"

#define AVENGINE_TAG "zph: avengine: "

namespace avengine {

class CloudQueue;

// Pages that large objects are read whole into: kept from one object to the next and grown to
// the largest, up to a bound past which an object has pages of its own.
class LargePages {
 public:
  static constexpr std::size_t kKeptMax = 16u << 20;
  static constexpr std::size_t kStep = 2u << 20;
  LargePages() = default;
  ~LargePages();
  LargePages(const LargePages&) = delete;
  LargePages& operator=(const LargePages&) = delete;
  // Room for size bytes, or nullptr when size is past the bound; valid until the next call.
  std::uint8_t* Reserve(std::size_t size);
  std::size_t capacity() const { return capacity_; }
  // The room Reserve maps for size bytes.
  static std::size_t RoundUp(std::size_t size) { return (size + kStep - 1) / kStep * kStep; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The large objects read whole take turns within a budget of bytes, so that their buffers
// together stay within it whatever the number of scan threads: objects that fit go together, one
// larger than the budget goes alone. One set of pages is kept for the next object and counted at
// its size while lent, and dropped before an object that goes alone.
class LargeTurns {
 public:
  // Three objects at the bound of the kept pages, one for each thread of a scan's pool as it is
  // shipped (more threads take turns): the block cache in front of their I/O keeps no second
  // copy of bytes read whole.
  static constexpr std::size_t kBudget = 3 * LargePages::kKeptMax;

  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    ~Turn();
    // The kept pages lent for the object, or null when it maps its own.
    LargePages* pages() const { return pages_.get(); }
    explicit operator bool() const { return turns_ != nullptr; }

   private:
    friend class LargeTurns;
    LargeTurns* turns_ = nullptr;
    std::size_t charge_ = 0;
    std::unique_ptr<LargePages> pages_;
  };

  // Waits for the turn of an object of this size.
  Turn Take(std::size_t size);

 private:
  void Give(std::size_t charge, std::unique_ptr<LargePages> pages);

  std::mutex mutex_;
  std::condition_variable free_cv_;
  std::size_t in_use_ = 0;
  std::size_t waiting_alone_ = 0;  // objects past the budget: the others let them go first
  std::unique_ptr<LargePages> kept_ = std::make_unique<LargePages>();  // null while lent
};

struct EngineShared {
  std::unique_ptr<YaraLibrary> yara;
  std::unique_ptr<Bases> bases;
  std::unique_ptr<ScannerPool> pool;
  EngineLimits limits;
  oqa::objptr_t<oqa::ITracer> tracer;
  std::shared_ptr<CloudQueue> cloud;  // the objects waiting for the cloud, of every context
  // Taken while a large object is read whole and scanned.
  mutable LargeTurns large_turns;
};

// One stretch of the scanned bytes that a `$cure*` string matched.
struct CureRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// What one rule scan found; the `$cure*` matches only when a cure asked for them.
struct Matches {
  std::vector<const YR_RULE*> rules;
  bool want_cure_ranges = false;
  std::unordered_map<const YR_RULE*, std::vector<CureRange>> cure_ranges;
};

// Object types the rules see in object_type.
inline constexpr int kObjectFile = 3;
inline constexpr int kObjectMemory = 4;

// Holds one pooled scanner with the externals of one object.
class PooledScanner {
 public:
  PooledScanner(ScannerPool& pool, Matches* matches, int object_type, const std::string& path,
                bool in_archive);
  ~PooledScanner();
  PooledScanner(const PooledScanner&) = delete;
  PooledScanner& operator=(const PooledScanner&) = delete;
  YR_SCANNER* get() const { return held_->scanner; }

 private:
  ScannerPool& pool_;
  ScannerPool::Held* held_;
};

// A candidate detection, before the worst one is picked.
struct Finding {
  Danger danger = Danger::kHigh;
  VerdictData data;
  CureKind cure = CureKind::kNone;
  std::vector<CureRange> cure_ranges;
};

// Turns rule hits into findings; heuristic rules count only up to the given level.
void AddRuleFindings(const Bases& bases, const Matches& matches, std::uint32_t heuristic_level,
                     std::vector<Finding>* findings);
// The worst finding, or none.
std::optional<Finding> Worst(const std::vector<Finding>& findings);

oqa::result_t CreateMemoryContext(std::shared_ptr<EngineShared> shared,
                                  oqa::IServiceLocator* locator, void** out);

}  // namespace avengine
