// The running operating system as the start-up report and the cloud statistics describe it.
#include "component/oqa/system/os_info.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "component/oqa/format/format.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"

namespace oqa::system {
namespace {

// ASCII only: the texts are kernel identifiers, and the process locale must not change them.
char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(const char* a, const char* b) noexcept {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}

struct NamedValue {
  const char* text;
  std::uint32_t value;
};

constexpr NamedValue kFamilies[] = {
    {"Linux", OsInfoProvider::kLinux},
    {"FreeBSD", OsInfoProvider::kFreeBsd},
    {"Darwin", OsInfoProvider::kDarwin},
    {"OpenBSD", OsInfoProvider::kOpenBsd},
};

constexpr NamedValue kArchitectures[] = {
    {"AMD64", OsInfoProvider::kX64},   {"x64", OsInfoProvider::kX64},
    {"Intel64", OsInfoProvider::kX64}, {"EM64T", OsInfoProvider::kX64},
    {"x86_64", OsInfoProvider::kX64},  {"x86-64", OsInfoProvider::kX64},
    {"IA64", OsInfoProvider::kIa64},   {"Itanium", OsInfoProvider::kIa64},
    {"arm64", OsInfoProvider::kArm64}, {"aarch64", OsInfoProvider::kArm64},
};

std::uint32_t FamilyOf(const char* sysname) noexcept {
  for (const auto& row : kFamilies) {
    if (std::strcmp(sysname, row.text) == 0) return row.value;
  }
  if (EqualsNoCase(sysname, "wqs")) return OsInfoProvider::kWqs;
  return OsInfoProvider::kOtherFamily;
}

std::uint32_t ArchitectureOf(const char* machine) noexcept {
  // i386, i486, i586, i686 and the like.
  if (LowerAscii(machine[0]) == 'i' && machine[1] >= '0' && machine[1] <= '9' &&
      machine[2] == '8' && machine[3] == '6' && machine[4] == '\0') {
    return OsInfoProvider::kX86;
  }
  for (const auto& row : kArchitectures) {
    if (EqualsNoCase(machine, row.text)) return row.value;
  }
  return OsInfoProvider::kUnknownArchitecture;
}

bool IsReleaseSeparator(char c) noexcept { return c != '\0' && std::strchr(" \t\r.-:", c); }

// Reads the first three numbers of a release text such as "6.1.0-18-amd64". Each of the first
// three pieces must start with a digit; what follows the digits inside a piece is ignored.
bool ParseRelease(const char* release, std::uint32_t (&numbers)[3]) noexcept {
  const char* p = release;
  for (auto& number : numbers) {
    while (IsReleaseSeparator(*p)) ++p;
    if (*p < '0' || *p > '9') return false;
    std::uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      value = value * 10 + static_cast<std::uint64_t>(*p - '0');
      if (value > UINT32_MAX) return false;
    }
    number = static_cast<std::uint32_t>(value);
    while (*p != '\0' && !IsReleaseSeparator(*p)) ++p;
  }
  return true;
}

struct FamilyTexts {
  std::uint32_t family;
  const char16_t* vendor;
  const char16_t* name;
};

constexpr FamilyTexts kFamilyTexts[] = {
    {OsInfoProvider::kLinux, u"", u"Linux"},          {OsInfoProvider::kFreeBsd, u"", u"FreeBSD"},
    {OsInfoProvider::kDarwin, u"Apple", u"Mac OS X"}, {OsInfoProvider::kOpenBsd, u"", u"OpenBSD"},
    {OsInfoProvider::kWqs, u"Velmarund", u"WQS"},
};

// By architecture index.
constexpr const char16_t* kArchitectureTexts[] = {
    u"x86", u"x64", u"ia64", u"arm", u"arm64", u"e2k-32", u"e2k-64", u"unknown",
};

enum class ProviderState { kNotCreated, kAlive, kDestroyed };

// Guarded by g_creation_mutex. Static storage so that no destructor order is involved: the
// exit-time destruction only marks the provider as gone.
pthread_mutex_t g_creation_mutex = PTHREAD_MUTEX_INITIALIZER;
ProviderState g_state = ProviderState::kNotCreated;
alignas(OsInfoProvider) unsigned char g_storage[sizeof(OsInfoProvider)];

void DestroyProviderAtExit() {
  try {
    OsInfoProvider::LockGuard guard;
    std::launder(reinterpret_cast<OsInfoProvider*>(g_storage))->~OsInfoProvider();
    g_state = ProviderState::kDestroyed;
  } catch (...) {
    // A mutex that cannot be locked at exit leaves the provider in place; nothing else can
    // be done on the way out.
  }
}

}  // namespace

