// The cloud helper's interface and the records it takes, apart from its implementation, so that
// a module can call the helper through the service locator without linking the cloud library.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/string.h"

namespace RPN_Lib {

// ---- records -------------------------------------------------------------------------------

inline constexpr std::uint32_t kNoGroup = 255;

// What a hash reputation request answers. Before any request: no group, policy zero, extra 0.
struct HipsAnswer {
  std::uint32_t group = kNoGroup;  // 0 to 7, or kNoGroup
  std::uint8_t policy[16] = {};
  std::uint64_t extra = 0;
};

// The callback of an asynchronous request; it runs on the library's thread.
using HipsCallback = void (*)(bool succeeded, const HipsAnswer* answer, std::uint64_t context);

// One detection of an on-demand scan.
struct OdsStatInfo {
  oqa::types::u16string_t detectName;  // must not be empty
  bool silent = false;
  std::uint64_t baseRecordId = 0;
  std::uint32_t baseRecordRevision = 0;
  std::uint32_t baseRecordType = 0;
  std::uint64_t lastBaseUpdateTime = 0;  // 100-ns ticks since 1601-01-01 UTC
  oqa::types::u16string_t objectPath;    // full path; must not be empty
  std::uint8_t md5[16] = {};
  std::uint8_t sha256[32] = {};
  std::uint64_t objectSize = 0;
  bool isPe = false;
  std::uint32_t fileTypeEx = 0;
  std::uint32_t actionId = 0;
};

// One detection withdrawn as a false alarm.
struct FaStatInfo {
  oqa::types::u16string_t detectName;  // must not be empty
  std::uint64_t baseRecordId = 0;
  std::uint32_t baseRecordRevision = 0;
  std::uint32_t baseRecordType = 0;
  std::uint64_t lastBaseUpdateTime = 0;  // 100-ns ticks since 1601-01-01 UTC
  oqa::types::u16string_t objectPath;    // full path; must not be empty
  std::uint8_t md5[16] = {};
  std::uint8_t sha256[32] = {};
  std::uint64_t objectSize = 0;
  bool isPe = false;
  std::uint32_t fileTypeEx = 0;
  std::uint32_t detectionMethod = 0;
  std::uint32_t faType = 0;
};

// The summary of a finished scan.
struct Pmx2StatInfo {
  std::int32_t taskResult = 0;  // 1 cancelled, 0 completed
  bool silent = false;
  bool fullScan = false;
  bool threatsFound = false;
};

// The PQK statistic's input.
struct PqkStatInfo {
  bool useRpn = false;  // "-accepteula" was given
  std::uint32_t realAppId = 0;
};

// The outcome of an install offer.
enum class AdsStatus : std::uint8_t {
  kAlwaysOff = 0,
  kCancelInstall = 1,
  kAgreeInstall = 2,
};

// ---- the interface ---------------------------------------------------------------------------

class IZephRpnHelper : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xcb1a15fb;

  // The connection check: 0 online, 0x8000006a offline, 0x80000066 without the user's consent,
  // or the failure of a step.
  virtual oqa::result_t CheckStatus(std::uint32_t timeout_ms) = 0;
  // At least one digest (16 and 32 bytes); answer must be given.
  virtual oqa::result_t HipsRequestSync(const std::uint8_t* md5, const std::uint8_t* sha256,
                                        std::uint32_t option, HipsAnswer* answer) = 0;
  // Accepted (0): callback follows exactly once, on the library's thread.
  virtual oqa::result_t HipsRequestAsync(const std::uint8_t* md5, const std::uint8_t* sha256,
                                         HipsCallback callback, std::uint64_t context) = 0;
  virtual oqa::result_t FlushRequests() = 0;
  virtual oqa::result_t SendOdsStat(const OdsStatInfo* info, bool sync) = 0;
  virtual oqa::result_t SendFaStat(const FaStatInfo* info, bool sync) = 0;
  virtual oqa::result_t SendPmx2Stat(const Pmx2StatInfo* info, bool sync) = 0;
  virtual oqa::result_t SendPqkStat(const PqkStatInfo* info, bool sync) = 0;
  // true starts and completes the library's RPNQ statistics task; false is 0x80000043.
  virtual oqa::result_t SetRpnqTaskState(bool start) = 0;
  // name may be null; flag picks the send mode (3 when true, 1 when false).
  virtual oqa::result_t SendP2pBuffer(const char16_t* name, const void* data, std::uint32_t size,
                                      bool flag) = 0;
  virtual oqa::result_t SendP2p(const char16_t* name, oqa::IIO* io, bool flag) = 0;
  virtual oqa::result_t SendAdsStat(AdsStatus status, bool sync) = 0;

 protected:
  ~IZephRpnHelper() = default;
};

}  // namespace RPN_Lib
