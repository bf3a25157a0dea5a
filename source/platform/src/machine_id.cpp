// The PCID from the first system identity file that answers, and the machine id parsed from it.
#include "source/platform/machine_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ios>
#include <string_view>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/md5.h"

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
using oqa::types::string_t;
using oqa::types::string_view;
using oqa::types::u16string_t;
using oqa::types::u16string_view;
namespace rc = oqa::rc;

namespace {

// Gives 0 to 15 for a hex digit of either case, for example 11 for both 'b' and 'B', and -1 for
// anything else. The negative value lets ParseGuid test both digits of a pair after reading them.
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes 36 characters, or 38 with braces, and needs no terminating zero. Bytes are stored in text
// order without swapping the first groups, so a text starting "01234567-89ab" gives 01 23 45 67 89
// ab. On a syntax error out may already hold the bytes parsed before it, so callers should use it
// only after success.
result_t ParseGuid(const char* text, std::size_t length, std::uint8_t out[16]) noexcept {
  if (!text || !out) return rc::kGuidSyntaxError;
  const char* p = text;
  if (length == 38) {
    // Both braces are required; the closing one is checked here because the loop below stops right
    // before it.
    if (text[0] != '{' || text[37] != '}') return rc::kGuidSyntaxError;
    ++p;
  } else if (length != 36) {
    return rc::kGuidSyntaxError;
  }
  // Pairs per group; a '-' follows every group but the last.
  static constexpr int kGroups[] = {4, 2, 2, 2, 6};
  std::size_t byte = 0;
  for (std::size_t group = 0; group < std::size(kGroups); ++group) {
    // The test also steps over the dash. With 32 digits and 4 dashes the loop reads exactly 36
    // characters, which the length check has guaranteed.
    if (group != 0 && *p++ != '-') return rc::kGuidSyntaxError;
    for (int pair = 0; pair < kGroups[group]; ++pair) {
      const int high = HexValue(*p++);
      const int low = HexValue(*p++);
      if (high < 0 || low < 0) return rc::kGuidSyntaxError;
      // The pair "7f" gives 7 << 4 | 15, which is 0x7f.
      out[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    }
  }
  return rc::kOk;
}

namespace midcalc {
namespace {

// A macro and not a constant, so that it joins with the string literals next to it.
#define MIDCALC_TAG "zph: midcalc: "

// Reads a small system file byte by byte through a buffer; a read error counts as its end.
class SystemFile {
 public:
  // The descriptor is closed on exec, so child programs do not inherit it. Opening does not throw;
  // callers ask is_open() first and take the reason from error().
  explicit SystemFile(const char* path) noexcept : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
    // errno is saved at once, because later library calls may overwrite it before the caller logs
    // it.
    if (fd_ < 0) error_ = errno;
  }
  ~SystemFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor; a copy would close the same number a second time, by when it
  // might belong to another file.
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  bool is_open() const noexcept { return fd_ >= 0; }
  int error() const noexcept { return error_; }

  // The next byte, or -1 at the end.
  int Next() noexcept {
    // Equal positions mean that the buffer is used up, or that nothing has been read yet, since
    // both start at zero.
    if (position_ == filled_) {
      if (!Fill()) return -1;
    }
    // The buffer holds unsigned bytes, so 0xff comes out as 255 and cannot be mistaken for the -1
    // that marks the end.
    return buffer_[position_++];
  }

 private:
  // Replaces the whole buffer, so it may run only when each byte in it has been handed out. On
  // failure the positions stay equal, and the next call to Next() tries to read again.
  bool Fill() noexcept {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      // A signal that interrupts the read is not the end of the file, so the read is repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      filled_ = static_cast<std::size_t>(n);
      position_ = 0;
      return true;
    }
  }

  // Negative when opening failed, in which case the destructor has nothing to close.
  int fd_;
  int error_ = 0;
  std::uint8_t buffer_[256];
  // Bytes from position_ up to filled_ are still unread; position_ does not pass filled_, and
  // filled_ does not pass the buffer size.
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
};

// Bytes as the trace stream takes them.
std::string_view Text(string_view bytes) noexcept { return {bytes.data(), bytes.size()}; }

// A fixed ASCII set, so the result does not depend on the process locale. It takes an int because
// Next() returns one.
bool IsSpace(int c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first whitespace-delimited word; its full length is answered, but only its first bytes are
// kept, so that an odd file cannot make the calculation hold much memory.
std::uint64_t ReadWord(SystemFile& file, string_t& word) {
  // Room enough for the longest word that callers accept, 36 characters. A word of 100 characters
  // leaves 64 in word but returns 100, so the callers' exact length checks reject it and no
  // shortened word is used.
  constexpr std::uint64_t kKept = 64;
  int c = file.Next();
  while (c >= 0 && IsSpace(c)) c = file.Next();
  // An empty or blank file leaves the length at zero. Whatever follows the first word, such as the
  // closing newline, is not looked at.
  std::uint64_t length = 0;
  for (; c >= 0 && !IsSpace(c); c = file.Next()) {
    if (length < kKept) word.push_back(static_cast<char>(c));
    ++length;
  }
  return length;
}

// "0x" + errno in hex + " (" + its text + ")" follow the caller's words.
void LogOpenFailure(oqa::ITracer* tracer, std::uint32_t level, const char* what, int error) {
  char buffer[128];
  // This form of strerror_r returns the text, which may be a constant string and not the buffer,
  // so the returned pointer is what gets printed.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  OQA_TRACE(tracer, level) << MIDCALC_TAG "Can't open " << what << " with error 0x" << std::hex
                           << static_cast<unsigned>(error) << std::dec << " (" << text << ")";
}

// Changes ASCII letters only. It gives the same id one spelling, whether its source wrote it in
// lower or upper case.
void ToUpper(u16string_t& text) noexcept {
  for (char16_t& unit : text) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - (u'a' - u'A'));
  }
}

// Whether the text, without braces, parses as a GUID.
bool IsGuidText(u16string_view text) noexcept {
  char narrow[36];
  // A text with braces has 38 units and fails here; MakePcidText adds the braces after this check.
  if (text.size() != sizeof narrow) return false;
  for (std::size_t i = 0; i < sizeof narrow; ++i) {
    // Without this test the narrowing cast could turn a foreign character into a hex digit: 0x0141
    // would become 0x41, the letter 'A'.
    if (text[i] >= 0x80) return false;
    narrow[i] = static_cast<char>(text[i]);
  }
  // The parsed bytes are dropped, as only the verdict matters here.
  std::uint8_t bytes[16];
  return ParseGuid(narrow, sizeof narrow, bytes) == rc::kOk;
}

// The upper-case "{...}" form of a UTF-8 identity text (the word as read, for the messages);
// 0x80000046 for malformed UTF-8, 0x80000311 for a text that is not a GUID.
result_t MakePcidText(oqa::ITracer* tracer, string_view text, const char* what, u16string_t& out) {
  // Works on a local copy and writes out only after the conversion and the GUID check have passed,
  // so a failure leaves the caller's string as it was.
  u16string_t wide;
  if (!oqa::text::Utf8ToUtf16(text, wide)) {
    OQA_TRACE(tracer, kTraceError)
        << MIDCALC_TAG "Can't convert <" << Text(text) << "> with error 0x80000046";
    return rc::kInvalidArgument;
  }
  ToUpper(wide);
  if (!IsGuidText(wide)) {
    OQA_TRACE(tracer, kTraceError)
        << MIDCALC_TAG "Unexpected " << what << " <" << Text(text) << ">. Expected a GUID";
    return rc::kGuidSyntaxError;
  }
  // Braces turn the 36 characters into the 38-character form that IsDummyMainboard and the machine
  // id parser expect.
  out.assign(u"{");
  out.append(wide);
  out.push_back(u'}');
  return rc::kOk;
}

// A digest in the GUID text form: bytes 3 2 1 0, 5 4, 7 6 of the first groups in reverse.
void DigestToGuidText(const std::uint8_t digest[16], u16string_t& out) {
  // The digits are lower case; FromHardwareInfo raises the result to upper case, as MakePcidText
  // does for the other sources.
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  // The -1 entries mark the dashes: 16 bytes and 4 dashes give 36 characters. A digest starting 01
  // 02 03 04 05 06 07 08 becomes "04030201-0605-0807-". Changing this order would change the ids
  // of machines identified by their hardware.
  static constexpr int kOrder[] = {3,  2, 1, 0,  -1, 5,  4,  -1, 7,  6,
                                   -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  out.clear();
  for (int index : kOrder) {
    if (index < 0) {
      out.push_back(u'-');
      continue;
    }
    out.push_back(kDigits[digest[index] >> 4]);
    out.push_back(kDigits[digest[index] & 0xf]);
  }
}

}  // namespace

// Answers the word as it stands in the file, with its letter case kept and only its length
// checked. Whether it is a GUID is left to FromMainboardId, while FromHardwareInfo hashes it even
// if it is not. The output is not touched unless the read succeeds.
result_t ReadMainboardId(oqa::IServiceLocator* locator, const SystemFiles& files, string_t* out) {
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    if (!out) return rc::kInvalidArgument;
    SystemFile file(files.mainboard_id);
    if (!file.is_open()) {
      LogOpenFailure(tracer.get(), kTraceError, "mainboard info", file.error());
      return rc::kUnexpected;
    }
    string_t word;
    const std::uint64_t length = ReadWord(file, word);
    if (length != 36) {
      OQA_TRACE(tracer, kTraceError)
          << MIDCALC_TAG "Unexpected mainboard info size " << length << ". Expected 36";
      return rc::kUnexpected;
    }
    out->assign(word.view());
    OQA_TRACE(tracer, kTraceInfo) << MIDCALC_TAG "Mainboard id <" << Text(word) << ">";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

// Turns the raw board id into a PCID. A placeholder board id still succeeds here;
// GenerateMachineIdOnline is the one that turns it down.
result_t FromMainboardId(oqa::IServiceLocator* locator, const SystemFiles& files,
                         u16string_t* out) {
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    if (!out) return rc::kInvalidArgument;
    string_t word;
    result_t r = ReadMainboardId(locator, files, &word);
    if (oqa::Failed(r)) return r;
    u16string_t pcid;
    r = MakePcidText(tracer.get(), word.view(), "mainboard info", pcid);
    if (oqa::Failed(r)) return r;
    out->assign(pcid.view());
    OQA_TRACE(tracer, kTraceInfo) << MIDCALC_TAG "PCID generated via Mainboard id " << out->c_str();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

bool IsDummyMainboard(oqa::IServiceLocator*, const u16string_t& pcid) {
  // The size without the terminating zero.
  constexpr std::size_t kLength = sizeof(kDummyMainboardId) - 1;
  // Expects the braced form made by MakePcidText. The size test comes first, so the index of the
  // closing brace is within the text.
  if (pcid.size() != kLength + 2 || pcid[0] != u'{' || pcid[kLength + 1] != u'}') return false;
  for (std::size_t i = 0; i < kLength; ++i) {
    // The shift by one skips the opening brace. Letter case counts in this comparison.
    if (pcid[i + 1] != static_cast<char16_t>(kDummyMainboardId[i])) return false;
  }
  return true;
}

result_t FromDbusMachineId(oqa::IServiceLocator* locator, const SystemFiles& files,
                           u16string_t* out) {
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    if (!out) return rc::kInvalidArgument;
    SystemFile file(files.dbus_machine_id);
    if (!file.is_open()) {
      LogOpenFailure(tracer.get(), kTraceError, "dbus info", file.error());
      return rc::kUnexpected;
    }
    string_t word;
    const std::uint64_t length = ReadWord(file, word);
    // The id is expected as 32 digits without dashes. The check comes before the inserts below,
    // whose fixed positions need a word of that length.
    if (length != 32) {
      OQA_TRACE(tracer, kTraceError)
          << MIDCALC_TAG "Unexpected dbus info size " << length << ". Expected 32";
      return rc::kUnexpected;
    }
    // Groups of 8, 4, 4, 4 and 12 characters.
    for (std::uint64_t at : {8, 13, 18, 23}) word.insert(at, "-", 1);
    // The insert positions count the dashes already put in: 8, then 8 + 1 + 4 = 13, then 18 and
    // 23. The word has now grown from 32 to 36 characters, the length MakePcidText requires.
    u16string_t pcid;
    const result_t r = MakePcidText(tracer.get(), word.view(), "dbus info", pcid);
    if (oqa::Failed(r)) return r;
    out->assign(pcid.view());
    OQA_TRACE(tracer, kTraceInfo) << MIDCALC_TAG "PCID generated via dbus info " << out->c_str();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

// Takes the serial from a page with a 4-byte header and 20 characters after it. Size, header and
// characters must all fit before out is written, so a failure leaves it unchanged.
result_t ReadDiskSerial(oqa::IServiceLocator* locator, const SystemFiles& files, string_t* out) {
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    if (!out) return rc::kInvalidArgument;
    constexpr std::uint64_t kPageSize = 24;
    // Written as the little-endian reading of the header bytes 00 80 00 14.
    constexpr std::uint32_t kHeader = 0x14008000;  // device type 0, page 0x80, length 20
    SystemFile file(files.disk_serial_page);
    if (!file.is_open()) {
      LogOpenFailure(tracer.get(), kTraceWarning, "harddisk pg", file.error());
      return rc::kUnexpected;
    }
    std::uint8_t page[kPageSize];
    std::uint64_t count = 0;
    for (int c = file.Next(); c >= 0; c = file.Next()) {
      // Bytes past the page size are counted but not stored, so a longer file cannot overrun the
      // array and its real size still reaches the log.
      if (count < kPageSize) page[count] = static_cast<std::uint8_t>(c);
      ++count;
    }
    if (count == 0) {
      OQA_TRACE(tracer, kTraceWarning) << MIDCALC_TAG "Harddisk pg is empty";
      return rc::kUnexpected;
    }
    if (count != kPageSize) {
      OQA_TRACE(tracer, kTraceError)
          << MIDCALC_TAG "Unexpected harddisk pg size " << count << ". Expected 24";
      return rc::kUnexpected;
    }
    // Shifting byte by byte gives the same value on machines of either byte order. The page is
    // completely filled at this point, because its size was checked above.
    const std::uint32_t header =
        static_cast<std::uint32_t>(page[0]) | static_cast<std::uint32_t>(page[1]) << 8 |
        static_cast<std::uint32_t>(page[2]) << 16 | static_cast<std::uint32_t>(page[3]) << 24;
    if (header != kHeader) {
      OQA_TRACE(tracer, kTraceError) << MIDCALC_TAG "Unexpected harddisk pg header 0x" << std::hex
                                     << header << ". Expected 0x14008000";
      return rc::kNotSupported;
    }
    for (std::uint64_t i = 4; i < kPageSize; ++i) {
      // Printable ASCII only. Spaces pass, so any padding stays part of the serial and of the hash
      // made from it.
      if (page[i] < 0x20 || page[i] > 0x7e) {
        OQA_TRACE(tracer, kTraceError) << MIDCALC_TAG "Unexpected harddisk pg byte 0x" << std::hex
                                       << static_cast<unsigned>(page[i]);
        return rc::kUnexpected;
      }
    }
    // The 20 characters have no terminating zero, hence the explicit length.
    out->assign(reinterpret_cast<const char*>(page + 4), kPageSize - 4);
    OQA_TRACE(tracer, kTraceInfo) << MIDCALC_TAG "Harddisk id <" << Text(*out) << ">";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

// Hashes the disk serial and the board id into one PCID. Either alone is enough, but the id then
// differs from the one both would give, so a source that appears or vanishes later changes the
// result.
result_t FromHardwareInfo(oqa::IServiceLocator* locator, const SystemFiles& files,
                          u16string_t* out) {
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    if (!out) return rc::kInvalidArgument;
    // A source that fails leaves its part empty; the other one may still name the machine.
    string_t serial;
    string_t mainboard;
    // Both results are ignored on purpose: the readers leave the string empty on failure, and that
    // emptiness is what the checks below test.
    ReadDiskSerial(locator, files, &serial);
    ReadMainboardId(locator, files, &mainboard);
    // A placeholder board id alone would give the same hash on each machine that has it. Together
    // with a serial it is accepted, since the serial tells the machines apart.
    if (serial.empty() && mainboard.view() == string_view(kDummyMainboardId)) {
      OQA_TRACE(tracer, kTraceInfo)
          << MIDCALC_TAG "Skip hardware info due dummy motherboard <" << Text(mainboard) << ">";
      return rc::kProhibited;
    }
    // The serial goes first with no separator, so a full pair makes 20 + 36 = 56 bytes. The order
    // is part of the id and must stay.
    string_t material(serial);
    material.append(mainboard);
    if (material.empty()) {
      OQA_TRACE(tracer, kTraceError) << MIDCALC_TAG "Can't get hardware info with error 0x80000040";
      return rc::kUnexpected;
    }
    std::uint8_t digest[16];
    md5::Context md5_context;
    md5::Init(md5_context);
    md5::Update(md5_context, material.data(), material.size());
    md5::Final(md5_context, digest);
    u16string_t text;
    // The digest already has GUID form, so the braces are added here without the checks of
    // MakePcidText.
    DigestToGuidText(digest, text);
    ToUpper(text);
    u16string_t pcid(u"{");
    pcid.append(text);
    pcid.push_back(u'}');
    out->assign(pcid.view());
    OQA_TRACE(tracer, kTraceInfo) << MIDCALC_TAG "PCID generated via hardware info "
                                  << out->c_str();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

// Follows the same steps as FromMainboardId but keeps the result for the last resort, as its value
// holds for one boot only.
result_t FromBootId(oqa::IServiceLocator* locator, const SystemFiles& files, u16string_t* out) {
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    if (!out) return rc::kInvalidArgument;
    SystemFile file(files.boot_id);
    if (!file.is_open()) {
      LogOpenFailure(tracer.get(), kTraceError, "boot info", file.error());
      return rc::kUnexpected;
    }
    string_t word;
    const std::uint64_t length = ReadWord(file, word);
    if (length != 36) {
      OQA_TRACE(tracer, kTraceError)
          << MIDCALC_TAG "Unexpected boot info size " << length << ". Expected 36";
      return rc::kUnexpected;
    }
    u16string_t pcid;
    const result_t r = MakePcidText(tracer.get(), word.view(), "boot info", pcid);
    if (oqa::Failed(r)) return r;
    out->assign(pcid.view());
    // A boot id changes with every boot: the machine will not be recognised again.
    OQA_TRACE(tracer, kTraceWarning) << MIDCALC_TAG "PCID generated via boot info " << out->c_str();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

// Tries the sources from the preferred to the least lasting and takes the first that succeeds.
// Each source logs its own failure, so the loop drops the codes and the caller learns only that
// none worked.
result_t GenerateMachineIdOnline(oqa::IServiceLocator* locator, const SystemFiles& files,
                                 u16string_t* out) {
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    if (!out) return rc::kInvalidArgument;
    OQA_TRACE(tracer, kTraceInfo) << MIDCALC_TAG "Online way of generating a MachineId";
    u16string_t pcid;
    if (oqa::Succeeded(FromMainboardId(locator, files, &pcid))) {
      // Success is not enough for the board id: a placeholder shared by many machines would give
      // them all one PCID.
      if (!IsDummyMainboard(locator, pcid)) {
        out->assign(pcid.view());
        return rc::kOk;
      }
      OQA_TRACE(tracer, kTraceInfo)
          << MIDCALC_TAG "Regenerate PCID <" << pcid.c_str() << "> due dummy motherboard";
      pcid.clear();
    }
    using Source = result_t (*)(oqa::IServiceLocator*, const SystemFiles&, u16string_t*);
    // The order decides which id a machine gets, so moving an entry changes existing ids. The boot
    // id stays last because it is lost on restart.
    for (Source source : {&FromDbusMachineId, &FromHardwareInfo, &FromBootId}) {
      if (oqa::Succeeded(source(locator, files, &pcid))) {
        out->assign(pcid.view());
        return rc::kOk;
      }
    }
    OQA_TRACE(tracer, kTraceError) << MIDCALC_TAG "Generate PCID failed";
    return rc::kUnexpected;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

// Copies the PCID unchanged, so the machine id text equals the PCID text, braces included.
result_t MakePseudoGuid(const u16string_t& pcid, u16string_t* out) {
  if (!out) return rc::kInvalidArgument;
  out->assign(pcid.view());
  return rc::kOk;
}

// If the second mutex cannot be made, the first is destroyed by hand, because the destructor does
// not run for an object whose constructor threw.
Identifiers::Identifiers(const SystemFiles& files) : files_(files) {
  oqa::sync::InitRecursiveMutex(&pcid_mutex_);
  try {
    oqa::sync::InitRecursiveMutex(&machine_id_mutex_);
  } catch (...) {
    ::pthread_mutex_destroy(&pcid_mutex_);
    throw;
  }
}

Identifiers::~Identifiers() {
  ::pthread_mutex_destroy(&machine_id_mutex_);
  ::pthread_mutex_destroy(&pcid_mutex_);
}

// Calculates once and then answers from pcid_. When no source works it still succeeds with the
// default PCID, so callers cannot tell the two cases apart by the result code.
result_t Identifiers::GetPcid(oqa::IServiceLocator* locator, u16string_t* out) {
  if (!locator || !out) return rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    // Held during the whole calculation, so threads that arrive together wait for one result and
    // do not each read the files.
    oqa::sync::MutexLock lock(&pcid_mutex_);
    if (!pcid_.empty()) {
      out->assign(pcid_.view());
      return rc::kOk;
    }
    u16string_t pcid;
    if (oqa::Failed(GenerateMachineIdOnline(locator, files_, &pcid))) {
      pcid.assign(kDefaultPcid);
      OQA_TRACE(tracer, kTraceError) << MIDCALC_TAG "PCID generated via default " << pcid.c_str();
    }
    out->assign(pcid.view());
    // The default is cached as well: a source that becomes readable later is not tried again by
    // this object.
    pcid_.assign(pcid.view());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

// Keeps its own cache over GetPcid. It takes machine_id_mutex_ first and pcid_mutex_ inside the
// nested call; code that needs both must keep this order or risk a deadlock.
result_t Identifiers::GetMachineId(oqa::IServiceLocator* locator, u16string_t* out) {
  if (!locator || !out) return rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    oqa::sync::MutexLock lock(&machine_id_mutex_);
    if (!machine_id_.empty()) {
      out->assign(machine_id_.view());
      return rc::kOk;
    }
    u16string_t pcid;
    result_t r = GetPcid(locator, &pcid);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << MIDCALC_TAG "Can't make pseudo GUID with error 0x"
                                     << std::hex << static_cast<unsigned>(r);
      return r;
    }
    u16string_t text;
    r = MakePseudoGuid(pcid, &text);
    if (oqa::Failed(r)) return r;
    out->assign(text.view());
    machine_id_.assign(text.view());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, MIDCALC_TAG)
}

// Built on the first call, which the language makes safe between threads. If the constructor
// throws, the next call tries again.
Identifiers& ProcessIdentifiers() {
  static Identifiers identifiers{SystemFiles{}};
  return identifiers;
}

// The try block is needed although the member has its own, because building the shared object on
// first use may throw.
result_t GetPcid(oqa::IServiceLocator* locator, u16string_t* out) {
  try {
    return ProcessIdentifiers().GetPcid(locator, out);
  }
  OQA_CATCH_ALL_RETURN(oqa::GetServiceAs<oqa::ITracer>(locator), MIDCALC_TAG)
}

result_t GetMachineId(oqa::IServiceLocator* locator, u16string_t* out) {
  try {
    return ProcessIdentifiers().GetMachineId(locator, out);
  }
  OQA_CATCH_ALL_RETURN(oqa::GetServiceAs<oqa::ITracer>(locator), MIDCALC_TAG)
}

}  // namespace midcalc
}  // namespace zeph
