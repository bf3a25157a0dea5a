// The library object that takes the engine's cloud requests ("status", "reputation"), passed on
// unchanged by the program's engine facade, and the records of those requests.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/string.h"

namespace rpn::engine {

// "status": data is a StatusQuery.
struct StatusQuery {
  std::uint32_t status = 1;  // out: 0 online, 1 offline
  std::uint32_t reserved = 0;
};

inline constexpr std::uint32_t kItemHasMd5 = 0x1;
inline constexpr std::uint32_t kItemHasSha256 = 0x2;

struct ReputationItem {
  std::uint32_t flags = 0;   // kItemHas*
  std::uint32_t format = 0;  // the engine's format id
  std::uint64_t size = 0;
  std::uint8_t md5[16] = {};
  std::uint8_t sha256[32] = {};
};

// Verdicts: rpn::kVerdictUnknown, kVerdictClean, kVerdictMalware (cloud.h).
struct ReputationAnswer {
  std::uint32_t verdict = 0;
  std::uint32_t danger = 0;
  std::uint32_t group = 255;  // 255: none
  std::uint8_t policy[16] = {};
  char name[132] = {};  // NUL-terminated, cut at 131 bytes
};

// "reputation": data is a ReputationQuery; answers[i] belongs to items[i]. Any number of items;
// the library sends them in batches of at most 100.
struct ReputationQuery {
  std::uint32_t count = 0;
  std::uint32_t reserved = 0;
  const ReputationItem* items = nullptr;
  ReputationAnswer* answers = nullptr;
};

class IRequestTarget : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xeafd34bf;
  // value: time-out in milliseconds (0: the configured one); extra is reserved. 0x80000042 for
  // a service name the library does not know.
  virtual oqa::result_t Request(const oqa::types::string_t& service, void* data,
                                std::uint32_t value, std::uint64_t extra) = 0;
  virtual oqa::result_t ReservedSlot4() = 0;  // 0x80000043
  // As Request with the configured time-out.
  virtual oqa::result_t Request2(const oqa::types::string_t& service, void* data,
                                 std::uint64_t extra) = 0;

 protected:
  ~IRequestTarget() = default;
};

}  // namespace rpn::engine

static_assert(sizeof(rpn::engine::ReputationItem) == 64);
static_assert(sizeof(rpn::engine::ReputationAnswer) == 160);
static_assert(sizeof(rpn::engine::ReputationQuery) == 24);
