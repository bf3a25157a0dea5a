// The scanned object: a plain holder of the facts of one object the engine examined.
#include "source/avs/avs_object.h"

#include <atomic>
#include <cstring>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/avengine/path_converter.h"
#include "source/avs/helpers.h"

namespace zeph::avs {
namespace {

// Keeps what a scan learned about one object, so that later steps can ask for it. CreateAvsObject
// makes the holder and calls Init once, which fixes path, parameters and type; the optional facts
// are set afterwards. Each optional fact has a flag that is raised after its value is stored, and
// its getter answers kNotFound while the flag is down. Properties live apart in a bag made on
// demand, through which NoteObjectChange and ObjectChangeOf pass on why a file was refused. Only
// the bag pointer is atomic, so callers must order the setting of other facts against reads from
// other threads.
#define AVS_OBJECT_TAG "zph: avs: object: "

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;

// The maker's name, upper-case ASCII; organisations that contain it count as trusted vendors.
constexpr char kMakerName[] = "VELMARUND";
// GetOsObjectId compares this with the kept path in exact case; a path equal to it is replaced by
// one built from the OS object's identifier.
constexpr char16_t kSystemMemoryName[] = u"System Memory";
constexpr char16_t kMicrosoftPrefix[] = u"Microsoft";

// A unit matches a pattern letter when it is that letter or its ASCII lower-case form; no
// other folding, so look-alike letters from other scripts never match.
bool MatchesLetter(char16_t unit, char letter) noexcept {
  // The pattern letter must be an upper-case ASCII letter for the arithmetic to hold: 'V' is 0x56,
  // and 0x56 - 0x41 + 0x61 gives 0x76, which is 'v'.
  return unit == static_cast<char16_t>(letter) || unit == static_cast<char16_t>(letter - 'A' + 'a');
}

// Tries each position as a start, so the name may stand anywhere in the text: "Velmarund Ltd"
// matches at 0.
bool ContainsMakerName(const oqa::types::u16string_t& text) noexcept {
  // The terminator counts in sizeof, so one is taken off: 10 - 1 leaves 9 letters.
  constexpr std::size_t kLength = sizeof(kMakerName) - 1;
  const std::size_t size = text.size();
  for (std::size_t start = 0; start < size; ++start) {
    if (!MatchesLetter(text[start], kMakerName[0])) continue;
    std::size_t k = 1;
    for (; k < kLength; ++k) {
      // Ending here loses no match, since a later start has even fewer units left. In "xVELMA" the
      // candidate at 1 runs out at k = 5, because 1 + 5 reaches the size of 6.
      if (start + k >= size) return false;  // a candidate cut off by the end ends the search
      if (!MatchesLetter(text[start + k], kMakerName[k])) break;
    }
    if (k == kLength) return true;
  }
  return false;
}

// Compares the raw units, so case matters and only the beginning counts: "Microsoft Corporation"
// passes, "microsoft" does not.
bool StartsWithMicrosoft(const oqa::types::u16string_t& text) noexcept {
  constexpr std::size_t kLength = sizeof(kMicrosoftPrefix) / sizeof(char16_t) - 1;
  // Must come before the memcmp, which would otherwise read past the end of a short text.
  if (text.size() < kLength) return false;
  return std::memcmp(text.data(), kMicrosoftPrefix, kLength * sizeof(char16_t)) == 0;
}

// n is the literal's length in units without its terminator. The size is compared first, so memcmp
// stays inside the text.
bool IsExactly(const oqa::types::u16string_t& text, const char16_t* literal, std::size_t n) {
  return text.size() == n && std::memcmp(text.data(), literal, n * sizeof(char16_t)) == 0;
}

// Generic, file and startup objects share the file kind, as each is named by a path. An unlisted
// type gives the unknown kind, not an error.
std::uint32_t KindOfObjectType(std::uint32_t type) noexcept {
  switch (type) {
    case kObjectSystemMemory:
      return kUniversalPathSystemMemory;
    case kObjectMbr:
      return kUniversalPathMbr;
    case kObjectVbr:
      return kUniversalPathVbr;
    case kObjectGeneric:
    case kObjectFile:
    case kObjectStartup:
      return kUniversalPathFile;
    default:
      return kUniversalPathUnknown;
  }
}

// Construction leaves the object empty, since a constructor cannot answer a result code; Init then
// fills it. Init is not part of IAvsObject, so only code that knows this class can call it.
class AvsObject : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                  public oqa::Implements<IAvsObject> {
 public:
  // The base class is initialized first, which is what lets the members below take its allocator.
  explicit AvsObject(oqa::IServiceLocator* locator)
      : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator),
        path_(GetAllocator()),
        parameters_(GetAllocator()) {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << AVS_OBJECT_TAG "AvsObject " << static_cast<const void*>(this) << " was created";
  }
  ~AvsObject() {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << AVS_OBJECT_TAG "AvsObject " << static_cast<const void*>(this) << " was destroyed";
    // The atomic holds a raw pointer, so its reference must be given back by hand. Null means that
    // no bag was ever made.
    if (oqa::IPropertyBag* bag = bag_.load(std::memory_order_acquire)) bag->Release();
  }

