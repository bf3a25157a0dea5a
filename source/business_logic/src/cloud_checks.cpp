// The checks of the updatable components and of the cloud service, the statistics and the update
// check.
#include <ctime>
#include <ios>

#include "bl_internal.h"
#include "component/oqa/system/datetime.h"
#include "modules/api/app_core_services.h"
#include "modules/api/providers/fwt.h"
#include "source/business_logic/business_logic.h"
#include "source/rpn_helpers/rpn_helper.h"
#include "source/stores/settings_manager.h"

namespace zeph::bl {

using oqa::result_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

// The cloud states of the command line.
constexpr std::uint32_t kRpnStateFull = 1;
// A state other than these two lies in between: with 2, for example, PingRpn and
// SendRpnqStatistics go ahead, because they stop only at 3, while SendPqkStatistics is skipped,
// because it demands exactly 1.
constexpr std::uint32_t kRpnStateOff = 3;

// Asks the locator for I only to prove it is there.
template <class I>
result_t ProveService(oqa::IServiceLocator* locator) {
  // The reference lives only until this function returns, so the caller learns the result code and
  // holds nothing of the service.
  oqa::objptr_t<I> service;
  return oqa::GetServiceAs(locator, 0, service);
}

// The cloud helper from the locator; a failure is traced as the product's refusal.
template <class Tracer>
result_t QueryCloudHelper(oqa::IServiceLocator* locator, Tracer* tracer,
                          oqa::objptr_t<RPN_Lib::IZephRpnHelper>& helper) {
  // The three callers return a failure from here without tracing it again, so the trace below is
  // their only record of it.
  const result_t r = oqa::GetServiceAs(locator, 0, helper);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << BL_TAG "Can't query RPN helper with error 0x" << std::hex << r;
  }
  return r;
}

}  // namespace

// Goes through the three checks in order and returns at the first one that fails, so the last
// number in the trace shows how far it came and later components stay unchecked. The first two
// checks only ask the locator for a service; the third also runs the validator. Success means that
// all three passed.
result_t BusinessLogic::CheckUpdatableServices() {
  try {
    oqa::IServiceLocator* const locator = GetServiceLocator();
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Checking some updatable OQA services...";
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "1) Check FWT:";
    result_t r = ProveService<fwt::IFwtService>(locator);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't query FWT with error 0x" << std::hex << r;
      return r;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "=> FWT is OK";
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "2) Check GJW2:";
    r = ProveService<app_core::ISignatureProvider>(locator);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't query signature provider with error 0x" << std::hex << r;
      return r;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "=> GJW2 is OK";
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "3) Check RPN:";
    // Unlike the two services before it, this one is kept in a variable because it is called after
    // the query.
    oqa::objptr_t<app_core::IRpnComponentValidator> validator;
    r = oqa::GetServiceAs(locator, 0, validator);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't query rpn component validator with error 0x" << std::hex << r;
      return r;
    }
    r = validator->Validate();
    // The comparison is with kOk itself, since kFalse is not a failure code and a test with Failed
    // would let a negative verdict through as success.
    if (r == rc::kOk) {
      OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "=> RPN is OK";
      OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "All updatable OQA services are OK";
      return rc::kOk;
    }
    if (r == rc::kFalse) {
      OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "RPN updatable components are broken";
      // The validator's "no" becomes a real error code here, so a caller that tests only with
      // Failed still sees the broken components.
      return rc::kUnspecifiedError;
    }
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't validate rpn components with error 0x" << std::hex << r;
    return r;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 2046)
}

// Returns kOk once a ping succeeds and kFalse when the cloud is off or the user gives up; the
// caller can't tell those two apart by the code, only by the trace. A failure code comes from
// getting a service or the client, or from showing the message, not from the ping itself.
result_t BusinessLogic::PingRpn() {
  try {
    oqa::IServiceLocator* const locator = GetServiceLocator();
    oqa::objptr_t<ISettingsManager> settings;
    result_t r = oqa::GetServiceAs(locator, 0, settings);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't query settings manager with error 0x" << std::hex << r;
      return r;
    }
    oqa::objptr_t<RPN_Lib::IZephRpnHelper> helper;
    r = QueryCloudHelper(locator, GetTracer(), helper);
    if (oqa::Failed(r)) return r;
    // There is no limit on the attempts: each further round needs the user's consent. The state is
    // read anew in every round, so a change to off made in the meantime ends the loop before
    // another ping.
    for (;;) {
      if (cmdlineParameters.rpnState == kRpnStateOff) {
        // The user switched the cloud off: there is nothing to ask and nothing to try again.
        OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "RPN ping skipped due rpnstate setting";
        return rc::kFalse;
      }
      OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Make RPN ping...";
      r = helper->CheckStatus(settings->GetRpnPingTimeout());
      OQA_TRACE(GetTracer(), kTraceInfo)
          << BL_TAG "RPN ping was finished with result 0x" << std::hex << r;
      // Every result but kOk, including kFalse, leads to the question to the user; the ping's own
      // code survives only in the trace above.
      if (r == rc::kOk) return rc::kOk;

      // Declared inside the loop, so the client is obtained afresh for each question and released
      // before the next ping.
      oqa::objptr_t<client::IZephInitializationClient> client;
      r = ObtainInitializationClient(client.put());
      if (oqa::Failed(r)) return r;
      r = client->NotifyNetworkUnavailable();
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << BL_TAG "Can't display network unavailable message with error 0x" << std::hex << r;
        return r;
      }
      // Failures have already returned, so kFalse is the refusal and any other code left counts as
      // consent to another try.
      if (r == rc::kFalse) {
        OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "User cancel network request";
        return rc::kFalse;
      }
      OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "User wants to try ping again";
    }
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 2108)
}

