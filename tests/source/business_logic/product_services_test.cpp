// Tests of what the business logic registers around the service manager: the product services
// table, the module's file name and its loading, the engine's creation handler, and the crash
// dumps.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>

#include "bl_test_support.h"
#include "component/app_core/crash_handler/exception_filter.h"
#include "component/app_core/crash_test_support.h"
#include "component/app_core/dump_writer/idump_writer.h"
#include "modules/api/avengine/engine_init.h"
#include "source/business_logic/product_services.h"

namespace zeph::bl::test {
namespace {

// The sanitizers' shadow memory makes a dump of the child far too large to write.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSanitizer = true;
#else
// Despite the name, the branch above covers the thread sanitizer too. The flag turns off both the
// trap in the child and the check of the dump's file name.
constexpr bool kAddressSanitizer = false;
#endif

class ProductServicesTest : public BlTest {};

// One log line for each row is the measure here: sixteen on the way in, in table order, and
// sixteen on the way out, in reverse. In between, the root locator is asked for each interface id
// of the rows that could be made.
TEST_F(ProductServicesTest, TheSixteenServicesComeAndGoInTheTablesOrder) {
  static const char* const kNames[] = {"IDiskFactory",
                                       "IFileFactory",
                                       "ISettingsManager",
                                       "IQuarantineManager",
                                       "IReportManager",
                                       "IModuleInfoProvider",
                                       "IHashMD5",
                                       "IHashModeProvider",
                                       "IProxyAuthentication",
                                       "IObjectsCache",
                                       "rpn::IPermissionsChecker",
                                       "IMachineIdProvider",
                                       "avengine::IRpnFacade",
                                       "IZephRpnHelper",
                                       "IExcludePathsManager",
                                       "IMountPointsEnumerator"};
  // Without the service manager two services cannot be made here; they are only logged.
  static const char* const kNeedServiceManager[] = {"IMachineIdProvider", "avengine::IRpnFacade"};
  // The find compares a std::string with C strings, so it goes by content and not by pointer.
  const auto needs_manager = [](const std::string& name) {
    return std::find(std::begin(kNeedServiceManager), std::end(kNeedServiceManager), name) !=
           std::end(kNeedServiceManager);
  };
  // The call succeeds although two rows fail, because a row that cannot be made does not stop the
  // table.
  ASSERT_EQ(srv::RegisterProductServices(&front_), rc::kOk);
  std::vector<std::string> rows;
  for (const std::string& line : Lines()) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (line.rfind("zph: srv: ", 0) == 0) rows.push_back(line);
  }
  // An assertion and not an expectation, since the loop below indexes the rows up to 15.
  ASSERT_EQ(rows.size(), 16u) << AllLines();
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string expected =
        needs_manager(kNames[i])
            ? std::string("zph: srv: Can't create <") + kNames[i] + ">"
            : std::string("zph: srv: Service <") + kNames[i] + "> was registered";
    // Only the beginning is compared, so whatever follows the closing bracket of a "Can't create"
    // line is left open.
    EXPECT_EQ(rows[i].rfind(expected, 0), 0u) << rows[i];
  }
  // Every interface id of a row answers, under the row's service id.
  for (const srv::ProductService& row : srv::ProductServices()) {
    SCOPED_TRACE(row.logName);
    if (needs_manager(row.logName)) continue;
    for (std::size_t i = 0; i < row.iidCount; ++i) {
      // GetService takes the interface id first and the service id second, and a successful call
      // hands over a reference that has to be released here.
      oqa::IObject* object = nullptr;
      EXPECT_EQ(root_.GetService(row.iids[i], row.serviceId, reinterpret_cast<void**>(&object)),
                rc::kOk);
      if (object != nullptr) object->Release();
    }
  }