  oqa::result_t Init(const oqa::types::u16string_t& path, const ScannerParameters& parameters,
                     std::uint32_t type) {
    try {
      // A second Init is refused and leaves the first values in place, so path and type never
      // change once set.
      if (initialized_) return oqa::rc::kAlreadyDone;
      if (path.empty()) return oqa::rc::kInvalidArgument;
      // Both copies are made before a member is touched, so a failed allocation here leaves the
      // object as it was.
      oqa::types::u16string_t copied_path(path.data(), path.size(), GetAllocator());
      ScannerParameters copied_parameters = parameters;
      path_ = std::move(copied_path);
      parameters_ = std::move(copied_parameters);
      type_ = type;
      // Raised last, because the other methods take it as proof that path, parameters and type are
      // filled in.
      initialized_ = true;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  bool IsInitialized() override { return initialized_; }

  // Builds a second object through CreateAvsObject and then replays the known facts through its
  // setters. *out is written only at the end, so a failure leaves it untouched.
  oqa::result_t Clone(IAvsObject** out) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!out) return oqa::rc::kInvalidArgument;
      oqa::objptr_t<IAvsObject> clone;
      const oqa::result_t r =
          CreateAvsObject(GetServiceLocator(), path_, parameters_, type_, clone.put());
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << AVS_OBJECT_TAG "Can't create avs object with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
      // The copies of the facts are best effort, as the original's were set.
      if (oqa::IPropertyBag* bag = bag_.load(std::memory_order_acquire)) {
        // The properties go into the clone's own bag, so one set later on either object does not
        // appear on the other.
        clone->MergeProperties(bag);
      }
      // The flags are tested because each setter raises the clone's flag: without the test, a fact
      // that was never known would show up there as a known default value.
      if (user_data_set_) clone->SetUserData(&user_data_);
      if (hashes_set_) clone->SetHashes(md5_, sha256_);
      if (identity_set_) clone->SetFileIdentity(&identity_);
      if (signature_set_) clone->SetSignatureInfo(&signature_);
      if (format_set_) clone->SetFormatInfo(&format_, format_flag_);
      if (marked_) clone->Mark();
      *out = clone.detach();
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  std::uint8_t GetScannerType() override { return parameters_.scannerType; }

  // Works before Init as well and then answers the default parameters. The copy is made inside the
  // try because it may allocate.
  oqa::result_t GetScannerParameters(ScannerParameters* parameters) override {
    try {
      if (!parameters) return oqa::rc::kInvalidArgument;
      *parameters = parameters_;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  std::uint32_t GetObjectType() override { return type_; }

  oqa::result_t GetPath(oqa::types::u16string_t* path) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!path) return oqa::rc::kInvalidArgument;
      // The copy goes by data and size, so the text does not depend on a terminator.
      path->assign(path_.data(), path_.size());  // keeps the caller's allocator
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  // A missing value is reported before a null pointer: with data null, kNotFound says that nothing
  // is stored and kInvalidArgument that something is.
  oqa::result_t GetUserData(std::uint64_t* data) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!user_data_set_) return oqa::rc::kNotFound;
    if (!data) return oqa::rc::kInvalidArgument;
    *data = user_data_;
    return oqa::rc::kOk;
  }

