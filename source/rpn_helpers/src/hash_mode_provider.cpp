// The hash mode of the cloud look-ups, read once from the product settings.
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/rpn_helpers/rpn_facade.h"
#include "source/stores/settings_manager.h"

namespace rpn_helpers {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
namespace rc = oqa::rc;

// Answers which hash mode the look-ups use, asking the settings manager until it gives an accepted
// value and from then on answering from two atomics. The flag read_ publishes mode_, so callers on
// several threads need no lock. A failed or unexpected read is not remembered, so the next call
// asks again. Once a value is stored, this object no longer sees a change of the setting.
#define HASHMODE_TAG "zph: hashmode: "

// GetHashMode passes the settings value on unconverted, so both sets of constants must stay equal;
// a mismatch stops the build.
static_assert(app_ctrl::kHashModeMd5 == zeph::kHashModeMd5 &&
              app_ctrl::kHashModeMd5Sha256 == zeph::kHashModeMd5Sha256);

HashModeProviderImpl::HashModeProviderImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << HASHMODE_TAG "HashModeProviderImpl " << static_cast<const void*>(this) << " was created";
}

HashModeProviderImpl::~HashModeProviderImpl() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << HASHMODE_TAG "HashModeProviderImpl " << static_cast<const void*>(this) << " was destroyed";
}

result_t HashModeProviderImpl::GetHashMode(std::uint32_t* mode) {
  try {
    if (!mode) return rc::kInvalidArgument;
    if (read_.load(std::memory_order_acquire)) {
      *mode = mode_.load(std::memory_order_relaxed);
      return rc::kOk;
    }
    oqa::objptr_t<zeph::ISettingsManager> settings;
    const result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, settings);
    // The object decides, not the code: success without an object becomes kUnexpected.
    if (!settings) {
      const result_t code = oqa::Failed(r) ? r : rc::kUnexpected;
      OQA_TRACE(GetTracer(), kTraceError)
          << HASHMODE_TAG "Can't query settings manager with error 0x" << std::hex
          << static_cast<unsigned>(code);
      return code;
    }
    const std::uint32_t value = settings->GetHashMode();
    if (value != app_ctrl::kHashModeMd5 && value != app_ctrl::kHashModeMd5Sha256) {
      OQA_TRACE(GetTracer(), kTraceError)
          << HASHMODE_TAG "Unexpected hash mode 0x" << std::hex << value;
      return rc::kUnexpected;
    }
    mode_.store(value, std::memory_order_relaxed);
    // Stored after mode_ and with release order, so a thread that sees true through the acquire
    // load also sees the value. Several first callers may get here together; each stores what it
    // read.
    read_.store(true, std::memory_order_release);
    *mode = value;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), HASHMODE_TAG)
}

result_t GetHashModeProviderFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                    oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<HashModeProviderImpl>(HashModeProviderImpl::kClassId, locator,
                                                        clsid, out);
}

}  // namespace rpn_helpers
