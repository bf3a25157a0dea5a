// A client of the business logic that writes down every call it gets, in order, and answers
// what a test chose: the stand-in for the console client and the interface module's client.
// Shared by the unit tests and the client module the end-to-end tests load.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "source/business_logic/client_api/client_factories.h"
#include "source/business_logic/client_api/client_interfaces.h"

namespace zeph::test {

namespace rc = oqa::rc;

// Exact for ASCII only. Any other UTF-16 unit becomes one question mark, so a character outside
// the basic plane, being two units, gives two. Expected texts in tests must be written the same
// way.
inline std::string Utf8(const oqa::types::u16string_t& text) {
  std::string out;
  for (const char16_t unit : text) {
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return out;
}

// What the client answers.
struct ClientAnswers {
  std::string language;
  bool acceptEula = true;
  // With any answer but kOk the credentials stay untouched, even if a user and a password are set
  // below.
  oqa::result_t proxyAnswer = rc::kFalse;
  std::string proxyUser;
  std::string proxyPassword;
  oqa::result_t mainLoop = rc::kOk;
  bool postAd = true;  // offers IZephPostAdClient
  // The answers to the network questions in turn; 1 (go on without it) once they run out.
  std::vector<oqa::result_t> networkAnswers;
};

// One object stands for all three interfaces. Every interface method records its call before it
// answers, so a refused call shows in the record too.
class RecordingClientImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                            public oqa::Implements<client::IZephInitializationClient,
                                                   client::IZephClient, client::IZephPostAdClient> {
 public:
  // Looked up at each query, so a test can withdraw the interface by changing the answer. The
  // other interfaces are not affected.
  void* FindInterface(oqa::iid_t iid) noexcept {
    if (iid == client::IZephPostAdClient::kIid && !answers.postAd) return nullptr;
    return Implements::FindInterface(iid);
  }

  oqa::result_t ShowMessage(const client::MessageType& type, const client::MessageId& id) override {
    record("ShowMessage " + std::to_string(type) + " " + std::to_string(id));
    // Both bounds are inclusive: kMessageError and kMessageMaxId themselves are still accepted.
    return type > client::kMessageError || id > client::kMessageMaxId ? rc::kInvalidArgument
                                                                      : rc::kOk;
  }
  oqa::result_t ShowEula(const oqa::types::u16string_t& folder, bool& accepted) override {
    record("ShowEula " + Utf8(folder) + " " + (accepted ? "accepted" : "not accepted"));
    // The flag goes in and out. A licence accepted before the call stays accepted even when
    // acceptEula is false, and the record above holds the state on entry.
    accepted = accepted || answers.acceptEula;
    return rc::kOk;
  }
  oqa::result_t SetLoadPercentage(std::uint32_t percentage, std::uint32_t reserved) override {
    record("SetLoadPercentage " + std::to_string(percentage) + " " + std::to_string(reserved));
    return rc::kOk;
  }
  oqa::result_t GetClientLanguage(oqa::types::u16string_t& language) override {
    record("GetClientLanguage");
    // Appends to the caller's string without clearing it, and turns each char into one unit, so
    // the language has to be ASCII. An empty answer adds nothing.
    for (const char c : answers.language) language.push_back(static_cast<char16_t>(c));
    return rc::kOk;
  }
  oqa::result_t SetInitializationStatus(const client::InitializationStatus& status) override {
    record("SetInitializationStatus " + std::to_string(status));
    return rc::kOk;
  }
  oqa::result_t ShowHelp(const help_message_t& help) override {
    record("ShowHelp " + std::to_string(help.size()));
    return rc::kOk;
  }
  oqa::result_t ShowRebootRecommended(const std::uint32_t& reason) override {
    record("ShowRebootRecommended " + std::to_string(reason));
    return rc::kFalse;
  }
  oqa::result_t GetProxyCredentials(const oqa::types::u16string_t& proxy,
                                    client::ProxyCredentials& credentials) override {
    // Only the proxy is recorded; the user and the password never reach the record.
    record("GetProxyCredentials " + Utf8(proxy));
    if (answers.proxyAnswer == rc::kOk) {
      for (const char c : answers.proxyUser) credentials.userName.push_back(c);
      for (const char c : answers.proxyPassword) credentials.password.push_back(c);
    }
    return answers.proxyAnswer;
  }
  oqa::result_t NotifyNetworkUnavailable() override {
    record("NotifyNetworkUnavailable");
    if (answers.networkAnswers.empty()) return rc::kFalse;
    // Copied before the erase, which would leave a reference to the front element dangling. With
    // one answer, kOk, the first call gives kOk and each later one kFalse.
    const oqa::result_t answer = answers.networkAnswers.front();
    answers.networkAnswers.erase(answers.networkAnswers.begin());
    return answer;
  }
  oqa::result_t DoMainLoop(client::IProgramController* controller,
                           const malware_scan::ScannerList& defaults,
                           const malware_scan::ScannerList& available) override {
    // Notes only whether a controller was given and how long the lists are. The controller is
    // never called, so the loop returns at once with the chosen result.
    record(std::string("DoMainLoop ") + (controller != nullptr ? "controller " : "none ") +
           std::to_string(defaults.size()) + " " + std::to_string(available.size()));
    return answers.mainLoop;
  }
  oqa::result_t GetProductInfo(void*) override {
    record("GetProductInfo");
    return rc::kNotImplemented;
  }
  void NotifyUpdateAvailable(std::uint32_t kind, const oqa::types::u16string_t& link) override {
    record("NotifyUpdateAvailable " + std::to_string(kind) + " " + Utf8(link));
  }
  void RequestExit() override { record("RequestExit"); }
  void NotifyBasesCorrupted(std::uint32_t kind, const oqa::types::u16string_t& link) override {
    record("NotifyBasesCorrupted " + std::to_string(kind) + " " + Utf8(link));
  }
  oqa::result_t SchedulePostAdScan(const malware_scan::ScannerList& scanners) override {
    record("SchedulePostAdScan " + std::to_string(scanners.size()));
    // An empty list is refused, though the record already holds the call with a count of 0.
    return scanners.empty() ? rc::kInvalidArgument : rc::kOk;
  }

  ClientAnswers answers;
  // Starts as a function that does nothing, because calling an empty std::function would throw. A
  // test puts its own recorder here to collect the lines.
  std::function<void(const std::string&)> record = [](const std::string&) {};
};

}  // namespace zeph::test
