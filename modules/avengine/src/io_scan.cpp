// The scan of one object read through an I/O: the rules and hash lists over its bytes, the
// verdict, and the dispatch of a container to its reader, whose children are scanned in turn
// as nested objects, with the notifications in their order.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/object.h"
#include "component/oqa/tracer/trace_stream.h"
#include "containers/reader.h"
#include "io_scan.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine_init.h"
#include "modules/api/providers/format.h"
#include "scan_support.h"

namespace avengine {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// Huge pages where the system gives them: 16 MiB read into small pages costs thousands of
// faults, each page zeroed apart, several times the read itself.
std::uint8_t* MapLargeRoom(std::size_t size) {
  // An anonymous mapping arrives zeroed and page-aligned. Whoever takes the address owns it and
  // must unmap it with the same size, as IoWholeBuffer and LargePages do in their destructors.
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null; turning it into null here lets the
  // callers test the pointer alone.
  if (pages == MAP_FAILED) return nullptr;
  (void)::madvise(pages, size, MADV_HUGEPAGE);  // only advice: small pages serve as well
  return static_cast<std::uint8_t*>(pages);
}

namespace {

constexpr std::uint64_t kRatioFloor = 1u << 20;  // small members may compress as they like
constexpr std::size_t kHeadSize = 4096;
// The bound belongs to the small side: an object of exactly 4194304 bytes is read into the
// thread's SmallRoom, one byte more takes a turn and mapped pages. IoWholeBuffer and ScanTop both
// compare against it and have to agree, or a large object would be read without a turn.
constexpr std::uint64_t kLargeWhole = 4u << 20;  // read whole one at a time

// The bytes of one object read whole: a small object in the thread's own vector, reused; a
// large one in the engine's kept pages while it holds the turn of the large objects, else in
// pages mapped for it alone and unmapped after it, so that no thread's C heap keeps the room of a
// large object.
// The room of a thread's small objects: grown to the largest, never cleared (each object's bytes
// are read over it).
class SmallRoom {
 public:
  // The pointer stays good until a larger size is asked for; growing drops the old bytes without
  // copying them. Before any growth a request for zero bytes returns null.
  std::uint8_t* Reserve(std::size_t size) {
    if (size > capacity_) {
      bytes_.reset(new std::uint8_t[size]);
      // Set after the allocation, so that if new throws, the old block and its old capacity still
      // belong together.
      capacity_ = size;
    }
    return bytes_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

class IoWholeBuffer {
 public:
  // Picks the room in order of cost: the thread's small room, then the kept pages if there are any
  // and they can hold the size, then a mapping of its own. Throws bad_alloc when the last of these
  // fails, so a constructed large buffer has an address.
  IoWholeBuffer(SmallRoom& small, LargePages* kept, std::size_t size) : size_(size) {
    if (size <= kLargeWhole) {
      data_ = small.Reserve(size);
      return;
    }
    if (kept && (data_ = kept->Reserve(size)) != nullptr) return;
    data_ = MapLargeRoom(size);
    if (!data_) throw std::bad_alloc();
    // Marks the one case in which this object owns its memory. The small room and the kept pages
    // outlive the buffer, and the destructor must leave them mapped.
    mapped_ = true;
  }
  ~IoWholeBuffer() {
    if (mapped_) ::munmap(data_, size_);
  }
  IoWholeBuffer(const IoWholeBuffer&) = delete;
  IoWholeBuffer& operator=(const IoWholeBuffer&) = delete;
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_;
  bool mapped_ = false;
};

constexpr std::uint32_t kAllowArchives = 0x8;
constexpr std::uint32_t kAllowCompressed = 0x10;

}  // namespace

LargePages::~LargePages() {
  // Unmaps the rounded capacity that was mapped, not the size last asked for.
  if (data_) ::munmap(data_, capacity_);
}

// The source loses its pointer to the turns, so its destructor gives nothing back and the charge
// is returned once.
LargeTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)),
      charge_(other.charge_),
      pages_(std::move(other.pages_)) {}

LargeTurns::Turn& LargeTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // A turn already held goes back before the new one is taken over; otherwise its charge would
    // stay in in_use_ and later callers would wait for room that is not in use.
    if (turns_) turns_->Give(charge_, std::move(pages_));
    turns_ = std::exchange(other.turns_, nullptr);
    charge_ = other.charge_;
    pages_ = std::move(other.pages_);
  }
  return *this;
}

LargeTurns::Turn::~Turn() {
  if (turns_) turns_->Give(charge_, std::move(pages_));
}

