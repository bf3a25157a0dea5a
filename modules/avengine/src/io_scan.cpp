// The scan of one object read through an I/O: verdict cache, reads with yields, format, hashes,
// rules, archive members as nested children, and the notifications in their order.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/object.h"
#include "component/oqa/tracer/trace_stream.h"
#include "io_scan.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine_init.h"
#include "modules/api/providers/format.h"

namespace avengine {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

namespace {

constexpr std::uint32_t kReadChunk = 1u << 20;
constexpr std::size_t kBlockSize = 16u << 20;
constexpr std::size_t kArchiveChunk = 64u << 10;
constexpr std::uint64_t kLargeWhole = 4u << 20;  // read whole one at a time
constexpr std::uint64_t kRatioFloor = 1u << 20;  // small members may compress as they like

constexpr std::uint32_t kAllowArchives = 0x8;
constexpr std::uint32_t kAllowCompressed = 0x10;

}  // namespace

enum class Format { kUnknown, kElf, kPe, kScript, kArchive, kCompressed };

struct FormatInfo {
  Format format = Format::kUnknown;
  bool upx = false;
  bool text = false;  // no known format, and the head reads as text
};

namespace {

bool StartsWith(const std::uint8_t* d, std::size_t n, const char* magic, std::size_t m) {
  return n >= m && std::memcmp(d, magic, m) == 0;
}

FormatInfo DetectFormat(const std::uint8_t* d, std::size_t n) {
  FormatInfo f;
  n = n < 4096 ? n : 4096;
  if (StartsWith(d, n,
                 "\x7f"
                 "ELF",
                 4)) {
    f.format = Format::kElf;
  } else if (StartsWith(d, n, "MZ", 2)) {
    f.format = Format::kPe;
  } else if (StartsWith(d, n, "#!", 2) || StartsWith(d, n, "<?php", 5)) {
    f.format = Format::kScript;
  } else if (StartsWith(d, n, "PK\x03\x04", 4) || StartsWith(d, n, "PK\x05\x06", 4) ||
             StartsWith(d, n, "7z\xbc\xaf\x27\x1c", 6) || StartsWith(d, n, "Rar!\x1a\x07", 6) ||
             (n >= 262 && std::memcmp(d + 257, "ustar", 5) == 0)) {
    f.format = Format::kArchive;
  } else if (StartsWith(d, n, "\x1f\x8b", 2) || StartsWith(d, n, "BZh", 3) ||
             StartsWith(d, n,
                        "\xfd"
                        "7zXZ\x00",
                        6) ||
             StartsWith(d, n, "\x28\xb5\x2f\xfd", 4)) {
    f.format = Format::kCompressed;
  }
  if (f.format == Format::kElf || f.format == Format::kPe) {
    for (std::size_t i = 0; i + 4 <= n; ++i) {
      if (std::memcmp(d + i, "UPX!", 4) == 0) {
        f.upx = true;
        break;
      }
    }
  }
  // Text: no control bytes but line breaks, tabs and form feeds; UTF-8 bytes are text.
  f.text = f.format == Format::kUnknown && n != 0 && std::all_of(d, d + n, [](std::uint8_t c) {
             return c == '\n' || c == '\r' || c == '\t' || c == '\f' || (c >= 0x20 && c != 0x7f);
           });
  return f;
}

}  // namespace

class Digest {
 public:
  explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) throw std::bad_alloc();
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void Update(const void* d, std::size_t n) { EVP_DigestUpdate(ctx_, d, n); }
  std::vector<std::uint8_t> Final() {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &len);
    out.resize(len);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The hashes of one object, computed as its bytes go by.
struct Hashes {
  std::optional<Digest> md5;
  std::optional<Digest> sha256;
  std::vector<std::uint8_t> md5_value;
  std::vector<std::uint8_t> sha256_value;
  void Update(const void* d, std::size_t n) {
    if (md5) md5->Update(d, n);
    if (sha256) sha256->Update(d, n);
  }
  void Finish() {
    if (md5) md5_value = md5->Final();
    if (sha256) sha256_value = sha256->Final();
  }
};

namespace {

int OnRuleMessage(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  auto* matches = static_cast<Matches*>(user);
  const auto* rule = static_cast<const YR_RULE*>(data);
  matches->rules.push_back(rule);
  if (!matches->want_cure_ranges) return CALLBACK_CONTINUE;
  const YR_STRING* string = nullptr;
  yr_rule_strings_foreach(rule, string) {
    if (std::strncmp(string->identifier, "$cure", 5) != 0) continue;
    for (const YR_MATCH* at = context->matches[string->idx].head; at != nullptr;) {
      // libyara keeps its matches at any address: each is read through an aligned copy.
      YR_MATCH match;
      std::memcpy(&match, at, sizeof match);
      if (!match.is_private) {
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

PooledScanner::PooledScanner(ScannerPool& pool, Matches* matches, int object_type,
                             const std::string& path, bool in_archive)
    : pool_(pool), scanner_(pool.Acquire()) {
  if (!scanner_) throw std::bad_alloc();
  yr_scanner_set_callback(scanner_, &OnRuleMessage, matches);
  yr_scanner_define_integer_variable(scanner_, "object_type", object_type);
  yr_scanner_define_string_variable(scanner_, "object_path", path.c_str());
  yr_scanner_define_boolean_variable(scanner_, "in_archive", in_archive ? 1 : 0);
}

PooledScanner::~PooledScanner() { pool_.Release(scanner_); }

void AddRuleFindings(const Bases& bases, const Matches& matches, std::uint32_t heuristic_level,
                     std::vector<Finding>* findings) {
  for (const YR_RULE* rule : matches.rules) {
    const RuleInfo* info = bases.FindRule(rule);
    if (!info) continue;
    if (info->meta.heuristic != 0 && info->meta.heuristic > heuristic_level) continue;
    Finding f;
    f.danger = info->meta.danger;
    f.cure = info->meta.cure;
    f.data.name = info->name;
    f.data.value = info->meta.type;
    f.data.record = info->record;
    f.data.revision = info->meta.revision;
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
    if (!worst || f.danger < worst->danger) worst = &f;
  }
  if (!worst) return std::nullopt;
  return *worst;
}

IoScanJob::IoScanJob(const EngineShared& shared, const Callbacks& callbacks,
                     const ScanIoSettings& settings)
    : shared_(shared), callbacks_(callbacks), settings_(settings) {}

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
  const result_t r = callbacks_.notify->OnScanEvent(node.ref.get(), kind, bag);
  if (answer) *answer = r;
}

void IoScanJob::LimitReached(const ScanNode& node) {
  complete_ = false;
  oqa::objptr_t<oqa::IPropertyBag> bag;
  if (oqa::Failed(oqa::CreateSimpleObject<oqa::PropertyBag>(bag))) throw std::bad_alloc();
  SetU32(bag.get(), kPropertyErrorCode, kResultLimitReached);
  Event(node, kEventProcessingError, bag.get(), nullptr);
}

bool IoScanJob::NeedHashes(std::uint64_t size) const {
  return (shared_.bases->has_md5() || shared_.bases->has_sha256()) &&
         size <= shared_.limits.hash_limit;
}

void IoScanJob::StartHashes(Hashes* hashes, std::uint64_t size, bool archive, bool cloud) const {
  if ((NeedHashes(size) && shared_.bases->has_md5()) || cloud) hashes->md5.emplace(EVP_md5());
  if ((NeedHashes(size) && shared_.bases->has_sha256()) || archive || cloud) {
    hashes->sha256.emplace(EVP_sha256());
  }
}

bool IoScanJob::CloudCandidate(const ScanNode& node, const FormatInfo& f,
                               std::uint64_t size) const {
  return callbacks_.cloud && node.impl->depth() == 0 &&
         (settings_.procmode == 1 || settings_.procmode == 5) &&
         (f.format == Format::kElf || f.format == Format::kScript) && size <= kCloudSizeMax &&
         callbacks_.cloud->Online();
}

// Only a top text object can be rewritten; members, boot records, binaries and archives never.
bool IoScanJob::Rewritable(const ScanNode& node, const FormatInfo& f, bool whole) const {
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
  item.format = f.format == Format::kElf ? kFormatElf : kFormatScript;
  item.size = size;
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

oqa::objptr_t<IVerdict> IoScanJob::Judge(const ScanNode& node, std::vector<Finding> findings,
                                         const Hashes& hashes, const FormatInfo& f,
                                         std::uint64_t size, bool whole) {
  const Bases& bases = *shared_.bases;
  bool allowed = false;
  auto add_hash = [&](HashKind kind, const std::vector<std::uint8_t>& digest) {
    if (digest.empty()) return;
    const HashRecord* r = bases.FindHash(kind, digest.data());
    if (!r) return;
    if (r->danger == Danger::kGood) {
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
  if (!worst) return nullptr;
  if (cure_mode()) {
    // An allow-listed object is left as it is; there is nothing to cure.
    return allowed ? nullptr : OfferCures(node, findings, rewritable);
  }
  if (allowed || ClearedByCloud(node, f, size, hashes, &*worst)) {
    if (node.impl->depth() == 0) settled_ = true;  // a known good object needs no look-up
    worst->data.status = 7;
    if (allowed) worst->data.false_alarm_reason = 1;
    oqa::objptr_t<IVerdict> verdict = MakeVerdict(std::move(worst->data));
    callbacks_.notify->OnCureBegin(node.ref.get(), verdict.get());
    return nullptr;
  }
  ++detections_;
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
  cloud_used_ = true;
  rpn::engine::ReputationAnswer answer;
  const rpn::engine::ReputationItem item =
      CloudItemOf(f, size, hashes, callbacks_.cloud->hash_flags());
  if (!callbacks_.cloud->Ask(item, &answer) || answer.verdict != rpn::kVerdictClean) return false;
  OQA_TRACE(shared_.tracer.get(), kTraceInfo)
      << AVENGINE_TAG "Cloud calls <" << node.impl->path() << "> clean; <" << worst->data.name
      << "> is a false alarm";
  worst->data.false_alarm_reason = 2;
  return true;
}

void IoScanJob::PendToCloud(const ScanNode& node, const FormatInfo& f, std::uint64_t size,
                            const Hashes& hashes) {
  if (settled_ || cure_mode() || !callbacks_.async || !callbacks_.cloud ||
      !callbacks_.cloud->can_pend() || !CloudCandidate(node, f, size) ||
      hashes.sha256_value.empty() || cancelled_) {
    return;
  }
  CloudItem item;
  item.item = CloudItemOf(f, size, hashes, callbacks_.cloud->hash_flags());
  item.path = node.impl->path();
  item.bases_time = shared_.bases->time_ticks();
  pend_ = std::move(item);
  cloud_used_ = true;
}

// Every detection of the object is offered to the program; the top is rewritten only when each
// was curable and answered with a cure. A member's detection is never cured.
oqa::objptr_t<IVerdict> IoScanJob::OfferCures(const ScanNode& node,
                                              const std::vector<Finding>& findings,
                                              bool rewritable) {
  ++detections_;
  bool wanted = rewritable;
  std::vector<std::pair<CureKind, CureRange>> ranges;
  for (const Finding& finding : findings) {
    oqa::objptr_t<IVerdict> verdict = MakeVerdict(finding.data);
    const result_t answer = callbacks_.notify->OnCureBegin(node.ref.get(), verdict.get());
    wanted = wanted && answer == kResultCure && finding.data.curability == 1;
    for (const CureRange& r : finding.cure_ranges) ranges.emplace_back(finding.cure, r);
  }
  if (node.impl->depth() == 0) {
    cure_.detected = true;
    cure_.wanted = wanted;
    cure_.ranges = std::move(ranges);
  } else {
    Event(node, kEventCureFailed, nullptr, nullptr);
  }
  return MakeVerdict(std::move(Worst(findings)->data));
}

void IoScanJob::NoteHit(const ScanNode& node, const oqa::objptr_t<IVerdict>& verdict,
                        const std::uint8_t* data, std::size_t size, oqa::IIO* io) {
  if (!callbacks_.anomaly || !verdict) return;
  const std::string& path = node.impl->path();
  callbacks_.anomaly->Line(AnomalyKind(), path, NameOf(verdict.get()));
  if (data) {
    callbacks_.anomaly->CopyBytes(path, data, size);
  } else if (io) {
    callbacks_.anomaly->CopyIo(path, io, size);
  }
  if (node.impl->depth() == 0) top_copied_ = true;
}

std::uint32_t IoScanJob::HeuristicLevel(const FormatInfo& f) const {
  return f.format == Format::kScript ? settings_.hscrlvl : settings_.hexelvl;
}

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
  const bool archive = (f.format == Format::kArchive && (settings_.format & kAllowArchives)) ||
                       (f.format == Format::kCompressed && (settings_.format & kAllowCompressed));
  if (!hashes) {
    StartHashes(&own, size, archive, CloudCandidate(node, f, size));
    own.Update(data, size);
    own.Finish();
    hashes = &own;
  }
  Matches matches;
  matches.want_cure_ranges = cure_mode();
  {
    PooledScanner scanner(*shared_.pool, &matches, kObjectFile, node.impl->path(),
                          node.impl->depth() > 0);
    yr_scanner_scan_mem(scanner.get(), data, size);
  }
  std::vector<Finding> findings;
  AddRuleFindings(*shared_.bases, matches, HeuristicLevel(f), &findings);
  if (archive && !cancelled_) {
    if (node.impl->depth() < shared_.limits.archive_depth) {
      MemorySource source{data, size, 0};
      ScanArchive(node, &source, nullptr, f.format == Format::kCompressed, hashes->sha256_value);
    } else {
      LimitReached(node.impl->depth() > 0 ? *parent_of(node) : node);
    }
  }
  oqa::objptr_t<IVerdict> verdict = Judge(node, std::move(findings), *hashes, f, size, true);
  if (!verdict) PendToCloud(node, f, size, *hashes);
  NoteHit(node, verdict, data, size, nullptr);
  return verdict;
}

const ScanNode* IoScanJob::parent_of(const ScanNode& node) const {
  for (std::size_t i = 1; i < stack_.size(); ++i) {
    if (stack_[i] == &node) return stack_[i - 1];
  }
  return &node;
}

namespace {

struct ArchiveReader {
  MemorySource* memory = nullptr;
  oqa::IIO* io = nullptr;
  IoScanJob* job = nullptr;
  std::vector<std::uint8_t> buffer;
};

la_ssize_t ReadArchive(struct archive*, void* user, const void** out) {
  auto* r = static_cast<ArchiveReader*>(user);
  if (r->memory) {
    MemorySource& m = *r->memory;
    const std::size_t n = std::min(kArchiveChunk, m.size - m.pos);
    *out = m.data + m.pos;
    m.pos += n;
    return static_cast<la_ssize_t>(n);
  }
  if (!r->job->Yield()) return 0;
  r->buffer.resize(kReadChunk);
  std::uint32_t got = 0;
  if (oqa::Failed(r->io->Read(r->buffer.data(), kReadChunk, &got))) return -1;
  *out = r->buffer.data();
  return got;
}

struct PasswordAsk {
  IoScanJob* job = nullptr;
  const ScanNode* node = nullptr;
  bool asked = false;
  std::string password;
};

const char* AskPassword(struct archive*, void* user) {
  auto* ask = static_cast<PasswordAsk*>(user);
  if (ask->asked) return nullptr;  // libarchive asks again after a wrong one: give up
  ask->asked = true;
  oqa::types::string_t password;
  const result_t r =
      ask->job->callbacks().notify->GetArchivePassword(ask->node->ref.get(), 0, &password);
  if (r != rc::kOk || password.empty()) return nullptr;
  ask->password.assign(password.data(), password.size());
  return ask->password.c_str();
}

std::string ArchiveName(struct archive* a) {
  const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  std::string name;
  switch (format) {
    case ARCHIVE_FORMAT_ZIP:
      name = "zip";
      break;
    case ARCHIVE_FORMAT_TAR:
      name = "tar";
      break;
    case ARCHIVE_FORMAT_7ZIP:
      name = "7z";
      break;
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
      name = "rar";
      break;
    case ARCHIVE_FORMAT_CPIO:
      name = "cpio";
      break;
    case ARCHIVE_FORMAT_AR:
      name = "ar";
      break;
    case ARCHIVE_FORMAT_ISO9660:
      name = "iso9660";
      break;
    case ARCHIVE_FORMAT_RAW:
      break;
    default:
      name = archive_format_name(a) ? archive_format_name(a) : "archive";
      break;
  }
  std::string filter;
  switch (archive_filter_code(a, 0)) {
    case ARCHIVE_FILTER_GZIP:
      filter = "gz";
      break;
    case ARCHIVE_FILTER_BZIP2:
      filter = "bz2";
      break;
    case ARCHIVE_FILTER_XZ:
      filter = "xz";
      break;
    case ARCHIVE_FILTER_ZSTD:
      filter = "zst";
      break;
    default:
      break;
  }
  if (name.empty()) return filter.empty() ? "raw" : filter;
  return filter.empty() ? name : name + "." + filter;
}

}  // namespace

void IoScanJob::ScanArchive(const ScanNode& node, MemorySource* memory, oqa::IIO* io,
                            bool compressed, const std::vector<std::uint8_t>& sha256) {
  struct archive* a = archive_read_new();
  if (!a) throw std::bad_alloc();
  std::unique_ptr<struct archive, int (*)(struct archive*)> guard(a, &archive_read_free);
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (compressed) archive_read_support_format_raw(a);
  PasswordAsk ask{this, &node, false, {}};
  archive_read_set_passphrase_callback(a, &ask, &AskPassword);
  ArchiveReader reader{memory, io, this, {}};
  if (archive_read_open2(a, &reader, nullptr, &ReadArchive, nullptr, nullptr) != ARCHIVE_OK) {
    return;
  }
  struct archive_entry* entry = nullptr;
  int r = archive_read_next_header(a, &entry);
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return;  // not an archive after all

  const EngineLimits& limits = shared_.limits;
  {
    oqa::objptr_t<oqa::IPropertyBag> bag;
    if (oqa::Failed(oqa::CreateSimpleObject<oqa::PropertyBag>(bag))) throw std::bad_alloc();
    SetU64(bag.get(), kPropertyObjectHash, DigestRecordId(sha256.data(), sha256.size()));
    const oqa::PropertyValue offset = oqa::PropertyValue::FromInt64(0);
    bag->SetProperty(kPropertyObjectOffset, &offset);
    SetText(bag.get(), kPropertyArchiveName, ArchiveName(a));
    SetU32(bag.get(), kPropertyArchiveCategory,
           (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW ? 2 : 1);
    result_t answer = rc::kOk;
    Event(node, kEventArchive, bag.get(), &answer);
    if (answer == rc::kCancelled) {
      complete_ = false;
      return;
    }
  }

  std::uint64_t members = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> chunk(kArchiveChunk);
  for (; r == ARCHIVE_OK || r == ARCHIVE_WARN; r = archive_read_next_header(a, &entry)) {
    if (cancelled_) return;
    if (++members > limits.members_max) {
      LimitReached(node);
      return;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.member_max) {
      LimitReached(node);
      continue;
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = SanitizeUtf8(raw_name ? raw_name : "");
    ask.asked = false;
    bytes.clear();
    const std::int64_t consumed_start = archive_filter_bytes(a, -1);
    bool skip = false;
    bool stop = false;
    std::uint64_t since_yield = 0;
    while (true) {
      const la_ssize_t n = archive_read_data(a, chunk.data(), chunk.size());
      if (n == 0) break;
      if (n < 0) {
        skip = true;
        complete_ = false;
        if (archive_entry_is_encrypted(entry)) {
          Event(node, kEventPasswordProtected, nullptr, nullptr);
        } else if (n == ARCHIVE_FATAL) {
          LimitReached(node);
          stop = true;
        }
        break;
      }
      total_inflated_ += static_cast<std::uint64_t>(n);
      if (bytes.size() + static_cast<std::size_t>(n) > limits.member_max) {
        LimitReached(node);
        skip = true;
        break;
      }
      if (total_inflated_ > limits.total_max) {
        LimitReached(node);
        stop = true;
        break;
      }
      bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
      const std::uint64_t consumed =
          static_cast<std::uint64_t>(archive_filter_bytes(a, -1) - consumed_start) + 1;
      if (bytes.size() > kRatioFloor && bytes.size() / consumed > limits.ratio_max) {
        LimitReached(node);
        stop = true;
        break;
      }
      since_yield += static_cast<std::uint64_t>(n);
      if (since_yield >= kReadChunk) {
        since_yield = 0;
        if (!Yield()) return;
      }
    }
    if (stop) return;
    if (skip) continue;
    ScanChild(node, name, bytes);
    std::vector<std::uint8_t>().swap(bytes);
  }
  if (r == ARCHIVE_FATAL || r == ARCHIVE_FAILED) complete_ = false;
}

void IoScanJob::Complete(const ScanNode& node, const oqa::objptr_t<IVerdict>& verdict) {
  // Only an undetected top pends; it is queued once its synchronous phase has ended, so that no
  // completion can come before its OnScanEnd.
  const bool pend = node.impl->depth() == 0 && pend_ && !verdict && !cancelled_;
  SetU32(node.impl->bag(), kPropertyAsyncObjectFlags, pend ? kAsyncObjectPended : 0);
  callbacks_.notify->OnScanEnd(node.ref.get());
  if (pend) {
    CloudItem item = std::move(*pend_);
    pend_.reset();
    item.async_context.copy_from(node.impl->async_context());
    item.handler = callbacks_.async;
    callbacks_.cloud->Pend(std::move(item));
    return;
  }
  if (callbacks_.async) {
    callbacks_.async->OnAsyncScanCompleted(node.impl->async_context(), verdict.get());
  }
}

void IoScanJob::ScanChild(const ScanNode& parent, const std::string& name,
                          const std::vector<std::uint8_t>& bytes) {
  ScanNode child = MakeScanObject(&parent, parent.impl->path() + "//" + name, bytes.size());
  if (oqa::Failed(callbacks_.notify->OnScanBegin(child.ref.get()))) return;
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

namespace {

// Feeds the rules 16 MiB blocks of a large object, reading 1 MiB at a time with a yield between.
struct BlockReader {
  IoScanJob* job = nullptr;
  oqa::IIO* io = nullptr;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  std::vector<std::uint8_t> buffer;
  YR_MEMORY_BLOCK block{};
  Hashes* hashes = nullptr;
  bool failed = false;
};

const std::uint8_t* FetchBlock(YR_MEMORY_BLOCK* block) {
  return static_cast<const std::uint8_t*>(static_cast<BlockReader*>(block->context)->buffer.data());
}

YR_MEMORY_BLOCK* NextBlock(YR_MEMORY_BLOCK_ITERATOR* it) {
  auto* r = static_cast<BlockReader*>(it->context);
  if (r->pos >= r->size || r->failed) return nullptr;
  r->buffer.resize(kBlockSize);
  std::size_t filled = 0;
  while (filled < kBlockSize && r->pos + filled < r->size) {
    if ((r->pos + filled) != 0 && !r->job->Yield()) return nullptr;
    std::uint32_t got = 0;
    const std::uint32_t want =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadChunk, kBlockSize - filled));
    if (oqa::Failed(r->io->Read(r->buffer.data() + filled, want, &got)) || got == 0) {
      r->failed = true;
      break;
    }
    filled += got;
  }
  if (filled == 0) return nullptr;
  r->hashes->Update(r->buffer.data(), filled);
  r->block.base = r->pos;
  r->block.size = filled;
  r->block.context = r;
  r->block.fetch_data = &FetchBlock;
  r->pos += filled;
  return &r->block;
}

// The bytes of one object read whole: a small object in the thread's own vector, reused; a
// large one in pages mapped for it alone and unmapped after it, so that no thread's C heap keeps
// the room of a large object.
class IoWholeBuffer {
 public:
  IoWholeBuffer(std::vector<std::uint8_t>& small, std::size_t size) : size_(size) {
    if (size <= kLargeWhole) {
      small.resize(size);
      data_ = small.data();
      return;
    }
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(pages);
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

uint64_t BlockFileSize(YR_MEMORY_BLOCK_ITERATOR* it) {
  return static_cast<BlockReader*>(it->context)->size;
}

}  // namespace

result_t IoScanJob::ScanTop(oqa::IIO* io, std::uint64_t size) {
  const std::string path(settings_.name.data(), settings_.name.size());
  ScanNode top = MakeScanObject(nullptr, path, size);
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
      std::unique_lock<std::mutex> turn(shared_.large_whole, std::defer_lock);
      if (size > kLargeWhole && !holding_turn) turn.lock();
      struct TurnMark {
        bool* mark;
        bool was;
        ~TurnMark() { *mark = was; }
      } turn_mark{&holding_turn, holding_turn};
      if (turn.owns_lock()) holding_turn = true;
      static thread_local std::vector<std::uint8_t> small;
      const IoWholeBuffer buffer(small, static_cast<std::size_t>(size));
      std::size_t filled = 0;
      while (filled < buffer.size()) {
        if (filled != 0 && !Yield()) break;
        std::uint32_t got = 0;
        const std::uint32_t want =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadChunk, buffer.size() - filled));
        result = io->Read(buffer.data() + filled, want, &got);
        if (oqa::Failed(result) || got == 0) break;
        filled += got;
      }
      if (oqa::Succeeded(result) && !cancelled_) {
        result = rc::kOk;
        verdict = ScanBytes(top, buffer.data(), filled, nullptr);
        if (cure_.detected && !cancelled_ && CureTop(top, io, buffer.data(), filled)) {
          verdict = nullptr;
        }
      }
    } else {
      verdict = ScanLarge(top, io, size, &result);
      if (cure_.detected) Event(top, kEventCureFailed, nullptr, nullptr);
    }
    if (callbacks_.anomaly && settings_.procmode == 5 && settings_.type == 5 &&
        InTemporaryFolder(path)) {
      callbacks_.anomaly->Line("startup", path, "startup object in a temporary folder");
      if (!top_copied_) callbacks_.anomaly->CopyIo(path, io, size);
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
  if (cancelled_) {
    verdict = nullptr;
    result = rc::kCancelled;
  }
  Complete(top, verdict);
  return result;
}

namespace {

// The bytes a cure removes, as sorted, disjoint [begin, end) stretches: a strip cure's matches
// themselves, a lines cure's every line that a match touches, with its line break.
std::vector<std::pair<std::size_t, std::size_t>> CureCuts(
    const std::vector<std::pair<CureKind, CureRange>>& ranges, const std::uint8_t* data,
    std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (const auto& [kind, range] : ranges) {
    if (range.offset >= size || range.length == 0) continue;
    std::size_t begin = static_cast<std::size_t>(range.offset);
    std::size_t end =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, range.offset + range.length));
    if (kind == CureKind::kLines) {
      while (begin > 0 && data[begin - 1] != '\n') --begin;
      while (end < size && data[end - 1] != '\n') ++end;
    } else if (kind != CureKind::kStrip) {
      continue;
    }
    cuts.emplace_back(begin, end);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& cut : cuts) {
    if (!merged.empty() && cut.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, cut.second);
    } else {
      merged.push_back(cut);
    }
  }
  return merged;
}

std::vector<std::uint8_t> Sha256Of(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr);
  out.resize(length);
  return out;
}

result_t WriteWhole(oqa::IIO* io, const std::uint8_t* data, std::size_t size) {
  result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  for (std::size_t done = 0; oqa::Succeeded(r) && done < size;) {
    std::uint32_t written = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(kReadChunk, size - done));
    r = io->Write(data + done, want, &written);
    if (oqa::Succeeded(r) && written == 0) r = rc::kUnexpected;
    done += written;
  }
  if (oqa::Succeeded(r)) r = io->SetSize(static_cast<std::int64_t>(size));
  if (oqa::Succeeded(r)) r = io->Flush();
  return r;
}

// The object as it now reads back has the digest of what was written.
result_t ReadBack(oqa::IIO* io, const std::vector<std::uint8_t>& written) {
  result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  std::vector<std::uint8_t> back(written.size());
  for (std::size_t done = 0; oqa::Succeeded(r) && done < back.size();) {
    std::uint32_t got = 0;
    const auto want =
        static_cast<std::uint32_t>(std::min<std::size_t>(kReadChunk, back.size() - done));
    r = io->Read(back.data() + done, want, &got);
    if (oqa::Succeeded(r) && got == 0) r = rc::kUnexpected;
    done += got;
  }
  if (oqa::Succeeded(r) &&
      Sha256Of(back.data(), back.size()) != Sha256Of(written.data(), written.size())) {
    r = rc::kUnexpected;
  }
  return r;
}

}  // namespace

bool IoScanJob::CureTop(const ScanNode& top, oqa::IIO* io, const std::uint8_t* data,
                        std::size_t size) {
  const std::string& path = top.impl->path();
  const char* refusal = nullptr;
  std::vector<std::uint8_t> cleaned;
  if (!cure_.wanted) {
    refusal = "a detection of it is not cured";
  } else {
    const auto cuts = CureCuts(cure_.ranges, data, size);
    std::size_t at = 0;
    for (const auto& [begin, end] : cuts) {
      cleaned.insert(cleaned.end(), data + at, data + begin);
      at = end;
    }
    cleaned.insert(cleaned.end(), data + at, data + size);
    if (cuts.empty()) {
      refusal = "no cure string matched";
    } else if (cleaned.empty()) {
      refusal = "nothing would be left";
    } else if (StillDetected(top, cleaned)) {
      refusal = "the cured content is still detected";
    }
  }
  bool cured = false;
  if (refusal) {
    OQA_TRACE(shared_.tracer.get(), kTraceInfo)
        << AVENGINE_TAG "cure: <" << path << "> is not rewritten: " << refusal;
  } else {
    cured = Rewrite(top, io, data, size, cleaned);
  }
  Event(top, cured ? kEventCured : kEventCureFailed, nullptr, nullptr);
  return cured;
}

// The cured content is scanned with every rule and hash list before anything is written.
bool IoScanJob::StillDetected(const ScanNode& top, const std::vector<std::uint8_t>& bytes) {
  const FormatInfo f = DetectFormat(bytes.data(), bytes.size());
  Matches matches;
  {
    PooledScanner scanner(*shared_.pool, &matches, kObjectFile, top.impl->path(), false);
    yr_scanner_scan_mem(scanner.get(), bytes.data(), bytes.size());
  }
  std::vector<Finding> findings;
  AddRuleFindings(*shared_.bases, matches, HeuristicLevel(f), &findings);
  if (!findings.empty()) return true;
  const Bases& bases = *shared_.bases;
  if (!NeedHashes(bytes.size())) return false;
  Hashes hashes;
  StartHashes(&hashes, bytes.size(), false, false);
  hashes.Update(bytes.data(), bytes.size());
  hashes.Finish();
  for (const auto& [kind, digest] : {std::pair{HashKind::kMd5, &hashes.md5_value},
                                     std::pair{HashKind::kSha256, &hashes.sha256_value}}) {
    if (digest->empty()) continue;
    const HashRecord* r = bases.FindHash(kind, digest->data());
    if (r && r->danger != Danger::kGood) return true;
  }
  return false;
}

bool IoScanJob::Rewrite(const ScanNode& top, oqa::IIO* io, const std::uint8_t* original,
                        std::size_t original_size, const std::vector<std::uint8_t>& cleaned) {
  const std::string& path = top.impl->path();
  IObjectModificationControl* modify = callbacks_.modify.get();
  if (modify) {
    const result_t begin = modify->BeginModification(top.ref.get());
    if (oqa::Failed(begin)) {
      OQA_TRACE(shared_.tracer.get(), kTraceError)
          << AVENGINE_TAG "cure: <" << path << "> may not be modified: 0x" << std::hex
          << static_cast<std::uint32_t>(begin);
      return false;
    }
  }
  result_t r = WriteWhole(io, cleaned.data(), cleaned.size());
  if (oqa::Succeeded(r)) r = ReadBack(io, cleaned);
  if (oqa::Failed(r)) {
    OQA_TRACE(shared_.tracer.get(), kTraceError)
        << AVENGINE_TAG "cure: Can't rewrite <" << path << "> with error 0x" << std::hex
        << static_cast<std::uint32_t>(r);
    // Put the original bytes back where the write got that far; the program keeps its own
    // copy of the object besides.
    if (oqa::Failed(WriteWhole(io, original, original_size))) {
      OQA_TRACE(shared_.tracer.get(), kTraceError)
          << AVENGINE_TAG "cure: Can't restore <" << path << "> after a failed rewrite";
    }
    if (modify) modify->EndModification(2);
    return false;
  }
  if (modify) modify->EndModification(1);
  OQA_TRACE(shared_.tracer.get(), kTraceInfo)
      << AVENGINE_TAG "cure: <" << path << "> has been cured";
  return true;
}

oqa::objptr_t<IVerdict> IoScanJob::ScanLarge(const ScanNode& top, oqa::IIO* io, std::uint64_t size,
                                             result_t* result) {
  std::vector<std::uint8_t> head(4096);
  std::uint32_t got = 0;
  *result = io->Read(head.data(), 4096, &got);
  if (oqa::Failed(*result)) return nullptr;
  io->Seek(oqa::kSeekBegin, 0, nullptr);
  const FormatInfo f = DetectFormat(head.data(), got);
  const bool archive = (f.format == Format::kArchive && (settings_.format & kAllowArchives)) ||
                       (f.format == Format::kCompressed && (settings_.format & kAllowCompressed));
  Hashes hashes;
  StartHashes(&hashes, size, archive, CloudCandidate(top, f, size));
  BlockReader reader;
  reader.job = this;
  reader.io = io;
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
  if (archive && shared_.limits.archive_depth > 0) {
    io->Seek(oqa::kSeekBegin, 0, nullptr);
    ScanArchive(top, nullptr, io, f.format == Format::kCompressed, hashes.sha256_value);
  } else if (archive) {
    LimitReached(top);
  }
  oqa::objptr_t<IVerdict> verdict = Judge(top, std::move(findings), hashes, f, size, false);
  if (!verdict) PendToCloud(top, f, size, hashes);
  NoteHit(top, verdict, nullptr, size, io);
  return verdict;
}

}  // namespace avengine
