// The console client: its life cycle, the answers of the start-up and the client requests.
#include "source/clients/console/automode_client.h"

#include <ios>
#include <string>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/clients/console/console_output.h"

namespace zeph::client {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
namespace rc = oqa::rc;

namespace {

// Three lines, of which only the first carries the coloured word.
constexpr char kProductFolderNotWritableText[] =
    "Error writing to product folder.\nSet a different path to the product folder\n"
    "(parameter -d <folder_path>)";

// By MessageId.
constexpr const char* kConsoleMessageTexts[] = {
    "Invalid argument in command line",
    "Can't start GUI",
    "Can't initialize interface",
    "Can't load driver",
    "Can't install extended monitoring driver",
    "Another instance of utility is running. Please close it and try again.",
    "Can't initialize log",
    "Can't initialize quarantine",
    "Can't unpack bases",
    "Can't initialize dump writer",
    "Can't initialize service manager",
    "Can't initialize services",
    "Can't create product data folder",
    "Can't initialize RPN",
    "Restore error",
    "Error restore quarantine object",
    kProductFolderNotWritableText,
    "Can't create cleanup script",
};
// The table is indexed directly by message id, so its length is tied to kMessageMaxId: the 18
// texts fix the highest id at 17. Adding an id without a text, or the reverse, stops the build.
// The order of the texts is not checked.
static_assert(sizeof(kConsoleMessageTexts) / sizeof(kConsoleMessageTexts[0]) == kMessageMaxId + 1);

// These three texts go to the log and to the console alike; one constant for both uses keeps the
// wordings the same.
constexpr char kEulaNotAccepted[] = "EULA must be accepted by command line argument";
constexpr char kNetworkUnavailable[] = "Network is unavailable!";
constexpr char kBasesCorrupted[] = "Bases are corrupted";

// The void operations end here: the exception is logged and dropped.
#define AUTOMODE_CATCH_ALL_LOG(tracer)                                                             \
  catch (...) {                                                                                    \
    (void)::oqa::HandleException(                                                                  \
        (tracer), AUTOMODE_TAG "Exception caught at line " OQA_DETAIL_STRINGIFY(__LINE__) " => "); \
  }

}  // namespace

// The bound includes kMessageMaxId: id 17 gives the last text, id 18 gives nullptr, which
// ShowMessage turns into kInvalidArgument. The text is a constant of this file, so the caller must
// not free it.
const char* ConsoleMessageText(std::uint32_t id) noexcept {
  return id <= kMessageMaxId ? kConsoleMessageTexts[id] : nullptr;
}

// ---- life cycle ----------------------------------------------------------------------------

BaseAutomodeClient::BaseAutomodeClient(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "BaseAutomodeClient " << static_cast<const void*>(this) << " was created";
}

BaseAutomodeClient::~BaseAutomodeClient() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "BaseAutomodeClient " << static_cast<const void*>(this) << " was destroyed";
  // The controller is let go before the synchronisation objects are destroyed.
  controller_ = nullptr;
  // Deinit destroys the condition after a main loop and clears endEventLive_, so it is destroyed
  // here just when no main loop got that far. The mutex has no such flag and lives as long as the
  // client, because OnTaskFinish still locks it after the condition has gone.
  if (endEventLive_) (void)::pthread_cond_destroy(&endEventCondition_);
  (void)::pthread_mutex_destroy(&endEventMutex_);
}

// Opens the start-up answers: until this has run, ShowMessage, ShowEula and their neighbours
// return kNotInitialized. It is independent of clientEnabled_, which opens the client requests and
// the scan notifications.
result_t BaseAutomodeClient::EnableInitializationClient() {
  if (initClientEnabled_) return rc::kAlreadyDone;
  initClientEnabled_ = true;
  return rc::kOk;
}

