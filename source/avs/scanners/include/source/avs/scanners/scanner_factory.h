// The scanner factory: makes the scanner of a scan stage's parameters and initialises it. The
// scanning service reaches it through zeph::avs::CreateScannerFactory once the program has
// installed it.
#pragma once

#include <cstdint>

#include "component/oqa/services/service_locator.h"
#include "source/avs/avs_engine.h"
#include "source/avs/scanner.h"

namespace zeph::avs {

// A new factory over the scanning service's locator (allocator and tracer are required), with
// one reference in *out.
oqa::result_t CreateScannerFactoryObject(oqa::IServiceLocator* locator,
                                         IScannerFactory** out) noexcept;

// Installs CreateScannerFactoryObject behind zeph::avs::CreateScannerFactory; the program calls
// it once before the first scan.
void InstallScannerFactory() noexcept;

}  // namespace zeph::avs
