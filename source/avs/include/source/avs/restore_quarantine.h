// Putting a quarantined file back at the place it was taken from, on the running system or on
// another installed system, after the check that the entry was made on this machine.
#pragma once

#include <cstdint>

#include "component/oqa/services/service_locator.h"
#include "source/stores/quarantine.h"

namespace zeph::avs {

// The quarantine manager's restore routine (zeph::SetQuarantineRestoreRoutine). os_type: 1 the
// running system, 2 another installed system. 0 when the file is back with its attributes, times
// and owner; 0x80000046 for a missing argument or type 0; 0x8000004b when the entry is refused
// (its record, its machine, its object type or its recorded path); 0x80000040 for an unsupported
// type or a write that failed and was rolled back; otherwise the failing call's code. On the
// running system the place is reached without following links that others could have planted,
// and a failed restore leaves the place as it found it.
oqa::result_t RestoreQuarantineObject(oqa::IServiceLocator* locator, const std::uint32_t* os_type,
                                      IQuarantineObject* object);

}  // namespace zeph::avs
