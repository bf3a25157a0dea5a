// The file-facts service: digests through the outside hash factory, signatures through the
// signature provider, version resources through the module version extractor, files named by
// path through the plain file factory. It keeps no state of its own.
#include "source/avs/module_info_provider.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "component/oqa/format/format.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/app_core_services.h"

namespace module_info_provider {
namespace {

// This has to stay a macro that expands to a string literal. Most uses put it directly before
// another literal, as in APPMAN_TAG "Can't open file <", and the language joins adjacent literals
// at compile time. A constexpr pointer in its place would not compile there.
#define APPMAN_TAG "zph: appman: "

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// The plain file factory's service key.
constexpr oqa::service_id_t kPlainFileFactoryKey = 0x325e6bc8;
// One read of CalcSha256Md5 asks for this many bytes, 1,048,576. The same number decides there
// whether a read was the last one, so the allocation, the read request and the end test have to
// keep using this one constant.
constexpr std::uint32_t kDigestBufferSize = 0x100000;
// United States English with code page 1252, the string table asked for first.
constexpr std::uint32_t kEnglishTranslation = 0x040904e4;
// Which table entry goes to texts 1, 2, 3, 5 and 6 of the version details.
constexpr int kVersionTextEntries[] = {1, 2, 0, 3, 4};

// Access, share mode and disposition of the file opened by path: read, shared read, existing.
constexpr std::uint32_t kOpenRead = 1;
constexpr std::uint32_t kShareRead = 1;
constexpr std::uint32_t kOpenExisting = 4;

// One row names one bit. GetSignatureFlagName compares the whole value for equality, so a row that
// combined two bits would not be found by TraceSignature, which asks for a single bit at a time.
struct FlagName {
  std::uint32_t bit;
  const char* name;
};

// The order of the rows doesn't affect the trace line, because TraceSignature walks the bits from
// low to high and looks each one up here. A bit without a row, such as 0x200, is still traced, as
// a bare hexadecimal number.
const FlagName kSignatureFlagNames[] = {
    {0x1, "Signed"},
    {0x2, "Revoked"},
    {0x4, "Trusted"},
    {0x8, "Explicit"},
    {0x10, "Expired"},
    {0x20, "Failure"},
    {0x40, "Untrusted"},
    {0x80, "Invalid"},
    {0x100, "Catalog"},
    {0x400, "StrongNameSigned"},
    {0x800, "CounterSignatureUsed"},
    {0x1000, "CheckedBySystem"},
    {0x2000, "NotSupported"},
    {0x4000, "CheckedByUserCertificateStore"},
    {0x8000, "CheckedByRootCertDB"},
    {0x10000, "CrlRetrievalSkipped"},
    {0x20000, "Embedded"},
    {0x40000, "NotChecked"},
};

// The buffer of one digest pass, from the service's allocator.
class DigestBuffer {
 public:
  // Throwing here means the destructor doesn't run, so Free is not called for a block that was
  // never obtained. The exception reaches the catch-all of CalcSha256Md5, which turns it into a
  // result code.
  explicit DigestBuffer(oqa::IAllocator* allocator)
      : allocator_(allocator),
        data_(static_cast<std::uint8_t*>(allocator->Alloc(kDigestBufferSize))) {
    if (!data_) throw std::bad_alloc();
  }
  ~DigestBuffer() { allocator_->Free(data_); }
  // The object owns one raw block, so a copy would free the same block twice.
  DigestBuffer(const DigestBuffer&) = delete;
  DigestBuffer& operator=(const DigestBuffer&) = delete;
  // The method is const but gives a writable pointer. That lets CalcSha256Md5 hold the buffer as a
  // const local and still read file data into it.
  std::uint8_t* data() const noexcept { return data_; }

