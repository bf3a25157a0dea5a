// The clients logic as a client: every operation of the client interfaces is logged and handed to
// the client it holds, and IClientRequester hands the clients themselves out. While the needed
// client is not held, an operation with a result answers 0x8000006b and one without does
// nothing, and nothing is logged.
#include <ios>

#include "bl_internal.h"
#include "source/business_logic/clients_logic.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

// ---- IClientRequester ----------------------------------------------------------------------

result_t BaseClientsLogic::GetInitializationClient(client::IZephInitializationClient** out) {
  try {
    // The pointer out itself is checked, but what it points to is not: an old value there is
    // overwritten, so the caller has to hand in an empty target.
    if (out == nullptr) return rc::kInvalidArgument;
    // Both getters answer kNotFound for a client that is not held, where the forwarding operations
    // below answer kNotInitialized. On success a temporary smart pointer takes a reference and
    // detach passes it on, so the caller owns it and must release it.
    if (!IsInitClientInitialized()) return rc::kNotFound;
    *out = oqa::objptr_t<client::IZephInitializationClient>(initClient).detach();
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 771)
}

result_t BaseClientsLogic::GetClient(client::IZephClient** out) {
  try {
    if (out == nullptr) return rc::kInvalidArgument;
    // Needs the main client, which InitializeClient obtains; holding the initialization client
    // alone is not enough here.
    if (!IsClientInitialized()) return rc::kNotFound;
    *out = oqa::objptr_t<client::IZephClient>(mainClient).detach();
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 793)
}

// ---- IZephInitializationClient -------------------------------------------------------------

result_t BaseClientsLogic::ShowMessage(const client::MessageType& type,
                                       const client::MessageId& id) {
  try {
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    // Logged before the call, so that the log shows the request even when the client blocks or
    // throws.
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Show message request is received";
    // The client's code goes back unchanged, success codes other than kOk included.
    // RequestProxyCredentials in the business logic relies on this when it tells kOk from other
    // successes.
    return initClient->ShowMessage(type, id);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 830)
}

result_t BaseClientsLogic::ShowEula(const u16string_t& legal_notices_folder, bool& accepted) {
  try {
    // On this return accepted stays as the caller set it, so the code has to be looked at before
    // the flag.
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Show EULA request is received";
    return initClient->ShowEula(legal_notices_folder, accepted);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 850)
}

result_t BaseClientsLogic::SetLoadPercentage(std::uint32_t percentage, std::uint32_t reserved) {
  try {
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    // The percentage is passed on without a range check, and reserved goes through without being
    // logged.
    OQA_TRACE(GetTracer(), kTraceInfo)
        << "load notify: Initialization progress is " << percentage << "%";
    return initClient->SetLoadPercentage(percentage, reserved);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 870)
}

result_t BaseClientsLogic::GetClientLanguage(u16string_t& language) {
  try {
    // The language is filled by the client alone and stays as it was on this return.
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Get client language request is received";
    return initClient->GetClientLanguage(language);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 889)
}

result_t BaseClientsLogic::SetInitializationStatus(const client::InitializationStatus& status) {
  try {
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << "load notify: Initialization status is <"
                                       << client::InitializationStatusName(status) << ">";
    return initClient->SetInitializationStatus(status);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 908)
}

result_t BaseClientsLogic::ShowHelp(const help_message_t& help) {
  try {
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << "load notify: Show help request is received";
    return initClient->ShowHelp(help);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 947)
}

result_t BaseClientsLogic::ShowRebootRecommended(const std::uint32_t& reason) {
  try {
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << CLIENTS_TAG "Reboot recommended message (" << reason << ")";
    return initClient->ShowRebootRecommended(reason);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 927)
}

result_t BaseClientsLogic::GetProxyCredentials(const u16string_t& proxy_address,
                                               client::ProxyCredentials& credentials) {
  try {
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    // Neither the proxy address nor the answer is part of this line, which keeps the user name and
    // password out of it.
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Get proxy credentials request is received";
    return initClient->GetProxyCredentials(proxy_address, credentials);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 1030)
}

result_t BaseClientsLogic::NotifyNetworkUnavailable() {
  try {
    if (!IsInitClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Network is unavailable";
    return initClient->NotifyNetworkUnavailable();
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 1066)
}

// ---- IZephClient ---------------------------------------------------------------------------

result_t BaseClientsLogic::DoMainLoop(client::IProgramController* controller,
                                      const malware_scan::ScannerList& default_scanners,
                                      const malware_scan::ScannerList& available_scanners) {
  try {
    if (!IsClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Going to client main loop...";
    // The call returns when the client leaves its loop, so its code is kept in r until the closing
    // line is logged. If the client throws, that line is missing and the handler below reports the
    // exception instead.
    const result_t r = mainClient->DoMainLoop(controller, default_scanners, available_scanners);
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Client finished main loop";
    return r;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 971)
}

result_t BaseClientsLogic::GetProductInfo(void* info) {
  try {
    if (!IsClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Get product info request is received";
    // The pointer is untyped and passed on unchecked, so caller and client must agree on what it
    // points to.
    return mainClient->GetProductInfo(info);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 990)
}

// The operations without a result drop the code of a caught exception after logging it.
#define CLIENTS_CATCH_ALL_DROP(line)                                                    \
  catch (...) {                                                                         \
    (void)::oqa::HandleException(GetTracer(),                                           \
                                 CLIENTS_TAG "Exception caught at line " #line " => "); \
  }

void BaseClientsLogic::NotifyUpdateAvailable(std::uint32_t kind, const u16string_t& link) {
  try {
    if (!IsClientInitialized()) return;
    // The kind is printed in decimal: a kind of 2 that ShowUpdateAlert has joined with 0x10 is
    // 0x12 and appears as 18.
    OQA_TRACE(GetTracer(), kTraceInfo)
        << CLIENTS_TAG "Update is available (" << kind << ", <" << link.c_str() << ">)";
    mainClient->NotifyUpdateAvailable(kind, link);
  }
  CLIENTS_CATCH_ALL_DROP(1010)
}

void BaseClientsLogic::RequestExit() {
  try {
    // With no result to return, a caller cannot tell a missing client from a delivered request; it
    // has to ask IsClientInitialized if that matters.
    if (!IsClientInitialized()) return;
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Exit request is received";
    mainClient->RequestExit();
  }
  CLIENTS_CATCH_ALL_DROP(1048)
}

void BaseClientsLogic::NotifyBasesCorrupted(std::uint32_t kind, const u16string_t& link) {
  try {
    if (!IsClientInitialized()) return;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << CLIENTS_TAG "Bases are corrupted (" << kind << ", <" << link.c_str() << ">)";
    mainClient->NotifyBasesCorrupted(kind, link);
  }
  CLIENTS_CATCH_ALL_DROP(1086)
}

#undef CLIENTS_CATCH_ALL_DROP

}  // namespace zeph::bl