  // Without this the registration lines, which share the prefix, would be counted again below.
  ClearLines();
  ASSERT_EQ(srv::UnregisterProductServices(&front_), rc::kOk);
  std::vector<std::string> lines;
  for (const std::string& line : Lines()) {
    if (line.rfind("zph: srv: ", 0) == 0) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 16u) << AllLines();
  for (std::size_t i = 0; i < 16; ++i) {
    // Line i belongs to row 15 - i, so i = 0 is IMountPointsEnumerator. For i = 7 that is row 8,
    // which is logged as IProxyAuthentication when it comes and as IProxySettingsProvider when it
    // goes. Rows 11 and 12, which were never made, still get their "was unregistered" line.
    const std::string name = i == 7 ? "IProxySettingsProvider" : kNames[15 - i];
    EXPECT_EQ(lines[i], "zph: srv: Service <" + name + "> was unregistered");
  }
  oqa::IObject* gone = nullptr;
  EXPECT_EQ(root_.GetService(0x25263e37, 0xde9b2f54, reinterpret_cast<void**>(&gone)),
            rc::kInterfaceNotSupported);
}

TEST_F(ProductServicesTest, ARowThatCannotBeMadeIsLoggedAndOthersGoOn) {
  // Row 2 is ISettingsManager. Its real getter and interface ids are borrowed so that the refusals
  // below come from the argument that was changed; a reordered table would break the log names
  // expected here.
  const srv::ProductService& settings = srv::ProductServices()[2];
  // A getter that does not know the class id.
  EXPECT_EQ(srv::RegisterService(&front_, 0x12345678, settings.Iids(), settings.getter, "IWrong"),
            rc::kNotImplemented);
  EXPECT_TRUE(HasLine("zph: srv: Can't create factory for <IWrong> with error 0x80000043"));
  EXPECT_EQ(srv::RegisterService(&front_, settings.serviceId, settings.Iids(), nullptr, "X"),
            rc::kInvalidArgument);
  EXPECT_EQ(srv::RegisterService(&front_, settings.serviceId, settings.Iids(), settings.getter,
                                 settings.logName),
            rc::kOk);
  // The same service id twice.
  EXPECT_EQ(srv::RegisterService(&front_, settings.serviceId, settings.Iids(), settings.getter,
                                 settings.logName),
            rc::kAlreadyDone);
  EXPECT_TRUE(HasLine("zph: srv: Can't register <ISettingsManager> with error 0x80000067"));
  // The refused second registration has left the first one in place, so there is still a service
  // to take away.
  EXPECT_EQ(srv::UnregisterService(&front_, settings.serviceId, settings.logName), rc::kOk);
  // A null log name is an invalid argument here, as a null getter is on the way in.
  EXPECT_EQ(srv::UnregisterService(&front_, settings.serviceId, nullptr), rc::kInvalidArgument);
}

