// The cure of a top text object: every detection offered to the program, the `$cure*` matches cut
// out, the result rescanned with every base, then written, read back and checked.
#include <algorithm>

#include "component/oqa/tracer/trace_stream.h"
#include "engine_shared.h"
#include "io_scan.h"
#include "scan_support.h"

namespace avengine {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// Every detection of the object is offered to the program; the top is rewritten only when each
// was curable and answered with a cure. A member's detection is never cured.
oqa::objptr_t<IVerdict> IoScanJob::OfferCures(const ScanNode& node,
                                              const std::vector<Finding>& findings,
                                              bool rewritable) {
  // Counts the object once, however many findings it has; ScanIo adds a clean verdict to the cache
  // only while the job's count is 0.
  ++detections_;
  bool wanted = rewritable;
  std::vector<std::pair<CureKind, CureRange>> ranges;
  for (const Finding& finding : findings) {
    oqa::objptr_t<IVerdict> verdict = MakeVerdict(finding.data);
    // The call stands apart from the && below, so the program still hears of the later findings
    // once `wanted` has turned false.
    const result_t answer = callbacks_.notify->OnCureBegin(node.ref.get(), verdict.get());
    wanted = wanted && answer == kResultCure && finding.data.curability == 1;
    for (const CureRange& r : finding.cure_ranges) ranges.emplace_back(finding.cure, r);
  }
  // Only the top leaves its state in cure_, which CureTop reads later; the ranges of a member are
  // offsets into other bytes and are dropped here.
  if (node.impl->depth() == 0) {
    cure_.detected = true;
    cure_.wanted = wanted;
    cure_.ranges = std::move(ranges);
  } else {
    Event(node, kEventCureFailed, nullptr, nullptr);
  }
  return MakeVerdict(std::move(Worst(findings)->data));
}

namespace {

// The bytes a cure removes, as sorted, disjoint [begin, end) stretches: a strip cure's matches
// themselves, a lines cure's every line that a match touches, with its line break.
std::vector<std::pair<std::size_t, std::size_t>> CureCuts(
    const std::vector<std::pair<CureKind, CureRange>>& ranges, const std::uint8_t* data,
    std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (const auto& [kind, range] : ranges) {
    // Past this check begin < size and the range has a length; its end is then clipped, so offset
    // 90 with length 20 in 100 bytes gives [90, 100).
    if (range.offset >= size || range.length == 0) continue;
    std::size_t begin = static_cast<std::size_t>(range.offset);
    std::size_t end =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, range.offset + range.length));
    // In "ab\ncd\nef" a match on the "c" at 3 grows to [3, 6) and leaves "ab\nef". A match that
    // already ends in a line break does not take the next line, and a last line without a break is
    // cut up to size.
    if (kind == CureKind::kLines) {
      while (begin > 0 && data[begin - 1] != '\n') --begin;
      while (end < size && data[end - 1] != '\n') ++end;
    } else if (kind != CureKind::kStrip) {
      continue;
    }
    cuts.emplace_back(begin, end);
  }
  // Ordered by begin, a cut can only meet the last merged one, so a single pass is enough.
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& cut : cuts) {
    // Cuts that merely touch are joined as well: [3, 6) and [6, 9) become [3, 9). The max keeps
    // the outer end when one cut lies inside another.
    if (!merged.empty() && cut.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, cut.second);
    } else {
      merged.push_back(cut);
    }
  }
  return merged;
}

// Overwrites from the start in chunks of at most kReadChunk and cuts the object to size
// afterwards, since shorter content would leave the old tail in place. The first error skips the
// remaining steps and is returned. Rewrite also uses it to put the original back.
result_t WriteWhole(oqa::IIO* io, const std::uint8_t* data, std::size_t size) {
  result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  for (std::size_t done = 0; oqa::Succeeded(r) && done < size;) {
    std::uint32_t written = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(kReadChunk, size - done));
    r = io->Write(data + done, want, &written);
    // A write that succeeds without taking a byte would keep the loop going for ever, so it counts
    // as an error; a short write just continues from `done`.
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
    // The object ended before the written length was read.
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

// Needs `data` to be the whole object, because the cuts are offsets into it. The event is sent
// whether or not the cure worked, and true comes back only after Rewrite has written and verified
// the content.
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
    // Copies the gaps between the cuts, which relies on their being sorted and disjoint: with 8
    // bytes and the cut [3, 6), [0, 3) is copied here and [6, 8) after the loop.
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
  // The format is detected anew from the cut bytes, as the heuristic level passed to
  // AddRuleFindings depends on it.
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
  if (!ListedHashes(bytes.size()).any()) return false;
  Hashes hashes;
  StartHashes(&hashes, bytes.size(), false, false);
  hashes.Update(bytes.data(), bytes.size());
  hashes.Finish();
  for (const auto& [kind, digest] : {std::pair{HashKind::kMd5, &hashes.md5_value},
                                     std::pair{HashKind::kSha256, &hashes.sha256_value}}) {
    // An empty digest was not computed, so there is nothing to look up.
    if (digest->empty()) continue;
    const HashRecord* r = bases.FindHash(kind, digest->data(), bytes.size());
    if (r && r->danger != Danger::kGood) return true;
  }
  return false;
}

// BeginModification comes before the first write, and a refusal leaves the object untouched with
// no EndModification. Once it is accepted, either outcome ends in one EndModification: 1 for a
// cure, 2 for a failure. `original` must not change as io is written, since it is the source for
// the restore.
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
    // Sent whether or not the original bytes could be put back.
    if (modify) modify->EndModification(2);
    return false;
  }
  if (modify) modify->EndModification(1);
  OQA_TRACE(shared_.tracer.get(), kTraceInfo)
      << AVENGINE_TAG "cure: <" << path << "> has been cured";
  return true;
}
}  // namespace avengine
