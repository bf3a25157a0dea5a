// The running operating system as the start-up report and the cloud statistics describe it.
#pragma once

#include <sys/utsname.h>

#include <cstdint>

#include "component/oqa/rtl/result.h"
#include "component/oqa/types/string.h"

namespace oqa::system {

// What uname says about the system, read once per process.
class OsInfoProvider {
 public:
  // The system call the provider reads: the real uname by default; tests pass a table of their
  // own to script its answers.
  class SystemCalls {
   public:
    SystemCalls() = default;
    SystemCalls(const SystemCalls&) = delete;
    SystemCalls& operator=(const SystemCalls&) = delete;
    virtual ~SystemCalls() = default;
    virtual int Uname(struct utsname* names) const noexcept;
  };

  // Operating-system families.
  static constexpr std::uint32_t kLinux = 1;
  static constexpr std::uint32_t kFreeBsd = 2;
  static constexpr std::uint32_t kDarwin = 3;
  static constexpr std::uint32_t kOpenBsd = 4;
  static constexpr std::uint32_t kWqs = 5;
  static constexpr std::uint32_t kOtherFamily = 6;

  // Architecture indexes.
  static constexpr std::uint32_t kX86 = 0;
  static constexpr std::uint32_t kX64 = 1;
  static constexpr std::uint32_t kIa64 = 2;
  static constexpr std::uint32_t kArm = 3;
  static constexpr std::uint32_t kArm64 = 4;
  static constexpr std::uint32_t kE2k32 = 5;
  static constexpr std::uint32_t kE2k64 = 6;
  static constexpr std::uint32_t kUnknownArchitecture = 7;

  // Never throws: a failing uname or a release text without three leading numbers leaves the
  // result at 0x8000004b.
  explicit OsInfoProvider(const SystemCalls& calls = SystemCalls()) noexcept;

  std::uint32_t family() const noexcept { return family_; }
  std::uint32_t major() const noexcept { return major_; }
  std::uint32_t minor() const noexcept { return minor_; }
  std::uint32_t patch() const noexcept { return patch_; }
  std::uint32_t architecture() const noexcept { return architecture_; }
  result_t result() const noexcept { return result_; }

  // The process's provider: created on first use under the creation mutex, destroyed at exit.
  // Throws SystemException 0x8000004b when the mutex fails or after the exit-time destruction.
  static const OsInfoProvider& Get();

  // Holds the creation mutex; a failing lock throws SystemException 0x8000004b.
  class LockGuard {
   public:
    LockGuard();
    ~LockGuard();
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
  };

  [[noreturn]] static void ThrowDestroyed();

 private:
  std::uint32_t family_ = 0;
  std::uint32_t major_ = 0;
  std::uint32_t minor_ = 0;
  std::uint32_t patch_ = 0;
  std::uint32_t architecture_ = kUnknownArchitecture;
  result_t result_ = rc::kUnspecifiedError;
};

// Describes the running system from the process's provider: vendor (empty on Linux), name
// ("Linux"), version ("major.minor.patch") and architecture ("x64"); the fourth and sixth texts
// stay empty. Never throws: provider failures come back as their result code, and then the
// strings are left as they were.
result_t GetOsVersionInfo(types::u16string_t& vendor, types::u16string_t& name,
                          types::u16string_t& version, types::u16string_t& fourth,
                          types::u16string_t& architecture, types::u16string_t& sixth) noexcept;

namespace detail {
// GetOsVersionInfo over a given provider.
result_t DescribeOs(const OsInfoProvider& provider, types::u16string_t& vendor,
                    types::u16string_t& name, types::u16string_t& version,
                    types::u16string_t& fourth, types::u16string_t& architecture,
                    types::u16string_t& sixth) noexcept;
}  // namespace detail

}  // namespace oqa::system