// Blocks until the object fits the shared budget and returns a Turn that gives the charge back
// when destroyed. A thread that already holds a turn must not wait here, since the room it waits
// for may be its own.
LargeTurns::Turn LargeTurns::Take(std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  Turn turn;
  turn.turns_ = this;
  if (size > kBudget) {
    // While this count is not zero, objects within the budget stay in their own wait below. That
    // lets in_use_ drain to zero; otherwise a steady run of smaller objects could keep an
    // oversized one waiting without end.
    ++waiting_alone_;
    free_cv_.wait(lock, [&] { return in_use_ == 0; });
    --waiting_alone_;
    // Replacing the kept pages unmaps the old ones. The charge is then above the budget by itself,
    // so objects within the budget wait until this turn is given back.
    kept_ = std::make_unique<LargePages>();  // only its own pages beside it
    turn.charge_ = size;
  } else {
    // The kept pages are counted at their size while they are lent.
    const auto charge = [&] {
      // With 16 MiB kept, an object whose rounded size is 5 MiB is charged 16 MiB, because that
      // much stays mapped. When another turn has the kept pages, kept_ is null and the object is
      // charged its own size.
      return kept_ ? std::max(LargePages::RoundUp(size), kept_->capacity()) : size;
    };
    // The charge is worked out anew at each wake-up, because kept_ may have been lent or returned
    // in the meantime.
    free_cv_.wait(lock, [&] { return waiting_alone_ == 0 && in_use_ + charge() <= kBudget; });
    // Must come before the move on the next line: once kept_ is empty, the same call would give
    // the bare size and the lent pages would go uncounted.
    turn.charge_ = charge();
    turn.pages_ = std::move(kept_);
  }
  in_use_ += turn.charge_;
  return turn;
}

void LargeTurns::Give(std::size_t charge, std::unique_ptr<LargePages> pages) {
  const std::lock_guard<std::mutex> lock(mutex_);
  in_use_ -= charge;
  // A turn that got no pages must not wipe out those another turn has returned.
  if (pages) kept_ = std::move(pages);
  // Wakes all waiters, since they wait for different things: one woken alone might still not fit
  // while another could go ahead.
  free_cv_.notify_all();
}

// Returns null when the size is above kKeptMax or the mapping fails, and the caller then maps its
// own pages. Reused pages still hold the bytes of earlier objects, so a reader must go by the
// count it filled, not by the size of the room.
std::uint8_t* LargePages::Reserve(std::size_t size) {
  if (size > kKeptMax) return nullptr;
  if (size <= capacity_) return data_;
  const std::size_t capacity = RoundUp(size);
  // The new room is mapped before the old one is dropped, so a failure leaves the old pages and
  // capacity as they were. The contents are not carried over.
  std::uint8_t* const pages = MapLargeRoom(capacity);
  if (!pages) return nullptr;
  if (data_) ::munmap(data_, capacity_);
  data_ = pages;
  capacity_ = capacity;
  return data_;
}

namespace {

// Called by libyara during the scan, with the Matches given to the PooledScanner as user. It
// returns CALLBACK_CONTINUE on every path, so one match does not end the scan and all matching
// rules are collected.
int OnRuleMessage(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  auto* matches = static_cast<Matches*>(user);
  const auto* rule = static_cast<const YR_RULE*>(data);
  matches->rules.push_back(rule);
  if (!matches->want_cure_ranges) return CALLBACK_CONTINUE;
  const YR_STRING* string = nullptr;
  yr_rule_strings_foreach(rule, string) {
    // Compares the first five characters, so $cure, $cure1 and $cure_tail all count, while $body
    // does not.
    if (std::strncmp(string->identifier, "$cure", 5) != 0) continue;
    for (const YR_MATCH* at = context->matches[string->idx].head; at != nullptr;) {
      // libyara keeps its matches at any address: each is read through an aligned copy.
      YR_MATCH match;
      std::memcpy(&match, at, sizeof match);
      if (!match.is_private) {
        // The range is counted from the start of the scanned data: a block base of 0, an offset of
        // 120 and a length of 8 give the range 120, 8.
        matches->cure_ranges[rule].push_back(
            CureRange{static_cast<std::uint64_t>(match.base + match.offset),
                      static_cast<std::uint64_t>(match.match_length)});
      }
      at = match.next;
    }
  }
  return CALLBACK_CONTINUE;
}

}  // namespace

// Borrows a scanner from the pool for one object and sets it up. The Matches pointer is kept as
// callback data, so it must outlive the scan. The path is defined for each object; the other two
// variables are compared with what the scanner last held.
PooledScanner::PooledScanner(ScannerPool& pool, Matches* matches, int object_type,
                             const std::string& path, bool in_archive)
    : pool_(pool), held_(pool.Acquire()) {
  if (!held_) throw std::bad_alloc();
  YR_SCANNER* scanner = held_->scanner;
  yr_scanner_set_callback(scanner, &OnRuleMessage, matches);
  // The scanner keeps what was defined for the object before: only what differs is defined.
  if (held_->object_type != object_type) {
    held_->object_type =
        yr_scanner_define_integer_variable(scanner, "object_type", object_type) == ERROR_SUCCESS
            ? object_type
            : -1;
  }
  yr_scanner_define_string_variable(scanner, "object_path", path.c_str());
  const int archived = in_archive ? 1 : 0;
  if (held_->in_archive != archived) {
    // When the definition fails, -1 is stored, which equals neither 0 nor 1, so the next object to
    // use this scanner defines the variable again.
    held_->in_archive =
        yr_scanner_define_boolean_variable(scanner, "in_archive", archived) == ERROR_SUCCESS
            ? archived
            : -1;
  }
}

PooledScanner::~PooledScanner() { pool_.Release(held_); }