  oqa::result_t SetUserData(const std::uint64_t* data) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!data) return oqa::rc::kInvalidArgument;
    user_data_ = *data;
    // Zero is a legal value, so only this flag can tell "set to 0" from "never set".
    user_data_set_ = true;
    return oqa::rc::kOk;
  }

  oqa::result_t GetPropertyBag(oqa::IPropertyBag** bag) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!bag) return oqa::rc::kInvalidArgument;
    oqa::IPropertyBag* own = nullptr;
    // Even a caller that only wants to read makes the bag here if there is none yet.
    const oqa::result_t r = OwnBag(&own);
    if (oqa::Failed(r)) return r;
    // OwnBag lends its pointer, so the caller's reference is added here. Without it the caller's
    // Release would take away the one that bag_ owns.
    own->AddRef();
    *bag = own;
    return oqa::rc::kOk;
  }

  // The given bag is only the source; this object's own bag is made first if needed and receives
  // the properties.
  oqa::result_t MergeProperties(oqa::IPropertyBag* bag) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!bag) return oqa::rc::kInvalidArgument;
      oqa::IPropertyBag* own = nullptr;
      const oqa::result_t r = OwnBag(&own);
      if (oqa::Failed(r)) return r;
      return MergePropertyBag(own, bag);
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  bool HasHashes() override { return initialized_ && hashes_set_; }

  // The caller's buffer must have room for 16 bytes; no size is passed that could be tested.
  oqa::result_t GetMd5(std::uint8_t* md5) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!hashes_set_) return oqa::rc::kNotFound;
    if (!md5) return oqa::rc::kInvalidArgument;
    std::memcpy(md5, md5_, sizeof(md5_));
    return oqa::rc::kOk;
  }

  // Needs a caller's buffer of 32 bytes, and answers from the same flag as the MD5.
  oqa::result_t GetSha256(std::uint8_t* sha256) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!hashes_set_) return oqa::rc::kNotFound;
    if (!sha256) return oqa::rc::kInvalidArgument;
    std::memcpy(sha256, sha256_, sizeof(sha256_));
    return oqa::rc::kOk;
  }

  oqa::result_t SetHashes(const std::uint8_t* md5, const std::uint8_t* sha256) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    // Both digests are required, and tested before either is written, so a refused call changes
    // nothing and one flag can stand for the pair.
    if (!md5 || !sha256) return oqa::rc::kInvalidArgument;
    std::memcpy(md5_, md5, sizeof(md5_));
    std::memcpy(sha256_, sha256, sizeof(sha256_));
    hashes_set_ = true;
    return oqa::rc::kOk;
  }

  oqa::result_t GetFileIdentity(oqa::FileIdentity* identity) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    // Unlike the other optional facts, a null pointer is reported here before a missing value, so
    // a null argument cannot serve as a test for presence.
    if (!identity) return oqa::rc::kInvalidArgument;
    if (!identity_set_) return oqa::rc::kNotFound;
    *identity = identity_;
    return oqa::rc::kOk;
  }

  oqa::result_t SetFileIdentity(const oqa::FileIdentity* identity) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!identity) return oqa::rc::kInvalidArgument;
    identity_ = *identity;
    identity_set_ = true;
    return oqa::rc::kOk;
  }

  oqa::result_t GetSignatureInfo(SignatureInfo* info) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!signature_set_) return oqa::rc::kNotFound;
      if (!info) return oqa::rc::kInvalidArgument;
      *info = signature_;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  oqa::result_t SetSignatureInfo(const SignatureInfo* info) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!info) return oqa::rc::kInvalidArgument;
      signature_ = *info;
      // Raised after the copy, so if the first copy throws, the getter still answers kNotFound.
      signature_set_ = true;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  oqa::result_t GetFormatInfo(FormatInfo* info, std::uint8_t* flag) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!format_set_) return oqa::rc::kNotFound;
      // Both outputs are required, so a caller cannot ask for the format without its flag.
      if (!info || !flag) return oqa::rc::kInvalidArgument;
      *info = format_;
      *flag = format_flag_;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  oqa::result_t SetFormatInfo(const FormatInfo* info, std::uint8_t flag) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!info) return oqa::rc::kInvalidArgument;
      format_ = *info;
      format_flag_ = flag;
      format_set_ = true;
      return oqa::rc::kOk;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

  oqa::result_t GetProperty(std::uint32_t id, ObjectPropertyValue* value) override {
    if (!initialized_) return oqa::rc::kNotInitialized;
    // Ids above this one stop here, which lets the default case below answer for the trusted
    // vendor. A new property needs a change in both places.
    if (id > kPropertyTrustedVendor) return oqa::rc::kNotFound;
    const bool needs_hashes = id == kPropertyMd5 || id == kPropertySha256;
    // Picks the fact the property rests on. An object with hashes but no signature answers for its
    // MD5, yet gives kNotFound for a trusted signature.
    if (needs_hashes ? !hashes_set_ : !signature_set_) return oqa::rc::kNotFound;
    if (!value) return oqa::rc::kInvalidArgument;
    const std::uint32_t flags = signature_.signatureFlags;
    // These are masks whose bits must all be present. Comparing with the whole mask matters: a
    // plain non-zero test would pass an object that is signed but not trusted.
    constexpr std::uint32_t kTrusted = kSignatureSigned | kSignatureTrusted;
    constexpr std::uint32_t kExplicit = kTrusted | kSignatureExplicit;
    switch (id) {
      case kPropertyMd5:
        // Lends a pointer into this object instead of copying. It is good only while the object
        // lives, and a later SetHashes changes the bytes behind it.
        value->data = md5_;
        value->size = sizeof(md5_);
        return oqa::rc::kOk;
      case kPropertySha256:
        value->data = sha256_;
        value->size = sizeof(sha256_);
        return oqa::rc::kOk;
      case kPropertyTrustedSignature:
        SetNumber(value, (flags & kTrusted) == kTrusted);
        return oqa::rc::kOk;
      case kPropertyExplicitTrustedSignature:
        SetNumber(value, (flags & kExplicit) == kExplicit);
        return oqa::rc::kOk;
      default: {
        const oqa::types::u16string_t& organization = signature_.subjectOrganizationName;
        // The explicit trusted signature is a condition for all three ways to qualify, so a name
        // alone is never enough. With "Microsoft Corporation" and only the signed and trusted bits
        // the answer is 0; with the explicit bit added it is 1.
        const bool vendor = (flags & kExplicit) == kExplicit &&
                            ((flags & kSignatureTrustedVendor) != 0 ||
                             ContainsMakerName(organization) || StartsWithMicrosoft(organization));
        SetNumber(value, vendor);
        return oqa::rc::kOk;
      }
    }
  }

  bool IsMarked() override { return marked_; }

  // Needs no Init and answers the same code on every call, so the result does not tell whether the
  // mark was new. Nothing takes the mark off again.
  oqa::result_t Mark() override {
    marked_ = true;
    return oqa::rc::kFalse;
  }

  // Names the object for the OS it belongs to. The kind follows from the object type; the path is
  // the kept one, except for a memory object without a path of its own, whose path the converter
  // builds.
  oqa::result_t GetOsObjectId(UniversalPath* id) override {
    try {
      if (!initialized_) return oqa::rc::kNotInitialized;
      if (!id || parameters_.osScannerType == kOsScannerUnknown ||
          parameters_.scannerType == kScannerUnknown) {
        return oqa::rc::kInvalidArgument;
      }
      // Written before the later checks, so after a failure the kind may already have changed; use
      // the result only on success.
      id->kind = KindOfObjectType(type_);
      // For the active OS the kept path is already right, so this returns before a converter is
      // needed.
      if (parameters_.osScannerType == kOsScannerActive) {
        id->path.assign(path_.data(), path_.size());
        return oqa::rc::kOk;
      }
      oqa::objptr_t<avengine::IPathConverter> converter;
      // Looked up ahead of the branches below, so for any OS that is not the active one a missing
      // converter fails the call, even where the kept path would be the answer.
      oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, converter);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << AVS_OBJECT_TAG "Can't query path converter with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
      const std::uint8_t type = parameters_.scannerType;
      // Memory and startup scans of such an OS must carry its object. The memory branch below
      // relies on this test when it queries that object.
      if ((type == kScannerMemory || type == kScannerStartup) && !parameters_.object) {
        OQA_TRACE(GetTracer(), kTraceError) << AVS_OBJECT_TAG "Invalid OS object";
        return oqa::rc::kInvalidArgument;
      }
      if (type == kScannerMemory) {
        // The array has 14 units with its terminator, which leaves 13 for the name.
        constexpr std::size_t kNameLength = sizeof(kSystemMemoryName) / sizeof(char16_t) - 1;
        // A memory object with a real path keeps it; only the bare "System Memory" name goes on to
        // the identifier.
        if (!path_.empty() && !IsExactly(path_, kSystemMemoryName, kNameLength)) {
          id->path.assign(path_.data(), path_.size());
          return oqa::rc::kOk;
        }
        std::uint8_t os_id[16] = {};
        oqa::objptr_t<avengine::IOsObject> os_object;
        r = oqa::QueryInterfaceAs(parameters_.object.get(), os_object);
        // Runs only if the interface was found, so the single check below covers both steps and
        // logs whichever code failed.
        if (oqa::Succeeded(r)) r = os_object->GetUniqueId(os_id);
        if (oqa::Failed(r)) {
          OQA_TRACE(GetTracer(), kTraceError)
              << AVS_OBJECT_TAG "Can't get OS unique ID with error 0x" << std::hex
              << static_cast<unsigned>(r);
          return r;
        }
        return converter->GetMemoryPath(GetServiceLocator(), os_id, id);
      }
      // A range test that relies on the numeric order of the scanner constants: a new type
      // numbered between these two is given the kept path without further notice.
      if (type >= kScannerStartup && type <= kScannerEfi) {
        id->path.assign(path_.data(), path_.size());
        return oqa::rc::kOk;
      }
      return oqa::rc::kUnspecifiedError;
    }
    OQA_CATCH_ALL_RETURN(GetTracer(), AVS_OBJECT_TAG)
  }

 private:
  // The object's bag (borrowed), made when it is first asked for: most objects never carry a
  // property. Threads that ask at once keep the first bag made.
  oqa::result_t OwnBag(oqa::IPropertyBag** out) noexcept {
    // The acquire load pairs with the release in the exchange below, so a thread that sees the
    // pointer also sees a fully built bag.
    oqa::IPropertyBag* held = bag_.load(std::memory_order_acquire);
    if (!held) {
      oqa::objptr_t<oqa::IPropertyBag> made;
      const oqa::result_t r =
          oqa::CreatePropertyBag(GetServiceLocator(), oqa::IPropertyBag::kIid, made.put_void());
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << AVS_OBJECT_TAG "Can't create property bag object with error 0x" << std::hex
            << static_cast<unsigned>(r);
        return r;
      }
      // If another thread was first, the exchange puts its pointer into held. Say A and B both
      // read null and A stores its bag: B's exchange fails, held becomes A's bag, and B's own is
      // released when made goes out of scope.
      if (bag_.compare_exchange_strong(held, made.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        // The reference passes from the smart pointer to bag_, and the destructor gives it back.
        held = made.detach();
      }
    }
    *out = held;
    return oqa::rc::kOk;
  }

  // Fills only the number and its size of 4 bytes; the data pointer stays as the caller had it.
  static void SetNumber(ObjectPropertyValue* value, bool on) noexcept {
    value->value = on ? 1 : 0;
    value->size = sizeof(std::uint32_t);
  }

  // Goes from false to true once, in Init, and is never lowered.
  bool initialized_ = false;
  oqa::types::u16string_t path_;
  std::atomic<oqa::IPropertyBag*> bag_{nullptr};  // owns one reference once made
  // Its object may be null, which GetOsObjectId tests before using it.
  ScannerParameters parameters_;
  std::uint32_t type_ = kObjectGeneric;
  std::uint64_t user_data_ = 0;
  bool user_data_set_ = false;
  std::uint8_t md5_[16] = {};
  std::uint8_t sha256_[32] = {};
  // Covers md5_ and sha256_ together, since SetHashes takes only the pair.
  bool hashes_set_ = false;
  oqa::FileIdentity identity_;
  bool identity_set_ = false;
  SignatureInfo signature_;
  bool signature_set_ = false;
  FormatInfo format_;
  std::uint8_t format_flag_ = 0;
  bool format_set_ = false;
  bool marked_ = false;
};

}  // namespace

