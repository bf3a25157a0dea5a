// What the memory and startup scanners keep from Init: the OS scanner type and, for another
// installed system, its parameters object.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objptr.h"
#include "source/avs/scanner.h"

namespace zeph::avs {

class ParametersObjectState {
 public:
  // 0x80000046 for OS scanner type 0, and for type 2 without an object. May be called again; the
  // new values replace the old ones (a null object drops the held one).
  oqa::result_t Init(const ScannerParameters& parameters, oqa::IObject* object) {
    if (parameters.osScannerType == kOsScannerUnknown) return oqa::rc::kInvalidArgument;
    if (parameters.osScannerType == kOsScannerOffline && !object) return oqa::rc::kInvalidArgument;
    os_scanner_type_ = parameters.osScannerType;
    object_.copy_from(object);
    initialized_ = true;
    return oqa::rc::kOk;
  }
  bool initialized() const noexcept { return initialized_; }
  std::int32_t os_scanner_type() const noexcept { return os_scanner_type_; }
  // 0x8000006b before Init; writes both types and, for another installed system, the object.
  oqa::result_t Report(std::uint8_t scanner_type, ScannerParameters* parameters) const {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!parameters) return oqa::rc::kInvalidArgument;
    parameters->osScannerType = os_scanner_type_;
    parameters->scannerType = scanner_type;
    if (os_scanner_type_ == kOsScannerOffline) parameters->object = object_;
    return oqa::rc::kOk;
  }

 private:
  bool initialized_ = false;
  std::int32_t os_scanner_type_ = kOsScannerUnknown;
  oqa::objptr_t<oqa::IObject> object_;
};

}  // namespace zeph::avs