// Turns matched rules into findings in the order they matched. Rules the bases have no record of
// are passed over.
void AddRuleFindings(const Bases& bases, const Matches& matches, std::uint32_t heuristic_level,
                     std::vector<Finding>* findings) {
  for (const YR_RULE* rule : matches.rules) {
    const RuleInfo* info = bases.FindRule(rule);
    if (!info) continue;
    // A heuristic value of 0 marks a rule that applies at any level. Otherwise the rule counts up
    // to the level set: at level 2, rules of 1 and 2 are kept and a rule of 3 is dropped; at level
    // 0 every heuristic rule is dropped.
    if (info->meta.heuristic != 0 && info->meta.heuristic > heuristic_level) continue;
    Finding f;
    f.danger = info->meta.danger;
    f.cure = info->meta.cure;
    f.data.name = info->name;
    f.data.value = info->meta.type;
    f.data.record = info->record;
    f.data.revision = info->meta.revision;
    // Tells where a finding came from: 1 is a rule, while Judge sets 2 for an MD5 hit and 3 for a
    // SHA-256 hit.
    f.data.kind = 1;
    f.data.bases_time = bases.time_ticks();
    f.data.flags = info->meta.ignore_signature ? 0x2 : 0;
    ApplyDanger(f.danger, &f.data);
    if (const auto it = matches.cure_ranges.find(rule); it != matches.cure_ranges.end()) {
      f.cure_ranges = it->second;
    }
    findings->push_back(std::move(f));
  }
}

std::optional<Finding> Worst(const std::vector<Finding>& findings) {
  const Finding* worst = nullptr;
  for (const Finding& f : findings) {
    // A lower danger value is the worse one, and the strict comparison keeps the first of equals.
    // For values 3, 1, 1 the second finding wins. Judge appends hash hits after the rules, so on a
    // tie the rule names the verdict.
    if (!worst || f.danger < worst->danger) worst = &f;
  }
  if (!worst) return std::nullopt;
  return *worst;
}

AnomalyWriter* ScanLinks::anomaly() {
  // The writer is looked up on first use and the outcome is kept, a null one included, so a
  // missing writer is not looked up again for each object.
  std::call_once(anomaly_taken_,
                 [this] { anomaly_ = AnomalyWriter::From(locator_.get(), tracer_); });
  return anomaly_.get();
}

CloudLink* ScanLinks::cloud() {
  std::call_once(cloud_taken_,
                 [this] { cloud_ = CloudLink::From(locator_.get(), tracer_, queue_); });
  return cloud_.get();
}

IoScanJob::IoScanJob(const EngineShared& shared, const Callbacks& callbacks, ScanLinks& links,
                     const ScanIoSettings& settings)
    : shared_(shared), callbacks_(callbacks), links_(links), settings_(settings) {}

// Returns false once the scan is to stop. Cancellation is sticky: after the first kCancelled the
// program is not asked again. Without a yield callback the scan simply goes on.
bool IoScanJob::Yield() {
  if (cancelled_) return false;
  if (callbacks_.yield && callbacks_.yield->Yield() == rc::kCancelled) cancelled_ = true;
  return !cancelled_;
}

void IoScanJob::Event(const ScanNode& node, std::uint32_t kind, oqa::IPropertyBag* bag,
                      result_t* answer) {
  oqa::objptr_t<oqa::IPropertyBag> own;
  if (!bag) {
    if (oqa::Failed(oqa::CreateSimpleObject<oqa::PropertyBag>(own))) throw std::bad_alloc();
    bag = own.get();
  }
  // The program's answer goes no further than the answer pointer. ArchiveEvent is the caller here
  // that passes one and acts on it.
  const result_t r = callbacks_.notify->OnScanEvent(node.ref.get(), kind, bag);
  if (answer) *answer = r;
}

// A limit left the object, or the rest of the container, unscanned: the event names which limit
// and the object it left out.
void IoScanJob::LimitReached(const ScanNode& node, ScanLimit limit, const std::string& object) {
  complete_ = false;
  oqa::objptr_t<oqa::IPropertyBag> bag;
  if (oqa::Failed(oqa::CreateSimpleObject<oqa::PropertyBag>(bag))) throw std::bad_alloc();
  SetU32(bag.get(), kPropertyErrorCode, kResultLimitReached);
  SetU32(bag.get(), kPropertyLimitKind, static_cast<std::uint32_t>(limit));
  SetText(bag.get(), kPropertyLimitObject, object);
  Event(node, kEventProcessingError, bag.get(), nullptr);
  OQA_TRACE(shared_.tracer.get(), kTraceInfo)
      << AVENGINE_TAG "<" << object << "> is left out: limit " << static_cast<std::uint32_t>(limit);
}

bool IoScanJob::CloudCandidate(const ScanNode& node, const FormatInfo& f, std::uint64_t size,
                               bool pend) {
  const bool shape =
      node.impl->depth() == 0 && (settings_.procmode == 1 || settings_.procmode == 5) &&
      (f.format == Format::kElf || f.format == Format::kScript) && size <= kCloudSizeMax;
  // Tested before the link is asked for, so an object of the wrong depth, format or size does not
  // cause the cloud link to be looked up.
  if (!shape) return false;
  CloudLink* cloud = links_.cloud();
  return cloud && (!pend || cloud->can_pend()) && cloud->Online();
}

// Only a top text object can be rewritten; members, boot records, binaries and archives never.
bool IoScanJob::Rewritable(const ScanNode& node, const FormatInfo& f, bool whole) const {
  // The type is read as a boot record under procmode 5 alone; the same type number in another mode
  // does not block a rewrite.
  const bool boot = settings_.procmode == 5 && (settings_.type == 2 || settings_.type == 3);
  return whole && node.impl->depth() == 0 && !boot && (f.format == Format::kScript || f.text);
}

