// The scan I/O settings of the boot and startup scans and the engine's form of the process
// settings, both made from the settings manager's record.
#include "source/avs/scanners/scan_io_settings.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/text/conversion.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {
namespace {

// The named numbers every form of the settings carries under the same names.
template <class From, class To>
void CopyNamedNumbers(const From& from, To& to) {
  to.type = from.type;
  to.smode = from.smode;
  to.format = from.format;
  to.packers = from.packers;
  to.dmode = from.dmode;
  to.hexelvl = from.hexelvl;
  to.hscrlvl = from.hscrlvl;
  to.hflag = from.hflag;
}

}  // namespace

oqa::result_t ConvertToScanIoSettings(oqa::IServiceLocator* locator,
                                      const AvengineSettings& process,
                                      avengine::ProcessSettings* out) noexcept {
  if (!locator || !out || process.size != AvengineSettings::kSize) {
    return oqa::rc::kInvalidArgument;
  }
  const oqa::objptr_t<oqa::IAllocator> allocator = oqa::GetServiceAs<oqa::IAllocator>(locator);
  // A path that is not well-formed UTF-8 names nothing the services could open: it stays empty.
  oqa::types::u16string_t name(allocator.get());
  const oqa::types::string_view path(process.name.data(), process.name.size());
  if (oqa::text::IsWellFormedUtf8(path) && !oqa::text::Utf8ToUtf16(path, name)) {
    return oqa::rc::kOutOfMemory;
  }
  avengine::ProcessSettings settings;
  settings.name = std::move(name);
  settings.second = oqa::types::u16string_t(allocator.get());
  settings.third = oqa::types::u16string_t(allocator.get());
  CopyNamedNumbers(process, settings);
  settings.procmode = kProcessingModeSystemObjects;
  settings.setting216 = process.extra1[1];
  settings.setting220 = process.extra1[2];
  *out = std::move(settings);
  return oqa::rc::kOk;
}

avengine::ScanIoSettings ToEngineScanSettings(const AvengineSettings& process) {
  avengine::ScanIoSettings settings;
  settings.size = process.size;
  settings.sflags = process.sflags;
  settings.name = process.name;
  CopyNamedNumbers(process, settings);
  settings.procmode = process.procmode;
  std::copy(std::begin(process.extra1), std::end(process.extra1), std::begin(settings.extra1));
  settings.second = process.second;
  settings.third = process.third;
  std::copy(std::begin(process.extra2), std::end(process.extra2), std::begin(settings.extra2));
  settings.extra3 = process.extra3;
  return settings;
}

}  // namespace zeph::avs