// Prepares the client for one main loop: creates the condition that RunMainLoop waits on, keeps a
// copy of the settings and then opens the client requests. A repeated call changes nothing and
// returns kAlreadyDone, so settings passed the second time are not taken over.
result_t BaseAutomodeClient::CreateScanTaskEndEvent(const AutomodeInfo& info) {
  try {
    if (clientEnabled_) return rc::kAlreadyDone;
    // With auto reset, OnTaskFinish wakes one waiter instead of broadcasting, and RunMainLoop
    // clears the flag once its wait has succeeded.
    endEventAutoReset_ = true;
    pthread_condattr_t attributes;
    int error = ::pthread_condattr_init(&attributes);
    if (error == 0) {
      // The clock of a condition matters to timed waits. RunMainLoop waits without a timeout, so
      // the choice does not affect it.
      error = ::pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
      // The error variable keeps the code of the first step that failed, and the later steps are
      // then skipped. The attributes can be destroyed straight afterwards, as an initialised
      // condition no longer depends on them.
      if (error == 0) error = ::pthread_cond_init(&endEventCondition_, &attributes);
      (void)::pthread_condattr_destroy(&attributes);
    }
    if (error != 0) {
      const result_t r = oqa::ResultFromErrno(error);
      OQA_TRACE(GetTracer(), kTraceError)
          << AUTOMODE_TAG "Can't create scan task end event object with error 0x" << std::hex << r;
      return r;
    }
    // The flags are set after the last step that can return an error code, so a failed creation
    // leaves the client disabled and the destructor with no condition to destroy.
    endEventLive_ = true;
    info_ = info;
    clientEnabled_ = true;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

// ---- the message lines ---------------------------------------------------------------------

void BaseAutomodeClient::PrintError(const char* text) {
  // Prefix and text are joined into one line first and written with a single call, so the two are
  // not sent to the console as separate pieces. The warning and info variants below work the same
  // way.
  WriteConsoleText(FormatMessageLine(ConsoleColors::Error, "Error: ", text));
}

void BaseAutomodeClient::PrintWarning(const char* text) {
  WriteConsoleText(FormatMessageLine(ConsoleColors::Warning, "Warning: ", text));
}

void BaseAutomodeClient::PrintInfo(const char* text) {
  WriteConsoleText(FormatMessageLine(ConsoleColors::Info, "Info: ", text));
}

// ---- IZephInitializationClient -------------------------------------------------------------

result_t BaseAutomodeClient::ShowMessage(const MessageType& type, const MessageId& id) {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    // The id is checked before the type, so a call with both out of range is logged as an invalid
    // id.
    const char* text = ConsoleMessageText(id);
    if (text == nullptr) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AUTOMODE_TAG "Invalid messageId " << std::hex << static_cast<std::uint32_t>(id);
      return rc::kInvalidArgument;
    }
    // There is no default case: a value that matches none of the three types leaves the switch and
    // is reported as invalid below.
    switch (type) {
      case kMessageInformation:
        PrintInfo(text);
        return rc::kOk;
      case kMessageWarning:
        PrintWarning(text);
        return rc::kOk;
      case kMessageError:
        PrintError(text);
        return rc::kOk;
    }
    OQA_TRACE(GetTracer(), kTraceError)
        << AUTOMODE_TAG "Invalid messageType " << std::hex << static_cast<std::uint32_t>(type);
    return rc::kInvalidArgument;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

// The accepted argument is read here and not changed: the caller presets it and the answer is
// given by the result. The text of the agreement is ignored. Without acceptance the error goes to
// the log and to the console, and the caller gets kInvalidArgument.
result_t BaseAutomodeClient::ShowEula(const oqa::types::u16string_t&, bool& accepted) {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    // The console cannot ask: only "-accepteula" accepts the agreement.
    if (accepted) return rc::kOk;
    OQA_TRACE(GetTracer(), kTraceError) << AUTOMODE_TAG << kEulaNotAccepted;
    PrintError(kEulaNotAccepted);
    return rc::kInvalidArgument;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

// The percentage goes to the log and is not drawn on the console; the second number is ignored.
result_t BaseAutomodeClient::SetLoadPercentage(std::uint32_t percentage, std::uint32_t) {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Load percentage is " << percentage << "%";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

result_t BaseAutomodeClient::GetClientLanguage(oqa::types::u16string_t& language) {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Get client language";
    // Whatever the caller passed in is erased, so the client names no language of its own and
    // still reports success.
    language.clear();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

result_t BaseAutomodeClient::SetInitializationStatus(const InitializationStatus& status) {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Program initialization status is <"
                                       << InitializationStatusName(status) << ">";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

result_t BaseAutomodeClient::ShowHelp(const help_message_t& help) {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Show help";
    WriteConsoleText("\n");
    // Entries are printed in the order in which the caller lists them. Syntax and text are handed
    // over as data and size, so neither has to be copied here.
    for (const help_entry_t& entry : help) {
      WriteConsoleText(FormatHelpRow({entry.syntax.data(), entry.syntax.size()},
                                     {entry.text.data(), entry.text.size()}));
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

result_t BaseAutomodeClient::ShowRebootRecommended(const std::uint32_t& reason) {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AUTOMODE_TAG "Reboot recommended message (" << reason << ")";
    // Declined: nobody is there to reboot for.
    return rc::kFalse;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

// Both parameters are left untouched: the console has no dialog to ask for a name and a password,
// so kFalse tells the caller that nothing was filled in.
result_t BaseAutomodeClient::GetProxyCredentials(const oqa::types::u16string_t&,
                                                 ProxyCredentials&) {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Get proxy credentials";
    return rc::kFalse;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

result_t BaseAutomodeClient::NotifyNetworkUnavailable() {
  try {
    if (!initClientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG << kNetworkUnavailable;
    // The user sees a warning rather than an error because the run continues, while the log line
    // above has just the info level.
    PrintWarning(kNetworkUnavailable);
    // Go on without the network.
    return rc::kFalse;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

// ---- IZephClient ---------------------------------------------------------------------------

result_t BaseAutomodeClient::GetProductInfo(void*) {
  try {
    // From here on the gate is clientEnabled_, set by CreateScanTaskEndEvent, and no longer
    // initClientEnabled_. The pointer argument is not written to, even though the result is kOk.
    if (!clientEnabled_) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Get product info";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AUTOMODE_TAG)
}

// A void operation has no result to report through, so a disabled client returns silently and an
// exception ends in the log. The version arguments are ignored.
void BaseAutomodeClient::NotifyUpdateAvailable(std::uint32_t, const oqa::types::u16string_t&) {
  try {
    if (!clientEnabled_) return;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Update is available";
  }
  AUTOMODE_CATCH_ALL_LOG(GetTracer())
}

// The request is logged and nothing more: unlike OnStopSignal this sets no stop flag and stops no
// task, so a running scan goes on to its own end.
void BaseAutomodeClient::RequestExit() {
  try {
    if (!clientEnabled_) return;
    // The main loop goes on waiting for its scan task.
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG "Exit request is received";
  }
  AUTOMODE_CATCH_ALL_LOG(GetTracer())
}

void BaseAutomodeClient::NotifyBasesCorrupted(std::uint32_t, const oqa::types::u16string_t&) {
  try {
    if (!clientEnabled_) return;
    OQA_TRACE(GetTracer(), kTraceInfo) << AUTOMODE_TAG << kBasesCorrupted;
    // The user is told, but no state changes: the result of the main loop does not depend on this
    // notification.
    PrintError(kBasesCorrupted);
  }
  AUTOMODE_CATCH_ALL_LOG(GetTracer())
}

// ---- ZephAutomodeClient --------------------------------------------------------------------

ZephAutomodeClient::ZephAutomodeClient(oqa::IServiceLocator* locator)
    : BaseAutomodeClient(locator), postAdScanners_(GetAllocator()) {
  // The base constructor has traced its own line before this one, so at debug level a product
  // client appears in the log with two creation lines.
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "ZephAutomodeClient " << static_cast<const void*>(this) << " was created";
}

ZephAutomodeClient::~ZephAutomodeClient() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "ZephAutomodeClient " << static_cast<const void*>(this) << " was destroyed";
}

// The cast to the exact interface matters because the result is a void pointer: with several base
// classes the address of the interface part can differ from this. Ids not known here are passed on
// to the base class.
void* ZephAutomodeClient::FindInterface(oqa::iid_t iid) noexcept {
  if (iid == IZephPostAdClient::kIid) return static_cast<IZephPostAdClient*>(this);
  return BaseAutomodeClient::FindInterface(iid);
}

}  // namespace zeph::client