const char* IoScanJob::AnomalyKind() const {
  if (settings_.procmode != 5) return "file";
  if (settings_.type == 5) return "startup";
  return settings_.type == 2 || settings_.type == 3 ? "boot" : "file";
}

namespace {

rpn::engine::ReputationItem CloudItemOf(const FormatInfo& f, std::uint64_t size,
                                        const Hashes& hashes, std::uint32_t hash_flags) {
  rpn::engine::ReputationItem item;
  // Whatever is not ELF is labelled a script. This holds because both callers have passed
  // CloudCandidate first, which lets through just these two formats.
  item.format = f.format == Format::kElf ? kFormatElf : kFormatScript;
  item.size = size;
  // A digest is copied when its length fits the field exactly. One that was not computed is empty,
  // so its flag stays clear and the field is not announced.
  if (hashes.md5_value.size() == sizeof item.md5) {
    std::copy(hashes.md5_value.begin(), hashes.md5_value.end(), item.md5);
    item.flags |= rpn::engine::kItemHasMd5;
  }
  if ((hash_flags & rpn::engine::kItemHasSha256) != 0 &&
      hashes.sha256_value.size() == sizeof item.sha256) {
    std::copy(hashes.sha256_value.begin(), hashes.sha256_value.end(), item.sha256);
    item.flags |= rpn::engine::kItemHasSha256;
  }
  return item;
}

std::string NameOf(IVerdict* verdict) {
  VerdictInfo info;
  if (oqa::Failed(verdict->GetVerdictInfo(&info))) return {};
  return std::string(info.detectName.data(), info.detectName.size());
}

}  // namespace

// Joins the rule findings with hash-list hits and settles the object's outcome. A null result
// means no threat to report: nothing found, a known good object, or a cloud answer of clean. In
// cure mode the result comes from OfferCures instead, and the cloud is not asked.
oqa::objptr_t<IVerdict> IoScanJob::Judge(const ScanNode& node, std::vector<Finding> findings,
                                         const Hashes& hashes, const FormatInfo& f,
                                         std::uint64_t size, bool whole) {
  const Bases& bases = *shared_.bases;
  bool allowed = false;
  auto add_hash = [&](HashKind kind, const std::vector<std::uint8_t>& digest) {
    if (digest.empty()) return;
    const HashRecord* r = bases.FindHash(kind, digest.data(), size);
    if (!r) return;
    if (r->danger == Danger::kGood) {
      // A good record does not drop the findings. They are still needed below to name the
      // detection that is reported as a false alarm.
      allowed = true;
      return;
    }
    Finding hit;
    hit.danger = r->danger;
    hit.data.name = r->name;
    hit.data.value = r->type;
    hit.data.record = DigestRecordId(digest.data(), digest.size());
    hit.data.kind = kind == HashKind::kMd5 ? 2 : 3;
    hit.data.bases_time = bases.time_ticks();
    ApplyDanger(hit.danger, &hit.data);
    findings.push_back(std::move(hit));
  };
  add_hash(HashKind::kMd5, hashes.md5_value);
  add_hash(HashKind::kSha256, hashes.sha256_value);
  const bool rewritable = Rewritable(node, f, whole);
  for (Finding& finding : findings) {
    finding.data.curability =
        rewritable && (finding.cure == CureKind::kStrip || finding.cure == CureKind::kLines) ? 1
                                                                                             : 0;
  }
  std::optional<Finding> worst = Worst(findings);
  // Leaves before settled_ can be set, so ScanBytes may still hand an object without findings to
  // PendToCloud.
  if (!worst) return nullptr;
  if (cure_mode()) {
    // An allow-listed object is left as it is; there is nothing to cure.
    return allowed ? nullptr : OfferCures(node, findings, rewritable);
  }
  // The allow list is tried first, so a listed object costs no cloud query.
  if (allowed || ClearedByCloud(node, f, size, hashes, &*worst)) {
    if (node.impl->depth() == 0) settled_ = true;  // a known good object needs no look-up
    worst->data.status = 7;
    // Reason 1 stands for the hash list; ClearedByCloud has already written 2 when the cloud
    // decided.
    if (allowed) worst->data.false_alarm_reason = 1;
    oqa::objptr_t<IVerdict> verdict = MakeVerdict(std::move(worst->data));
    // The false alarm is told through this callback, and null is returned so that the rest of the
    // scan treats the object as undetected.
    callbacks_.notify->OnCureBegin(node.ref.get(), verdict.get());
    return nullptr;
  }
  ++detections_;
  // An object of status 6 is still counted in detections_ and its verdict is still returned; just
  // the trace line is held back.
  if (worst->data.status != 6) {  // silent: reported, never shown as a threat
    OQA_TRACE(shared_.tracer.get(), kTraceInfo)
        << AVENGINE_TAG "Detected <" << worst->data.name << "> in <" << node.impl->path() << ">";
  }
  return MakeVerdict(std::move(worst->data));
}

