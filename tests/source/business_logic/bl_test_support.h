// Test doubles and the fixture shared by the business logic's tests: the real root locator behind
// a locator that records every trace line, a product business logic whose steps the tests call
// one by one, a clients logic that holds nothing, and stores that record what they are asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_registry.h"
#include "component/oqa/test_support.h"
#include "component/oqa_helpers/helpers_test_support.h"
#include "recording_client.h"
#include "source/business_logic/product_business_logic.h"
#include "source/business_logic/root_locator/root_service_locator.h"
#include "source/stores/quarantine.h"
#include "source/stores/report_manager.h"
#include "source/stores/settings_manager.h"

namespace zeph::bl::test {

namespace fs = std::filesystem;
namespace rc = oqa::rc;

// An ASCII text as the business logic's UTF-16 string.
inline oqa::types::u16string_t U16(const std::string& text) {
  oqa::types::u16string_t out;
  for (const char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// Answers the tracer it was given and asks the root for everything else, so that every line the
// business logic and its helpers write is kept while the services are the real ones.
class FrontLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    if (iid == oqa::ITracer::kIid && tracer != nullptr) {
      tracer->AddRef();
      *out = tracer;
      return rc::kOk;
    }
    return root->GetService(iid, key, out);
  }
  oqa::IServiceLocator* root = nullptr;
  oqa::ITracer* tracer = nullptr;
};
using FrontLocator = oqa::AutoObject<FrontLocatorImpl>;

using oqa_helpers::test::ScopedEnv;

// The product's clients logic with its members open to the tests; Init and InitializeClient hold
// the clients a test gives instead of loading a module.
class TestClientsLogic : public ClientsBusinessLogic {
 public:
  explicit TestClientsLogic(oqa::IServiceLocator* locator) : ClientsBusinessLogic(locator) {}
  using BaseClientsLogic::initClient;
  using BaseClientsLogic::mainClient;
  using BaseClientsLogic::ResolveModulePath;

  oqa::result_t Init(const ProductInfo&, const CmdlineParameters&) override {
    initClient.copy_from(init);
    return initAnswer;
  }
  oqa::result_t InitializeClient(oqa::IServiceLocator*, const ProductInfo&,
                                 const std::uint64_t& databases_time) override {
    databasesTime = databases_time;
    mainClient.copy_from(main);
    return rc::kOk;
  }

  client::IZephInitializationClient* init = nullptr;
  client::IZephClient* main = nullptr;
  oqa::result_t initAnswer = rc::kOk;
  std::uint64_t databasesTime = ~std::uint64_t{0};
};

// Creates the test's clients logic; *out gets the object itself for the test's own calls.
inline oqa::objptr_t<IBaseClientsLogic> MakeTestClientsLogic(oqa::IServiceLocator* locator,
                                                             TestClientsLogic** out) {
  oqa::objptr_t<IBaseClientsLogic> logic;
  EXPECT_EQ(oqa::CreateObject<TestClientsLogic>(locator, logic), rc::kOk);
  *out = static_cast<TestClientsLogic*>(logic.get());
  return logic;
}

// The product business logic with its steps open to the tests.
class TestLogic : public ProductBusinessLogic {
 public:
  using BusinessLogic::adScanners;
  using BusinessLogic::availableScanners;
  using BusinessLogic::CheckBases;
  using BusinessLogic::CheckFolder;
  using BusinessLogic::CheckForUpdates;
  using BusinessLogic::CheckUpdatableServices;
  using BusinessLogic::CreateTaskManager;
  using BusinessLogic::defaultScanners;
  using BusinessLogic::EnsureSingleInstance;
  using BusinessLogic::fileDeleter;
  using BusinessLogic::GetEngineInfo;
  using BusinessLogic::GetExecutableFolder;
  using BusinessLogic::InitBaseServices;
  using BusinessLogic::InitClient;
  using BusinessLogic::InitClientLanguage;
  using BusinessLogic::InitInitClient;
  using BusinessLogic::InitUpdater;
  using BusinessLogic::languageId;
  using BusinessLogic::LoadServiceManager;
  using BusinessLogic::lockFile;
  using BusinessLogic::modFolder;
  using BusinessLogic::ParseCommandLine;
  using BusinessLogic::PingRpn;
  using BusinessLogic::productFolder;
  using BusinessLogic::productInfo;
  using BusinessLogic::RecreateLegalNoticesFolder;
  using BusinessLogic::RegisterThreadSwitcher;
  using BusinessLogic::ReleaseServiceManager;
  using BusinessLogic::ReleaseSingleInstance;
  using BusinessLogic::SendPqkStatistics;
  using BusinessLogic::SendRpnqStatistics;
  using BusinessLogic::serviceManagerModule;
  using BusinessLogic::SetCommonPathVariables;
  using BusinessLogic::ShowBasesCorruptedAlert;
  using BusinessLogic::ShowDefaultUpdateAlert;
  using BusinessLogic::ShowUpdateAlert;
  using BusinessLogic::StartTraceFile;
  using BusinessLogic::StopAllTasks;
  using BusinessLogic::traceFilePath;
  using BusinessLogic::traceFolder;
  using BusinessLogic::UnregisterBaseServices;
  using ProductBusinessLogic::cmdlineParameters;
  using ProductBusinessLogic::FillNotifiers;
  using ProductBusinessLogic::InitDumpWriter;
  using ProductBusinessLogic::InitExcludePaths;
  using ProductBusinessLogic::InitScanProgress;
  using ProductBusinessLogic::InitServices;
  using ProductBusinessLogic::postAdScanners;
  using ProductBusinessLogic::PrepareFolders;
  using ProductBusinessLogic::ProductBusinessLogic;
  using ProductBusinessLogic::productCmdlineParameters;
  using ProductBusinessLogic::RegisterAnomalyReports;
  using ProductBusinessLogic::scanProgressManager;
  using ProductBusinessLogic::SchedulePostAdScan;
  using ProductBusinessLogic::SetupBaseEnvironment;
  using ProductBusinessLogic::SetupDefaultTaskParameters;
  using ProductBusinessLogic::tempFolder;
  using ProductBusinessLogic::UnregisterExtraProductServices;

