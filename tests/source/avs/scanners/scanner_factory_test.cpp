// The scanner factory: which record makes which scanner or failure, the lines it writes, the
// interfaces a scanner answers, and the seam through which the scanning service reaches it.
#include "source/avs/scanners/scanner_factory.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "component/oqa/tracer/trace_stream.h"
#include "scanners_test_support.h"

namespace zeph::avs::test {
namespace {

class ScannerFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateScannerFactoryObject(&env_.locator, factory_.put()), oqa::rc::kOk);
  }
  void TearDown() override {
    factory_ = nullptr;
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }
  // The error lines written since the last call.
  std::vector<std::string> NewErrors() {
    std::lock_guard<std::mutex> lock(env_.tracer.mutex);
    std::vector<std::string> errors;
    for (std::size_t i = seen_; i < env_.tracer.lines.size(); ++i) {
      if (env_.tracer.levels[i] <= oqa::tracer::kTraceError) errors.push_back(env_.tracer.lines[i]);
    }
    seen_ = env_.tracer.lines.size();
    return errors;
  }

  AvsEnvironment env_;
  oqa::objptr_t<IScannerFactory> factory_;
  std::size_t seen_ = 0;
};

TEST_F(ScannerFactoryTest, EveryRecordGivesItsScannerOrItsFailure) {
  static const struct {
    std::uint8_t type;
    std::int32_t osType;
    oqa::result_t result;
    const char* line;  // the one error line, or null for none
  } cases[] = {
      {7, kOsScannerActive, oqa::rc::kNotSupported, nullptr},
      {kScannerUnknown, kOsScannerActive, oqa::rc::kNotSupported, nullptr},
      {kScannerCustom, kOsScannerUnknown, oqa::rc::kNotImplemented,
       "zph: scanner: Invalid OS scanner type <Unknown>"},
      {kScannerCustom, 3, oqa::rc::kNotImplemented, "zph: scanner: Invalid OS scanner type <>"},
      {kScannerEfi, kOsScannerActive, oqa::rc::kInvalidArgument, nullptr},
      {kScannerMemory, kOsScannerActive, oqa::rc::kOk, nullptr},
      {kScannerMemory, kOsScannerUnknown, oqa::rc::kInvalidArgument,
       "zph: scanner: Can't init memory scanner with error 0x80000046"},
      {kScannerStartup, kOsScannerActive, oqa::rc::kOk, nullptr},
      {kScannerStartup, kOsScannerOffline, oqa::rc::kInvalidArgument,
       "zph: scanner: Can't init startup scanner with error 0x80000046"},
      {kScannerBoot, kOsScannerOffline, oqa::rc::kOk, nullptr},
      {kScannerBoot, kOsScannerUnknown, oqa::rc::kInvalidArgument,
       "zph: scanner: Can't init boot scanner with error 0x80000046"},
      // Without a target path the active custom scanner refuses its Init.
      {kScannerCustom, kOsScannerActive, oqa::rc::kInvalidArgument,
       "zph: scanner: Can't init custom scanner with error 0x80000046"},
      // Without the other system's file-system provider there is no offline custom scanner.
      {kScannerCustom, kOsScannerOffline, oqa::rc::kInterfaceNotSupported,
       "zph: scanner: Can't query filesystem provider with error 0x80000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << ", OS type " << c.osType);
    const ScannerParameters parameters = Parameters(c.osType, c.type);
    IScanner* scanner = reinterpret_cast<IScanner*>(&env_);  // must be overwritten
    EXPECT_EQ(factory_->CreateScanner(&parameters, nullptr, &scanner), c.result);
    const std::vector<std::string> errors = NewErrors();
    if (c.line) {
      EXPECT_EQ(errors, std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
    if (oqa::Failed(c.result)) {
      EXPECT_EQ(scanner, nullptr);
      continue;
    }
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(scanner->GetScannerType(), c.type);
    EXPECT_EQ(scanner->GetOsScannerType(), c.osType);
    scanner->Release();
  }
  IScanner* scanner = nullptr;
  EXPECT_EQ(factory_->CreateScanner(nullptr, nullptr, &scanner), oqa::rc::kInvalidArgument);
  const ScannerParameters memory = Parameters(kOsScannerActive, kScannerMemory);
  EXPECT_EQ(factory_->CreateScanner(&memory, nullptr, nullptr), oqa::rc::kInvalidArgument);
}

TEST_F(ScannerFactoryTest, ScannersAndTheFactoryAnswerOnlyTheirInterfaces) {
  const ScannerParameters parameters = Parameters(kOsScannerActive, kScannerMemory);
  oqa::objptr_t<IScanner> scanner;
  ASSERT_EQ(factory_->CreateScanner(&parameters, nullptr, scanner.put()), oqa::rc::kOk);
  static const struct {
    const char* name;
    bool scanner;
    oqa::iid_t iid;
    bool answered;
  } cases[] = {
      {"scanner, default", true, 0, true},
      {"scanner, IScanner", true, IScanner::kIid, true},
      {"scanner, IScannerFactory", true, IScannerFactory::kIid, false},
      {"scanner, IServiceLocator", true, oqa::IServiceLocator::kIid, false},
      {"factory, default", false, 0, true},
      {"factory, IScannerFactory", false, IScannerFactory::kIid, true},
      {"factory, IScanner", false, IScanner::kIid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::IObject* asked = c.scanner ? static_cast<oqa::IObject*>(scanner.get())
                                    : static_cast<oqa::IObject*>(factory_.get());
    void* out = &env_;
    const oqa::result_t r = asked->QueryInterface(c.iid, &out);
    if (!c.answered) {
      EXPECT_EQ(r, oqa::rc::kInterfaceNotSupported);
      EXPECT_EQ(out, nullptr);
      continue;
    }
    EXPECT_EQ(r, oqa::rc::kOk);
    EXPECT_EQ(out, c.scanner ? static_cast<void*>(scanner.get()) : factory_.get());
    static_cast<oqa::IObject*>(out)->Release();
  }
}

TEST_F(ScannerFactoryTest, FactoryAndScannersLogTheirLifetimes) {
  const ScannerParameters parameters = Parameters(kOsScannerActive, kScannerMemory);
  oqa::objptr_t<IScanner> scanner;
  ASSERT_EQ(factory_->CreateScanner(&parameters, nullptr, scanner.put()), oqa::rc::kOk);
  scanner = nullptr;
  factory_ = nullptr;
  static const struct {
    const char* pattern;
    std::uint32_t level;
  } cases[] = {
      {"zph: scanner: ScannerFactory 0x[0-9a-f]+ was created", oqa::tracer::kTraceDebug},
      {"zph: memory: MemoryScanner 0x[0-9a-f]+ was created", oqa::tracer::kTraceDebug},
      {"zph: memory: MemoryScanner 0x[0-9a-f]+ was destroyed", oqa::tracer::kTraceDebug},
      {"zph: scanner: ScannerFactory 0x[0-9a-f]+ was destroyed", oqa::tracer::kTraceDebug},
  };
  ASSERT_EQ(env_.tracer.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].pattern);
    EXPECT_TRUE(std::regex_match(env_.tracer.lines[i], std::regex(cases[i].pattern)))
        << env_.tracer.lines[i];
    EXPECT_EQ(env_.tracer.levels[i], cases[i].level);
  }
}

TEST_F(ScannerFactoryTest, InstalledFactoryIsReachedThroughTheSeam) {
  oqa::objptr_t<IScannerFactory> reached;
  EXPECT_EQ(CreateScannerFactory(&env_.locator, reached.put()), oqa::rc::kNotImplemented);
  reached = nullptr;
  InstallScannerFactory();
  EXPECT_EQ(CreateScannerFactory(&env_.locator, reached.put()), oqa::rc::kOk);
  EXPECT_TRUE(reached);
  SetScannerFactoryCreator(nullptr);

  oqa::test::TestLocator without_tracer;
  without_tracer.allocator = &env_.allocator;
  oqa::objptr_t<IScannerFactory> refused;
  EXPECT_TRUE(oqa::Failed(CreateScannerFactoryObject(&without_tracer, refused.put())));
  EXPECT_FALSE(refused);
}

TEST(OsScannerTypeNameTest, KnownTypesAndTheEmptyText) {
  static const struct {
    std::int32_t type;
    const char* name;
  } cases[] = {{0, "Unknown"}, {1, "Active"}, {2, "Offline"}, {3, ""}, {-1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(GetOsScannerTypeName(c.type), c.name);
  }
}

}  // namespace
}  // namespace zeph::avs::test
