// The business logic's questions to its client: the clients logic under clientsLock, the clients
// obtained from it before each question, and the answers that come back. No client is kept
// between two questions.
#include <ios>

#include "bl_internal.h"
#include "component/oqa/format/format.h"
#include "source/business_logic/business_logic.h"
#include "source/stores/settings_manager.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

// The parameter is unnamed and has no effect. Check and creation happen under one lock, so two
// threads cannot both find clientsLogic empty and create it twice.
result_t BusinessLogic::CreateClientsLogic(bool) {
  std::lock_guard<std::recursive_mutex> lock(clientsLock);
  if (clientsLogic) return rc::kAlreadyDone;
  const result_t r = oqa::CreateObject<BaseClientsLogic>(GetServiceLocator(), clientsLogic);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't create instance of base clients logic with error 0x" << std::hex << r;
  }
  return r;
}

// Hands out a counted reference of the caller's own, which stays valid after the lock is released
// even if clientsLogic is replaced meanwhile.
result_t BusinessLogic::GetClientsLogic(IBaseClientsLogic** out) {
  if (out == nullptr) return rc::kInvalidArgument;
  // A target that already holds something is refused, since overwriting it would lose a reference.
  if (*out != nullptr) return rc::kAlreadyDone;
  std::lock_guard<std::recursive_mutex> lock(clientsLock);
  if (!clientsLogic) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Clients logic object is invalid";
    return rc::kNotInitialized;
  }
  *out = oqa::objptr_t<IBaseClientsLogic>(clientsLogic).detach();
  return rc::kOk;
}

// The quiet counterpart of GetClientsLogic: the copy is made under the lock, may be empty, and an
// empty one is not logged as an error. That suits the readiness checks below, for which a missing
// clients logic is an ordinary answer.
oqa::objptr_t<IBaseClientsLogic> BusinessLogic::PeekClientsLogic() {
  std::lock_guard<std::recursive_mutex> lock(clientsLock);
  return clientsLogic;
}

// The answer holds for the moment of asking only. The Obtain methods therefore check again and may
// still fail after this has returned true.
bool BusinessLogic::IsInitClientReady() {
  const oqa::objptr_t<IBaseClientsLogic> logic = PeekClientsLogic();
  return logic && logic->IsInitClientInitialized();
}

bool BusinessLogic::IsMainClientReady() {
  const oqa::objptr_t<IBaseClientsLogic> logic = PeekClientsLogic();
  return logic && logic->IsClientInitialized();
}

result_t BusinessLogic::GetClientRequester(bool main_client, IClientRequester** out) {
  oqa::objptr_t<IBaseClientsLogic> logic;
  result_t r = GetClientsLogic(logic.put());
  if (oqa::Failed(r)) return r;
  // The clients logic gives its requester out as soon as either client is held, so the wanted one
  // is checked here. With only the initialization client held, a request for the main client ends
  // on this return, without an error line.
  if (!(main_client ? logic->IsClientInitialized() : logic->IsInitClientInitialized())) {
    return rc::kNotInitialized;
  }
  r = logic->GetClientRequester(out);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't get client requester with error 0x" << std::hex << r;
  }
  return r;
}

result_t BusinessLogic::ObtainInitializationClient(client::IZephInitializationClient** out) {
  try {
    if (out == nullptr) return rc::kInvalidArgument;
    if (*out != nullptr) return rc::kAlreadyDone;
    oqa::objptr_t<IClientRequester> requester;
    result_t r = GetClientRequester(false, requester.put());
    // Not logged here: a missing clients logic or a failed requester has been logged further down,
    // and a client that is not there yet is no error.
    if (oqa::Failed(r)) return r;
    // The requester is the clients logic seen through another interface. Its reference ends with
    // this method, while the client in out carries one of its own.
    r = requester->GetInitializationClient(out);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't get initialization client with error 0x" << std::hex << r;
    }
    return r;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 200)
}

result_t BusinessLogic::ObtainClient(client::IZephClient** out) {
  try {
    if (out == nullptr) return rc::kInvalidArgument;
    if (*out != nullptr) return rc::kAlreadyDone;
    oqa::objptr_t<IClientRequester> requester;
    // True selects the main client; apart from that the path is the one of
    // ObtainInitializationClient.
    result_t r = GetClientRequester(true, requester.put());
    if (oqa::Failed(r)) return r;
    r = requester->GetClient(out);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't get client with error 0x" << std::hex << r;
    }
    return r;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 251)
}

result_t BusinessLogic::InitClient() {
  std::uint64_t value = 0;
  // Zero stands for an unknown time: the clients logic then leaves the databases time in the
  // client's parameters at its default.
  std::uint64_t databases_time = 0;
  // An engine that cannot be asked leaves the time unknown; the client is made all the same.
  if (oqa::Failed(GetEngineInfo(value, databases_time))) databases_time = 0;
  oqa::objptr_t<IBaseClientsLogic> logic;
  result_t r = GetClientsLogic(logic.put());
  if (oqa::Failed(r)) return r;
  r = logic->InitializeClient(GetServiceLocator(), productInfo, databases_time);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't initialize client with error 0x" << std::hex << r;
    return r;
  }
  // A success code alone is not trusted to mean that a client exists; without one held, the result
  // becomes kNotInitialized.
  if (!logic->IsClientInitialized()) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Can't initialize client";
    return rc::kNotInitialized;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Client has been initialized";
  return rc::kOk;
}

