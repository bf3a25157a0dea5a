// The cloud helper's hash reputation requests: synchronous, asynchronous with a callback object,
// and the flush.
#include <cstring>
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/avengine/rpn_facade.h"
#include "modules/api/rpn/features.h"
#include "rpn_helper_internal.h"
#include "source/rpn_helpers/rpn_helper.h"

namespace RPN_Lib {

using oqa::objptr_t;
using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceInfo;
namespace rc = oqa::rc;

namespace {

// Digest bytes as lower-case hexadecimal; an absent digest is the empty text.
struct HexText {
  // Holds up to 32 bytes as 64 digits plus the terminating zero, which comes from the zero
  // initialisation and is not written by ToHex.
  char text[65] = {};
};

HexText ToHex(const std::uint8_t* bytes, std::size_t count) noexcept {
  static const char kDigits[] = "0123456789abcdef";
  HexText hex;
  if (!bytes) return hex;
  // The second condition protects the terminator: i = 31 writes positions 62 and 63, while i = 32
  // would need 2 * 32 + 1 = 65 to be below 65 and stops. A larger count is cut off there.
  for (std::size_t i = 0; i < count && 2 * i + 1 < sizeof hex.text; ++i) {
    // The high half of the byte comes first: 0xA7 gives 10, the digit a, and then 7.
    hex.text[2 * i] = kDigits[bytes[i] >> 4];
    hex.text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return hex;
}

// The answer from the library's response: policy, group (255 stays, anything else masked to 0
// to 7) and the library's extra value when it offers one.
void FillAnswer(oqa::IServiceLocator* locator, const rpn::HipsResponse& response,
                HipsAnswer* answer) {
  std::memcpy(answer->policy, response.policy, sizeof answer->policy);
  const std::uint8_t group = response.policy[4];
  // The no-group value must be tested before masking, because 255 & 7 would turn it into the real
  // group 7. Other values keep their low three bits, so 11 becomes 3.
  answer->group = group == kNoGroup ? kNoGroup : group & 7u;
  // The service is optional; without it the extra field keeps the value it had in the answer
  // passed in.
  const auto extra = oqa::GetServiceAs<rpn::IHipsAnswerExtra>(locator);
  if (extra) extra->GetExtra(&answer->extra);
}

// The first words must end with the md5 label and a space, since the digest is written directly
// after them. A missing digest leaves a gap in the line.
void TraceSuccess(oqa::ITracer* tracer, const char* first_words, const HexText& md5,
                  const HexText& sha256, const HipsAnswer& answer) {
  OQA_TRACE(tracer, kTraceInfo) << RPNLIB_TAG << first_words << md5.text << " sha256 "
                                << sha256.text << ", group: 0x" << std::hex << answer.group
                                << ", policy: " << ToHex(answer.policy, 16).text;
}

}  // namespace

// Shared by the synchronous and asynchronous forms, which have already refused a call without a
// digest. On success the requester is set and the request is filled in; on failure neither may be
// used. Consent comes first, so a refusal ends the call before the requester is even looked up.
result_t RpnHelperImpl::PrepareHipsRequest(const std::uint8_t* md5, const std::uint8_t* sha256,
                                           objptr_t<rpn::IHipsRequester>& requester,
                                           rpn::HipsRequest* request) {
  result_t r = CheckConsent(rpn::requirements::kFeatureReputation);
  if (oqa::Failed(r)) return r;
  r = oqa::GetServiceAs(GetServiceLocator(), 0, requester);
  if (oqa::Failed(r)) return Failure("Can't query hips requester", r);
  r = GetHashKind(md5, sha256, &request->hashKind);
  // GetHashKind has already traced its failure, so the code is returned without a second trace.
  if (oqa::Failed(r)) return r;
  // The caller's digests: the request lives only for the call.
  request->md5 = md5;
  request->sha256 = sha256;
  return rc::kOk;
}

// With a single digest the kind follows from it, and the configured mode is not asked for. Only
// when both are given does the mode decide. The caller must make sure that at least one is
// present: with none, the first test would answer MD5.
result_t RpnHelperImpl::GetHashKind(const std::uint8_t* md5, const std::uint8_t* sha256,
                                    std::uint32_t* kind) {
  if (!sha256) {
    *kind = rpn::kHashKindMd5;
    return rc::kOk;
  }
  if (!md5) {
    *kind = rpn::kHashKindSha256;
    return rc::kOk;
  }
  objptr_t<app_ctrl::IHashModeProvider> provider;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, provider);
  if (oqa::Failed(r)) return Failure("Can't query hash mode provider", r);
  std::uint32_t mode = app_ctrl::kHashModeMd5Sha256;
  r = provider->GetHashMode(&mode);
  if (oqa::Failed(r)) return Failure("Can't get hash mode", r);
  // MD5 only: both digests still go with the request.
  *kind = mode == app_ctrl::kHashModeMd5 ? rpn::kHashKindMd5 : rpn::kHashKindBoth;
  return rc::kOk;
}

result_t RpnHelperImpl::HipsRequestSync(const std::uint8_t* md5, const std::uint8_t* sha256,
                                        std::uint32_t option, HipsAnswer* answer) {
  try {
    if (!answer) return rc::kInvalidArgument;
    *answer = HipsAnswer();
    // The answer has been reset by now, so a refused or failed request leaves default values in it
    // and not those of an earlier request.
    if (!md5 && !sha256) return rc::kInvalidArgument;
    objptr_t<rpn::IHipsRequester> requester;
    rpn::HipsRequest request;
    result_t r = PrepareHipsRequest(md5, sha256, requester, &request);
    if (oqa::Failed(r)) return r;
    // No lengths are passed in, so a digest that is given must have its full size: 16 bytes for
    // MD5 and 32 for SHA-256.
    const HexText md5_text = ToHex(md5, 16);
    const HexText sha256_text = ToHex(sha256, 32);
    rpn::HipsResponse response;
    r = requester->RequestSync(&request, option, &response);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << RPNLIB_TAG "Sync hips request failed for md5 " << md5_text.text << " sha256 "
          << sha256_text.text << ", error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    FillAnswer(GetServiceLocator(), response, answer);
    TraceSuccess(GetTracer(), "Sync hips request succeeded for md5 ", md5_text, sha256_text,
                 *answer);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNLIB_TAG)
}

// Success means only that the request was accepted; the answer comes through the callback. The
// context is handed back unchanged and must stay usable until then.
result_t RpnHelperImpl::HipsRequestAsync(const std::uint8_t* md5, const std::uint8_t* sha256,
                                         HipsCallback callback, std::uint64_t context) {
  try {
    if ((!md5 && !sha256) || !callback) return rc::kInvalidArgument;
    objptr_t<rpn::IHipsRequester> requester;
    rpn::HipsRequest request;
    result_t r = PrepareHipsRequest(md5, sha256, requester, &request);
    if (oqa::Failed(r)) return r;
    objptr_t<rvk::IHipsResponseCallback> answer_to;
    // The callback object takes its own copy of the digests for its trace, because the answer may
    // come after the caller's buffers are gone.
    r = oqa::CreateObject<RpnHelperHipsResponseCallbackImpl>(GetServiceLocator(), answer_to, md5,
                                                             sha256, callback, context);
    if (oqa::Failed(r)) return Failure("Can't create and init hips response callback", r);
    // If this fails, the callback is not called from here, and the returned code is what tells the
    // caller. The local reference to the callback object ends with this method.
    r = requester->RequestAsync(&request, answer_to.get());
    if (oqa::Failed(r)) return Failure("Can't make async request", r);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNLIB_TAG)
}

// Looks the requester up anew, as the request methods do, and tells a missing requester from a
// failed flush by the trace text.
result_t RpnHelperImpl::FlushRequests() {
  try {
    objptr_t<rpn::IHipsRequester> requester;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, requester);
    if (oqa::Failed(r)) return Failure("Can't query hips requester", r);
    r = requester->Flush();
    if (oqa::Failed(r)) return Failure("Can't flush RPN requests", r);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNLIB_TAG)
}

