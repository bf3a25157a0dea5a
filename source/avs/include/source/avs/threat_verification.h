// What becomes of a detection the engine reports: its verification, its allowed actions, and the
// facts of the detected object (format, hashes, signature) that the threat record, the reports
// and the cloud statistics use. The operations keep no state; exceptions pass to the caller.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/services/service_locator.h"
#include "source/avs/avs_object.h"
#include "source/avs/avs_threat.h"
#include "source/avs/callbacks.h"

namespace zeph::avs {

// Startup, custom and EFI objects are files: only they have a format, hashes and a signature.
constexpr bool IsFileBackedScanner(std::uint8_t type) noexcept {
  return type == kScannerStartup || type == kScannerCustom || type == kScannerEfi;
}

// Whether the detection is registered: *register_threat comes back true only then. Gathers the
// facts of a file-backed object, lets an explicit trusted signature clear it, sends the
// detection's statistic and fills the allowed actions. 0x80000040 for a false alarm;
// 0x80000046 without locator, threat, cloud helper or flag. io may be null.
oqa::result_t VerifyThreat(oqa::IServiceLocator* locator, IAvsThreat* threat, oqa::IIO* io,
                           IRpnHelper* cloud, bool* register_threat);

// Adds the actions the object allows and marks the threat active where the object is in use.
oqa::result_t PrepareThreatActions(oqa::IServiceLocator* locator, IAvsThreat* threat, oqa::IIO* io);

// Keeps the identity of the file behind io (IFileIdentity) on the object, so that an action later
// reaches only that file.
oqa::result_t KeepFileIdentity(IAvsObject* object, oqa::IIO* io);
// MD5 and SHA-256 in one pass through the file-facts service, stored in the object; 0x80000042
// for an object that is not file-backed.
oqa::result_t CalcObjectHashes(oqa::IServiceLocator* locator, IAvsObject* object, oqa::IIO* io);

// The recognised format of io stored in the object; 0x80000042 for an object that is not
// file-backed.
oqa::result_t RecognizeIoFormat(oqa::IServiceLocator* locator, IAvsObject* object, oqa::IIO* io);

// The digital-signature facts of io stored in the object; 0x80000042 for an object that is not
// file-backed.
oqa::result_t GetObjectSignatureInfo(oqa::IServiceLocator* locator, IAvsObject* object,
                                     oqa::IIO* io);

}  // namespace zeph::avs