result_t BusinessLogic::InitClientLanguage(client::IZephInitializationClient* client) {
  // Zero means that no language has been chosen. Once one is set it stays, and the client is
  // neither checked nor asked again.
  if (languageId != 0) {
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Language was already initialized";
    return rc::kOk;
  }
  if (client == nullptr) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't check client for help with error 0x" << std::hex << rc::kInvalidArgument;
    return rc::kInvalidArgument;
  }
  u16string_t language(GetAllocator());
  const result_t r = client->GetClientLanguage(language);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't get client language with error 0x" << std::hex << r;
    return r;
  }
  // Case is ignored: "RU" and "ru" give 2, while "EN" or an empty answer gives 1. Neither value is
  // 0, so the check at the top ends later calls early.
  languageId = language.compare_nocase(u"RU") == 0 ? 2 : 1;
  return rc::kOk;
}

// Failures end in the log only, as the method returns nothing. The language is settled before the
// help text is fetched, and without a language no text is requested.
void BusinessLogic::ShowHelpToClient(client::IZephInitializationClient* client) {
  result_t r = InitClientLanguage(client);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't set language for help with error 0x" << std::hex << r;
    return;
  }
  help_message_t help(GetAllocator());
  r = GetHelpText(help);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't get help message with error 0x" << std::hex << r;
    return;
  }
  // An empty text is no failure, so the client is not called and nothing is logged.
  if (help.empty()) return;
  r = client->ShowHelp(help);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't show help message with error 0x" << std::hex << r;
  }
}

// The proxy is named by host and port; what the user gives goes to the caller only.
result_t BusinessLogic::RequestProxyCredentials(const network_services::ProxyEntry* entry,
                                                ProxyCredentials* credentials) {
  try {
    if (entry == nullptr || credentials == nullptr) return rc::kInvalidArgument;
    // Asked first so that a missing clients logic ends here quietly; ObtainInitializationClient
    // would log it as an error.
    if (!IsInitClientReady()) return rc::kNotInitialized;
    oqa::objptr_t<client::IZephInitializationClient> client;
    result_t r = ObtainInitializationClient(client.put());
    if (oqa::Failed(r)) return r;
    u16string_t address(entry->host);
    address.push_back(u':');
    oqa::format::AppendUnsigned(address, oqa::format::FormatSpec{}, entry->port);
    // The client fills a local answer, so nothing it writes before failing reaches the caller's
    // structure.
    client::ProxyCredentials answer(GetAllocator());
    r = client->GetProxyCredentials(address, answer);
    // Logs the proxy and the code for every answer, but never the user name or password.
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Proxy credentials for <" << address.c_str()
                                       << "> are answered with 0x" << std::hex << r;
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't get proxy credentials from client with error 0x" << std::hex << r;
      return r;
    }
    // Other success codes are returned with credentials untouched, so a caller must compare with
    // kOk, not merely test for success, before using them.
    if (r == rc::kOk) {
      credentials->userName = answer.userName;
      credentials->password = answer.password;
    }
    return r;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 2313)
}

// ---- alerts --------------------------------------------------------------------------------

result_t BusinessLogic::ShowUpdateAlert() {
  // The alerts are best effort: a missing client, like the failures below, gives kOk, so the
  // result does not tell whether anything was shown.
  if (!IsMainClientReady()) return rc::kOk;
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Ask client to show update alert";
  oqa::objptr_t<client::IZephClient> client;
  if (oqa::Failed(ObtainClient(client.put()))) return rc::kOk;
  const u16string_t link(productInfo.extraLink2, GetAllocator());
  // The 0x10 bit is added to whatever kind the product names, for example 1 becomes 0x11. The
  // other two alerts pass their kind without it.
  client->NotifyUpdateAvailable(productInfo.extraLinkKind2 | 0x10, link);
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Update alert is shown";
  return rc::kOk;
}

// Differs from ShowUpdateAlert in its link, which comes from the settings manager instead of the
// product information, and in its kind, which is extraLinkKind1 as for corrupted bases.
result_t BusinessLogic::ShowDefaultUpdateAlert() {
  if (!IsMainClientReady()) return rc::kOk;
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Ask client to show update alert";
  oqa::objptr_t<client::IZephClient> client;
  if (oqa::Failed(ObtainClient(client.put()))) return rc::kOk;
  oqa::objptr_t<ISettingsManager> settings;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, settings);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query settings manager with error 0x" << std::hex << r;
    return rc::kOk;
  }
  u16string_t link(GetAllocator());
  r = settings->GetUpdateUrl(&link);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't get default update url error 0x" << std::hex << r;
    return rc::kOk;
  }
  client->NotifyUpdateAvailable(productInfo.extraLinkKind1, link);
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Update alert is shown";
  return rc::kOk;
}

result_t BusinessLogic::ShowBasesCorruptedAlert() {
  if (!IsMainClientReady()) return rc::kOk;
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Ask client to show bases corrupted alert";
  oqa::objptr_t<client::IZephClient> client;
  if (oqa::Failed(ObtainClient(client.put()))) return rc::kOk;
  // The link and the kind passed below belong together: both are the first of the product's extra
  // pairs, while ShowUpdateAlert uses the second.
  const u16string_t link(productInfo.extraLink1, GetAllocator());
  client->NotifyBasesCorrupted(productInfo.extraLinkKind1, link);
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Bases corrupted alert is shown";
  return rc::kOk;
}

void BusinessLogic::OnRebootComing() {
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Reboot is coming. Send exit request to clients.";
  oqa::objptr_t<client::IZephClient> client;
  // Only the main client is asked to exit; an initialization client held alone gets no call. The
  // failure code is dropped, as there is nobody to return it to.
  if (oqa::Succeeded(ObtainClient(client.put()))) client->RequestExit();
}

}  // namespace zeph::bl