TEST_F(ProductServicesTest, TheModuleFileNameKeepsTheFolderAndAddsPrefixAndSuffix) {
  // Only the last component of the path changes. The edge cases are a bare name, where the whole
  // text is that component, and a file directly under the root, whose leading slash has to
  // survive.
  static const struct {
    const char* path;
    const char* file;
  } cases[] = {
      {"/opt/quibl/app_core", "/opt/quibl/libapp_core.so"},
      {"app_core", "libapp_core.so"},
      {"/app_core", "/libapp_core.so"},
      {"dir/sub/QuibGui", "dir/sub/libQuibGui.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zeph::test::Utf8(MakeModuleFileName(U16(c.path))), c.file);
  }
}

TEST_F(ProductServicesTest, AServiceManagerModuleThatCannotBeLoadedFailsThePlatformWay) {
  ASSERT_TRUE(Logic().GetProductInfo());
  static const struct {
    const char* name;
    std::string folder;
  } cases[] = {
      {"no module in the folder", folder_},
      {"the folder with a trailing separator", folder_ + "/"},
      {"a relative folder", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    Logic().modFolder = U16(c.folder);
    EXPECT_EQ(Logic().LoadServiceManager(), rc::kUnspecifiedPlatformError);
    EXPECT_TRUE(HasLine("zph: bl: Can't create qvm factory with error 0x80010100")) << AllLines();
    // A failed load must leave the handle null, because the release after the loop then has
    // nothing to do and has to succeed without logging.
    EXPECT_EQ(Logic().serviceManagerModule, nullptr);
  }
  // Nothing to release.
  ClearLines();
  EXPECT_EQ(Logic().ReleaseServiceManager(), rc::kOk);
  EXPECT_TRUE(Lines().empty());
}

// An engine that records the settings it is started with, or offers no initialisation.
class FakeEngineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<avengine::IEngine, avengine::IEngineInit> {
 public:
  // Hiding the interface here makes a query for it fail even though the class implements it, which
  // is how a test reaches the handler's query error.
  void* FindInterface(oqa::iid_t iid) noexcept {
    if (iid == avengine::IEngineInit::kIid && !offersInit) return nullptr;
    return Implements::FindInterface(iid);
  }
  oqa::result_t CreateContext(oqa::IServiceLocator*, oqa::IPropertyBag*, oqa::iid_t,
                              void**) override {
    return rc::kNotImplemented;
  }
  // Keeps its own copy of the folder as text, so the test can compare it after the call without
  // holding on to the settings pointer.
  oqa::result_t Init(const avengine::EngineSettings* settings) override {
    basesFolder = zeph::test::Utf8(settings->basesFolder);
    return answer;
  }
  bool offersInit = true;
  oqa::result_t answer = rc::kOk;
  std::string basesFolder;
};

TEST_F(ProductServicesTest, TheEngineHandlerStartsOnlyTheEngineWithItsSettings) {
  avengine::EngineSettings settings;
  settings.basesFolder.assign(u"/opt/bases");
  oqa::AutoObject<EngineInitHandler> handler(static_cast<oqa::IServiceLocator*>(&front_), settings);
  EXPECT_EQ(handler.GetFlags(), 1u);
  oqa::AutoObject<FakeEngineImpl> engine;
  // The service id decides, not the object: the same engine is refused under this id and started
  // under the next one.
  EXPECT_EQ(handler.OnServiceCreated(0x12345678, static_cast<avengine::IEngine*>(&engine)),
            rc::kInvalidArgument);
  EXPECT_EQ(handler.OnServiceCreated(0x712d948d, static_cast<avengine::IEngine*>(&engine)),
            rc::kOk);
  EXPECT_EQ(engine.basesFolder, "/opt/bases");
  EXPECT_TRUE(HasLine("zph: srv: Successfully init engine"));

  // A failure of the engine's own Init has to come back to the caller unchanged, besides being
  // logged.
  engine.answer = rc::kBasesCorrupted;
  EXPECT_EQ(handler.OnServiceCreated(0x712d948d, static_cast<avengine::IEngine*>(&engine)),
            rc::kBasesCorrupted);
  EXPECT_TRUE(HasLine("zph: srv: Can't engine init with error 0x80000069"));
  // The answer is still kBasesCorrupted, so the different result below shows that the handler
  // stopped at the query and never reached Init.
  engine.offersInit = false;
  EXPECT_EQ(handler.OnServiceCreated(0x712d948d, static_cast<avengine::IEngine*>(&engine)),
            rc::kInterfaceNotSupported);
  EXPECT_TRUE(HasLine("zph: srv: Can't query engine init with error 0x80000001"));
  oqa::IObject* self = nullptr;
  EXPECT_EQ(handler.QueryInterface(0xf15eb353, reinterpret_cast<void**>(&self)), rc::kOk);
  EXPECT_EQ(handler.QueryInterface(0x12345678, reinterpret_cast<void**>(&self)),
            rc::kInterfaceNotSupported);

  // Without a settings manager the engine is not asked for at all.
  oqa::objptr_t<avengine::IEngine> none;
  EXPECT_EQ(srv::InitEngine(&front_, none), rc::kInterfaceNotSupported);
  EXPECT_TRUE(HasLine("zph: srv: Can't query settings manager with error 0x80000001"));
  EXPECT_FALSE(none);
}

// In a child, so that the crash handler and the core limit stay out of the test process.
TEST_F(ProductServicesTest, DumpsGoToTheTraceFolderUnderTheScrambledPattern) {
  ASSERT_TRUE(Logic().GetProductInfo());
  const std::string traces = Path("Traces");
  fs::create_directories(traces);
  // Both settings of dontEncrypt are expected to give the same kind of file name, with .enc1 at
  // the end.
  for (const bool dont_encrypt : {false, true}) {
    SCOPED_TRACE(dont_encrypt);
    // Empties the folder so that the single file expected below can only come from this round.
    for (const auto& entry : fs::directory_iterator(traces)) fs::remove(entry.path());
    Logic().traceFolder = U16(traces);
    Logic().cmdlineParameters.dontEncrypt = dont_encrypt;
    // Each exit code from 10 to 13 names the step that failed in the child. It leaves through
    // _exit, which skips the exit handlers and static destructors copied from the test process.
    const int status = app_core::test::RunInChild([&] {
      if (Logic().InitDumpWriter(&front_) != rc::kOk) ::_exit(10);
      rlimit limit{};
      // The soft core limit has to be 0 once the set-up is done; code 11 also stands for a
      // getrlimit call that failed.
      if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0) ::_exit(11);
      oqa::IObject* writer = nullptr;
      if (root_.GetService(0x650503fa, 0x8f37172d, reinterpret_cast<void**>(&writer)) != rc::kOk)
        ::_exit(12);
      writer->Release();
      oqa::IObject* filter = nullptr;
      if (root_.GetService(0xdebae6a4, 0xd5965e49, reinterpret_cast<void**>(&filter)) != rc::kOk)
        ::_exit(13);
      filter->Release();
      // A trap writes a dump and the process goes on; a dump of a process under the address
      // sanitizer, with its shadow memory, is beyond what a test can write.
      if (!kAddressSanitizer) ::raise(SIGTRAP);
      ::_exit(0);
    });
    // A trap that nothing handles would kill the child by signal, and WIFEXITED would then be
    // false.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> names = app_core::test::FileNames(traces);
    // Where no dump can be expected, the checks of the exit status above still count and only the
    // file name goes unchecked.
    if (kAddressSanitizer || !app_core::test::PtraceBlockedReason().empty()) continue;
    ASSERT_EQ(names.size(), 1u);
    // The product name and version are fixed, followed by a free text and a number:
    // QUIBL.24.0.3.0_host_1234.0.dmp.enc1 would match.
    EXPECT_TRUE(
        std::regex_match(names[0], std::regex(R"(QUIBL\.24\.0\.3\.0_.+_\d+\.0\.dmp\.enc1)")))
        << names[0];
  }
}

TEST_F(ProductServicesTest, ATraceFolderWithALoneSurrogateStopsTheDumpSetUp) {
  ASSERT_TRUE(Logic().GetProductInfo());
  oqa::types::u16string_t folder = U16(Path("T"));
  // A high surrogate with no low one after it has no UTF-8 form. It goes last, so the whole
  // readable path still comes before it in the log line.
  folder.push_back(static_cast<char16_t>(0xd800));
  Logic().traceFolder = folder;
  EXPECT_EQ(Logic().InitDumpWriter(&front_), rc::kInvalidArgument);
  EXPECT_TRUE(HasLine("zeph: bl: Can't convert to UTF-8 <" + Path("T"))) << AllLines();
  // Checked apart from the start of the line, which leaves open what the log puts in place of the
  // surrogate.
  EXPECT_TRUE(HasLine("> with error 0x80000046"));
  EXPECT_EQ(Logic().InitDumpWriter(nullptr), rc::kInvalidArgument);
  oqa::IObject* writer = nullptr;
  // The failed set-up must not leave a dump writer registered; this is the id pair that the child
  // in the test before obtains after a good set-up.
  EXPECT_EQ(root_.GetService(0x650503fa, 0x8f37172d, reinterpret_cast<void**>(&writer)),
            rc::kInterfaceNotSupported);
}

}  // namespace
}  // namespace zeph::bl::test
