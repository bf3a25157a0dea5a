// The engine's cloud facade over the library's request target, and the hash-mode provider.
#include "rpn_helpers_test_support.h"

namespace rpn_helpers::test {
namespace {

// Checks two small units made through their factories: a facade that passes named requests on to
// the library's request target, and a provider that turns a setting into a hash mode and keeps it.
// The facade tests look at the result, the traced lines and the connection count, which must stay
// at zero. The hash-mode tests count how often the settings are read, which tells a kept answer
// from a new one.
class FacadeTest : public OfflineHelperTest {
 protected:
  // The result goes out through r, since an empty pointer alone does not say why there is no
  // facade.
  objptr_t<avengine::IRpnFacade> MakeFacade(result_t* r = nullptr) {
    return MakeService<avengine::IRpnFacade>(GetAmRpnFacadeFactory, AmRpnFacadeImpl::kClassId,
                                             &product, r);
  }
};

TEST_F(FacadeTest, WithoutTheLibraryTargetThereIsNoFacade) {
  // Hidden before the facade is made, because the missing target must already fail the creation
  // and not the first request.
  product.hidden.insert(rpn::engine::IRequestTarget::kIid);
  result_t r = rc::kOk;
  EXPECT_FALSE(MakeFacade(&r));
  EXPECT_EQ(r, rc::kNotInitialized);
}

TEST_F(FacadeTest, RequestsReachTheTargetUnchanged) {
  const objptr_t<avengine::IRpnFacade> facade = MakeFacade();
  ASSERT_TRUE(facade);
  rpn::engine::StatusQuery query;
  // The 7 makes sure that the 1 read afterwards was written by the target; it is set again before
  // the second call for the same reason.
  query.status = 7;
  EXPECT_EQ(facade->ForwardRequest("status", &query, 1000, 0), rc::kOk);
  EXPECT_EQ(query.status, 1u);  // offline
  query.status = 7;
  EXPECT_EQ(facade->ForwardRequest2("status", &query, 0), rc::kOk);
  EXPECT_EQ(query.status, 1u);

  // An empty name goes on as the empty text; the target does not know it.
  EXPECT_EQ(facade->ForwardRequest("", &query, 0, 0), rc::kNotSupported);
  EXPECT_EQ(CountLines(env.tracer, "zph: rpn: Unknown engine request <>"), 1);
  EXPECT_EQ(facade->ForwardRequest2("", &query, 0), rc::kNotSupported);
  // The count runs over all the lines traced so far, so the second call brings it from 1 to 2.
  EXPECT_EQ(CountLines(env.tracer, "zph: rpn: Unknown engine request <>"), 2);

  // A null name is an invalid argument, unlike the empty name above, which travels on to the
  // target.
  EXPECT_EQ(facade->ForwardRequest(nullptr, &query, 0, 0), rc::kInvalidArgument);
  EXPECT_EQ(facade->ForwardRequest2(nullptr, &query, 0), rc::kInvalidArgument);
  EXPECT_EQ(facade->ReservedSlot5(), rc::kNotImplemented);
  EXPECT_EQ(facade->ReservedSlot6(), rc::kNotImplemented);
  EXPECT_EQ(server->connections(), 0);
}

class HashModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.allocator = &env.allocator;
    locator.tracer = &env.tracer;
    locator.Add(zeph::ISettingsManager::kIid, &settings);
    provider = MakeProvider();
    ASSERT_TRUE(provider);
  }
  objptr_t<app_ctrl::IHashModeProvider> MakeProvider() {
    return MakeService<app_ctrl::IHashModeProvider>(GetHashModeProviderFactory,
                                                    HashModeProviderImpl::kClassId, &locator);
  }
  oqa::test::TestEnvironment env;
  CountingLocator locator;
  SettingsManager settings;
  // Declared last and so released first, while the locator, the settings and the environment are
  // still there.
  objptr_t<app_ctrl::IHashModeProvider> provider;
};

TEST_F(HashModeTest, ReadOnceFromTheSettings) {
  static const struct {
    std::uint8_t setting;
    std::uint32_t mode;
  } cases[] = {{zeph::kHashModeMd5, 0}, {zeph::kHashModeMd5Sha256, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A provider keeps the mode it has read, so each case needs a new one; the old one would
    // answer with the mode of the case before.
    provider = MakeProvider();
    settings.hash_mode = c.setting;
    settings.hash_mode_calls = 0;
    for (int call = 0; call < 2; ++call) {
      std::uint32_t mode = 9;
      EXPECT_EQ(provider->GetHashMode(&mode), rc::kOk);
      EXPECT_EQ(mode, c.mode);
    }
    // Two calls but one read of the settings: the second answer is the kept one.
    EXPECT_EQ(settings.hash_mode_calls.load(), 1);
  }
  EXPECT_EQ(provider->GetHashMode(nullptr), rc::kInvalidArgument);
}

TEST_F(HashModeTest, AnUnexpectedModeIsNotKept) {
  settings.hash_mode = 2;
  std::uint32_t mode = 9;
  EXPECT_EQ(provider->GetHashMode(&mode), rc::kUnexpected);
  EXPECT_EQ(env.tracer.Lines().back(), "zph: hashmode: Unexpected hash mode 0x2");
  // A failed call leaves the caller's value as it was.
  EXPECT_EQ(mode, 9u);
  settings.hash_mode = zeph::kHashModeMd5;
  EXPECT_EQ(provider->GetHashMode(&mode), rc::kOk);
  EXPECT_EQ(mode, 0u);
  // One read failed and one succeeded. The failure was not kept, so the second call went to the
  // settings again.
  EXPECT_EQ(settings.hash_mode_calls.load(), 2);

  locator.Remove(zeph::ISettingsManager::kIid);
  // The first provider already holds mode 0, so a new one is needed to meet the missing settings
  // manager. It can still be created; the error comes when the mode is asked for.
  const objptr_t<app_ctrl::IHashModeProvider> lonely = MakeProvider();
  ASSERT_TRUE(lonely);
  EXPECT_EQ(lonely->GetHashMode(&mode), rc::kInterfaceNotSupported);
  EXPECT_EQ(env.tracer.Lines().back(),
            "zph: hashmode: Can't query settings manager with error 0x80000001");
}

}  // namespace
}  // namespace rpn_helpers::test