// A local detection of a top executable or script that the cloud calls clean is a false alarm.
bool IoScanJob::ClearedByCloud(const ScanNode& node, const FormatInfo& f, std::uint64_t size,
                               const Hashes& hashes, Finding* worst) {
  if (!CloudCandidate(node, f, size) || hashes.sha256_value.empty()) return false;
  // Set before the question is sent, so the use is recorded even when no answer comes.
  cloud_used_ = true;
  rpn::engine::ReputationAnswer answer;
  const rpn::engine::ReputationItem item =
      CloudItemOf(f, size, hashes, links_.cloud()->hash_flags());
  // A failed query or any answer but clean leaves the local detection standing.
  if (!links_.cloud()->Ask(item, &answer) || answer.verdict != rpn::kVerdictClean) return false;
  OQA_TRACE(shared_.tracer.get(), kTraceInfo)
      << AVENGINE_TAG "Cloud calls <" << node.impl->path() << "> clean; <" << worst->data.name
      << "> is a false alarm";
  worst->data.false_alarm_reason = 2;
  return true;
}

void IoScanJob::PendToCloud(const ScanNode& node, const FormatInfo& f, std::uint64_t size,
                            const Hashes& hashes) {
  // The cheap tests come first, and CloudCandidate last but for the hash and cancel tests. Its
  // success also proves that the link exists, which the use of links_.cloud() below relies on.
  if (settled_ || cure_mode() || !callbacks_.async ||
      !CloudCandidate(node, f, size, /*pend=*/true) || hashes.sha256_value.empty() || cancelled_) {
    return;
  }
  CloudItem item;
  item.item = CloudItemOf(f, size, hashes, links_.cloud()->hash_flags());
  item.path = node.impl->path();
  item.bases_time = shared_.bases->time_ticks();
  // Stored, not sent: Complete queues it after OnScanEnd, and drops the idea if there is a verdict
  // or the scan was cancelled.
  pend_ = std::move(item);
  cloud_used_ = true;
}

void IoScanJob::NoteHit(const ScanNode& node, const oqa::objptr_t<IVerdict>& verdict,
                        const std::uint8_t* data, std::size_t size, oqa::IIO* io) {
  if (!verdict) return;
  AnomalyWriter* anomaly = links_.anomaly();
  if (!anomaly) return;
  const std::string& path = node.impl->path();
  anomaly->Line(AnomalyKind(), path, NameOf(verdict.get()));
  if (data) {
    anomaly->CopyBytes(path, data, size);
  } else if (io) {
    anomaly->CopyIo(path, io, size);
  }
  // Tells ScanTop that the top object is already copied, so that its check of startup objects does
  // not copy it a second time.
  if (node.impl->depth() == 0) top_copied_ = true;
}

std::uint32_t IoScanJob::HeuristicLevel(const FormatInfo& f) const {
  return f.format == Format::kScript ? settings_.hscrlvl : settings_.hexelvl;
}

// Runs one object held in memory through all stages: format, hashes, rules, members, verdict. It
// recurses through ScanContainers, ScanMembers and ScanChild, so a container's members are scanned
// and reported before its own verdict is made.
oqa::objptr_t<IVerdict> IoScanJob::ScanBytes(const ScanNode& node, const std::uint8_t* data,
                                             std::size_t size, Hashes* hashes) {
  const FormatInfo f = DetectFormat(data, size);
  if (f.upx) {
    oqa::objptr_t<oqa::IPropertyBag> bag;
    if (oqa::Failed(oqa::CreateSimpleObject<oqa::PropertyBag>(bag))) throw std::bad_alloc();
    SetText(bag.get(), kPropertyArchiveName, "UPX");
    SetU32(bag.get(), kPropertyTransformerFlags, 0);
    Event(node, kEventPacked, bag.get(), nullptr);
  }
  Hashes own;
  if (!hashes) {
    StartHashes(&own, size, MagicContainer(f), CloudCandidate(node, f, size));
    own.Update(data, size);
    own.Finish();
    hashes = &own;
  }
  Matches matches;
  matches.want_cure_ranges = cure_mode();
  if (shared_.bases->RulesMayMatch(data, size)) {
    // The scanner lives in this inner block and returns to the pool before the members are
    // scanned. Held longer, each level of nesting would keep one more scanner taken.
    PooledScanner scanner(*shared_.pool, &matches, kObjectFile, node.impl->path(),
                          node.impl->depth() > 0);
    yr_scanner_scan_mem(scanner.get(), data, size);
  }
  std::vector<Finding> findings;
  AddRuleFindings(*shared_.bases, matches, HeuristicLevel(f), &findings);
  if (!cancelled_) {
    containers::MemorySource source(data, size);
    ScanContainers(node, source, data, std::min(size, kHeadSize), hashes->sha256_value);
  }
  oqa::objptr_t<IVerdict> verdict = Judge(node, std::move(findings), *hashes, f, size, true);
  if (!verdict) PendToCloud(node, f, size, *hashes);
  NoteHit(node, verdict, data, size, nullptr);
  return verdict;
}

const ScanNode* IoScanJob::parent_of(const ScanNode& node) const {
  // Starts at 1 because the top has no parent; for the top, or a node not on the stack, the node
  // itself is returned.
  for (std::size_t i = 1; i < stack_.size(); ++i) {
    if (stack_[i] == &node) return stack_[i - 1];
  }
  return &node;
}

