// Tests of the root service locator: build order, lookup order, tracing and the final report.
#include "source/business_logic/root_locator/root_service_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "component/oqa/io/iio.h"
#include "component/oqa/services/service_registry_impl.h"
#include "component/oqa/test_support.h"
#include "component/oqa/tracer/trace_stream.h"
#include "quibl/constants.h"
#include "source/platform/environment.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
namespace rc = oqa::rc;

// Stands in for the plain file factory: it opens nothing, it only has to be created through the
// root locator's allocator and be found under its two service ids.
class FakeFileFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                        public oqa::Implements<oqa::IFileFactory> {
 public:
  // The base constructor takes the locator first, so GetAllocator can already be asked here for
  // the allocator this object's own memory is tied to.
  explicit FakeFileFactory(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
    last_allocator = GetAllocator();
  }
  // Static, because the tests never hold the concrete class, only IFileFactory. Each construction
  // overwrites it and nothing clears it, so its value counts only after a root was built in the
  // same test, and it is only compared.
  static inline oqa::IAllocator* last_allocator = nullptr;
  oqa::result_t CreateFile(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, oqa::IIO** out) override {
    // A caller may pass no out pointer. One that is given is nulled, so that a failed call leaves
    // no stale pointer behind.
    if (out) *out = nullptr;
    return rc::kNotImplemented;
  }
};

// Handed to the root's constructor in place of the product's getter. It offers the fake under the
// class id by which the root asks for its file factory, so the root builds the fake without
// knowing the difference.
oqa::result_t FakeFileFactoryGetter(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                    oqa::IObjectFactory** out) {
  return oqa::GetObjectFactoryFor<FakeFileFactory>(ZephRootServiceLocator::kFileFactoryClassId,
                                                   locator, clsid, out);
}

// Refuses every class id, which makes a build step of the root fail.
oqa::result_t FailingGetter(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory** out) {
  *out = nullptr;
  return rc::kNotImplemented;
}

using Root = oqa::AutoObject<ZephRootServiceLocator>;

class RootLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and folder_
    // takes the name only once the call has succeeded.
    std::string pattern = fs::path(::testing::TempDir()) / "quibl-root-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // With the error_code overload a failed removal does not throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // XORs each byte with the key. Key 0 leaves the bytes as they are, and since XOR undoes itself,
  // the key that scrambled a file also restores it: 0x44 ^ 0x0F is 0x4B, and 0x4B ^ 0x0F is 0x44
  // again. A file that cannot be opened gives an empty string.
  static std::string ReadAll(const fs::path& path, std::uint8_t key = 0) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    for (char& c : bytes) c = static_cast<char>(c ^ key);
    return bytes;
  }

  template <class I>
  static void* Service(oqa::IServiceLocator* locator, oqa::service_id_t key) {
    oqa::objptr_t<I> service;
    EXPECT_EQ(oqa::GetServiceAs(locator, key, service), rc::kOk);
    return service.get();
  }

  fs::path folder_;
};

TEST_F(RootLocatorTest, AnswersItsServicesThroughGetService) {
  Root root(&FakeFileFactoryGetter);
  ASSERT_TRUE(root.IsInitialized());
  oqa::IServiceLocator* locator = &root;

  // The file factory interface has two rows, one for each of its ids. The last two rows have key
  // 0, so for them both lookups of the loop are the same question.
  static const struct {
    oqa::iid_t iid;
    oqa::service_id_t key;
  } services[] = {
      {oqa::ITracer::kIid, 0xbbdc6019},           {ITracerController::kIid, 0xbec1f450},
      {oqa::IAllocator::kIid, 0xa3516fb5},        {oqa::IAllocatorFactory::kIid, 0xe5c9aa7d},
      {IEnvironmentController::kIid, 0x1ae8bb0d}, {oqa::IEnvironment::kIid, 0x37de1570},
      {oqa::IFileFactory::kIid, 0x325e6bc8},      {oqa::IFileFactory::kIid, 0x2077b2fd},
      {oqa::IServiceRegistry::kIid, 0},           {oqa::IServiceLocatorRegistry::kIid, 0},
  };
  for (const auto& s : services) {
    SCOPED_TRACE(s.iid);
    void* by_key = nullptr;
    ASSERT_EQ(locator->GetService(s.iid, s.key, &by_key), rc::kOk);
    void* by_default = nullptr;
    ASSERT_EQ(locator->GetService(s.iid, 0, &by_default), rc::kOk);
    EXPECT_EQ(by_key, by_default);
    // Each successful GetService hands over a reference of its own, so two lookups need two
    // releases even when both gave the same object.
    static_cast<oqa::IObject*>(by_key)->Release();
    static_cast<oqa::IObject*>(by_default)->Release();
  }

  // Both file-factory ids name one object; both environment interfaces one controller.
  EXPECT_EQ(Service<oqa::IFileFactory>(locator, 0x325e6bc8),
            Service<oqa::IFileFactory>(locator, 0x2077b2fd));
  // Two interfaces of one object can have different addresses. The controller pointer is therefore
  // cast back to its own type first and then converted to IEnvironment, so that equal objects
  // compare equal.
  EXPECT_EQ(Service<oqa::IEnvironment>(locator, 0),
            static_cast<oqa::IEnvironment*>(
                static_cast<IEnvironmentController*>(Service<IEnvironmentController>(locator, 0))));
  EXPECT_EQ(Service<ITracerController>(locator, 0),
            static_cast<void*>(static_cast<ITracerController*>(&root)));

  // The registry answers for its own locator interface, not the root.
  void* registry_locator = nullptr;
  ASSERT_EQ(locator->GetService(oqa::IServiceLocator::kIid, 0, &registry_locator), rc::kOk);
  EXPECT_NE(registry_locator, static_cast<void*>(locator));
  static_cast<oqa::IObject*>(registry_locator)->Release();

  // The start value is not null, so the check below shows that a failed lookup clears the pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(locator->GetService(0x12345678, 0, &none), rc::kInterfaceNotSupported);
  EXPECT_EQ(none, nullptr);

  // QueryInterface knows the tracer controller only.
  void* queried = nullptr;
  EXPECT_EQ(root.QueryInterface(oqa::IServiceLocator::kIid, &queried), rc::kInterfaceNotSupported);
  EXPECT_EQ(root.QueryInterface(0, &queried), rc::kOk);
  EXPECT_EQ(queried, static_cast<void*>(static_cast<ITracerController*>(&root)));
}

