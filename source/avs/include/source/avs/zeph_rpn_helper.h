// What the scanning service uses of the product's cloud helper: its interface in slot order and
// the two detection statistics records it sends.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/string.h"

namespace RPN_Lib {

// The bases record that produced a detection.
struct VerdictInfo {
  std::uint64_t baseRecId = 0;
  std::uint32_t baseRecRevision = 0;
  std::uint32_t baseRecType = 0;
  std::uint64_t lastBaseUpdateTime = 0;  // 100-ns ticks since 1601-01-01 UTC
};

// The on-demand-scan statistic of one detection.
struct OdsStatInfo {
  oqa::types::u16string_t detectName;
  bool silent = false;
  VerdictInfo verdictInfo;
  oqa::types::u16string_t objectPath;
  std::uint8_t objectMd5[16] = {};
  std::uint8_t objectSha256[32] = {};
  std::uint64_t objectSize = 0;
  bool isPe = false;
  std::uint32_t formatId = 0;
  std::uint32_t scanKind = 0xffffffff;
};

// The false-alarm statistic of a detection that proved to be a good object.
struct FaStatInfo {
  oqa::types::u16string_t detectName;
  VerdictInfo verdictInfo;
  oqa::types::u16string_t objectPath;
  std::uint8_t objectMd5[16] = {};
  std::uint8_t objectSha256[32] = {};
  std::uint64_t objectSize = 0;
  bool isPe = false;
  std::uint32_t formatId = 0;
  std::uint32_t scanKind = 0;
  std::int32_t faValue = 0;  // 1 known good to the cloud, 2 cleared by a trusted signature
};

// The product's access to the cloud service. The scanning service calls only the two statistics
// slots; the others keep their places in the slot order.
class IZephRpnHelper : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xcb1a15fb;
  virtual oqa::result_t CheckStatusSlot() = 0;
  virtual oqa::result_t HipsRequestSyncSlot() = 0;
  virtual oqa::result_t HipsRequestAsyncSlot() = 0;
  virtual oqa::result_t FlushRequestsSlot() = 0;
  virtual oqa::result_t SendOdsStat(const OdsStatInfo* info, bool sync) = 0;
  virtual oqa::result_t SendFaStat(const FaStatInfo* info, bool sync) = 0;
  virtual oqa::result_t SendPmx2StatSlot() = 0;
  virtual oqa::result_t SendPqkStatSlot() = 0;
  virtual oqa::result_t SetRpnqTaskStateSlot() = 0;
  virtual oqa::result_t SendP2pBufferSlot() = 0;
  virtual oqa::result_t SendP2pSlot() = 0;
  virtual oqa::result_t SendAdsStatSlot() = 0;

 protected:
  ~IZephRpnHelper() = default;
};

}  // namespace RPN_Lib