// Returns the count read, 0 at or past the end, or -1 on failure. The request is cut to the
// object: with a size of 100, asking for 20 bytes at 90 reads 10. The count may be shorter still
// if the I/O ends early.
std::int64_t IoSource::ReadAt(std::uint64_t offset, void* out, std::size_t n) {
  if (offset >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  // Consecutive reads skip the seek, which is right as long as nothing else moves the I/O between
  // two calls.
  if (offset != pos_ || !positioned_) {
    if (oqa::Failed(io_->Seek(oqa::kSeekBegin, static_cast<std::int64_t>(offset), nullptr))) {
      return -1;
    }
    pos_ = offset;
    positioned_ = true;
  }
  std::size_t done = 0;
  while (done < n) {
    std::uint32_t got = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(kReadChunk, n - done));
    if (oqa::Failed(io_->Read(static_cast<std::uint8_t*>(out) + done, want, &got))) {
      // After a failed read the position of the I/O is unknown, so the next call must seek even if
      // its offset equals pos_.
      positioned_ = false;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  pos_ += done;
  return static_cast<std::int64_t>(done);
}

// Whether the first bytes name an archive or a compressed stream that the scan allows: such an
// object has its SHA-256 computed with its other hashes, for the archive event.
bool IoScanJob::MagicContainer(const FormatInfo& f) const {
  return (f.format == Format::kArchive && (settings_.format & kAllowArchives)) ||
         (f.format == Format::kCompressed && (settings_.format & kAllowCompressed));
}

namespace {

// The SHA-256 of a container that was not hashed with its scan, read through its source.
std::vector<std::uint8_t> SourceSha256(containers::Source& source, IoScanJob* job) {
  Digest digest(EVP_sha256());
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (std::uint64_t at = 0; at < source.size();) {
    if (at != 0 && !job->Yield()) return {};
    const std::int64_t n = source.ReadAt(at, chunk.data(), chunk.size());
    // Zero bytes before the stated size also gives up; otherwise the offset would not advance and
    // the loop would not end. The empty result stands for no digest.
    if (n <= 0) return {};
    digest.Update(chunk.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return digest.Final();
}

}  // namespace

// What a reader is lent while it reads one container: the limits, the yield, the program's
// password for the container's members, and the count of what it inflates.
class IoScanJob::ContainerHost final : public containers::Host {
 public:
  ContainerHost(IoScanJob& job, const ScanNode& node) : job_(job), node_(node) {}
  const EngineLimits& limits() const override { return job_.shared_.limits; }
  bool Yield() override { return job_.Yield(); }
  std::string Password() override {
    oqa::types::string_t password;
    const result_t r = job_.callbacks_.notify->GetArchivePassword(node_.ref.get(), 0, &password);
    if (r != rc::kOk || password.empty()) return {};
    return std::string(password.data(), password.size());
  }
  ScanLimit Append(containers::Child* child, const void* data, std::size_t n,
                   std::uint64_t consumed) override {
    const EngineLimits& limits = job_.shared_.limits;
    // Counted before the checks, so bytes that are then refused still weigh on the total of the
    // whole scan, which runs across all containers.
    job_.total_inflated_ += n;
    if (child->bytes.size() + n > limits.member_max) return ScanLimit::kMemberSize;
    if (job_.total_inflated_ > limits.total_max) return ScanLimit::kTotal;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    child->bytes.insert(child->bytes.end(), bytes, bytes + n);
    // The ratio is tested after the bytes are added and above 1 MiB of output. With a ratio_max of
    // 100, 2097152 bytes from 20000 consumed give 104 and stop; from 21000 they give 99 and pass.
    // The division drops the remainder, and a consumed count of 0 skips the test.
    if (consumed != 0 && child->bytes.size() > kRatioFloor &&
        child->bytes.size() / consumed > limits.ratio_max) {
      return ScanLimit::kRatio;
    }
    return ScanLimit::kNone;
  }

 private:
  IoScanJob& job_;
  const ScanNode& node_;
};

// Offers the object to each reader in turn; the first that opens it gives its children.
void IoScanJob::ScanContainers(const ScanNode& node, containers::Source& source,
                               const std::uint8_t* head, std::size_t head_size,
                               const std::vector<std::uint8_t>& sha256) {
  if ((settings_.format & (kAllowArchives | kAllowCompressed)) == 0) return;
  ContainerHost host(*this, node);
  for (const containers::ReaderKind& kind : containers::Readers()) {
    if (cancelled_) return;
    if (!kind.sniff(head, head_size, source.size())) continue;
    containers::Step failure = containers::Step::kEnd;
    bool password = false;
    std::unique_ptr<containers::Reader> reader = kind.open(source, host, &failure, &password);
    if (!reader) {
      // kEnd here means the object is not of this kind after all, so the next reader may try. Any
      // other failure ends the search, because the format was recognised.
      if (failure == containers::Step::kEnd) continue;
      if (failure == containers::Step::kCancelled || cancelled_) return;
      complete_ = false;
      if (password) {
        Event(node, kEventPasswordProtected, nullptr, nullptr);
      } else {
        OQA_TRACE(shared_.tracer.get(), kTraceInfo)
            << AVENGINE_TAG "<" << node.impl->path() << "> is a corrupted " << kind.name;
        Event(node, kEventCorrupted, nullptr, nullptr);
      }
      return;
    }
    // The category is known once the reader is open, so the first test could only ask whether
    // either kind is allowed. A kind that is switched off is passed over without an event.
    if ((settings_.format & (reader->category() == 2 ? kAllowCompressed : kAllowArchives)) == 0) {
      return;
    }
    // With an archive_depth of 2, containers at depth 0 and 1 are opened and one at depth 2 is
    // reported. The event goes to its parent, from whose point of view a member was left out; the
    // top reports itself.
    if (node.impl->depth() >= shared_.limits.archive_depth) {
      LimitReached(node.impl->depth() > 0 ? *parent_of(node) : node, ScanLimit::kDepth,
                   node.impl->path());
      return;
    }
    if (!ArchiveEvent(node, *reader, sha256.empty() ? SourceSha256(source, this) : sha256)) {
      return;
    }
    ScanMembers(node, *reader);
    return;
  }
}

// The archive event; false when the program answered that this container is not to be opened.
bool IoScanJob::ArchiveEvent(const ScanNode& node, containers::Reader& reader,
                             const std::vector<std::uint8_t>& sha256) {
  if (cancelled_) return false;
  oqa::objptr_t<oqa::IPropertyBag> bag;
  if (oqa::Failed(oqa::CreateSimpleObject<oqa::PropertyBag>(bag))) throw std::bad_alloc();
  SetU64(bag.get(), kPropertyObjectHash, DigestRecordId(sha256.data(), sha256.size()));
  const oqa::PropertyValue offset = oqa::PropertyValue::FromInt64(0);
  bag->SetProperty(kPropertyObjectOffset, &offset);
  SetText(bag.get(), kPropertyArchiveName, reader.format_name());
  SetU32(bag.get(), kPropertyArchiveCategory, reader.category());
  result_t answer = rc::kOk;
  Event(node, kEventArchive, bag.get(), &answer);
  // Refuses this container alone. cancelled_ stays as it is, so the scan goes on with the object's
  // own verdict and its siblings.
  if (answer == rc::kCancelled) {
    complete_ = false;
    return false;
  }
  return true;
}

// Scans each child the reader gives, within the count of members; every child left out is told.
void IoScanJob::ScanMembers(const ScanNode& node, containers::Reader& reader) {
  const std::string& path = node.impl->path();
  std::uint64_t members = 0;
  bool corrupted = false;
  containers::Child child;
  while (!cancelled_) {
    child.name.clear();
    // Swapping with an empty vector frees the memory, where clear would keep the room of the
    // largest member through the rest of the container.
    std::vector<std::uint8_t>().swap(child.bytes);
    child.limit = ScanLimit::kNone;
    child.password = false;
    const containers::Step step = reader.Next(&child);
    if (step == containers::Step::kEnd || step == containers::Step::kCancelled) return;
    if (step == containers::Step::kCorrupt) {
      complete_ = false;
      OQA_TRACE(shared_.tracer.get(), kTraceInfo)
          << AVENGINE_TAG "<" << path << "> is a corrupted " << reader.format_name();
      if (!corrupted) Event(node, kEventCorrupted, nullptr, nullptr);
      return;
    }
    // Skipped members count as well, so a container full of unreadable entries still reaches the
    // limit.
    ++members;
    std::string name = SanitizeUtf8(child.name);
    // A nameless member is called by its number: the first one in a.gz becomes a.gz//1. Nested
    // containers chain the same way, as in a.zip//b.tar//x.sh.
    if (name.empty()) name = std::to_string(members);
    const std::string member = path + "//" + name;
    if (step == containers::Step::kStop) {
      LimitReached(node, child.limit, child.name.empty() ? path : member);
      return;
    }
    // With a limit of 1000, the 1001st member raises the event; a container of exactly 1000 ends
    // normally.
    if (members > shared_.limits.members_max) {
      LimitReached(node, ScanLimit::kMembers, path);
      return;
    }
    if (step == containers::Step::kSkipped) {
      if (child.password) {
        complete_ = false;
        Event(node, kEventPasswordProtected, nullptr, nullptr);
      } else if (child.limit == ScanLimit::kNone) {
        complete_ = false;
        OQA_TRACE(shared_.tracer.get(), kTraceInfo)
            << AVENGINE_TAG "<" << member << "> cannot be unpacked";
        // Corruption is told once per container, however many members cannot be unpacked.
        if (!corrupted) Event(node, kEventCorrupted, nullptr, nullptr);
        corrupted = true;
      } else {
        LimitReached(node, child.limit, member);
      }
      continue;
    }
    ScanChild(node, member, child.bytes);
  }
}

void IoScanJob::Complete(const ScanNode& node, const oqa::objptr_t<IVerdict>& verdict) {
  // Only an undetected top pends; it is queued once its synchronous phase has ended, so that no
  // completion can come before its OnScanEnd.
  const bool pend = node.impl->depth() == 0 && pend_ && !verdict && !cancelled_;
  // Set before OnScanEnd, so the program can already see there whether a later completion is to be
  // expected.
  SetU32(node.impl->bag(), kPropertyAsyncObjectFlags, pend ? kAsyncObjectPended : 0);
  callbacks_.notify->OnScanEnd(node.ref.get());
  if (pend) {
    CloudItem item = std::move(*pend_);
    // Moving out of an optional leaves it engaged, so it has to be reset by hand.
    pend_.reset();
    item.async_context.copy_from(node.impl->async_context());
    item.handler = callbacks_.async;
    links_.cloud()->Pend(std::move(item));
    return;
  }
  if (callbacks_.async) {
    callbacks_.async->OnAsyncScanCompleted(node.impl->async_context(), verdict.get());
  }
}

void IoScanJob::ScanChild(const ScanNode& parent, const std::string& path,
                          const std::vector<std::uint8_t>& bytes) {
  ScanNode child = MakeScanObject(&parent, path, bytes.size());
  // A refused child is skipped without OnScanEnd or completion; each child that did begin goes
  // through Complete exactly once, also when the scan throws.
  if (oqa::Failed(callbacks_.notify->OnScanBegin(child.ref.get()))) return;
  // The stack holds the address of a local, so both ways out below must pop it before the function
  // returns.
  stack_.push_back(&child);
  oqa::objptr_t<IVerdict> verdict;
  try {
    verdict = ScanBytes(child, bytes.data(), bytes.size(), nullptr);
  } catch (...) {
    stack_.pop_back();
    Complete(child, nullptr);
    throw;
  }
  stack_.pop_back();
  Complete(child, cancelled_ ? nullptr : verdict);
}

result_t IoScanJob::ScanTop(oqa::IIO* io, std::uint64_t size) {
  ScanNode top =
      MakeScanObject(nullptr, std::string(settings_.name.data(), settings_.name.size()), size);
  const std::string& path = top.impl->path();
  const result_t begin = callbacks_.notify->OnScanBegin(top.ref.get());
  if (oqa::Failed(begin)) return begin;
  stack_.push_back(&top);
  oqa::objptr_t<IVerdict> verdict;
  result_t result = rc::kOk;
  io->Seek(oqa::kSeekBegin, 0, nullptr);
  try {
    if (size <= shared_.limits.whole_scan_limit) {
      // A scan that a callback starts on this thread while it holds the turn keeps it.
      static thread_local bool holding_turn = false;
      LargeTurns::Turn turn;
      // Taking a second turn on the same thread could wait for room the thread itself holds, and
      // never wake. The nested scan goes without a turn instead.
      if (size > kLargeWhole && !holding_turn) {
        turn = shared_.large_turns.Take(static_cast<std::size_t>(size));
      }
      struct TurnMark {
        bool* mark;
        bool was;
        // Puts back the earlier value, not false: when a nested scan ends, the outer one still
        // holds its turn. As a destructor it also runs when the scan throws.
        ~TurnMark() { *mark = was; }
      } turn_mark{&holding_turn, holding_turn};
      if (turn) holding_turn = true;
      static thread_local SmallRoom small;
      // Declared after the turn, so it is destroyed first: pages mapped for this object are gone
      // before its charge is given back.
      const IoWholeBuffer buffer(small, turn.pages(), static_cast<std::size_t>(size));
      std::optional<KeptBytesReader> kept;
      if (size > kLargeWhole) kept.emplace(io);
      std::size_t filled = 0;
      while (filled < buffer.size()) {
        if (filled != 0 && !Yield()) break;
        std::uint32_t got = 0;
        const std::uint32_t want =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadChunk, buffer.size() - filled));
        result = kept ? kept->Read(buffer.data() + filled, want, &got)
                      : io->Read(buffer.data() + filled, want, &got);
        // An object that ends before its stated size is no failure: what was read is scanned, and
        // filled, not size, is passed on.
        if (oqa::Failed(result) || got == 0) break;
        filled += got;
      }
      if (oqa::Succeeded(result) && !cancelled_) {
        result = rc::kOk;
        verdict = ScanBytes(top, buffer.data(), filled, nullptr);
        // A successful cure clears the verdict, so the top object is completed as undetected.
        if (cure_.detected && !cancelled_ && CureTop(top, io, buffer.data(), filled)) {
          verdict = nullptr;
        }
      }
    } else {
      verdict = ScanLarge(top, io, size, &result);
      // An object above the whole-scan limit is not held in memory to be rewritten, so a detection
      // that asked for a cure is answered with a failed one.
      if (cure_.detected) Event(top, kEventCureFailed, nullptr, nullptr);
    }
    if (settings_.procmode == 5 && settings_.type == 5 && InTemporaryFolder(path)) {
      if (AnomalyWriter* anomaly = links_.anomaly()) {
        anomaly->Line("startup", path, "startup object in a temporary folder");
        if (!top_copied_) anomaly->CopyIo(path, io, size);
      }
    }
  } catch (...) {
    stack_.pop_back();
    Complete(top, nullptr);
    throw;
  }
  stack_.pop_back();
  if (oqa::Failed(result)) {
    complete_ = false;
    oqa::objptr_t<oqa::IPropertyBag> bag;
    if (oqa::Succeeded(oqa::CreateSimpleObject<oqa::PropertyBag>(bag))) {
      SetU32(bag.get(), kPropertyErrorCode, static_cast<std::uint32_t>(result));
      Event(top, kEventProcessingError, bag.get(), nullptr);
    }
  }
  // Cancellation overrides both a verdict and a read error, but the top object is still completed
  // below, so the program gets its OnScanEnd.
  if (cancelled_) {
    verdict = nullptr;
    result = rc::kCancelled;
  }
  Complete(top, verdict);
  return result;
}

}  // namespace avengine
