// The product's single front to the cloud library: the connection check, hash reputation
// requests, the RPNQ statistics task, the p2p channel and the statistics records.
#pragma once

#include <atomic>
#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "modules/api/rpn/cloud.h"
#include "source/rpn_helpers/rpn_helper_api.h"
#include "source/rpn_helpers/stat_records.h"

namespace RPN_Lib {

// ---- the implementation ----------------------------------------------------------------------

// Holds no state: every operation asks the locator afresh for the library services it needs and
// releases them before it returns, and checks the user's consent before anything is sent.
class RpnHelperImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                      public oqa::Implements<IZephRpnHelper> {
 public:
  static constexpr oqa::clsid_t kClassId = 0xa3b4b3e0;

  explicit RpnHelperImpl(oqa::IServiceLocator* locator);
  ~RpnHelperImpl();

  oqa::result_t CheckStatus(std::uint32_t timeout_ms) override;
  oqa::result_t HipsRequestSync(const std::uint8_t* md5, const std::uint8_t* sha256,
                                std::uint32_t option, HipsAnswer* answer) override;
  oqa::result_t HipsRequestAsync(const std::uint8_t* md5, const std::uint8_t* sha256,
                                 HipsCallback callback, std::uint64_t context) override;
  oqa::result_t FlushRequests() override;
  oqa::result_t SendOdsStat(const OdsStatInfo* info, bool sync) override;
  oqa::result_t SendFaStat(const FaStatInfo* info, bool sync) override;
  oqa::result_t SendPmx2Stat(const Pmx2StatInfo* info, bool sync) override;
  oqa::result_t SendPqkStat(const PqkStatInfo* info, bool sync) override;
  oqa::result_t SetRpnqTaskState(bool start) override;
  oqa::result_t SendP2pBuffer(const char16_t* name, const void* data, std::uint32_t size,
                              bool flag) override;
  oqa::result_t SendP2p(const char16_t* name, oqa::IIO* io, bool flag) override;
  oqa::result_t SendAdsStat(AdsStatus status, bool sync) override;

  // One test connection through the transport.
  oqa::result_t TestConnection(rpn::ITransport* transport, const rpn::RpnEndpoint& endpoint,
                               std::uint32_t timeout_ms);
  oqa::result_t StartDiscovery();
  // The path without the user's name and the template it is relative to (0 and empty first).
  oqa::result_t EncodeFilePath(const oqa::types::u16string_t& path, std::uint32_t* template_id,
                               oqa::types::u16string_t* encoded);

  // Synchronous send of one record: serialized, sent, its delivery checked and its send time
  // recorded; false after an error line.
  template <class T>
  static bool SendRecord(oqa::IServiceLocator* locator, const T& record,
                         const oqa::types::u16string_t& key);
  // Asynchronous send: the library queues a copy of the record; false when no queue took it.
  template <class T>
  static bool PostRecord(oqa::IServiceLocator* locator, const T& record,
                         const oqa::types::u16string_t& key);

 private:
  // Whether a statistic of the type may go (the user's consent) and is wanted (the library);
  // otherwise the line "We don't need to send this <kind> stat".
  bool IsStatWanted(std::uint32_t type_id, const char* kind);
  // Sends or queues a built record; 0, or 0x8000004b after "Can't send <kind> stat sync|async".
  template <class T>
  oqa::result_t Deliver(const T& record, bool sync, const char* kind);
  // The operating system in *record's text fields, the security products and the product
  // language: what a scan summary and an offer outcome share.
  oqa::result_t FillSystemFacts(rpn::stat::PMX2Statistics* record, bool set_case_number,
                                bool threats_found);

  // Writes "<what> with error 0x<code>" as an error line and answers code.
  oqa::result_t Failure(const char* what, oqa::result_t code);
  // 0 when the user's consent allows the feature; otherwise one line and 0x80000066.
  oqa::result_t CheckConsent(const char* feature);
  // The user's consent, the library's requester and the request for these digests.
  oqa::result_t PrepareHipsRequest(const std::uint8_t* md5, const std::uint8_t* sha256,
                                   oqa::objptr_t<rpn::IHipsRequester>& requester,
                                   rpn::HipsRequest* request);
  // The hash kind of a request with these digests; asks the hash mode when both are given.
  oqa::result_t GetHashKind(const std::uint8_t* md5, const std::uint8_t* sha256,
                            std::uint32_t* kind);
};

// Carries one asynchronous request's answer to the caller's callback, once; lives as long as the
// library holds it.
class RpnHelperHipsResponseCallbackImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                          public oqa::Implements<rvk::IHipsResponseCallback> {
 public:
  // The digests (either may be null) are copied for the log lines.
  RpnHelperHipsResponseCallbackImpl(oqa::IServiceLocator* locator, const std::uint8_t* md5,
                                    const std::uint8_t* sha256, HipsCallback callback,
                                    std::uint64_t context);
  ~RpnHelperHipsResponseCallbackImpl();

  oqa::result_t OnResponse(std::int32_t result, const rpn::HipsResponse* response) override;

 private:
  HipsCallback callback_;
  std::uint64_t context_;
  std::uint8_t md5_[16] = {};
  std::uint8_t sha256_[32] = {};
  bool has_md5_;
  bool has_sha256_;
  std::atomic<bool> answered_{false};
};

// Told by the RPNQ task that it stopped; does nothing with it.
class RpnqTaskNotifier : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<app_core::task_manager::task::ITaskStopEvents> {
 public:
  explicit RpnqTaskNotifier(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}
  oqa::result_t OnTaskStopped() override { return oqa::rc::kOk; }
};

// The key of a statistics type: "0x" and the type id in lower-case hexadecimal.
oqa::types::u16string_t MakeStatKey(std::uint32_t type_id);
// The running system as the statistics describe it: name, version and architecture ("x64" as
// "x86_64", "x86" as "i386"), and the service-pack text. On failure the outputs are left alone.
oqa::result_t GetOsDescription(oqa::types::u16string_t& description,
                               oqa::types::u16string_t& service_pack);
// name + " " + version, and " " + the architecture's name when there is one.
oqa::types::u16string_t FormatOsDescription(const oqa::types::u16string_t& name,
                                            const oqa::types::u16string_t& version,
                                            const oqa::types::u16string_t& architecture);
// Where the file name of a path begins: after its last "/", or at 0.
std::uint64_t FindFileName(const oqa::types::u16string_t& path) noexcept;

// Whether the library wants a statistic of the key ("0x" and the type id in lower-case hex).
bool IsStatNeeded(oqa::IServiceLocator* locator, const oqa::types::u16string_t& key);
// Tells the library that a statistic of the key was sent.
oqa::result_t UpdateSendInfo(rpn::ISendInfoUpdater* updater, const oqa::types::u16string_t& key);

// The factory getter of the helper's unit.
oqa::result_t GetRpnHelperFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                  oqa::IObjectFactory** out) noexcept;

}  // namespace RPN_Lib
