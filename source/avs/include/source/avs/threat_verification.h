// What becomes of a detection the engine reports: its verification, its allowed actions, and the
// facts of the detected object (format, hashes, signature) that the threat record, the reports
// and the cloud statistics use. The operations keep no state; exceptions pass to the caller.
#pragma once

#include <cstdint>
#include <mutex>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_locator.h"
#include "modules/api/providers/format.h"
#include "source/avs/avs_object.h"
#include "source/avs/avs_threat.h"
#include "source/avs/callbacks.h"

namespace zeph::avs {

// Startup, custom and EFI objects are files: only they have a format, hashes and a signature.
constexpr bool IsFileBackedScanner(std::uint8_t type) noexcept {
  return type == kScannerStartup || type == kScannerCustom || type == kScannerEfi;
}

// What the threats of one scan share: the active-detect provider's view of the processes and the
// startup entries, made at the first threat that asks and kept for the scan's others, so that
// the processes are read once per scan, not once per threat.
class ActiveDetectView {
 public:
  // The scan's view from the provider; the provider itself when it offers none.
  oqa::objptr_t<avengine::IActiveDetectProvider> For(avengine::IActiveDetectProvider* provider);

 private:
  std::mutex mutex_;
  oqa::objptr_t<avengine::IActiveDetectProvider> view_;
};

// Whether the detection is registered: *register_threat comes back true only then. Gathers the
// facts of a file-backed object, lets an explicit trusted signature clear it, sends the
// detection's statistic and fills the allowed actions. 0x80000040 for a false alarm;
// 0x80000046 without locator, threat, cloud helper or flag. io may be null; a scan's threats
// share one active view, when given.
oqa::result_t VerifyThreat(oqa::IServiceLocator* locator, IAvsThreat* threat, oqa::IIO* io,
                           IRpnHelper* cloud, bool* register_threat,
                           ActiveDetectView* active = nullptr);

// Adds the actions the object allows and marks the threat active where the object is in use.
oqa::result_t PrepareThreatActions(oqa::IServiceLocator* locator, IAvsThreat* threat, oqa::IIO* io,
                                   ActiveDetectView* active = nullptr);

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
