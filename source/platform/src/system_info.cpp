// The start-up system report, the UI language and the (empty) list of security products.
#include "source/platform/system_info.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <ios>

#include "component/oqa/abi_v2/multibyte.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/system/os_info.h"
#include "component/oqa/tracer/trace_stream.h"

namespace platform_lib {

using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::types::u16string_t;
namespace rc = oqa::rc;

namespace {

// Writes a report about the machine and the process to the trace, names the UI language and fills
// in the record of security products as "none". The steps of the report do not depend on each
// other: a failing one is traced and the next still runs, so LogSystemInfo returns kOk whenever it
// gets a locator. The processor count is taken once and kept for later calls.
constexpr char kTag[] = "zph: sysinfo: ";

// The host name; "too long" and undecodable names are failures, not cut names.
result_t GetComputerName(u16string_t& name) {
  char buffer[65] = {};
  if (::gethostname(buffer, sizeof(buffer)) != 0) return oqa::ResultFromErrno(errno);
  // gethostname may leave a name that does not fit without a terminator. The buffer starts as
  // zeros, so a last byte other than zero shows this case; the test also guarantees that the loop
  // below finds its end.
  if (buffer[sizeof(buffer) - 1] != 0) return rc::kInvalidArgument;
  const char* end = buffer;
  while (*end != 0) ++end;
  return oqa::abi_v2::text::MultiByteToUtf16(buffer, end, name, 0);
}

}  // namespace

const ProcessorCount& GetProcessorCount() noexcept {
  // A local static is initialized once, even when threads race for it, so processors that go
  // online or offline later do not change the count.
  static const ProcessorCount count = [] {
    ProcessorCount c;
    c.count = static_cast<std::int32_t>(::sysconf(_SC_NPROCESSORS_ONLN));
    return c;
  }();
  return count;
}

result_t LogSystemInfo(oqa::IServiceLocator* locator) {
  if (!locator) return rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  const oqa::objptr_t<oqa::IAllocator> allocator = oqa::GetServiceAs<oqa::IAllocator>(locator);

  const oqa::datetime::datetime_t now = oqa::datetime::Now();
  std::tm local{};
  oqa::datetime::ToLocalTime(now, local);
  // The time counts 10000000 units a second, so 10000 make a millisecond: a remainder of 2345678
  // gives 234. Adding a second and taking the remainder again keeps times before the epoch
  // positive: -1 becomes 9999999 and gives 999.
  const long long milliseconds = ((now % 10000000) + 10000000) % 10000000 / 10000;
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are printed as 2024/01.
  std::snprintf(stamp, sizeof(stamp), "%04d/%02d/%02d %02d:%02d:%02d.%04lld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  OQA_TRACE(tracer, kTraceInfo) << kTag << "Current local date / time: " << stamp;
  OQA_TRACE(tracer, kTraceInfo) << kTag << "SystemInfo:";
  OQA_TRACE(tracer, kTraceInfo) << kTag;

  u16string_t vendor(allocator.get()), name(allocator.get()), version(allocator.get()),
      reserved(allocator.get()), architecture(allocator.get()), service_pack(allocator.get());
  result_t r =
      oqa::system::GetOsVersionInfo(vendor, name, version, reserved, architecture, service_pack);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << kTag << "Can't get os info with error 0x" << std::hex << static_cast<unsigned>(r);
  }

  // Stays null when Get throws. The build line below therefore tests the pointer and not r, which
  // can also be a failure while a provider exists.
  const oqa::system::OsInfoProvider* provider = nullptr;
  try {
    provider = &oqa::system::OsInfoProvider::Get();
    r = provider->result();
  } catch (const oqa::exception& e) {
    // An exception becomes a result code here, so that the rest of the report is still written.
    r = oqa::GetResultFromException(e);
  } catch (...) {
    r = rc::kUnexpected;
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << kTag << "Can't get os version with error 0x" << std::hex << static_cast<unsigned>(r);
  }
  OQA_TRACE(tracer, kTraceInfo) << kTag << "OS Version: " << name.c_str() << " " << version.c_str()
                                << " " << reserved.c_str();
  // Without a provider there are no numbers to show; zeros say so without inventing any.
  OQA_TRACE(tracer, kTraceInfo) << kTag << "OS build: " << (provider ? provider->major() : 0u)
                                << "." << (provider ? provider->minor() : 0u) << "."
                                << (provider ? provider->patch() : 0u) << "." << 0u;
  OQA_TRACE(tracer, kTraceInfo) << kTag << "OS bitness: " << architecture.c_str();

  u16string_t computer(allocator.get());
  r = GetComputerName(computer);
  if (oqa::Succeeded(r)) {
    OQA_TRACE(tracer, kTraceInfo) << kTag << "ComputerName: " << computer.c_str();
  } else {
    OQA_TRACE(tracer, kTraceError)
        << kTag << "Can't get computer name with error 0x" << std::hex << static_cast<unsigned>(r);
  }

  // Both IDs are shown because they differ in a program started with the set-user-ID bit.
  OQA_TRACE(tracer, kTraceInfo) << kTag << "UID: " << static_cast<unsigned>(::getuid())
                                << ", EUID: " << static_cast<unsigned>(::geteuid());

  const ProcessorCount& processors = GetProcessorCount();
  if (oqa::Failed(processors.status)) {
    OQA_TRACE(tracer, kTraceError) << kTag << "Can't get processor number with error 0x" << std::hex
                                   << static_cast<unsigned>(processors.status);
  } else {
    OQA_TRACE(tracer, kTraceInfo) << kTag << "Number of processors: " << processors.count;
  }
  OQA_TRACE(tracer, kTraceInfo) << kTag << "Page size: " << ::getpagesize();
  return rc::kOk;
}

// The answer is fixed and does not depend on the locale or the environment.
std::uint32_t GetPlatformUiLanguage() noexcept { return kEnglish; }

result_t GetSystemUiLanguage(oqa::IServiceLocator* locator, std::uint32_t* language) {
  if (!locator || !language) return rc::kInvalidArgument;
  *language = GetPlatformUiLanguage();
  const char* name = *language == kEnglish   ? "English"
                     : *language == kRussian ? "Russian"
                                             : "Invalid";
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  OQA_TRACE(tracer, kTraceInfo) << "zph: lang: System default language is " << name;
  return rc::kOk;
}

// True means that info was filled in, not that a product was found: all flags are false and all
// names and versions empty. With a null locator the result is false and info keeps its old
// content.
bool GetAvFwInfo(oqa::IServiceLocator* locator, AvFwInfo& info) {
  if (!locator) return false;
  info.av_installed = info.av_enabled = info.av_up_to_date = false;
  info.av_name.clear();
  info.av_version.clear();
  info.fw_installed = info.fw_enabled = false;
  info.fw_name.clear();
  info.fw_version.clear();
  return true;
}

}  // namespace platform_lib