TEST_F(RootLocatorTest, TheProductRootOpensFilesThroughThePlainFactory) {
  // Built without a getter, so the root uses its own file factory and the test touches the real
  // file system.
  Root root;
  ASSERT_TRUE(root.IsInitialized());
  oqa::objptr_t<oqa::IFileFactory> factory;
  ASSERT_EQ(oqa::GetServiceAs(&root, ZephRootServiceLocator::kFileFactoryService, factory),
            rc::kOk);
  const std::u16string path = (folder_ / "written.txt").u16string();
  {
    // The inner scope lets go of the stream before the file is read back.
    oqa::objptr_t<oqa::IIO> io;
    ASSERT_EQ(
        factory->CreateFile(path.c_str(), oqa::kAccessReadWrite, 1, oqa::kCreateNew, 0, io.put()),
        rc::kOk);
    std::uint32_t written = 0;
    ASSERT_EQ(io->Write("abc", 3, &written), rc::kOk);
    EXPECT_EQ(written, 3u);
  }
  EXPECT_EQ(ReadAll(folder_ / "written.txt"), "abc");
  oqa::objptr_t<oqa::IIO> again;
  // The file now exists, and kCreateNew refuses to open an existing one.
  EXPECT_EQ(
      factory->CreateFile(path.c_str(), oqa::kAccessReadWrite, 1, oqa::kCreateNew, 0, again.put()),
      rc::kAlreadyExists);
}

TEST_F(RootLocatorTest, ComponentsAllocateThroughTheMemoryCheckingAllocator) {
  Root root(&FakeFileFactoryGetter);
  oqa::IServiceLocator* locator = &root;
  void* checked = Service<oqa::IAllocator>(locator, 0);
  EXPECT_EQ(checked, Service<oqa::IAllocator>(locator, 0xa3516fb5));
  // The file factory, built last, took its memory from the checking allocator.
  EXPECT_EQ(static_cast<void*>(FakeFileFactory::last_allocator), checked);

  // A chained locator is asked after the registry, before the plain allocator.
  oqa::test::TestEnvironment other;
  // Key 0 is answered before the chain is reached, so it still gives the checking allocator. The
  // root has nothing under 0x777, so that lookup goes on to the chained locator. The chained
  // locator is declared after the root and destroyed before it, so it is taken out again first.
  oqa::objptr_t<oqa::IServiceLocatorRegistry> chain;
  ASSERT_EQ(oqa::GetServiceAs(locator, 0, chain), rc::kOk);
  ASSERT_EQ(chain->AddServiceLocator(&other.locator), rc::kOk);
  EXPECT_EQ(Service<oqa::IAllocator>(locator, 0), checked);
  EXPECT_EQ(Service<oqa::IAllocator>(locator, 0x777), static_cast<void*>(&other.allocator));
  ASSERT_EQ(chain->RemoveServiceLocator(&other.locator), rc::kOk);

  // Called by hand while the object lives on, so that lookups after the teardown can be watched.
  // From here on the old allocator's address is only compared.
  root.FinalRelease();
  EXPECT_FALSE(root.IsInitialized());
  // Without its registrations only the plain allocator is left to answer.
  void* plain = Service<oqa::IAllocator>(locator, 0);
  EXPECT_NE(plain, nullptr);
  EXPECT_NE(plain, checked);
}

