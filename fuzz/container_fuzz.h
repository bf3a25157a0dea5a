// What the container readers' fuzz entries share: a host with tight limits that counts what it is
// given, and the loop that reads every child of a container.
#pragma once

#include <cstring>
#include <string_view>

#include "containers/reader.h"

namespace avengine::fuzz {

class FuzzHost final : public containers::Host {
 public:
  FuzzHost() {
    limits_.member_max = 1u << 20;
    limits_.total_max = 4u << 20;
    limits_.ratio_max = 250;
    limits_.members_max = 1000;
  }
  const EngineLimits& limits() const override { return limits_; }
  bool Yield() override { return true; }
  std::string Password() override { return "secret"; }
  ScanLimit Append(containers::Child* child, const void* data, std::size_t n,
                   std::uint64_t) override {
    total_ += n;
    if (child->bytes.size() + n > limits_.member_max) return ScanLimit::kMemberSize;
    if (total_ > limits_.total_max) return ScanLimit::kTotal;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    child->bytes.insert(child->bytes.end(), bytes, bytes + n);
    return ScanLimit::kNone;
  }
  std::uint64_t total() const { return total_; }

 private:
  EngineLimits limits_;
  std::uint64_t total_ = 0;
};

// Opens the bytes with the named reader and reads every child; a reader must never give more
// than the limits allow.
inline void ReadAll(std::string_view reader, const std::uint8_t* data, std::size_t size) {
  for (const containers::ReaderKind& kind : containers::Readers()) {
    if (reader != kind.name) continue;
    containers::MemorySource source(data, size);
    FuzzHost host;
    containers::Step failure = containers::Step::kEnd;
    bool password = false;
    std::unique_ptr<containers::Reader> r = kind.open(source, host, &failure, &password);
    if (!r) {
      if (failure == containers::Step::kChild) __builtin_trap();
      return;
    }
    if (r->format_name().empty()) __builtin_trap();
    containers::Child child;
    for (std::uint64_t members = 0; members <= host.limits().members_max; ++members) {
      child = containers::Child{};
      const containers::Step step = r->Next(&child);
      if (step != containers::Step::kChild && step != containers::Step::kSkipped) break;
      if (child.bytes.size() > host.limits().member_max) __builtin_trap();
    }
    if (host.total() > host.limits().total_max + (1u << 20)) __builtin_trap();
  }
}

}  // namespace avengine::fuzz