RpnHelperHipsResponseCallbackImpl::RpnHelperHipsResponseCallbackImpl(oqa::IServiceLocator* locator,
                                                                     const std::uint8_t* md5,
                                                                     const std::uint8_t* sha256,
                                                                     HipsCallback callback,
                                                                     std::uint64_t context)
    : ObjectRootEx(locator),
      callback_(callback),
      context_(context),
      has_md5_(md5 != nullptr),
      has_sha256_(sha256 != nullptr) {
  // Which digests were given is kept in the two flags, so that OnResponse can show a missing one
  // as empty text and not print the unused array.
  if (md5) std::memcpy(md5_, md5, sizeof md5_);
  if (sha256) std::memcpy(sha256_, sha256, sizeof sha256_);
  OQA_TRACE(GetTracer(), kTraceDebug) << RPNLIB_TAG "RpnHelperHipsResponseCallbackImpl "
                                      << static_cast<const void*>(this) << " was created";
}

RpnHelperHipsResponseCallbackImpl::~RpnHelperHipsResponseCallbackImpl() {
  OQA_TRACE(GetTracer(), kTraceDebug) << RPNLIB_TAG "RpnHelperHipsResponseCallbackImpl "
                                      << static_cast<const void*>(this) << " was destroyed";
}

// The exchange returns the old flag, so of two simultaneous calls one sees false and goes on, and
// the other gets kAlreadyDone. The flag is set before the work starts, so an exception later on
// does not open the way for a second answer.
result_t RpnHelperHipsResponseCallbackImpl::OnResponse(std::int32_t result,
                                                       const rpn::HipsResponse* response) {
  // Also covers the caller's callback, so an exception thrown there ends here and does not reach
  // the library that delivers the response.
  try {
    // The caller's context may be gone after its one answer.
    if (answered_.exchange(true)) return rc::kAlreadyDone;
    const HexText md5_text = ToHex(has_md5_ ? md5_ : nullptr, 16);
    const HexText sha256_text = ToHex(has_sha256_ ? sha256_ : nullptr, 32);
    HipsAnswer answer;
    if (response) {
      FillAnswer(GetServiceLocator(), *response, &answer);
      TraceSuccess(GetTracer(), "Async hips request succeeded for md5 ", md5_text, sha256_text,
                   answer);
    } else {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << RPNLIB_TAG "Async hips request failed for md5 " << md5_text.text << " sha256 "
          << sha256_text.text << " with error 0x" << std::hex << static_cast<unsigned>(result);
    }
    // Success is reported only for a good result that also brought a response; without a response
    // the answer holds its defaults. The answer is a local object, so the callback must copy what
    // it wants to keep.
    callback_(oqa::Succeeded(result) && response != nullptr, &answer, context_);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RPNLIB_TAG)
}

}  // namespace RPN_Lib