result_t BusinessLogic::SendPqkStatistics() {
  try {
    // The product statistics go only where the user allowed statistics.
    if (cmdlineParameters.rpnState != kRpnStateFull) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << BL_TAG "Send PQK statistic skipped due rpnstate setting";
      return rc::kFalse;
    }
    oqa::objptr_t<RPN_Lib::IZephRpnHelper> helper;
    result_t r = QueryCloudHelper(GetServiceLocator(), GetTracer(), helper);
    if (oqa::Failed(r)) return r;
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Send PQK statistic...";
    RPN_Lib::PqkStatInfo info;
    // This value comes from the acceptance of the agreement, not from the cloud state, which is
    // already known to be 1 here.
    info.useRpn = cmdlineParameters.acceptEula;
    info.realAppId = productInfo.applicationId;
    r = helper->SendPqkStat(&info, false);
    OQA_TRACE(GetTracer(), kTraceInfo)
        << BL_TAG "Send PQK statistic was finished with status 0x" << std::hex << r;
    return r;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 3405)
}

result_t BusinessLogic::SendRpnqStatistics() {
  try {
    // This gate is wider than the one in SendPqkStatistics: only the off state stops the call.
    if (cmdlineParameters.rpnState == kRpnStateOff) {
      OQA_TRACE(GetTracer(), kTraceInfo)
          << BL_TAG "Send RPNQ statistic skipped due rpnstate setting";
      return rc::kFalse;
    }
    oqa::objptr_t<RPN_Lib::IZephRpnHelper> helper;
    result_t r = QueryCloudHelper(GetServiceLocator(), GetTracer(), helper);
    if (oqa::Failed(r)) return r;
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Send RPNQ statistic...";
    r = helper->SetRpnqTaskState(true);
    OQA_TRACE(GetTracer(), kTraceInfo)
        << BL_TAG "Send RPNQ statistic was finished with status 0x" << std::hex << r;
    return r;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 3378)
}

// Both paths return kOk: what the check finds reaches the user as an alert and the trace, not the
// caller.
result_t BusinessLogic::InitUpdater() {
  if (cmdlineParameters.silent) {
    OQA_TRACE(GetTracer(), kTraceWarning) << BL_TAG "Updater init is skipped due to silent mode";
    return rc::kOk;
  }
  CheckForUpdates(false);
  return rc::kOk;
}

// Judges only the age of the installed bases and shows at most one alert; the argument changes
// nothing but the trace text. Unreadable engine information gives the corruption alert, a missing
// timestamp or too great an age the update alert.
void BusinessLogic::CheckForUpdates(bool online) {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << BL_TAG "Update check: net status is " << (online ? "online" : "offline");
    // GetEngineInfo fills this too, but the check uses only the time.
    std::uint64_t value = 0;
    std::uint64_t databases_time = 0;
    result_t r = GetEngineInfo(value, databases_time);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't get bases date with error 0x" << std::hex << r;
      (void)ShowBasesCorruptedAlert();
      return;
    }
    if (databases_time == 0) {
      OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "No current db timestamp";
      (void)ShowDefaultUpdateAlert();
      return;
    }
    // The version serves only the trace below, yet failing to get it ends the check before the age
    // is compared.
    VersionInfo version;
    r = GetProductVersion(version);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't get current product versions with error 0x" << std::hex << r;
      return;
    }
    oqa::datetime::datetime_t bases_time = 0;
    oqa::datetime::FromFileTime(bases_time, static_cast<std::int64_t>(databases_time));
    // Whole seconds are needed here because the value is compared with std::time below.
    const std::int64_t bases_seconds = bases_time / oqa::datetime::kTicksPerSecond;
    // The version packs four 16-bit fields, highest first: 0x0001000200030004 is traced as
    // 1.2.3.4.
    OQA_TRACE(GetTracer(), kTraceInfo)
        << BL_TAG "Update check: current product version is " << std::dec
        << ((version.version >> 48) & 0xffff) << "." << ((version.version >> 32) & 0xffff) << "."
        << ((version.version >> 16) & 0xffff) << "." << (version.version & 0xffff) << "("
        << version.text.c_str() << "), bases timestamp is 0x" << std::hex
        << static_cast<unsigned long long>(bases_seconds);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Bases dated now or later, as with a clock set back, count as fresh. Past this point the
    // difference is positive, so the unsigned cast in the trace is exact.
    if (now <= bases_seconds) return;
    // Division drops the started day: 172799 seconds give 1 day, 172800 give 2.
    const std::int64_t days = (now - bases_seconds) / 86400;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << BL_TAG "Update check: Bases are out of date for " << std::dec
        << static_cast<unsigned long long>(days) << " days";
    oqa::objptr_t<ISettingsManager> settings;
    r = oqa::GetServiceAs(GetServiceLocator(), 0, settings);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't query settings manager with error 0x" << std::hex << r;
      return;
    }
    // The limit itself already counts as obsolete: with a limit of 7, an age of 604800 seconds
    // shows the alert, and one second less gives 6 days and does not.
    if (days >= static_cast<std::int64_t>(settings->GetBasesObsoleteDays(false))) {
      OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Show product update alert due obsolete bases";
      (void)ShowDefaultUpdateAlert();
    }
  } catch (...) {
    (void)oqa::HandleException(GetTracer(), BL_TAG "Exception caught at line 3276 => ");
  }
}

}  // namespace zeph::bl
