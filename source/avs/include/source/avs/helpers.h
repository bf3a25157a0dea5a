// Small operations that several parts of the scanning service share.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"
#include "component/oqa/types/property_bag.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "source/avs/avs_object.h"
#include "source/avs/scanner.h"

namespace zeph::avs {

// Whether two records describe the same scanner; the OS scanner types are not compared.
bool ScannerParametersEqual(const ScannerParameters& a, const ScannerParameters& b) noexcept;

// The first scanner of the list whose reported parameters equal wanted, with one reference.
// 0x80000046 for an empty list, 0x8000004c without a match.
oqa::result_t FindScanner(oqa::ITracer* tracer, oqa::IAllocator* allocator,
                          const oqa::types::vector_t<oqa::objptr_t<IScanner>>& scanners,
                          const ScannerParameters& wanted, IScanner** out) noexcept;

// Opens the object's data afresh through a temporary scanner of its kind.
oqa::result_t OpenIoWithScanner(oqa::IServiceLocator* locator, IScannerFactory* factory,
                                const oqa::objptr_t<IAvsObject>* object, oqa::IIO** out) noexcept;

// Copies the source's scalar and 8-bit string properties that the destination lacks.
oqa::result_t MergePropertyBag(oqa::IPropertyBag* destination, oqa::IPropertyBag* source) noexcept;

// Whether the two texts hold the same UTF-16 code units: no case folding, no normalisation.
bool SameUnits(const oqa::types::u16string_t& a, const oqa::types::u16string_t& b) noexcept;

// The machine's identifier: "%PCID%" expanded by the locator's environment. Logs "Can't get PCID"
// or "Invalid PCID" and answers 0x8000004b when it is unset or not exactly 38 units long.
oqa::result_t GetMachinePcid(oqa::IServiceLocator* locator, oqa::ITracer* tracer,
                             oqa::types::u16string_t& out) noexcept;

// Appends the byte as two lower-case hexadecimal digits.
void FormatHashHex(oqa::types::string_t& text, std::uint8_t byte);

}  // namespace zeph::avs
