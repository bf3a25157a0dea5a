// The cloud helper against the cloud library with no endpoint (offline, no socket opened): the
// steps of the connection check, argument errors, missing services and the p2p conversions.
#include <string>
#include <vector>

#include "rpn_helpers_test_support.h"

namespace rpn_helpers::test {
namespace {

using Lines = std::vector<std::string>;

// The bytes make the hex text in the trace easy to check: the failure line of a synchronous
// request is expected to show them as 00112233445566778899aabbccddeeff.
const std::uint8_t kMd5[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const std::uint8_t kSha256[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Stands in where a request needs a non-null callback, so that a refusal comes from another
// argument or from a later step.
void NoCallback(bool, const RPN_Lib::HipsAnswer*, std::uint64_t) {}

// Each row breaks one step of the check, in the order the steps run, and expects the result of
// that step and exactly the helper lines written up to it. The last row breaks nothing and gets as
// far as the offline status.
TEST_F(OfflineHelperTest, CheckStatusEndsAtTheFirstFailingStep) {
  static const std::string kSkipped =
      "Connectivity check hosts are not set (%RpnCheckHost1%, %RpnCheckHost2%); test "
      "connections skipped";
  // A hidden id of 0 hides none of the services the check asks for. The skipped-hosts line first
  // appears in the row without a status provider, which places the host test after the transport
  // factory and before the status provider; unset hosts give a warning and the check goes on.
  static const struct {
    const char* name;
    oqa::iid_t hidden;
    result_t proxy_answer;
    result_t result;
    Lines lines;
  } cases[] = {
      {"no proxy settings",
       zeph::IProxyAuthSettings::kIid,
       rc::kOk,
       rc::kInterfaceNotSupported,
       {"Can't query proxy auth settings with error 0x80000001"}},
      {"proxy cache",
       0,
       rc::kUnexpected,
       rc::kUnexpected,
       {"Can't invalidate proxies with error 0x80000040"}},
      {"no discovery",
       rpn::IDiscovery::kIid,
       rc::kOk,
       rc::kInterfaceNotSupported,
       {"Can't query discovery with error 0x80000001",
        "Can't set discovery settings with error 0x80000001"}},
      {"no transport factory",
       rpn::ITransportFactory::kIid,
       rc::kOk,
       rc::kInterfaceNotSupported,
       {"Can't query transport factory with error 0x80000001"}},
      {"no status provider",
       rpn::IStatusProvider::kIid,
       rc::kOk,
       rc::kInterfaceNotSupported,
       {kSkipped, "Can't query rpn status provider with error 0x80000001"}},
      {"unconfigured and offline",
       0,
       rc::kOk,
       rc::kInvalidState,
       {kSkipped, "RPN status: offline"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning the whole set, not inserting into it, makes the interface hidden by the previous
    // row available again.
    product.hidden = {c.hidden};
    proxy.answer = c.proxy_answer;
    // The doubles and the trace live through all rows, so each row compares against a count and a
    // trace position taken just before its call.
    const int invalidations = proxy.invalidations;
    const std::size_t mark = Mark();
    EXPECT_EQ(helper->CheckStatus(45000), c.result);
    EXPECT_EQ(HelperLinesSince(mark), c.lines);
    // The proxy double counts the call before it returns its answer, so a failing invalidation
    // counts as 1 too; the count stays at 0 only when the interface itself can't be had.
    EXPECT_EQ(proxy.invalidations - invalidations,
              c.hidden == zeph::IProxyAuthSettings::kIid ? 0 : 1);
    // HelperLinesSince drops the levels, so they are checked on the raw lines; these still carry
    // the helper's tag, hence the search for a part of the line instead of equality.
    for (const auto& [level, line] : LinesSince(mark)) {
      if (line.find(kSkipped) != std::string::npos) {
        EXPECT_EQ(level, oqa::tracer::kTraceWarning);
      }
      if (line.find("with error") != std::string::npos) {
        EXPECT_EQ(level, oqa::tracer::kTraceError);
      }
    }
  }
  EXPECT_EQ(server->connections(), 0);
}

TEST_F(OfflineHelperTest, HipsRequestsRefuseBadArgumentsAndReportFailures) {
  // The answer starts with non-zero values so that the checks below prove it is reset even when
  // the arguments are refused.
  RPN_Lib::HipsAnswer answer;
  answer.group = 5;
  answer.policy[0] = 9;
  answer.extra = 9;
  EXPECT_EQ(helper->HipsRequestSync(nullptr, nullptr, 0, &answer), rc::kInvalidArgument);
  EXPECT_EQ(answer.group, RPN_Lib::kNoGroup);
  EXPECT_EQ(answer.policy[0], 0);
  EXPECT_EQ(answer.extra, 0u);
  EXPECT_EQ(helper->HipsRequestSync(kMd5, nullptr, 0, nullptr), rc::kInvalidArgument);
  EXPECT_EQ(helper->HipsRequestAsync(nullptr, nullptr, NoCallback, 0), rc::kInvalidArgument);
  EXPECT_EQ(helper->HipsRequestAsync(kMd5, nullptr, nullptr, 0), rc::kInvalidArgument);
  // The refusals above come before any service lookup: the locator was never asked for the
  // requester.
  EXPECT_EQ(product.Asked(rpn::IHipsRequester::kIid), 0);

  // The library's own failure of a synchronous request is information, not an error.
  std::size_t mark = Mark();
  // One hash is enough to pass the argument check. The missing SHA-256 shows as empty text between
  // "sha256 " and the comma.
  EXPECT_EQ(helper->HipsRequestSync(kMd5, nullptr, 3, &answer), rc::kNotReady);
  EXPECT_EQ(HelperLinesSince(mark), Lines{"Sync hips request failed for md5 "
                                          "00112233445566778899aabbccddeeff sha256 , error "
                                          "0x80000063"});
  for (const auto& [level, line] : LinesSince(mark)) {
    if (line.find("Sync hips") != std::string::npos) {
      EXPECT_EQ(level, oqa::tracer::kTraceInfo);
    }
  }

  // Apart from the first row, which reaches the offline library, the requests stop at a service
  // the helper needs first. Each row expects a single helper line, so a failure must not be
  // reported twice.
  static const struct {
    const char* name;
    oqa::iid_t hidden;
    result_t hash_mode;
    bool async;
    result_t result;
    const char* line;
  } cases[] = {
      {"async offline", 0, rc::kOk, true, rc::kNotReady,
       "Can't make async request with error 0x80000063"},
      {"no requester", rpn::IHipsRequester::kIid, rc::kOk, false, rc::kInterfaceNotSupported,
       "Can't query hips requester with error 0x80000001"},
      {"no hash mode", app_ctrl::IHashModeProvider::kIid, rc::kOk, true, rc::kInterfaceNotSupported,
       "Can't query hash mode provider with error 0x80000001"},
      {"hash mode fails", 0, rc::kUnexpected, false, rc::kUnexpected,
       "Can't get hash mode with error 0x80000040"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    product.hidden = {c.hidden};
    hash_mode.answer = c.hash_mode;
    mark = Mark();
    const result_t r = c.async ? helper->HipsRequestAsync(kMd5, kSha256, NoCallback, 0)
                               : helper->HipsRequestSync(kMd5, kSha256, 0, &answer);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(HelperLinesSince(mark), Lines{c.line});
  }
  // The hash mode double still fails from the last row; the flush succeeds all the same once the
  // requester is available.
  product.hidden = {rpn::IHipsRequester::kIid};
  EXPECT_EQ(helper->FlushRequests(), rc::kInterfaceNotSupported);
  product.hidden.clear();
  EXPECT_EQ(helper->FlushRequests(), rc::kOk);
}

TEST_F(OfflineHelperTest, RpnqTask) {
  // Set-up has already allocated through this allocator, so the count is compared with a snapshot,
  // not with zero.
  const int allocations = env.allocator.allocations;
  EXPECT_EQ(helper->SetRpnqTaskState(false), rc::kNotImplemented);
  EXPECT_EQ(env.allocator.allocations, allocations);
  EXPECT_EQ(product.Asked(rpn::IRpnqTaskSource::kIid), 0);
  EXPECT_EQ(product.Asked(rpn::requirements::IPermissionsChecker::kIid), 0);

  // Switching the task on does look for its source, and a missing source ends the call with one
  // line.
  product.hidden = {rpn::IRpnqTaskSource::kIid};
  const std::size_t mark = Mark();
  EXPECT_EQ(helper->SetRpnqTaskState(true), rc::kInterfaceNotSupported);
  EXPECT_EQ(HelperLinesSince(mark), Lines{"Can't create rpnq task with error 0x80000001"});
}

TEST_F(OfflineHelperTest, P2pArgumentsWritesAndNames) {
  static const char kData[] = "hello";
  rpn::test::MemoryIo io("stream");
  EXPECT_EQ(helper->SendP2pBuffer(u"x", nullptr, 5, false), rc::kInvalidArgument);
  EXPECT_EQ(helper->SendP2pBuffer(u"x", kData, 0, false), rc::kInvalidArgument);
  EXPECT_EQ(helper->SendP2p(u"x", nullptr, false), rc::kInvalidArgument);
  // Bad arguments are refused before a temporary stream is made.
  EXPECT_EQ(temp_io.created.load(), 0);

  // The stream reports success but takes 5 - 2 = 3 bytes, so the helper has to compare the written
  // count with the size. It gives up before it asks for the sender, so a truncated buffer is not
  // sent.
  temp_io.short_by = 2;
  std::size_t mark = Mark();
  EXPECT_EQ(helper->SendP2pBuffer(u"x", kData, 5, false), rc::kUnexpected);
  EXPECT_EQ(HelperLinesSince(mark), Lines{"Unexpected write count 0x3 expected 0x5"});
  EXPECT_EQ(product.Asked(rpn::IP2pSender::kIid), 0);

  // A lone surrogate has no multibyte form.
  mark = Mark();
  // The line still shows the name: 0xd800 is written as the three bytes ed a0 80, which strict
  // UTF-8 does not allow.
  const char16_t lone[] = {u'a', 0xd800, 0};
  EXPECT_EQ(helper->SendP2p(lone, &io, false), rc::kInvalidArgument);
  EXPECT_EQ(HelperLinesSince(mark), Lines{"Can't convert <a\xed\xa0\x80> with error 0x80000046"});

  // Offline, the library refuses; the lines frame its answer.
  mark = Mark();
  EXPECT_EQ(helper->SendP2p(nullptr, &io, false), rc::kNotReady);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments. A
  // null name is accepted and shown as empty.
  EXPECT_EQ(HelperLinesSince(mark), (Lines{"Sending <>", "Sending done with result 0x80000063"}));

  product.hidden = {oqa::ITemporaryIoFactory::kIid};
  mark = Mark();
  EXPECT_EQ(helper->SendP2pBuffer(nullptr, kData, 5, false), rc::kInterfaceNotSupported);
  EXPECT_EQ(HelperLinesSince(mark), Lines{"Can't query temp I/O factory with error 0x80000001"});
}

TEST_F(OfflineHelperTest, LibraryHelpersOfTheStatistics) {
  const oqa::types::u16string_t key(u"0xcaa50378");
  // Offline the library answers 1: not needed.
  EXPECT_FALSE(RPN_Lib::IsStatNeeded(&product, key));
  // A missing filter gives the same answer as an offline library: the statistic is not needed.
  product.hidden = {rpn::IStatisticFilter::kIid};
  EXPECT_FALSE(RPN_Lib::IsStatNeeded(&product, key));
  product.hidden.clear();

  const auto updater = oqa::GetServiceAs<rpn::ISendInfoUpdater>(&product);
  ASSERT_TRUE(updater);
  EXPECT_EQ(RPN_Lib::UpdateSendInfo(updater.get(), key), rc::kOk);
  EXPECT_EQ(RPN_Lib::UpdateSendInfo(nullptr, key), rc::kInvalidArgument);

  // Both outputs start with stale values, so the checks show that the call wrote them.
  std::uint32_t template_id = 9;
  oqa::types::u16string_t encoded(u"old");
  // The home directory, user name included, is replaced by the template id, and only the rest of
  // the path remains as text.
  EXPECT_EQ(helper_impl().EncodeFilePath(u"/home/alice/bin/tool", &template_id, &encoded), rc::kOk);
  EXPECT_EQ(template_id, rpn::kPathTemplateHome);
  EXPECT_TRUE(encoded.view() == oqa::types::u16string_view(u"bin/tool"));
  product.hidden = {rpn::IFilePathCoder::kIid};
  const std::size_t mark = Mark();
  // The text still holds "bin/tool" from the call before; a failing call must clear both outputs
  // so that a caller can't take an old path for the new one.
  EXPECT_EQ(helper_impl().EncodeFilePath(u"/tmp/x", &template_id, &encoded),
            rc::kInterfaceNotSupported);
  EXPECT_EQ(template_id, 0u);
  EXPECT_TRUE(encoded.empty());
  EXPECT_EQ(HelperLinesSince(mark), Lines{"Can't query file path coder with error 0x80000001"});
}

}  // namespace
}  // namespace rpn_helpers::test
