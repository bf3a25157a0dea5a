// Fills one child through the host: every appended byte is counted against the limits, and the
// host is given the chance to stop about every MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reader.h"

namespace avengine::containers {

class ChildFeed {
 public:
  ChildFeed(Host& host, Child* child) : host_(host), child_(child) {}

  // Appends n bytes; consumed is the packed size read for this child so far (0: not inflated).
  // kChild: go on; kSkipped: the child is too large (its limit set), stop filling it; kStop: a
  // limit ends the container (its limit set); kCancelled: the program asked to stop.
  Step Add(const void* data, std::size_t n, std::uint64_t consumed = 0) {
    const ScanLimit limit = host_.Append(child_, data, n, consumed);
    if (limit != ScanLimit::kNone) {
      child_->limit = limit;
      return limit == ScanLimit::kMemberSize ? Step::kSkipped : Step::kStop;
    }
    since_yield_ += n;
    if (since_yield_ >= kYieldEvery) {
      since_yield_ = 0;
      if (!host_.Yield()) return Step::kCancelled;
    }
    return Step::kChild;
  }

 private:
  static constexpr std::size_t kYieldEvery = 1u << 20;
  Host& host_;
  Child* child_;
  std::size_t since_yield_ = 0;
};

// A stored name fit for paths, logs and reports: control characters (OLE2 streams begin with
// them: "\x05SummaryInformation") written as \xNN, the way bytes that are not UTF-8 are.
inline std::string PrintableName(std::string_view raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace avengine::containers