 private:
  // Borrowed from the service and used again in the destructor, so the allocator must outlive the
  // buffer.
  oqa::IAllocator* allocator_;
  std::uint8_t* data_;
};

// The signing time broken down in UTC. Times before 1601 cannot be represented: the framework's
// conversion refuses file times below -1, the breakdown the one tick before 1601.
struct UtcTime {
  std::tm utc;
  std::int64_t milliseconds;
};

// Converts the file time to the framework's ticks, splits these into whole seconds and a rest, and
// lets gmtime_r break down the seconds. Both the range check and a refusal by gmtime_r throw, so a
// caller that gets a result can use all its fields.
UtcTime BreakDownSigningTime(std::int64_t signing_time) {
  oqa::datetime::datetime_t time = 0;
  oqa::datetime::FromFileTime(time, signing_time);
  if (time < oqa::datetime::kMinTime) {
    OQA_THROW_TIME_ERROR(
        oqa::rc::kInvalidArgument,
        oqa::format::TextWithNumber(u"Cannot represent time in broken down format ",
                                    static_cast<std::uint64_t>(time))
            .c_str());
  }
  std::int64_t seconds = time / oqa::datetime::kTicksPerSecond;
  std::int64_t rest = time % oqa::datetime::kTicksPerSecond;
  // Integer division rounds toward zero, which is the wrong way for times before 1970. Take time =
  // -1 tick: seconds is 0 and rest is -1. The correction makes rest one second less one tick and
  // seconds -1, which gives 23:59:59.999 on 31 December 1969 instead of a negative fraction.
  if (rest < 0) {
    rest += oqa::datetime::kTicksPerSecond;
    --seconds;
  }
  UtcTime result{};
  const std::time_t posix = static_cast<std::time_t>(seconds);
  if (gmtime_r(&posix, &result.utc) == nullptr) {
    OQA_THROW_TIME_ERROR(
        oqa::rc::kInvalidArgument,
        oqa::format::TextWithNumber(u"Cannot represent time in broken down format ",
                                    static_cast<std::uint64_t>(time))
            .c_str());
  }
  // A millisecond is 10,000 ticks, so a rest of 5,000,000 becomes 500. The division drops what is
  // below a millisecond, and since rest is now between zero and one second, the result lies
  // between 0 and 999.
  result.milliseconds = rest / 10000;
  return result;
}

// One object answers for module info creation, for the three digest interfaces and for the helper
// interface. CreateModuleInfoByIo passes the object itself as the helper, so the module infos it
// makes call back into GetSignatureInfo and GetVersionInfo here.
class ApplicationManagerImpl
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<
          app_ctrl::IModuleInfoProvider2,
          oqa::Via<app_ctrl::IModuleInfoProvider, app_ctrl::IModuleInfoProvider2>,
          app_ctrl::IIoMD5HashProvider, app_ctrl::IIoSha256HashProvider,
          app_ctrl::IIoSha256Md5HashProvider, IApplicationManagerHelper> {
 public:
  explicit ApplicationManagerImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }

