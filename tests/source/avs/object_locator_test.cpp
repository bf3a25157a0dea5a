// The per-object notification locator: nested objects through the real engine, the order rules
// it keeps for top objects, reopening in the asynchronous phase, archive parts, passwords,
// scan events and the shutdown subscribers.
#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zeph::avs::test {
namespace {

using avengine::IScanObject;

// Tests here use one of two routes: a started engine that scans a real file through the I/O proxy,
// or a bare locator whose notifications are called by hand. The second route lets a test stop
// between OnScanBegin, OnScanEnd and OnAsyncScanCompleted and look at the state in each gap.
class ObjectLocatorTest : public AvsEngineTest {
 protected:
  // Formats the pointer with the stream's own notation, so the text can be compared with an
  // address printed in a log line.
  static std::string Address(const void* p) {
    std::ostringstream text;
    text << p;
    return text.str();
  }
};

TEST_F(ObjectLocatorTest, ArchiveGivesNestedLinesForTopAndChildren) {
  StartEngine();
  // Two members give three objects in all, the archive itself and its children. The marker in the
  // second one shows that a detection doesn't disturb the nesting.
  const std::string path = WriteArchive(
      "nested.zip", {{"clean.txt", "nothing here"}, {"bad.txt", std::string("x ") + kMarker}});
  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  ASSERT_EQ(ScanFile(proxy.get(), path), oqa::rc::kOk);

  // Top begins, each child begins and ends inside it, then the top ends.
  const int top_begin = Find("] (top)");
  // The index has to be proved non-negative before it is cast to size_t; a negative value would
  // turn into a huge subscript.
  ASSERT_GE(top_begin, 0) << AllLines();
  EXPECT_NE(Lines()[static_cast<std::size_t>(top_begin)].find(" Begin sync scan for object ["),
            std::string::npos);
  // The cursor only moves forward. Each search starts from the last match, so the loop proves the
  // order of the lines and not just their presence.
  int at = top_begin;
  for (int child = 0; child < 2; ++child) {
    SCOPED_TRACE(child);
    const int begin = Find(" Begin sync scan for object [", at + 1);
    ASSERT_GT(begin, at) << AllLines();
    EXPECT_NE(Lines()[static_cast<std::size_t>(begin)].find("(child)"), std::string::npos);
    // Searching from the child's own begin line means the next end line found must be that
    // child's. If the children overlapped or the top ended early, the "(child)" check or the next
    // pass would fail.
    const int end = Find(" Sync scan is done for object [", begin);
    ASSERT_GT(end, begin);
    EXPECT_NE(Lines()[static_cast<std::size_t>(end)].find("(child)"), std::string::npos);
    at = end;
  }
  const int top_end = Find(" Sync scan is done for object [", at + 1);
  ASSERT_GT(top_end, at);
  EXPECT_NE(Lines()[static_cast<std::size_t>(top_end)].find("(top)"), std::string::npos);
  // One top and two children make 3. A member bound twice, or an extra nested object, would raise
  // the count even if the order above held.
  EXPECT_EQ(Count(" is binded with object ["), 3) << AllLines();
  EXPECT_EQ(Count(" Begin sync scan for object ["), 3);
  EXPECT_EQ(record_.Of(CallbackEvent::kStarted).size(), 3u);
  EXPECT_TRUE(Logged("zph: avs: sl: sil: [" + Address(io_locator_.get()) + "] Begin processing"))
      << AllLines();
}

// The locator holds one top object at a time, and the slot stays taken from OnScanBegin until
// OnAsyncScanCompleted, not merely until OnScanEnd.
TEST_F(ObjectLocatorTest, ASecondTopObjectWaitsForTheFirstCompletion) {
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  BeginTop(locator.get(), "/scan/first");
  FakeScanObject first("/scan/first", nullptr);
  FakeScanObject second("/scan/second", nullptr);
  ASSERT_EQ(locator->OnScanBegin(&first), oqa::rc::kOk);
  EXPECT_EQ(locator->OnScanBegin(&second), static_cast<oqa::result_t>(0x8000006a));
  EXPECT_TRUE(Logged(" Top context is existing already"));
  // A refused object must be left untouched: with no user data and no async data set on it,
  // nothing later can mistake it for a bound one.
  EXPECT_EQ(second.user_data, nullptr);
  EXPECT_EQ(second.async.data, nullptr);
  ASSERT_EQ(locator->OnScanEnd(&first), oqa::rc::kOk);
  // Still refused between the end of the synchronous phase and the completion.
  EXPECT_EQ(locator->OnScanBegin(&second), static_cast<oqa::result_t>(0x8000006a));
  // Completion is what frees the slot. After it, BeginTop announces the second path and the same
  // object that was refused twice goes through a whole scan.
  ASSERT_EQ(locator->OnAsyncScanCompleted(&first.async, nullptr), oqa::rc::kOk);
  BeginTop(locator.get(), "/scan/second");
  ScanObject(locator.get(), second);
  // One finished event for each completed object; the two refusals add none.
  EXPECT_EQ(record_.Of(CallbackEvent::kFinished).size(), 2u);
}

TEST_F(ObjectLocatorTest, FailedBindingDropsTheTopContextAgain) {
  // Each row breaks one step of the binding: getting the accessor for the async context, or
  // storing data in it. Both must roll back to the same state.
  static const struct {
    const char* name;
    bool refuse_accessor;
    oqa::result_t set_data;
    const char* line;
  } cases[] = {
      {"no async context accessor", true, oqa::rc::kOk, " Can't get async context accessor from"},
      {"async data refused", false, oqa::rc::kAccessDenied, " Can't set async context data for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is shared by both passes, so without clearing it the second pass would also count
    // the first one's finished event.
    record_.Clear();
    ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
    BeginTop(locator.get(), "/scan/unbound");
    FakeScanObject unbound("/scan/unbound", nullptr);
    unbound.refuse_accessor = c.refuse_accessor;
    unbound.async.set_result = c.set_data;
    EXPECT_TRUE(oqa::Failed(locator->OnScanBegin(&unbound)));
    EXPECT_TRUE(Logged(c.line));
    // Whichever step failed, no pointer to the dropped context may stay on the object.
    EXPECT_EQ(unbound.user_data, nullptr);
    // The next top object begins as if the failed one had never come.
    BeginTop(locator.get(), "/scan/next");
    FakeScanObject next("/scan/next", nullptr);
    ScanObject(locator.get(), next);
    const auto finished = record_.Of(CallbackEvent::kFinished);
    // Exactly one event, carrying the later path, shows that the failed object neither reported a
    // finish of its own nor lent its path to the next.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].path, "/scan/next");
  }
}

TEST_F(ObjectLocatorTest, ScanIoReopensOnlyInTheAsynchronousPhase) {
  const std::string path = WriteFile("reopened.txt", "the reopened bytes");
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  BeginTop(locator.get(), path);
  FakeScanObject top(path, nullptr);
  ASSERT_EQ(locator->OnScanBegin(&top), oqa::rc::kOk);
  // The line count is taken before the early request, so an unchanged count afterwards proves the
  // refusal was silent.
  const std::size_t lines = Lines().size();
  oqa::objptr_t<oqa::IIO> io;
  EXPECT_EQ(locator->GetScanIo(io.put()), oqa::rc::kUnexpected);
  EXPECT_FALSE(io);
  EXPECT_EQ(Lines().size(), lines);  // nothing logged
  // In this same phase a valid pointer gets kUnexpected, so this result shows that the argument is
  // checked before the phase.
  EXPECT_EQ(locator->GetScanIo(nullptr), oqa::rc::kInvalidArgument);

  // The end of the synchronous phase is the turning point: the request refused a moment ago now
  // succeeds, with no other change in between.
  ASSERT_EQ(locator->OnScanEnd(&top), oqa::rc::kOk);
  ASSERT_EQ(locator->GetScanIo(io.put()), oqa::rc::kOk);
  // A count of 1 also covers the refused calls: they never reached the scanner to open anything.
  EXPECT_EQ(scanner_.opens.load(), 1);
  char bytes[64] = {};
  std::uint32_t read = 0;
  ASSERT_TRUE(oqa::Succeeded(io->Read(bytes, sizeof bytes, &read)));
  // The string is built from the returned count because the read fills only part of the 64-byte
  // buffer.
  EXPECT_EQ(std::string(bytes, read), "the reopened bytes");
  EXPECT_TRUE(Logged(" Get scan I/O for path <" + path + "> is requested in async scan phase"));
  EXPECT_TRUE(Logged(" Scan I/O for path <" + path + "> has been opened"));
  // The test gives up its reference to the reopened stream before it reports the object as
  // completed.
  io = nullptr;
  ASSERT_EQ(locator->OnAsyncScanCompleted(&top.async, nullptr), oqa::rc::kOk);
}

TEST_F(ObjectLocatorTest, ArchivePartsOpenOnlyInFileStages) {
  const std::string part = WriteFile("volume.part2", "second part");
  // Copies each byte into one UTF-16 unit, which is right only for an ASCII path; a multi-byte
  // UTF-8 character would be split into wrong units.
  const std::u16string wide(part.begin(), part.end());
  // A null name marks the types that do open. For the others it is the type name expected in the
  // skip line.
  static const struct {
    std::uint8_t type;
    const char* name;
    oqa::result_t result;
  } cases[] = {
      {kScannerMemory, "Memory", static_cast<oqa::result_t>(0x8000005a)},
      {kScannerBoot, "Boot", static_cast<oqa::result_t>(0x8000005a)},
      {kScannerCustom, nullptr, oqa::rc::kOk},
      {kScannerStartup, nullptr, oqa::rc::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The parameters change before the locator is made, and each pass makes a new one, so no pass
    // runs with the type of the row before it.
    scanner_.parameters = Parameters(kOsScannerActive, c.type, nullptr, u"/");
    ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(locator->OpenArchiveVolume(wide.c_str(), io.put()), c.result);
    EXPECT_TRUE(Logged(" Request for open multi volume archive part <" + part + ">"));
    if (c.name) {
      EXPECT_TRUE(Logged(std::string(" Skip open for scanner type <") + c.name + ">"));
      EXPECT_FALSE(io);
    } else {
      ASSERT_TRUE(io);
      EXPECT_TRUE(Logged(" Multi volume archive part <" + part + "> has been opened"));
    }
  }
  // The last row left the startup type in the parameters, so opening is allowed here and the
  // failures below come from the path alone.
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  oqa::objptr_t<oqa::IIO> io;
  EXPECT_EQ(locator->OpenArchiveVolume(u"", io.put()), oqa::rc::kInvalidArgument);
  EXPECT_EQ(locator->OpenArchiveVolume(nullptr, io.put()), oqa::rc::kInvalidArgument);
  // The request is logged before the path is checked, with a null path written as "(null)".
  EXPECT_TRUE(Logged(" Request for open multi volume archive part <(null)>"));
  // The scanner's own error comes back unchanged, and the log line carries the same code.
  EXPECT_EQ(locator->OpenArchiveVolume(u"/absent/part", io.put()),
            static_cast<oqa::result_t>(0x80010102));
  EXPECT_TRUE(Logged(" Can't create I/O by scanner with error 0x80010102")) << AllLines();
}

TEST_F(ObjectLocatorTest, EncryptedMemberIsSkippedWithAnEmptyPassword) {
  StartEngine();
  // An encrypted member the engine can only open with a password.
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Encryption and passphrase are set before any header is written, since the member is encrypted
  // as it is added. The assertion stops the test if libarchive can't do it.
  ASSERT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK);
  ASSERT_EQ(archive_write_set_passphrase(a, "secret"), ARCHIVE_OK);
  // libarchive writes into this fixed 64 KiB block and doesn't grow it; the single short member
  // fits easily.
  std::vector<char> buffer(1 << 16);
  std::size_t used = 0;
  ASSERT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  const std::string content = std::string("locked ") + kMarker;
  archive_entry_set_pathname(entry, "locked.txt");
  // The size goes into the header first, and libarchive drops data written beyond it.
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
  archive_write_data(a, content.data(), content.size());
  archive_entry_free(entry);
  // Closing writes the zip's central directory, so the buffer and its used length are complete
  // only after this call.
  archive_write_close(a);
  archive_write_free(a);
  // The length is passed explicitly because zip data contains zero bytes, which would cut a plain
  // C string short.
  const std::string path = WriteFile("locked.zip", std::string(buffer.data(), used));

  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  ASSERT_EQ(ScanFile(proxy.get(), path), oqa::rc::kOk);
  EXPECT_TRUE(Logged(" Object is password protected")) << AllLines();
  // The marker lies inside the locked member, so a threat event would mean that its content had
  // been read after all.
  EXPECT_TRUE(record_.Of(CallbackEvent::kThreat).empty());
  const auto finished = record_.Of(CallbackEvent::kFinished);
  ASSERT_FALSE(finished.empty());
  // Nested objects finish before their container, so the last event belongs to the archive, and
  // the password status must have reached it.
  EXPECT_EQ(finished.back().path, path);
  EXPECT_EQ(finished.back().status, static_cast<std::uint32_t>(kScanPasswordProtected));

  // Asked directly, the answer is the same: skip, with the password emptied.
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  BeginTop(locator.get(), "/scan/asked");
  FakeScanObject asked("/scan/asked", nullptr);
  ASSERT_EQ(locator->OnScanBegin(&asked), oqa::rc::kOk);
  // Starts with a non-empty value, so the check below proves that the call clears it.
  oqa::types::string_t password("guess");
  EXPECT_EQ(locator->GetArchivePassword(&asked, 0, &password), avengine::kResultSkip);
  EXPECT_TRUE(password.empty());
  EXPECT_EQ(locator->GetArchivePassword(nullptr, 0, &password), oqa::rc::kInvalidArgument);
  ASSERT_EQ(locator->OnScanEnd(&asked), oqa::rc::kOk);
  ASSERT_EQ(locator->OnAsyncScanCompleted(&asked.async, nullptr), oqa::rc::kOk);
}

TEST_F(ObjectLocatorTest, ScanEventsReadTheirPropertiesInOrder) {
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  BeginTop(locator.get(), "/scan/events");
  FakeScanObject object("/scan/events", nullptr);
  ASSERT_EQ(locator->OnScanBegin(&object), oqa::rc::kOk);

  oqa::AutoObject<oqa::PropertyBag> empty;
  oqa::AutoObject<oqa::PropertyBag> mistyped;
  // A number where the archive name is expected: the property is present but has the wrong type,
  // which must be told apart from a missing one.
  const oqa::PropertyValue text = oqa::PropertyValue::FromUInt32(1);
  mistyped.SetProperty(avengine::kPropertyArchiveName, &text);
  // Kinds 6, 2 and 4 fail on the property named in their line. The rows with a null line must
  // succeed even though the bag is empty.
  static const struct {
    std::uint32_t kind;
    bool mistyped;
    oqa::result_t result;
    const char* line;
  } cases[] = {
      {6, false, oqa::rc::kNotFound, "<ArchiveName> with error 0x8000004c"},
      {6, true, oqa::rc::kInvalidType, "<ArchiveName> with error 0x8000005d"},
      {2, false, oqa::rc::kNotFound, "<ErrorCode> with error 0x8000004c"},
      {4, false, oqa::rc::kNotFound, "<ObjectHash> with error 0x8000004c"},
      {0, false, oqa::rc::kOk, nullptr},
      {5, false, oqa::rc::kOk, nullptr},
      {16, false, oqa::rc::kOk, nullptr},
      {20, false, oqa::rc::kOk, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << (c.mistyped ? " mistyped" : ""));
    EXPECT_EQ(locator->OnScanEvent(&object, c.kind, c.mistyped ? &mistyped : &empty), c.result);
    // The event is logged as received in every row, including those whose property read then
    // fails.
    EXPECT_TRUE(Logged(" Scan event <" + std::to_string(c.kind) + "> is received for object ["));
    if (c.line) {
      EXPECT_TRUE(Logged(std::string(" Can't get scan event property ") + c.line));
    }
  }
  EXPECT_FALSE(Logged("<TransformerFlags>"));
  EXPECT_EQ(locator->OnScanEvent(&object, 7, nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(locator->OnScanEvent(nullptr, 7, &empty), oqa::rc::kInvalidArgument);
  ASSERT_EQ(locator->OnScanEnd(&object), oqa::rc::kOk);
  ASSERT_EQ(locator->OnAsyncScanCompleted(&object.async, nullptr), oqa::rc::kOk);
  const auto finished = record_.Of(CallbackEvent::kFinished);
  ASSERT_EQ(finished.size(), 1u);
  // The failed property reads affect only their own return values; the object still finishes as
  // clean.
  EXPECT_EQ(finished[0].status, static_cast<std::uint32_t>(kScanOk));
}

TEST_F(ObjectLocatorTest, UnreadableAsyncFlagsLeaveTheObjectBound) {
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  BeginTop(locator.get(), "/scan/flags");
  FakeScanObject object("/scan/flags", nullptr);
  ASSERT_EQ(locator->OnScanBegin(&object), oqa::rc::kOk);
  // The digit is stored as a string, so the flags exist but can't be read as a number.
  const oqa::PropertyValue wrong = oqa::PropertyValue::FromString(oqa::types::string_t("2"));
  object.bag.SetProperty(avengine::kPropertyAsyncObjectFlags, &wrong);
  EXPECT_EQ(locator->OnScanEnd(&object), oqa::rc::kInvalidType);
  EXPECT_TRUE(Logged(" Can't get object property <AsyncObjectFlags> with error 0x8000005d"));
  // The failed end keeps the context attached, and the completion below is still accepted.
  // Detaching here would leave that completion with nothing to finish.
  EXPECT_NE(object.user_data, nullptr);
  EXPECT_FALSE(Logged(" Sync scan phase is completed for "));
  ASSERT_EQ(locator->OnAsyncScanCompleted(&object.async, nullptr), oqa::rc::kOk);
}

TEST_F(ObjectLocatorTest, ServicesAndFixedAnswers) {
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  for (oqa::iid_t iid :
       {avengine::IObjectScanNotifications::kIid, avengine::IObjectModificationControl::kIid,
        avengine::IObjectScanAsyncEventHandler::kIid, avengine::IObjectScanIoAccessor::kIid,
        avengine::IQuorvaArchiveFactory::kIid, avengine::IArchiveVolumeAccess::kIid,
        avengine::IClientShutdownEventsSubscription::kIid}) {
    SCOPED_TRACE(iid);
    oqa::objptr_t<oqa::IObject> own;
    ASSERT_EQ(locator->GetService(iid, 0x1234, own.put_void()), oqa::rc::kOk);
    void* expected = nullptr;
    // The comparison uses the pointer for this interface, not locator.get(), because each base
    // interface can sit at a different address within the object.
    ASSERT_EQ(locator->QueryInterface(iid, &expected), oqa::rc::kOk);
    EXPECT_EQ(own.get(), expected);
    // Balances the reference taken by QueryInterface into a raw pointer; the one from GetService
    // is released by its smart pointer.
    static_cast<oqa::IObject*>(expected)->Release();
  }
  oqa::objptr_t<IScanner> scanner;
  ASSERT_EQ(oqa::GetServiceAs(static_cast<oqa::IServiceLocator*>(locator.get()), 0, scanner),
            oqa::rc::kOk);
  EXPECT_EQ(scanner.get(), static_cast<IScanner*>(&scanner_));
  // Starts as a non-null dummy, so the null afterwards proves that a failed lookup clears the
  // output. The archive pointer below uses the same trick.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(locator->GetService(0x5a3e9999, 0, &none), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(none, nullptr);

  void* archive = reinterpret_cast<void*>(1);
  EXPECT_EQ(locator->CreateArchive(0x1, &archive), oqa::rc::kNotImplemented);
  EXPECT_EQ(archive, nullptr);
  // Values 0 to 3 have names. 7 lies outside them and changes only the logged text, as the call
  // still returns kOk.
  static const struct {
    std::uint32_t result;
    const char* name;
  } results[] = {
      {0, "Unknown"}, {1, "Success"}, {2, "Fail"}, {3, "Skip"}, {7, "Invalid result value"}};
  for (const auto& r : results) {
    EXPECT_EQ(locator->EndModification(r.result), oqa::rc::kOk);
    EXPECT_TRUE(Logged(std::string("> has been modified with result <") + r.name + ">"));
  }
  FakeScanObject object("/scan/object", nullptr);
  EXPECT_EQ(locator->BeginModification(nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(locator->BeginModification(&object), oqa::rc::kOk);
  EXPECT_EQ(locator->OnIgnoredNotification(&object, nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(locator->OnIgnoredNotification(&object, &object), oqa::rc::kOk);
  EXPECT_EQ(locator->OnAsyncScanEvent(&object, 42), oqa::rc::kOk);
  EXPECT_TRUE(Logged(" Async scan event <42> is received for ["));
}

TEST_F(ObjectLocatorTest, SubscribersAreRemovedOneEntryAtATime) {
  ObjectRef<ScanIoContextServiceLocator> uninitialised;
  // Created but not given Init, so both subscription calls must refuse even a valid subscriber.
  ASSERT_EQ(ScanIoContextServiceLocator::Create(&stage_, uninitialised), oqa::rc::kOk);
  FakeAsyncContext subscriber;
  EXPECT_EQ(uninitialised->SubscribeShutdown(&subscriber), oqa::rc::kNotInitialized);
  EXPECT_EQ(uninitialised->UnsubscribeShutdown(&subscriber), oqa::rc::kNotInitialized);

  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  // MakeObjectLocator has already run Init, and a second run is reported rather than applied.
  EXPECT_EQ(locator->Init(&notifier_, &scan_callback_, nullptr, scanner_.parameters),
            oqa::rc::kAlreadyDone);
  EXPECT_EQ(locator->SubscribeShutdown(nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(locator->SubscribeShutdown(&subscriber), oqa::rc::kOk);
  // A repeated subscriber is stored as a second entry, not merged. Two adds therefore need two
  // removals, and the third finds nothing.
  EXPECT_EQ(locator->SubscribeShutdown(&subscriber), oqa::rc::kOk);
  EXPECT_EQ(locator->UnsubscribeShutdown(&subscriber), oqa::rc::kOk);
  EXPECT_EQ(locator->UnsubscribeShutdown(&subscriber), oqa::rc::kOk);
  EXPECT_EQ(locator->UnsubscribeShutdown(&subscriber), oqa::rc::kNotFound);
  EXPECT_EQ(Count(" is added to shutdown events list"), 2);
  EXPECT_EQ(Count(" is removed from shutdown events list"), 2);
  EXPECT_TRUE(Logged(" isn't found in shutdown events list"));
}

TEST_F(ObjectLocatorTest, InitRefusesIncompleteStages) {
  // Each row spoils exactly one of the four inputs and keeps the rest valid, so a refusal can only
  // come from that one. The null third argument is common to all rows.
  static const struct {
    const char* name;
    bool notifier;
    bool scan;
    std::int32_t os_type;
    std::uint8_t type;
  } cases[] = {
      {"no notifier", false, true, kOsScannerActive, kScannerCustom},
      {"no callback", true, false, kOsScannerActive, kScannerCustom},
      {"no OS scanner type", true, true, kOsScannerUnknown, kScannerCustom},
      {"no scanner type", true, true, kOsScannerActive, kScannerUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef<ScanIoContextServiceLocator> locator;
    ASSERT_EQ(ScanIoContextServiceLocator::Create(&stage_, locator), oqa::rc::kOk);
    EXPECT_EQ(locator->Init(c.notifier ? &notifier_ : nullptr, c.scan ? &scan_callback_ : nullptr,
                            nullptr, Parameters(c.os_type, c.type)),
              oqa::rc::kInvalidArgument);
  }
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  // 0xC3 starts a two-byte UTF-8 sequence, but the string ends there, so the path can't be
  // converted and BeginProcessing must refuse it.
  avengine::ScanIoSettings bad = SettingsFor("/scan/\xC3");
  EXPECT_EQ(locator->BeginProcessing(bad, &top_io_, 0x10000), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(
      Logged(" Can't convert object path from UTF-8 to UTF-16 </scan/\xC3> with error "
             "0x80000046"));
}

}  // namespace
}  // namespace zeph::avs::test
