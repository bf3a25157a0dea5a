// What every context of one initialised engine shares, and the rule-scan helpers the file and
// memory scans both use.
#pragma once

#include <yara.h>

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

struct EngineShared {
  std::unique_ptr<YaraLibrary> yara;
  std::unique_ptr<Bases> bases;
  std::unique_ptr<ScannerPool> pool;
  EngineLimits limits;
  oqa::objptr_t<oqa::ITracer> tracer;
  std::shared_ptr<CloudQueue> cloud;  // the objects waiting for the cloud, of every context
  // Held while a large object is read whole and scanned: the scan threads take turns with them,
  // so that their buffers together stay near one large object, not one per thread.
  mutable std::mutex large_whole;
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
  YR_SCANNER* get() const { return scanner_; }

 private:
  ScannerPool& pool_;
  YR_SCANNER* scanner_;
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
