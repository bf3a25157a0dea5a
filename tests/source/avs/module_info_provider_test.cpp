// The file-facts service: one-pass digests against the system's digest tools, module information
// by path and by I/O, the signature line and dump, the version resource and the factory getter.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "component/oqa/system/datetime.h"
#include "source/avs/module_info_provider.h"
#include "verification_test_support.h"

namespace zeph::avs {
namespace {

using module_info_provider::ModuleVersion;
using module_info_provider::SignatureDetails;
using module_info_provider::VersionDetails;
using test::FactsEnvironment;
using test::HexOf;
using test::MemoryIo;
using test::Std;
using test::ToolDigest;

// provider_ and hashes_ are two faces of the one service in env_.app_manager. The tests change
// what it depends on through env_.locator: a hash factory, signature provider or version extractor
// added or removed there counts from the next call on.
class FileFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = oqa::test::MakeTempFolder("file-facts");
    ASSERT_FALSE(folder_.empty());
    provider_ = oqa::QueryInterfaceAs<app_ctrl::IModuleInfoProvider2>(env_.app_manager.get());
    hashes_ = oqa::QueryInterfaceAs<app_ctrl::IIoSha256Md5HashProvider>(env_.app_manager.get());
    ASSERT_TRUE(provider_);
    ASSERT_TRUE(hashes_);
  }
  void TearDown() override { oqa::test::RemoveTempFolder(folder_); }