TEST_F(RootLocatorTest, TracesIntoAFileUntilTheEnd) {
  const fs::path trace = folder_ / "trace.log";
  {
    // The root must be gone before the file is read, because the leak report is written during its
    // teardown.
    Root root(&FakeFileFactoryGetter);
    // A refused null path does not use up the start: the next call still succeeds, and only the
    // one after it finds tracing already running.
    EXPECT_EQ(root.StartTracing(nullptr, false), rc::kInvalidArgument);
    ASSERT_EQ(root.StartTracing(trace.u16string().c_str(), false), rc::kOk);
    EXPECT_EQ(root.StartTracing(trace.u16string().c_str(), false), rc::kAlreadyDone);
    EXPECT_EQ(root.SetTraceLevel(800), rc::kOk);
    oqa::objptr_t<IEnvironmentController> environment;
    ASSERT_EQ(oqa::GetServiceAs(static_cast<oqa::IServiceLocator*>(&root), 0, environment), 0);
    // Set after tracing has started, since the line it causes is looked for in the file.
    ASSERT_EQ(environment->SetVariable(u"Data", u"/var/opt/quibl/data"), rc::kOk);
  }
  const std::string text = ReadAll(trace);
  EXPECT_NE(text.find("DZU TRACE FILE"), std::string::npos);
  EXPECT_NE(text.find("zph: env: Var <Data> was setuped in </var/opt/quibl/data>"),
            std::string::npos);
  EXPECT_NE(text.find("EnvironmentController 0x"), std::string::npos);
  EXPECT_NE(text.find("alloc: MEM LEAK = 0 chunks"), std::string::npos) << text;
  // The report is the allocator's last word, after the controller was destroyed.
  EXPECT_LT(text.find(" was destroyed"), text.find("alloc: MEM LEAK = 0 chunks"));
}

TEST_F(RootLocatorTest, ScrambledTraceUsesTheEnc1Byte) {
  const fs::path trace = folder_ / "trace.enc";
  {
    Root root(&FakeFileFactoryGetter);
    ASSERT_EQ(root.StartTracing(trace.u16string().c_str(), true), rc::kOk);
  }
  // An empty file would pass this check too; the second read, with the key, proves that the header
  // is there in scrambled form.
  EXPECT_EQ(ReadAll(trace).find("DZU TRACE FILE"), std::string::npos);
  const std::string text = ReadAll(trace, quibl::constants::kEnc1Key);
  EXPECT_NE(text.find("DZU TRACE FILE"), std::string::npos);
  EXPECT_NE(text.find("alloc: MEM LEAK = 0 chunks"), std::string::npos);
}

TEST_F(RootLocatorTest, TracingCanBeRetriedAfterAFailedOpen) {
  Root root(&FakeFileFactoryGetter);
  // The parent folder does not exist, so the open fails. That attempt must not count as a start,
  // or the second call would answer kAlreadyDone.
  const fs::path bad = folder_ / "missing" / "trace.log";
  EXPECT_TRUE(oqa::Failed(root.StartTracing(bad.u16string().c_str(), false)));
  EXPECT_EQ(root.StartTracing((folder_ / "trace.log").u16string().c_str(), false), rc::kOk);
}

TEST_F(RootLocatorTest, NothingIsBuiltBeforeFinalConstruct) {
  // The bare class, without AutoObject, is constructed but never gets its FinalConstruct.
  ZephRootServiceLocator root(&FakeFileFactoryGetter);
  EXPECT_FALSE(root.IsInitialized());
  EXPECT_EQ(root.SetTraceLevel(800), rc::kNotInitialized);
  void* out = nullptr;
  // Not even the plain allocator answers yet, unlike after FinalRelease, where it is still found.
  EXPECT_EQ(root.GetService(oqa::IAllocator::kIid, 0, &out), rc::kInterfaceNotSupported);
  // The path could not be opened either, so this code shows that the state is checked before the
  // file is tried.
  EXPECT_EQ(root.StartTracing(u"/nonexistent/trace", false), rc::kNotInitialized);
}

TEST_F(RootLocatorTest, AFailingStepMakesTheConstructionThrow) {
  // AutoObject runs FinalConstruct inside its constructor, so a failed build step can only surface
  // as an exception. A null getter ends the same way.
  EXPECT_ANY_THROW(Root root(&FailingGetter));
  EXPECT_ANY_THROW(Root root(nullptr));
}

}  // namespace
}  // namespace zeph
