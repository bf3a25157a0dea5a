// A client module for the end-to-end tests, loaded by the program in place of the interface
// module: its client factory and client write every call they get to the file that
// QUIBL_TEST_CLIENT_LOG names. QUIBL_TEST_CLIENT_VERIFY=fail makes the factory's Verify refuse,
// QUIBL_TEST_CLIENT_LANGUAGE is the language the client answers.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "component/oqa/rtl/module_export.h"
#include "component/oqa/rtl/objbase.h"
#include "recording_client.h"

namespace zeph::test {
namespace {

// Plays the client module for a test run and leaves a text trace of how the program drives it. The
// exported entry point offers one factory class. That factory logs the arguments of Verify, Init
// and the two getters before acting on them, and both getters hand out interfaces of one shared
// client, which is made on first need and writes through this same function. Behaviour is steered
// by environment variables. The log is opened in append mode and closed for every line, so earlier
// lines are on file even if the process dies later; without a log path, lines are dropped.
void AppendToLog(const std::string& line) {
  const char* path = std::getenv("QUIBL_TEST_CLIENT_LOG");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

class TestClientFactory
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<app_core::service_manager::IObjectState,
                             client::IZephInitializationClientFactory, client::IZephClientFactory> {
 public:
  explicit TestClientFactory(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}
  // The line is written when the factory's last reference goes, and before client_ lets go of the
  // client, since members are destroyed after this body.
  ~TestClientFactory() { AppendToLog("factory released"); }

  oqa::result_t Verify(std::uint32_t previous) override {
    AppendToLog("Verify " + std::to_string(previous));
    const char* verify = std::getenv("QUIBL_TEST_CLIENT_VERIFY");
    // Only the exact text "fail" refuses; an unset variable, an empty one or "FAIL" lets the
    // factory pass.
    return verify != nullptr && std::string(verify) == "fail" ? rc::kAccessDenied : rc::kOk;
  }
  oqa::result_t Init(std::uint32_t previous) override {
    AppendToLog("Init " + std::to_string(previous));
    return rc::kOk;
  }
  oqa::result_t GetInitializationClient(const client::InitializationClientParameters& parameters,
                                        std::uint32_t flags,
                                        client::IZephInitializationClient** out) override {
    AppendToLog("GetInitializationClient lang=" + Utf8(parameters.language) + " module=" +
                Utf8(parameters.moduleFolder) + " data=" + Utf8(parameters.dataFolder) +
                " noAds=" + std::to_string(parameters.noAds) + " flags=" + std::to_string(flags));
    oqa::result_t r = MakeClient();
    if (oqa::Failed(r)) return r;
    // Both getters query the same client_, so what GetClient returns later is another interface of
    // this object and not a second client.
    return client_->QueryInterface(client::IZephInitializationClient::kIid,
                                   reinterpret_cast<void**>(out));
  }
  oqa::result_t GetClient(const client::ClientParameters& parameters, std::uint32_t,
                          client::IZephClient** out) override {
    AppendToLog("GetClient version=" + std::to_string(parameters.versionMajor) + "." +
                std::to_string(parameters.versionMinor) +
                " time=" + std::to_string(parameters.databasesTime));
    oqa::result_t r = MakeClient();
    if (oqa::Failed(r)) return r;
    return client_->QueryInterface(client::IZephClient::kIid, reinterpret_cast<void**>(out));
  }

 private:
  // Does nothing once client_ is set. The language is therefore read only when the client is made,
  // and a later change of the variable has no effect on it.
  oqa::result_t MakeClient() {
    if (client_) return rc::kOk;
    const oqa::result_t r = oqa::CreateSimpleObject<RecordingClientImpl>(client_);
    if (oqa::Failed(r)) return r;
    // record and answers belong to the implementation and not to the interface client_ is typed
    // as; the downcast holds because the object was created as a RecordingClientImpl just above.
    auto* client = static_cast<RecordingClientImpl*>(
        static_cast<client::IZephInitializationClient*>(client_.get()));
    // Set before any caller gets the client, so that its first call is already logged.
    client->record = &AppendToLog;
    if (const char* language = std::getenv("QUIBL_TEST_CLIENT_LANGUAGE")) {
      client->answers.language = language;
    }
    return rc::kOk;
  }

  oqa::objptr_t<client::IZephInitializationClient> client_;
};

}  // namespace
}  // namespace zeph::test

OQA_MODULE_EXPORT oqa::result_t oqaGetObjectFactory(oqa::IServiceLocator* locator,
                                                    oqa::clsid_t clsid, oqa::IObjectFactory** out) {
  return oqa::GetObjectFactoryFor<zeph::test::TestClientFactory>(
      zeph::client::kClientFactoryClassId, locator, clsid, out);
}

// Answers kFalse while objects of this module are alive, because their code would vanish with the
// module.
OQA_MODULE_EXPORT oqa::result_t oqaCanUnloadModule() {
  return oqa::GetModuleObjectCount() == 0 ? oqa::rc::kOk : oqa::rc::kFalse;
}