  // A file of size pseudo-random bytes.
  std::string WriteFile(const char* name, std::uint64_t size) {
    const std::string path = folder_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t x = 0x9e3779b9u + static_cast<std::uint32_t>(size);
    // The block is filled anew for each round and cut to what is left: 4097 bytes take one round
    // that writes 4097 bytes of the mebibyte, 100 MiB take a hundred full rounds, and size 0 takes
    // none but still leaves an empty file.
    for (std::uint64_t left = size; left > 0;) {
      // A linear congruential generator on 32 bits, where unsigned overflow simply wraps. The top
      // byte is used because the low bits of such a generator repeat after short periods. The seed
      // depends on the size alone, so the content is the same on each run.
      for (char& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return path;
  }

  oqa::objptr_t<oqa::IIO> Open(const std::string& path) {
    oqa::types::u16string_t wide;
    oqa::text::MultiByteToUtf16(path.c_str(), wide);
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(env_.file_factory->CreateFile(wide.c_str(), 1, 1, 4, 0, io.put()), oqa::rc::kOk);
    return io;
  }

  std::string ErrorLine(const std::string& text) { return "zph: appman: " + text; }

  // Declared first and so destroyed last: the interface pointers below are released while the
  // environment with its allocator still exists.
  FactsEnvironment env_;
  std::string folder_;
  oqa::objptr_t<app_ctrl::IModuleInfoProvider2> provider_;
  oqa::objptr_t<app_ctrl::IIoSha256Md5HashProvider> hashes_;
};

// The sizes cover no data, less than a read buffer, exactly one buffer and a hundred of them. The
// expected digests come from the separate md5sum and sha256sum programs, so a mistake in the
// service cannot hide in the expectation.
TEST_F(FileFactsTest, OnePassDigestsEqualTheTools) {
  static const struct {
    const char* name;
    std::uint64_t size;
  } cases[] = {
      {"empty", 0},
      {"one", 1},
      {"mebibyte", 1048576},
      {"hundred", 100ull << 20},
  };
  auto md5_only = oqa::QueryInterfaceAs<app_ctrl::IIoMD5HashProvider>(env_.app_manager.get());
  auto sha_only = oqa::QueryInterfaceAs<app_ctrl::IIoSha256HashProvider>(env_.app_manager.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(c.name, c.size);
    auto io = Open(path);
    ASSERT_TRUE(io);
    std::uint8_t md5[16];
    std::uint8_t sha256[32];
    ASSERT_EQ(hashes_->CalcSha256Md5(io.get(), md5, sha256), oqa::rc::kOk);
    EXPECT_EQ(HexOf(md5, 16), ToolDigest("md5sum", path));
    EXPECT_EQ(HexOf(sha256, 32), ToolDigest("sha256sum", path));
    // Each single digest starts from the beginning again, whatever the position.
    std::uint8_t single[32];
    // The I/O stands at its end after the pass before, so a digest that did not rewind would come
    // out as that of empty input.
    ASSERT_EQ(md5_only->CalcMd5(io.get(), single), oqa::rc::kOk);
    EXPECT_EQ(HexOf(single, 16), HexOf(md5, 16));
    ASSERT_EQ(sha_only->CalcSha256(io.get(), single), oqa::rc::kOk);
    EXPECT_EQ(HexOf(single, 32), HexOf(sha256, 32));
    std::uint64_t position = 0;
    ASSERT_EQ(io->GetPos(&position), oqa::rc::kOk);
    EXPECT_EQ(position, c.size);
  }
}

// A read shorter than the mebibyte asked for ends the loop, so a size that is a whole multiple
// needs one more, empty read: 0xfffff bytes take 1 read, 0x100000 take 2 (full, then empty),
// 0x100001 take 2 (full, then one byte) and 0x300000 take 4.
TEST_F(FileFactsTest, ReadsInMebibytesUntilAShortRead) {
  static const struct {
    std::uint64_t size;
    std::size_t reads;
  } cases[] = {{0, 1}, {1, 1}, {0xfffff, 1}, {0x100000, 2}, {0x100001, 2}, {0x300000, 4}};
  const int live = env_.allocator.live.load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    MemoryIo io(c.size);
    io.position = 17;
    std::uint8_t md5[16];
    std::uint8_t sha256[32];
    ASSERT_EQ(hashes_->CalcSha256Md5(&io, md5, sha256), oqa::rc::kOk);
    ASSERT_EQ(io.reads.size(), c.reads);
    for (std::size_t i = 0; i < io.reads.size(); ++i) {
      // The reads follow each other without gaps from position 0, although the I/O started at 17.
      // Each asks for the whole buffer, the last included: the fourth read of 0x300000 bytes asks
      // for 0x100000 at the very end.
      EXPECT_EQ(io.reads[i].position, i * 0x100000);
      EXPECT_EQ(io.reads[i].size, 0x100000u);
    }
  }
  EXPECT_EQ(env_.allocator.live.load(), live);  // no buffer is kept
}

TEST_F(FileFactsTest, FailuresClearBothDigestsAndNameTheStep) {
  test::KeyedLocator& locator = env_.locator;
  static const struct {
    const char* name;
    bool with_io;
    bool without_hash_factory;
    int fail_read;
    // Counted from 1, with 0 for no failure. Of 0x180000 bytes the second read comes at 0x100000,
    // when a whole mebibyte has already been read; the outputs must still be zeros rather than
    // digests of that part.
    oqa::result_t result;
    const char* line;
  } cases[] = {
      {"no I/O", false, false, 0, oqa::rc::kInvalidArgument, nullptr},
      {"no hash factory", true, true, 0, oqa::rc::kInterfaceNotSupported,
       "Can't query hash factory with error 0x80000001"},
      {"read fails", true, false, 2, oqa::rc::kAccessDenied,
       "Can't seek file with error 0x80000045"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.ClearLines();
    if (c.without_hash_factory) locator.Remove(app_core::IHashFactory::kIid, 0);
    MemoryIo io(0x180000);
    io.fail_read = c.fail_read;
    std::uint8_t md5[16];
    std::uint8_t sha256[32];
    // Filled with 0xff so that the zeros checked below can only come from the call: even with a
    // null I/O it has to clear both outputs.
    std::memset(md5, 0xff, sizeof(md5));
    std::memset(sha256, 0xff, sizeof(sha256));
    EXPECT_EQ(hashes_->CalcSha256Md5(c.with_io ? &io : nullptr, md5, sha256), c.result);
    EXPECT_EQ(HexOf(md5, 16), std::string(32, '0'));
    EXPECT_EQ(HexOf(sha256, 32), std::string(64, '0'));
    if (c.line) {
      EXPECT_TRUE(env_.HasLine(ErrorLine(c.line)));
    } else {
      EXPECT_TRUE(env_.tracer.Lines().empty());
    }
    // Runs for every case, so the factory removed by one is back for the next.
    locator.Add(app_core::IHashFactory::kIid, 0, env_.hash_factory.get());
  }
}

TEST_F(FileFactsTest, ModuleInfoByPathOpensTheFileAndAnswersItsFacts) {
  env_.ClearLines();
  std::uint64_t size = 0;
  app_ctrl::IModuleInfo3* none = nullptr;
  EXPECT_EQ(provider_->CreateModuleInfoByPath(u"", &none), oqa::rc::kInvalidArgument);
  EXPECT_EQ(provider_->CreateModuleInfoByPath(nullptr, &none), oqa::rc::kInvalidArgument);
  EXPECT_EQ(provider_->CreateModuleInfoByIo(nullptr, &none), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(env_.tracer.Lines().empty());

  const std::string missing = folder_ + "/missing";
  oqa::types::u16string_t wide;
  oqa::text::MultiByteToUtf16(missing.c_str(), wide);
  oqa::objptr_t<app_ctrl::IModuleInfo3> info;
  oqa::objptr_t<oqa::IIO> direct;
  // The direct open supplies the expected error, so the test does not fix which code a missing
  // file gives; the service must pass that code on unchanged.
  const oqa::result_t opened =
      env_.file_factory->CreateFile(wide.c_str(), 1, 1, 4, 0, direct.put());
  ASSERT_TRUE(oqa::Failed(opened));
  EXPECT_EQ(provider_->CreateModuleInfoByPath(wide.c_str(), info.put()), opened);
  EXPECT_TRUE(env_.HasLineStarting(ErrorLine("Can't open file <" + missing + "> with error 0x")));

  const std::string path = WriteFile("module", 4097);
  oqa::text::MultiByteToUtf16(path.c_str(), wide);
  ASSERT_EQ(provider_->CreateModuleInfoByPath(wide.c_str(), info.put()), oqa::rc::kOk);
  for (const oqa::iid_t iid : {app_ctrl::IModuleInfo::kIid, app_ctrl::IModuleInfo2::kIid,
                               app_ctrl::IModuleInfo3::kIid, oqa::iid_t{0}}) {
    SCOPED_TRACE(iid);
    oqa::objptr_t<oqa::IObject> face;
    ASSERT_EQ(info->QueryInterface(iid, face.put_void()), oqa::rc::kOk);
    // Every interface asked for, the one with id 0 too, must answer with the same address, so a
    // caller may compare or exchange these pointers without regard to the version it holds.
    EXPECT_EQ(static_cast<void*>(face.get()), static_cast<void*>(info.get()));
  }
  oqa::types::u16string_t name;
  ASSERT_EQ(info->GetFileName(&name), oqa::rc::kOk);
  EXPECT_EQ(Std(name), Std(wide));
  ASSERT_EQ(info->GetFileSize(&size), oqa::rc::kOk);
  EXPECT_EQ(size, 4097u);
  EXPECT_EQ(info->Reserved3(), oqa::rc::kNotImplemented);
  EXPECT_EQ(info->Reserved8(), oqa::rc::kNotImplemented);
  EXPECT_EQ(info->Reserved9(), oqa::rc::kNotImplemented);

  // The module's own signature provider answers every file unsigned; it has no version.
  oqa::objptr_t<oqa::IObject> real_signatures;
  ASSERT_EQ(app_core::CreateSignatureProvider(&env_.locator, real_signatures.put()), oqa::rc::kOk);
  // The module information already exists, and the provider swapped in now is the one it uses:
  // signatures are looked up at the call and not when the object is made.
  env_.locator.Add(app_core::ISignatureProvider::kIid, 0, real_signatures.get());
  SignatureInfo signature;
  ASSERT_EQ(info->GetSignature(&signature), oqa::rc::kOk);
  EXPECT_EQ(signature.signatureFlags, 0u);
  EXPECT_TRUE(env_.HasLine("zph: appman: Verification result: signed = 0, result = 0x00000000"));
  EXPECT_FALSE(env_.HasLineStarting("zph: appman: signatureFlags"));
  ModuleVersion version;
  EXPECT_EQ(info->GetVersion(&version), oqa::rc::kNotFound);
  EXPECT_TRUE(env_.HasLine(ErrorLine("Can't get module version with error 0x8000004c")));
  // Puts the scripted provider back, so that the locator does not go on answering with the local
  // one when this test ends.
  env_.locator.Add(app_core::ISignatureProvider::kIid, 0, &env_.signatures);
  info = nullptr;
}

TEST_F(FileFactsTest, SignedFileIsDumpedAndCopiedByPosition) {
  MemoryIo io(16);
  auto helper = oqa::QueryInterfaceAs<module_info_provider::IApplicationManagerHelper>(
      env_.app_manager.get());
  ASSERT_TRUE(helper);
  // 2024-02-29 13:05:07.089 UTC as a file time.
  constexpr std::int64_t kSigningTime =
      (1709211907LL * 10000000LL + 890000LL) + oqa::datetime::kFileTimeOffset;
  // These add up to 0xa020d. Four of the bits print as words and the other two, 0x200 and 0x80000,
  // as bare hexadecimal, so the line below covers both forms.
  env_.signatures.flags = 0x1 | 0x4 | 0x8 | 0x200 | 0x20000 | 0x80000;
  env_.signatures.signing_time = kSigningTime;
  env_.signatures.answer = 7;  // a positive verification status is no failure
  SignatureDetails details;
  // The answer 7 shows in the log as result = 0x00000007, yet the call returns kOk: the positive
  // status is not passed on, while the kAccessDenied set further down is.
  ASSERT_EQ(helper->GetSignatureInfo(&io, &details), oqa::rc::kOk);
  EXPECT_EQ(env_.signatures.last_mode, 1u);
  EXPECT_EQ(env_.signatures.last_status, -1);
  EXPECT_TRUE(env_.HasLine("zph: appman: Verification result: signed = 1, result = 0x00000007"));
  char expected[512];
  // The date is printed without padding: 13:05:07 and 890000 ticks of 100 ns, which is 89 ms,
  // become 13:5:7.89.
  std::snprintf(expected, sizeof expected,
                "zph: appman: signatureFlags = 0xa020d ( Signed | Trusted | Explicit | 200 | "
                "Embedded | 80000 ), signingTime = %llx, 29.2.2024 13:5:7.89, "
                "certificateSerialNumber = 0a1b, subjectCommonName = Signer, "
                "subjectOrganizationName = Example Org",
                static_cast<unsigned long long>(kSigningTime));
  EXPECT_TRUE(env_.HasLine(expected)) << ::testing::PrintToString(env_.tracer.Lines());
  EXPECT_EQ(details.signatureFlags, env_.signatures.flags);
  EXPECT_EQ(details.signingTime, kSigningTime);
  EXPECT_EQ(Std(details.subjectCommonName), u"Signer");
  EXPECT_EQ(Std(details.subjectOrganizationName), u"Example Org");
  EXPECT_EQ(Std(details.firstExtraText), u"extra one");
  EXPECT_EQ(Std(details.secondExtraText), u"extra two");
  EXPECT_EQ(Std(details.certificateSerialNumber), u"0a1b");
  EXPECT_EQ(details.firstValue, 11u);
  EXPECT_EQ(details.secondData.size(), 2u);
  EXPECT_EQ(details.fourthValue, 44u);

  // A signing time before 1601 cannot be broken down: the operation fails, nothing is copied.
  static const struct {
    std::int64_t time;
    const char* text;
  } before_1601[] = {
      {-5, "Invalid utc timestamp for posix platform "},
      {-1, "Cannot represent time in broken down format "},
  };
  for (const auto& c : before_1601) {
    SCOPED_TRACE(c.time);
    env_.ClearLines();
    env_.signatures.signing_time = c.time;
    SignatureDetails untouched;
    // 99 marks the output: the failure comes when the time is broken down for the log, before the
    // copy, so the caller's structure keeps its content.
    untouched.firstValue = 99;
    EXPECT_EQ(helper->GetSignatureInfo(&io, &untouched), oqa::rc::kInvalidArgument);
    EXPECT_EQ(untouched.firstValue, 99u);
    EXPECT_EQ(untouched.signatureFlags, 0u);
    bool caught = false;
    for (const std::string& line : env_.tracer.Lines()) {
      // rfind with position 0 tests for a prefix. The source line number in the message is left
      // open, as it moves with edits of the service.
      caught = caught || (line.rfind("zph: appman: Exception caught at line ", 0) == 0 &&
                          line.find(c.text) != std::string::npos);
    }
    EXPECT_TRUE(caught) << ::testing::PrintToString(env_.tracer.Lines());
    EXPECT_FALSE(env_.HasLineStarting("zph: appman: signatureFlags"));
  }

  env_.signatures.answer = oqa::rc::kAccessDenied;
  EXPECT_EQ(helper->GetSignatureInfo(&io, &details), oqa::rc::kAccessDenied);
  EXPECT_TRUE(env_.HasLine(ErrorLine("Can't get signature with error 0x80000045")));
  env_.locator.Remove(app_core::ISignatureProvider::kIid, 0);
  EXPECT_EQ(helper->GetSignatureInfo(&io, &details), oqa::rc::kInterfaceNotSupported);
  EXPECT_TRUE(env_.HasLine(ErrorLine("Can't query signature provider with error 0x80000001")));
}

// A version resource with scripted translations and tables; a table's entries name its key.
class VersionResourceImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<app_core::IModuleVersionExtractor, app_core::IVersionResource> {
 public:
  oqa::result_t OpenVersionResource(oqa::IIO*, app_core::IVersionResource** out) override {
    *out = this;
    return oqa::rc::kOk;
  }
  oqa::result_t GetFixedInfo(app_core::VersionFixedInfo* info) override {
    const app_core::VersionFixedInfo fixed{{1, 2, 3, 4}, {5, 6, 7, 8}};
    *info = fixed;
    return oqa::rc::kOk;
  }
  oqa::result_t GetTranslations(oqa::types::vector_t<std::uint32_t>* keys) override {
    for (const std::uint32_t key : translations) keys->push_back(key);
    return oqa::rc::kOk;
  }
  oqa::result_t GetStringTable(std::uint32_t key, app_core::VersionStringTable* table) override {
    // Recorded before the lookup, so asked also holds the keys that had no table, in the order of
    // the calls.
    asked.push_back(key);
    if (tables.count(key) == 0) return oqa::rc::kNotFound;
    // The text names key and index, and %x drops the leading zero: entry 1 of key 0x040904e4 is
    // "40904e4/1".
    for (int i = 0; i < 8; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "%x/%d", key, i);
      oqa::text::MultiByteToUtf16(text, table->entries[i]);
    }
    return oqa::rc::kOk;
  }
  std::vector<std::uint32_t> translations;
  std::set<std::uint32_t> tables;
  std::vector<std::uint32_t> asked;
};
using VersionResource = oqa::AutoObject<VersionResourceImpl>;

// With a null language the key 0x040904e4 is tried first, listed or not, then the first listed
// translation; with no translations at all no table is asked for. A given language is read as a
// hexadecimal key and that key alone is tried, so u"041904E3" asks only for 0x041904e3. A missing
// table is an error only for such an explicit key.
TEST_F(FileFactsTest, VersionTablesByLanguageKey) {
  // table: the key whose table the texts come from, "" for the empty preset table, null when the
  // caller's texts stay.
  static const struct {
    const char* name;
    std::vector<std::uint32_t> translations;
    // Kept apart from the translations: a key can be listed without having a table, or have one
    // without being listed.
    std::set<std::uint32_t> tables;
    const char16_t* language;
    oqa::result_t result;
    std::vector<std::uint32_t> asked;
    const char* table;
  } cases[] = {
      {"English first",
       {0x041904e3, 0x040904e4},
       {0x041904e3, 0x040904e4},
       nullptr,
       oqa::rc::kOk,
       {0x040904e4},
       "40904e4"},
      {"no English: the first listed",
       {0x041904e3, 0x040704b0},
       {0x041904e3, 0x040704b0},
       u"",
       oqa::rc::kOk,
       {0x040904e4, 0x041904e3},
       "41904e3"},
      {"first listed whatever it answers", {0x5}, {}, nullptr, oqa::rc::kOk, {0x040904e4, 0x5}, ""},
      {"key names a listed table",
       {0x040904e4, 0x041904e3},
       {0x040904e4, 0x041904e3},
       u"041904E3",
       oqa::rc::kOk,
       {0x041904e3},
       "41904e3"},
      {"unknown key", {0x040904e4}, {0x040904e4}, u"7", oqa::rc::kNotFound, {7}, nullptr},
      {"no translations", {}, {0x040904e4}, nullptr, oqa::rc::kOk, {}, nullptr},
  };
  VersionResource resource;
  env_.locator.Add(app_core::IModuleVersionExtractor::kIid, 0,
                   static_cast<app_core::IModuleVersionExtractor*>(&resource));
  auto helper = oqa::QueryInterfaceAs<module_info_provider::IApplicationManagerHelper>(
      env_.app_manager.get());
  MemoryIo io(8);
  // Builds the text that GetStringTable writes for a key and entry; the empty key stands for the
  // preset table, whose texts are expected to be empty.
  const auto text_of = [](const std::string& key, int entry) {
    if (key.empty()) return std::u16string();
    oqa::types::u16string_t wide;
    oqa::text::MultiByteToUtf16((key + "/" + std::to_string(entry)).c_str(), wide);
    return Std(wide);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resource.translations = c.translations;
    resource.tables = c.tables;
    resource.asked.clear();
    VersionDetails details;
    for (oqa::types::u16string_t* text : {&details.text1, &details.text2, &details.text3,
                                          &details.text4, &details.text5, &details.text6}) {
      *text = oqa::types::u16string_t(u"kept");
    }
    ASSERT_EQ(helper->GetVersionInfo(&io, c.language, &details), c.result);
    EXPECT_EQ(resource.asked, c.asked);
    // This holds for the kNotFound case too: the caller then has new numbers next to its old
    // texts.
    EXPECT_EQ(details.fileVersion[0], 1);  // the numbers come before the tables
    EXPECT_EQ(details.fileVersion[3], 4);
    EXPECT_EQ(details.productVersion[0], 5);
    EXPECT_EQ(Std(details.text4), u"kept");
    if (!c.table) {
      for (const oqa::types::u16string_t* text : {&details.text1, &details.text3, &details.text6}) {
        EXPECT_EQ(Std(*text), u"kept");
      }
      continue;
    }
    // Texts and entries are not in the same order: entry 0 goes to the third text, 1 and 2 to the
    // first two, 3 and 4 to the fifth and sixth.
    EXPECT_EQ(Std(details.text1), text_of(c.table, 1));
    EXPECT_EQ(Std(details.text2), text_of(c.table, 2));
    EXPECT_EQ(Std(details.text3), text_of(c.table, 0));
    EXPECT_EQ(Std(details.text5), text_of(c.table, 3));
    EXPECT_EQ(Std(details.text6), text_of(c.table, 4));
  }

  // Module information: the version without a key; its fourth text is always empty.
  resource.translations = {0x040904e4};
  resource.tables = {0x040904e4};
  oqa::objptr_t<app_ctrl::IModuleInfo3> info;
  ASSERT_EQ(module_info_provider::CreateModuleInfo(&env_.locator, helper.get(), &io, info.put()),
            oqa::rc::kOk);
  ModuleVersion version;
  // Unlike GetVersionInfo, which keeps the caller's fourth text, the module information empties
  // it, so the old content must be gone.
  version.text4 = oqa::types::u16string_t(u"stale");
  ASSERT_EQ(info->GetVersion(&version), oqa::rc::kOk);
  EXPECT_EQ(Std(version.text1), u"40904e4/1");
  EXPECT_EQ(Std(version.text3), u"40904e4/0");
  EXPECT_TRUE(version.text4.empty());
  EXPECT_EQ(version.fileVersion[1], 2);
  info = nullptr;
  EXPECT_EQ(module_info_provider::CreateModuleInfo(&env_.locator, nullptr, &io, info.put()),
            oqa::rc::kInvalidArgument);
  env_.locator.Remove(app_core::IModuleVersionExtractor::kIid, 0);
  VersionDetails details;
  EXPECT_EQ(helper->GetVersionInfo(&io, nullptr, &details), oqa::rc::kInterfaceNotSupported);
  EXPECT_TRUE(
      env_.HasLine(ErrorLine("Can't query module version info extractor with error 0x80000001")));
}

TEST(FileFactsFactoryTest, AnswersItsClassIdWithEveryFace) {
  oqa::test::TestEnvironment env;
  oqa::objptr_t<oqa::IObjectFactory> factory;
  EXPECT_EQ(
      module_info_provider::GetApplicationManagerFactory(&env.locator, 0x12345678, factory.put()),
      oqa::rc::kNotImplemented);
  EXPECT_FALSE(factory);
  ASSERT_EQ(
      module_info_provider::GetApplicationManagerFactory(&env.locator, 0x1f8f4f7b, factory.put()),
      oqa::rc::kOk);
  oqa::objptr_t<oqa::IObject> service;
  ASSERT_EQ(factory->CreateInstance(&env.locator, app_ctrl::IIoSha256Md5HashProvider::kIid,
                                    service.put_void()),
            oqa::rc::kOk);
  static const struct {
    oqa::iid_t iid;
    bool answered;
  } cases[] = {
      {0, true},          {0x06b550a8, true},  {0x3bf386b0, true},
      {0xc8dbc17d, true}, {0x6274db84, true},  {0xf582f39b, true},
      {0x654dc6b7, true}, {0xfcf7f7fe, false}, {0x12345678, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    oqa::objptr_t<oqa::IObject> face;
    EXPECT_EQ(service->QueryInterface(c.iid, face.put_void()),
              c.answered ? oqa::rc::kOk : oqa::rc::kInterfaceNotSupported);
    // A refused id must also leave the pointer null, so that nothing uses or releases a stale one.
    EXPECT_EQ(face.get() != nullptr, c.answered);
  }
  auto provider = oqa::QueryInterfaceAs<app_ctrl::IModuleInfoProvider>(service.get());
  EXPECT_EQ(provider->Reserved3(), oqa::rc::kNotImplemented);
  EXPECT_EQ(static_cast<void*>(provider.get()),
            static_cast<void*>(
                oqa::QueryInterfaceAs<app_ctrl::IModuleInfoProvider2>(service.get()).get()));
  // Every reference has to be dropped by hand here: the locals would otherwise live to the end of
  // the test, and the count of live allocations could not be 0.
  provider = nullptr;
  service = nullptr;
  factory = nullptr;
  EXPECT_EQ(env.allocator.live.load(), 0);
  // This id ends the process instead of returning an error. gtest runs the call in a child
  // process, so the test itself goes on.
  EXPECT_DEATH(
      module_info_provider::GetApplicationManagerFactory(&env.locator, 0xbad1bad1, factory.put()),
      "");
}

// Parsing stops at the first character that is no ASCII hexadecimal digit, so u"12 34" gives 0x12,
// and a leading 0x is accepted. A text without digits, a null text and a number beyond 32 bits
// such as u"100000000" all give 0, so the result does not tell an error from a real zero.
TEST(ParseHexNumberTest, ReadsTheTextAsUnsignedHexadecimal) {
  static const struct {
    const char16_t* text;
    std::uint32_t value;
  } cases[] = {
      {u"040904e4", 0x040904e4}, {u"0x409", 0x409}, {u"FFFFFFFF", 0xffffffff},
      {u"100000000", 0},         {u"xyz", 0},       {u"", 0},
      {u"12 34", 0x12},          {u"\u0661", 0},    {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(module_info_provider::ParseHexNumber(c.text), c.value);
  }
}

}  // namespace
}  // namespace zeph::avs
