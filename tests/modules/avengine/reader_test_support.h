// Drives one container reader over bytes in memory with a host that counts the limits the way the
// scan job does.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "containers/reader.h"

namespace avengine::test {

class ReaderTestHost final : public containers::Host {
 public:
  EngineLimits engine_limits;
  std::string password;  // what Password answers
  int password_asks = 0;
  int yields = 0;
  int cancel_at_yield = -1;  // Yield answers false from this call on (counting from 1)
  std::uint64_t total = 0;   // inflated bytes so far

  const EngineLimits& limits() const override { return engine_limits; }
  bool Yield() override {
    ++yields;
    return cancel_at_yield < 0 || yields < cancel_at_yield;
  }
  std::string Password() override {
    ++password_asks;
    return password;
  }
  ScanLimit Append(containers::Child* child, const void* data, std::size_t n,
                   std::uint64_t consumed) override {
    const std::uint64_t after = child->bytes.size() + n;
    if (after > engine_limits.member_max) return ScanLimit::kMemberSize;
    if (total + n > engine_limits.total_max) return ScanLimit::kTotal;
    if (consumed != 0 && after > (1u << 20) && after / consumed > engine_limits.ratio_max) {
      return ScanLimit::kRatio;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    child->bytes.insert(child->bytes.end(), p, p + n);
    total += n;
    return ScanLimit::kNone;
  }
};

struct DrainedChild {
  std::string name;
  std::string bytes;
  containers::Step step;  // kChild or kSkipped
  ScanLimit limit;
  bool password;
};

struct Drained {
  bool opened = false;
  containers::Step failure = containers::Step::kEnd;  // when not opened
  bool password = false;                              // when not opened
  std::string format;
  std::vector<DrainedChild> children;
  containers::Step end = containers::Step::kEnd;  // the step that ended the walk
  ScanLimit end_limit = ScanLimit::kNone;

  const DrainedChild* Find(std::string_view name) const {
    for (const DrainedChild& c : children) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }
  std::string Names() const {
    std::string out;
    for (const DrainedChild& c : children) out += "[" + c.name + "]";
    return out;
  }
};

inline const containers::ReaderKind* FindReader(std::string_view name) {
  for (const containers::ReaderKind& k : containers::Readers()) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Opens bytes with the named reader (sniffing first, as the job does) and takes every child.
inline Drained DrainReader(const char* reader, std::string_view bytes, ReaderTestHost& host,
                           std::size_t max_children = 100000) {
  Drained d;
  const containers::ReaderKind* kind = FindReader(reader);
  if (kind == nullptr) return d;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!kind->sniff(data, std::min<std::size_t>(bytes.size(), 4096), bytes.size())) return d;
  containers::MemorySource source(data, bytes.size());
  auto r = kind->open(source, host, &d.failure, &d.password);
  if (!r) return d;
  d.opened = true;
  d.format = r->format_name();
  for (std::size_t i = 0; i < max_children; ++i) {
    containers::Child child;
    const containers::Step step = r->Next(&child);
    if (step == containers::Step::kChild || step == containers::Step::kSkipped) {
      d.children.push_back(DrainedChild{child.name,
                                        std::string(child.bytes.begin(), child.bytes.end()), step,
                                        child.limit, child.password});
      continue;
    }
    d.end = step;
    d.end_limit = child.limit;
    break;
  }
  return d;
}

// Expects the walk over bytes to end with end (and limit) once set has changed the host.
inline void ExpectWalkEnds(const char* reader, std::string_view bytes,
                           const std::function<void(ReaderTestHost&)>& set, containers::Step end,
                           ScanLimit limit = ScanLimit::kNone) {
  ReaderTestHost host;
  set(host);
  const Drained d = DrainReader(reader, bytes, host);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.end, end) << d.Names();
  EXPECT_EQ(d.end_limit, limit);
}

// A cancelled walk stops within a MiB of bytes.
inline void ExpectCancelStops(const char* reader, std::string_view bytes) {
  ExpectWalkEnds(
      reader, bytes, [](ReaderTestHost& host) { host.cancel_at_yield = 1; },
      containers::Step::kCancelled);
}

// Each copy of bytes cut to one of keep is corrupted: refused at open or ended at the fault.
inline void ExpectCutCopiesCorrupt(const char* reader, std::string_view bytes,
                                   std::initializer_list<std::size_t> keep) {
  for (const std::size_t k : keep) {
    SCOPED_TRACE("truncated to " + std::to_string(k));
    ReaderTestHost host;
    const Drained d = DrainReader(reader, bytes.substr(0, k), host);
    if (!d.opened) {
      EXPECT_EQ(d.failure, containers::Step::kCorrupt);
    } else {
      EXPECT_EQ(d.end, containers::Step::kCorrupt) << d.Names();
    }
  }
}

// Bytes that are not of the reader's kind are refused by its sniff and by its open.
inline void ExpectNotOfKind(const char* reader, std::string_view bytes) {
  const containers::ReaderKind* kind = FindReader(reader);
  ASSERT_NE(kind, nullptr);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_FALSE(kind->sniff(data, bytes.size(), bytes.size()));
  containers::MemorySource source(data, bytes.size());
  containers::Step failure = containers::Step::kChild;
  bool password = true;
  ReaderTestHost host;
  EXPECT_EQ(kind->open(source, host, &failure, &password), nullptr);
  EXPECT_EQ(failure, containers::Step::kEnd);
  EXPECT_FALSE(password);
}

}  // namespace avengine::test