int OsInfoProvider::SystemCalls::Uname(struct utsname* names) const noexcept {
  return ::uname(names);
}

OsInfoProvider::OsInfoProvider(const SystemCalls& calls) noexcept {
  struct utsname names;
  std::memset(&names, 0, sizeof(names));
  if (calls.Uname(&names) != 0) return;
  // uname fills fixed arrays; make sure a scripted or odd answer is still terminated.
  names.sysname[sizeof(names.sysname) - 1] = '\0';
  names.release[sizeof(names.release) - 1] = '\0';
  names.machine[sizeof(names.machine) - 1] = '\0';

  family_ = FamilyOf(names.sysname);
  architecture_ = ArchitectureOf(names.machine);
  std::uint32_t numbers[3] = {};
  if (!ParseRelease(names.release, numbers)) return;
  major_ = numbers[0];
  minor_ = numbers[1];
  patch_ = numbers[2];
  result_ = rc::kOk;
}

const OsInfoProvider& OsInfoProvider::Get() {
  LockGuard guard;
  auto* provider = reinterpret_cast<OsInfoProvider*>(g_storage);
  switch (g_state) {
    case ProviderState::kDestroyed:
      ThrowDestroyed();
    case ProviderState::kNotCreated:
      provider = new (g_storage) OsInfoProvider();
      g_state = ProviderState::kAlive;
      // Without the exit hook the provider simply lives on, which is harmless.
      std::atexit(&DestroyProviderAtExit);
      return *provider;
    case ProviderState::kAlive:
      break;
  }
  return *std::launder(provider);
}

OsInfoProvider::LockGuard::LockGuard() {
  if (pthread_mutex_lock(&g_creation_mutex) != 0) {
    OQA_THROW_SYSTEM(rc::kUnspecifiedError, u"Cannot lock mutex");
  }
}

OsInfoProvider::LockGuard::~LockGuard() { pthread_mutex_unlock(&g_creation_mutex); }

void OsInfoProvider::ThrowDestroyed() {
  OQA_THROW_SYSTEM(rc::kUnspecifiedError, u"Destroyed information provider is used");
}

result_t GetOsVersionInfo(types::u16string_t& vendor, types::u16string_t& name,
                          types::u16string_t& version, types::u16string_t& fourth,
                          types::u16string_t& architecture, types::u16string_t& sixth) noexcept {
  try {
    return detail::DescribeOs(OsInfoProvider::Get(), vendor, name, version, fourth, architecture,
                              sixth);
  } catch (...) {
    return CurrentExceptionResult();
  }
}

namespace detail {

result_t DescribeOs(const OsInfoProvider& provider, types::u16string_t& vendor,
                    types::u16string_t& name, types::u16string_t& version,
                    types::u16string_t& fourth, types::u16string_t& architecture,
                    types::u16string_t& sixth) noexcept {
  if (Failed(provider.result())) return provider.result();
  vendor.clear();
  name.clear();
  version.clear();
  fourth.clear();
  architecture.clear();
  sixth.clear();
  try {
    const FamilyTexts* texts = nullptr;
    for (const auto& row : kFamilyTexts) {
      if (row.family == provider.family()) texts = &row;
    }
    if (texts == nullptr) return rc::kUnexpected;
    vendor.append(texts->vendor);
    name.append(texts->name);

    const format::FormatSpec spec;
    format::FormatUnsigned64_16(version, spec, provider.major());
    format::FormatCString16(version, spec, u".");
    format::FormatUnsigned64_16(version, spec, provider.minor());
    format::FormatCString16(version, spec, u".");
    format::FormatUnsigned64_16(version, spec, provider.patch());

    if (provider.architecture() < std::size(kArchitectureTexts)) {
      architecture.append(kArchitectureTexts[provider.architecture()]);
    }
  } catch (...) {
    return CurrentExceptionResult();
  }
  return rc::kOk;
}

}  // namespace detail

}  // namespace oqa::system
