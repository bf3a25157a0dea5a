// Tests of the crash library's interface holders and its optional service query.
#include <gtest/gtest.h>

#include <atomic>

#include "component/oqa/abi_v2/objptr.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"

namespace oqa {
namespace {

// Drives the interface holders and the service queries against two fakes: a writer whose reference
// count can be read, and a locator whose answer is scripted through its fields. Both fakes live on
// the stack and no count deletes them, so the tests read the count after the last holder has gone.
// A successful query adds one reference for the caller, which a holder or an explicit Release has
// to give back. A writer count that is back at 1 is the proof of balance.
class IWriter : public IObject {
 public:
  static constexpr iid_t kIid = 0x650503fa;
  virtual int Write() = 0;
};

// Counts its references; never deletes itself, so a test can look after the last release.
class CountedWriter final : public IWriter {
 public:
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return rc::kInterfaceNotSupported; }
  int Write() override { return 7; }
  // Starts at 1 for the test's own reference, so a balanced test ends at 1, not 0.
  std::atomic<std::uint32_t> refs{1};
};

// Answers the writer for its id under the keys it is told, with a scripted code otherwise.
class WriterLocator final : public IServiceLocator {
 public:
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t, void**) override { return rc::kInterfaceNotSupported; }
  result_t GetService(iid_t iid, service_id_t key, void** out) override {
    // Recorded before any early return, so the key can be checked for failed queries too.
    last_key = key;
    *out = nullptr;
    // A scripted failure wins over the other settings, even when a writer is present.
    if (failure != rc::kOk) return failure;
    if (iid != IWriter::kIid || !writer) return rc::kInterfaceNotSupported;
    if (answer_null) return rc::kOk;
    // The reference belongs to the caller from here on.
    writer->AddRef();
    *out = static_cast<IWriter*>(writer);
    return rc::kOk;
  }
  CountedWriter* writer = nullptr;
  result_t failure = rc::kOk;
  bool answer_null = false;
  // Differs from the key 0 the tests expect, so a 0 seen later must have come from a query.
  service_id_t last_key = 99;
};

TEST(AbiV2ObjPtrTest, HelpersCountReferencesAndTolerateNull) {
  CountedWriter writer;
  // The copy raises the count from 1 to 2; the move below only transfers that reference and clears
  // its source.
  IWriter* shared = abi_v2::detail::CopyObjPtr<IWriter>(&writer);
  EXPECT_EQ(writer.refs, 2u);
  IWriter* moved = abi_v2::detail::MoveObjPtr(shared);
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(writer.refs, 2u);
  abi_v2::detail::Release(moved);
  EXPECT_EQ(moved, nullptr);
  EXPECT_EQ(writer.refs, 1u);

  IWriter* none = nullptr;
  EXPECT_EQ(abi_v2::detail::CopyObjPtr(none), nullptr);
  abi_v2::detail::Release(none);  // must not crash
}

TEST(AbiV2ObjPtrTest, OptionalHolderHasOneOwnerAcrossMoves) {
  CountedWriter writer;
  {
    // The holder takes over the reference CopyObjPtr added instead of adding another, which is why
    // the count is still 2 after two moves.
    abi_v2::detail::OptionalObjPtr<IWriter> first(abi_v2::detail::CopyObjPtr<IWriter>(&writer));
    ASSERT_TRUE(first);
    abi_v2::detail::OptionalObjPtr<IWriter> second(std::move(first));
    EXPECT_FALSE(first.has_value());
    EXPECT_EQ(second->Write(), 7);
    abi_v2::detail::OptionalObjPtr<IWriter> third;
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(writer.refs, 2u);
  }
  EXPECT_EQ(writer.refs, 1u);
}

TEST(AbiV2ObjPtrTest, OptionalQueryIsEmptyOnEveryFailure) {
  CountedWriter writer;
  static const struct {
    const char* name;
    bool has_writer;
    result_t failure;
    bool answer_null;
    result_t expected;
  } cases[] = {
      {"found", true, rc::kOk, false, rc::kOk},
      {"nobody offers it", false, rc::kOk, false, rc::kInterfaceNotSupported},
      {"locator fails", true, rc::kNotFound, false, rc::kNotFound},
      {"success with null", true, rc::kOk, true, rc::kUnexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterLocator locator;
    locator.writer = c.has_writer ? &writer : nullptr;
    locator.failure = c.failure;
    locator.answer_null = c.answer_null;
    // No case expects 1, so the query must write the code on success as well.
    result_t r = 1;
    {
      auto found = abi_v2::detail::QueryServiceOptional<IWriter>(&locator, 0, &r);
      EXPECT_EQ(r, c.expected);
      EXPECT_EQ(found.has_value(), c.expected == rc::kOk);
      EXPECT_EQ(locator.last_key, 0u);
      if (found) {
        EXPECT_EQ(writer.refs, 2u);
      }
    }
    EXPECT_EQ(writer.refs, 1u);
  }
  result_t r = 0;
  EXPECT_FALSE(abi_v2::detail::QueryServiceOptional<IWriter>(nullptr, 0, &r));
  EXPECT_EQ(r, rc::kInvalidArgument);
}

TEST(AbiV2ObjPtrTest, RequiredQueryThrowsGetInterfaceExceptionWithTheLocatorsCode) {
  WriterLocator locator;
  locator.failure = rc::kNotFound;
  result_t code = 0;
  try {
    abi_v2::GetServiceOrThrow<IWriter>(&locator);
    ADD_FAILURE() << "no exception";
  } catch (const GetInterfaceException&) {
    // Has to run inside the catch block, because it works on the exception being handled. The cast
    // picks the tracer overload over the locator one.
    code = HandleException(static_cast<ITracer*>(nullptr), nullptr);
  }
  EXPECT_EQ(code, rc::kNotFound);

  CountedWriter writer;
  locator.failure = rc::kOk;
  locator.writer = &writer;
  // Returns a raw pointer that carries a reference, so the test must release it itself.
  IWriter* got = abi_v2::GetServiceOrThrow<IWriter>(&locator);
  EXPECT_EQ(got, &writer);
  abi_v2::detail::Release(got);
  EXPECT_EQ(writer.refs, 1u);
}

}  // namespace
}  // namespace oqa