  // A clients logic to hand out in place of creating one.
  void UseClientsLogic(IBaseClientsLogic* logic) { clientsLogic.copy_from(logic); }
  // A clients logic that CreateClientsLogic takes instead of making the product's.
  oqa::result_t CreateClientsLogic(bool for_help) override {
    if (injected == nullptr) return ProductBusinessLogic::CreateClientsLogic(for_help);
    std::lock_guard<std::recursive_mutex> lock(clientsLock);
    if (clientsLogic) return rc::kAlreadyDone;
    clientsLogic.copy_from(injected);
    return rc::kOk;
  }
  IBaseClientsLogic* injected = nullptr;
};

// A clients logic with no client: its requester is itself.
class FakeClientsLogicImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<IBaseClientsLogic, IClientRequester> {
 public:
  oqa::result_t Init(const ProductInfo&, const CmdlineParameters&) override { return rc::kOk; }
  bool IsInitClientInitialized() override { return false; }
  oqa::result_t InitializeClient(oqa::IServiceLocator*, const ProductInfo&,
                                 const std::uint64_t&) override {
    return rc::kNotImplemented;
  }
  bool IsClientInitialized() override { return false; }
  oqa::result_t GetClientRequester(IClientRequester** out) override {
    *out = this;
    AddRef();
    return rc::kOk;
  }
  oqa::result_t Deinit() override { return rc::kOk; }
  oqa::result_t GetInitializationClient(client::IZephInitializationClient** out) override {
    *out = nullptr;
    return rc::kNotFound;
  }
  oqa::result_t GetClient(client::IZephClient** out) override {
    *out = nullptr;
    return rc::kNotFound;
  }
};
using FakeClientsLogic = oqa::AutoObject<FakeClientsLogicImpl>;

// The real root locator, a recording tracer in front of it, a temporary folder that is also TMP,
// and the product business logic built on them.
class BlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = oqa::test::MakeTempFolder("quibl-bl");
    ASSERT_FALSE(folder_.empty());
    tmp_.emplace("TMP", folder_);
    front_.root = &root_;
    front_.tracer = &tracer_;
  }
  void TearDown() override {
    // The registry must not name a business logic that is gone.
    if (logic_) {
      (void)logic_->UnregisterExtraProductServices(&front_);
      (void)logic_->UnregisterBaseServices();
    }
    logic_.reset();
    tmp_.reset();
    oqa::test::RemoveTempFolder(folder_);
  }

  TestLogic& Logic() {
    if (!logic_) logic_.emplace(static_cast<oqa::IServiceLocator*>(&front_));
    return *logic_;
  }
  // Init's first steps: the product information and the command line "quibl" + args.
  oqa::result_t StartWith(std::vector<std::string> args) {
    args.insert(args.begin(), "quibl");
    argv_storage_ = args;
    argv_.clear();
    for (std::string& arg : argv_storage_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    EXPECT_TRUE(Logic().GetProductInfo());
    return Logic().ParseCommandLine(static_cast<int>(argv_storage_.size()), argv_.data(), nullptr);
  }

  // The whole Init with "quibl" + args; the standard output it wrote goes to *out.
  oqa::result_t RunInit(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), "quibl");
    argv_storage_ = args;
    argv_.clear();
    for (std::string& arg : argv_storage_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    const oqa::result_t r =
        Logic().Init(static_cast<int>(argv_storage_.size()), argv_.data(), nullptr);
    *out = ::testing::internal::GetCapturedStdout();
    return r;
  }

  std::vector<std::string> Lines() { return tracer_.Lines(); }
  // Forgets the lines written so far.
  void ClearLines() {
    std::lock_guard<std::mutex> lock(tracer_.mutex);
    tracer_.lines.clear();
    tracer_.levels.clear();
  }
  bool HasLine(const std::string& text) {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Every line, for a failure message.
  std::string AllLines() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string folder_;
  std::optional<ScopedEnv> tmp_;
  oqa::AutoObject<ZephRootServiceLocator> root_;
  oqa::test::RecordingTracer tracer_;
  FrontLocator front_;
  std::optional<oqa::AutoObject<TestLogic>> logic_;
  std::vector<std::string> argv_storage_;
  std::vector<char*> argv_;
};

}  // namespace zeph::bl::test