  // Opens the file and hands the I/O to CreateModuleInfoByIo. The module info keeps its own hold
  // on that I/O, so the file stays open after the local pointer is gone, for as long as the module
  // info lives. An empty path is refused just like a null one.
  oqa::result_t CreateModuleInfoByPath(const char16_t* path,
                                       app_ctrl::IModuleInfo3** out) override {
    try {
      if (!path || !*path || !out) return oqa::rc::kInvalidArgument;
      *out = nullptr;
      oqa::objptr_t<oqa::IFileFactory> factory;
      oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), kPlainFileFactoryKey, factory);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError) << APPMAN_TAG "Can't query file factory with error 0x"
                                            << std::hex << static_cast<unsigned>(r);
        return r;
      }
      oqa::objptr_t<oqa::IIO> io;
      r = factory->CreateFile(path, kOpenRead, kShareRead, kOpenExisting, 0, io.put());
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << APPMAN_TAG "Can't open file <" << path << "> with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
      return CreateModuleInfoByIo(io.get(), out);
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  // A failure is logged here for both ways of creating a module info, so CreateModuleInfoByPath
  // returns this result without a log line of its own.
  oqa::result_t CreateModuleInfoByIo(oqa::IIO* io, app_ctrl::IModuleInfo3** out) override {
    try {
      if (!io || !out) return oqa::rc::kInvalidArgument;
      const oqa::result_t r = CreateModuleInfo(
          GetServiceLocator(), static_cast<IApplicationManagerHelper*>(this), io, out);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << APPMAN_TAG "Can't create module info by I/O with error 0x" << std::hex
            << static_cast<unsigned>(r);
      }
      return r;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  // The combined pass does the work and the SHA-256 goes to a local array that is thrown away.
  // Asking for one digest therefore costs as much as asking for both, and a caller who needs both
  // should call CalcSha256Md5 once. A null md5 is caught there.
  oqa::result_t CalcMd5(oqa::IIO* io, std::uint8_t* md5) override {
    std::uint8_t scratch[32];
    return CalcSha256Md5(io, md5, scratch);
  }

  oqa::result_t CalcSha256(oqa::IIO* io, std::uint8_t* sha256) override {
    std::uint8_t scratch[16];
    return CalcSha256Md5(io, scratch, sha256);
  }

  // Feeds each chunk to both calculators, so the file is read once for two digests. The outputs
  // take 16 and 32 bytes. They are zeroed before the argument check, so a call that fails before
  // the finalizing steps leaves zeros and not the caller's old bytes.
  oqa::result_t CalcSha256Md5(oqa::IIO* io, std::uint8_t* md5, std::uint8_t* sha256) override {
    try {
      if (md5) std::memset(md5, 0, 16);
      if (sha256) std::memset(sha256, 0, 32);
      if (!io || !md5 || !sha256) return oqa::rc::kInvalidArgument;
      oqa::objptr_t<app_core::IHashFactory> factory;
      oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, factory);
      if (oqa::Failed(r)) return LogFailure("Can't query hash factory with error 0x", r);
      oqa::objptr_t<app_core::IHashCalculator> md5_hash;
      r = factory->CreateHash(app_core::kHashMd5, md5_hash.put());
      if (oqa::Failed(r)) return LogFailure("Can't query md5 hash calculator with error 0x", r);
      oqa::objptr_t<app_core::IHashCalculator> sha256_hash;
      r = factory->CreateHash(app_core::kHashSha256, sha256_hash.put());
      if (oqa::Failed(r)) return LogFailure("Can't query sha256 hash calculator with error 0x", r);
      const DigestBuffer buffer(GetAllocator());
      // The digests cover the file from its first byte, wherever the caller left the position. The
      // position is not put back afterwards.
      r = io->Seek(0, 0, nullptr);
      if (oqa::Failed(r)) return LogFailure("Can't seek file with error 0x", r);
      for (;;) {
        std::uint32_t read = 0;
        r = io->Read(buffer.data(), kDigestBufferSize, &read);
        if (oqa::Failed(r)) return LogFailure("Can't seek file with error 0x", r);
        // This ends the loop for an empty file and for one whose size is an exact multiple of the
        // buffer. A 2 MiB file gives two full reads and then a third of 0 bytes. With no data at
        // all the calculators are still finalized and give the digests of empty input.
        if (read == 0) break;
        r = md5_hash->Update(buffer.data(), read);
        if (oqa::Failed(r)) return LogFailure("Can't update md5 hash with error 0x", r);
        r = sha256_hash->Update(buffer.data(), read);
        if (oqa::Failed(r)) return LogFailure("Can't update sha256 hash with error 0x", r);
        // A short read counts as the end of the file and saves one more call: 2.5 MiB takes three
        // reads, the last of half a megabyte. This relies on Read filling the buffer whenever
        // enough data is left.
        if (read < kDigestBufferSize) break;
      }
      r = md5_hash->Finalize(md5, 16);
      if (oqa::Failed(r)) return LogFailure("Can't finalize md5 hash with error 0x", r);
      r = sha256_hash->Finalize(sha256, 32);
      if (oqa::Failed(r)) return LogFailure("Can't finalize sha256 hash with error 0x", r);
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  // Asks the signature provider for a record, traces it and copies the shared part out. The
  // caller's structure is assigned last, so on a failure or an exception on the way it keeps what
  // it held before.
  oqa::result_t GetSignatureInfo(oqa::IIO* io, SignatureDetails* details) override {
    try {
      if (!io || !details) return oqa::rc::kInvalidArgument;
      oqa::objptr_t<app_core::ISignatureProvider> provider;
      oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, provider);
      if (oqa::Failed(r)) return LogFailure("Can't query signature provider with error 0x", r);
      app_core::SignatureRecord record;
      const oqa::types::vector_t<std::uint8_t> no_certificates;
      r = provider->GetSignature(io, 1, &no_certificates, &record);
      if (oqa::Failed(r)) return LogFailure("Can't get signature with error 0x", r);
      // An unsigned file is not an error here. The call succeeds with the signed bit clear, and
      // callers have to look at signatureFlags to tell the two cases apart.
      const bool is_signed = (record.signatureFlags & zeph::avs::kSignatureSigned) != 0;
      {
        oqa::tracer::TraceRecord line;
        if (oqa::tracer::TraceRecord::Begin(&line, GetTracer(), kTraceInfo)) {
          oqa::tracer::TraceStream stream(line);
          stream << APPMAN_TAG "Verification result: signed = " << (is_signed ? 1 : 0)
                 << ", result = 0x";
          stream.fill('0');
          // The width applies to the next number alone, so it is set right before it. With the
          // fill character it pads the code to eight digits, and 0 is written as 00000000.
          stream.width(8);
          stream << std::hex << static_cast<unsigned>(r);
        }
      }
      if (is_signed) TraceSignature(record);
      SignatureDetails copy;
      // The assignment goes to the SignatureFacts part of the result; what SignatureDetails adds
      // to it keeps its initial value. The record is moved from, so TraceSignature, which prints
      // its strings, has to run before this line.
      static_cast<app_core::SignatureFacts&>(copy) = std::move(record);
      *details = std::move(copy);
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  // Fills in the numeric versions first and then the texts from one string table. A file without a
  // translation list succeeds with the numbers alone. If a named language has no table the call
  // fails, although the numbers have been written by then.
  oqa::result_t GetVersionInfo(oqa::IIO* io, const char16_t* language,
                               VersionDetails* details) override {
    try {
      if (!io || !details) return oqa::rc::kInvalidArgument;
      oqa::objptr_t<app_core::IModuleVersionExtractor> extractor;
      oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, extractor);
      if (oqa::Failed(r)) {
        return LogFailure("Can't query module version info extractor with error 0x", r);
      }
      oqa::objptr_t<app_core::IVersionResource> resource;
      r = extractor->OpenVersionResource(io, resource.put());
      if (oqa::Failed(r)) return r;
      app_core::VersionFixedInfo fixed;
      r = resource->GetFixedInfo(&fixed);
      if (oqa::Failed(r)) return r;
      std::memcpy(details->fileVersion, fixed.fileVersion, sizeof(fixed.fileVersion));
      std::memcpy(details->productVersion, fixed.productVersion, sizeof(fixed.productVersion));

      oqa::types::vector_t<std::uint32_t> translations(GetAllocator());
      r = resource->GetTranslations(&translations);
      if (oqa::Failed(r) || translations.empty()) return oqa::rc::kOk;

      app_core::VersionStringTable table;
      // A named language is final: there is no fallback to another table. The text is a
      // hexadecimal translation number, so "040904e4" asks for 0x040904e4. Text that
      // ParseHexNumber can't read becomes 0 and is looked up as such. Without a language the
      // English table is tried, then the first one listed.
      if (language && *language) {
        r = resource->GetStringTable(ParseHexNumber(language), &table);
        if (oqa::Failed(r)) return r;
      } else if (resource->GetStringTable(kEnglishTranslation, &table) != oqa::rc::kOk) {
        // Clears whatever the failed lookup may have left. The result of the second lookup is not
        // checked, so a file with neither table ends in success with empty texts. Index 0 exists
        // because an empty list has returned above.
        table = app_core::VersionStringTable();
        resource->GetStringTable(translations[0], &table);
      }
      oqa::types::u16string_t* const texts[] = {&details->text1, &details->text2, &details->text3,
                                                &details->text5, &details->text6};
      for (std::size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
        // Both arrays run in step: text1 takes entry 1, text2 entry 2, text3 entry 0, text5 entry
        // 3 and text6 entry 4. A new text needs a new element in each, as the loop is bounded by
        // texts alone.
        const oqa::types::u16string_t& entry = table.entries[kVersionTextEntries[i]];
        texts[i]->assign(entry.data(), entry.size());
      }
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

 private:
  // Returns the code it was given, so a caller can log and leave in one statement. The text should
  // end in 0x, since the number follows it directly in hexadecimal.
  oqa::result_t LogFailure(const char* text, oqa::result_t r) {
    OQA_TRACE(GetTracer(), kTraceError)
        << APPMAN_TAG << text << std::hex << static_cast<unsigned>(r);
    return r;
  }

  // One line: the flags with their names, the signing time raw and broken down, the serial
  // number and the subject. A signing time before 1601 throws before anything is written.
  void TraceSignature(const app_core::SignatureRecord& record) {
    const UtcTime time = BreakDownSigningTime(record.signingTime);
    oqa::tracer::TraceRecord line;
    if (!oqa::tracer::TraceRecord::Begin(&line, GetTracer(), kTraceInfo)) return;
    oqa::tracer::TraceStream stream(line);
    stream << APPMAN_TAG "signatureFlags = 0x" << std::hex << record.signatureFlags << " ( ";
    bool first = true;
    // Goes through all 32 bits. Shifting 0x80000000 left once more gives 0 in unsigned arithmetic,
    // which ends the loop. Flags of 0x20005 come out as Signed | Trusted | Embedded.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
      if ((record.signatureFlags & bit) == 0) continue;
      if (!first) stream << " | ";
      first = false;
      const char* name = GetSignatureFlagName(bit);
      if (name) {
        stream << name;
      } else {
        stream << bit;
      }
    }
    // The stream is still in hexadecimal here, so the raw signing time is printed that way, and
    // std::dec follows before the date. The tm fields count months from 0 and years from 1900,
    // hence the additions.
    stream << " ), signingTime = "
           << static_cast<unsigned long long>(static_cast<std::uint64_t>(record.signingTime))
           << std::dec << ", " << time.utc.tm_mday << "." << time.utc.tm_mon + 1 << "."
           << time.utc.tm_year + 1900 << " " << time.utc.tm_hour << ":" << time.utc.tm_min << ":"
           << time.utc.tm_sec << "." << static_cast<int>(time.milliseconds)
           << ", certificateSerialNumber = " << record.certificateSerialNumber.c_str()
           << ", subjectCommonName = " << record.subjectCommonName.c_str()
           << ", subjectOrganizationName = " << record.subjectOrganizationName.c_str();
  }
};

// Holds an I/O and the helper and computes each answer when asked; nothing is cached, so a second
// GetSignature verifies again. Holding the helper keeps the manager alive while a module info
// exists, and as the manager keeps no list of its infos, no cycle arises.
class ModuleInfoImpl
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<app_ctrl::IModuleInfo3,
                             oqa::Via<app_ctrl::IModuleInfo, app_ctrl::IModuleInfo3>,
                             oqa::Via<app_ctrl::IModuleInfo2, app_ctrl::IModuleInfo3>> {
 public:
  ModuleInfoImpl(oqa::IServiceLocator* locator, IApplicationManagerHelper* helper, oqa::IIO* io)
      : ObjectRootEx(locator) {
    helper_.copy_from(helper);
    io_.copy_from(io);
  }

  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved8() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved9() override { return oqa::rc::kNotImplemented; }

  // The name comes from the I/O itself, through its file descriptor interface. An I/O that lacks
  // this interface has no name to give, and the failed query is returned to the caller.
  oqa::result_t GetFileName(oqa::types::u16string_t* name) override {
    try {
      if (!io_) return oqa::rc::kNotInitialized;
      if (!name) return oqa::rc::kInvalidArgument;
      oqa::objptr_t<oqa::IFileDescriptor> descriptor;
      const oqa::result_t r = oqa::QueryInterfaceAs(io_.get(), descriptor);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << APPMAN_TAG "Can't query file descriptor from I/O with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
      return descriptor->GetName(name);
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  oqa::result_t GetFileSize(std::uint64_t* size) override {
    try {
      if (!io_) return oqa::rc::kNotInitialized;
      if (!size) return oqa::rc::kInvalidArgument;
      return io_->GetSize(size);
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  // A reduced form of GetVersionInfo. It passes no language, so the English table is preferred,
  // and the fields that ModuleVersion lacks, such as the product version, are dropped. The
  // caller's structure changes on success only.
  oqa::result_t GetVersion(ModuleVersion* version) override {
    try {
      if (!io_) return oqa::rc::kNotInitialized;
      if (!version) return oqa::rc::kInvalidArgument;
      VersionDetails details;
      const oqa::result_t r = GetVersionInfo(nullptr, &details);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError) << APPMAN_TAG "Can't get module version with error 0x"
                                            << std::hex << static_cast<unsigned>(r);
        return r;
      }
      ModuleVersion copy;
      copy.text1 = std::move(details.text1);
      copy.text2 = std::move(details.text2);
      copy.text3 = std::move(details.text3);
      copy.text4 = std::move(details.text4);
      std::memcpy(copy.fileVersion, details.fileVersion, sizeof(copy.fileVersion));
      *version = std::move(copy);
      return r;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  // Passes on the flags, the signing time and the two subject names, and leaves out the
  // certificate's serial number. Callers that need it use GetSignatureInfo.
  oqa::result_t GetSignature(zeph::avs::SignatureInfo* signature) override {
    try {
      if (!io_) return oqa::rc::kNotInitialized;
      if (!signature) return oqa::rc::kInvalidArgument;
      SignatureDetails details;
      const oqa::result_t r = GetSignatureInfo(&details);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceWarning)
            << APPMAN_TAG "Can't get module signature with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
      zeph::avs::SignatureInfo copy;
      copy.signatureFlags = details.signatureFlags;
      copy.signingTime = details.signingTime;
      copy.subjectCommonName = std::move(details.subjectCommonName);
      copy.subjectOrganizationName = std::move(details.subjectOrganizationName);
      *signature = std::move(copy);
      return r;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  // Supplies the stored I/O and leaves the check of details to the helper, which refuses null.
  oqa::result_t GetVersionInfo(const char16_t* language, VersionDetails* details) override {
    try {
      if (!io_ || !helper_) return oqa::rc::kNotInitialized;
      return helper_->GetVersionInfo(io_.get(), language, details);
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

  oqa::result_t GetSignatureInfo(SignatureDetails* details) override {
    try {
      if (!io_ || !helper_) return oqa::rc::kNotInitialized;
      return helper_->GetSignatureInfo(io_.get(), details);
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), APPMAN_TAG)
  }

 private:
  oqa::objptr_t<oqa::IIO> io_;
  oqa::objptr_t<IApplicationManagerHelper> helper_;
};

}  // namespace

oqa::result_t GetApplicationManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                           oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<ApplicationManagerImpl>(kApplicationManagerClassId, locator,
                                                          clsid, out);
}

// Checks what the ModuleInfoImpl constructor takes without a check. This function is noexcept and
// has no catch block, so nothing that can throw should be added to its body.
oqa::result_t CreateModuleInfo(oqa::IServiceLocator* locator, IApplicationManagerHelper* helper,
                               oqa::IIO* io, app_ctrl::IModuleInfo3** out) noexcept {
  if (!helper || !io || !out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  return oqa::CreateObject<ModuleInfoImpl>(locator, app_ctrl::IModuleInfo3::kIid,
                                           reinterpret_cast<void**>(out), helper, io);
}

// Returns 0 for text it can't use, which a caller can't tell from a real 0. Parsing stops at the
// first character that is not a hexadecimal digit, so "409x" gives 0x409. Leading spaces and a 0x
// prefix are accepted, as strtoull does.
std::uint32_t ParseHexNumber(const char16_t* text) noexcept {
  if (!text) return 0;
  char narrow[32] = {};
  std::size_t n = 0;
  for (; text[n] != u'\0'; ++n) {
    // At most 31 characters fit, which leaves the last zero of the array as the terminator.
    // Characters above 0x7f are refused because the cast to char could turn them into a different,
    // valid digit.
    if (n + 1 >= sizeof(narrow) || text[n] > 0x7f) return 0;
    narrow[n] = static_cast<char>(text[n]);
  }
  char* end = nullptr;
  const unsigned long long value = std::strtoull(narrow, &end, 16);
  // The first test catches text without any digit. The second catches numbers over 32 bits, and
  // also "-1", which strtoull wraps to its largest value.
  if (end == narrow || value > 0xffffffffull) return 0;
  return static_cast<std::uint32_t>(value);
}

// Expects a single bit: for 0x5 it returns null although 0x1 and 0x4 both have names. The names
// are string literals, so the pointer stays valid.
const char* GetSignatureFlagName(std::uint32_t bit) noexcept {
  for (const FlagName& flag : kSignatureFlagNames) {
    if (flag.bit == bit) return flag.name;
  }
  return nullptr;
}

}  // namespace module_info_provider