const char* GetObjectTypeName(std::uint32_t type) noexcept {
  // The position in the table is the type number, so the order must follow the object type
  // constants. With six names, 5 gives "Startup" and 6 gives an empty string, never null, so the
  // result can be streamed directly.
  static const char* const kNames[] = {"Generic", "MBR", "VBR", "File", "System Memory", "Startup"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "";
}

// Best effort: a missing bag or a failed write is dropped without a word, so the caller's own
// error code stays the one that counts.
void NoteObjectChange(IAvsObject* object, std::uint32_t change) noexcept {
  if (!object) return;
  oqa::objptr_t<oqa::IPropertyBag> bag;
  if (oqa::Failed(object->GetPropertyBag(bag.put())) || !bag) return;
  const oqa::PropertyValue value = oqa::PropertyValue::FromUInt32(change);
  bag->SetProperty(kObjectChangeProperty, &value);
}

// Answers 0 for a null object, a missing note and a value of another type alike, so a noted change
// of 0 looks the same as none.
std::uint32_t ObjectChangeOf(IAvsObject* object) noexcept {
  if (!object) return 0;
  oqa::objptr_t<oqa::IPropertyBag> bag;
  if (oqa::Failed(object->GetPropertyBag(bag.put())) || !bag) return 0;
  oqa::PropertyValue value;
  // The tag is tested before the value is read as a 32-bit number, which is the form
  // NoteObjectChange stores.
  if (oqa::Failed(bag->GetProperty(kObjectChangeProperty, &value)) ||
      value.tag() != oqa::PropertyValue::kUInt32) {
    return 0;
  }
  return value.get<std::uint32_t>();
}

// Refuses bad arguments before touching *out; from then on *out is null unless the whole creation
// succeeds.
oqa::result_t CreateAvsObject(oqa::IServiceLocator* locator, const oqa::types::u16string_t& path,
                              const ScannerParameters& parameters, std::uint32_t type,
                              IAvsObject** out) noexcept {
  if (!locator || !out || path.empty()) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  // Made for every scanned object: the tracer is looked up only for a failure's line.
  const auto failed = [locator](const char* what, oqa::result_t code) {
    // The tracer is held only for this one line, and the code comes back so that the caller can
    // return it directly.
    const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
    OQA_TRACE(tracer, kTraceError)
        << AVS_OBJECT_TAG << what << std::hex << static_cast<unsigned>(code);
    return code;
  };
  oqa::objptr_t<IAvsObject> object;
  oqa::result_t r = oqa::CreateObject<AvsObject>(locator, object);
  if (oqa::Failed(r)) return failed("Can't create avs object with error 0x", r);
  // The cast is sound because the object was made as an AvsObject just above. If Init fails, the
  // smart pointer releases the half-made object.
  r = static_cast<AvsObject*>(object.get())->Init(path, parameters, type);
  if (oqa::Failed(r)) return failed("Can't init avs object with error 0x", r);
  *out = object.detach();
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
