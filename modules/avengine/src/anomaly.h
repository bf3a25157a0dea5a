// What the engine writes for an anomaly-detection run: one line per hit or anomaly into the
// run's "report.txt" and a raw copy of each such file up to 10 MiB.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"
#include "modules/api/anomaly_report.h"

namespace avengine {

// Below /tmp, /var/tmp or /dev/shm: where nothing that starts or runs belongs.
inline bool InTemporaryFolder(std::string_view path) {
  for (std::string_view folder : {"/tmp/", "/var/tmp/", "/dev/shm/"}) {
    if (path.substr(0, folder.size()) == folder) return true;
  }
  return false;
}

class AnomalyWriter {
 public:
  static constexpr std::uint64_t kCopyMax = 10ull << 20;

  // The writer of the report the locator answers, or null: no anomaly run.
  static std::shared_ptr<AnomalyWriter> From(oqa::IServiceLocator* locator, oqa::ITracer* tracer);
  AnomalyWriter(oqa::objptr_t<zeph::IAnomalyDetectorReport> report, oqa::ITracer* tracer);

  // "<kind>\t<path>\t<reason>"; control bytes of path and reason are written as \xNN so that a
  // name can't start a line of its own.
  void Line(std::string_view kind, std::string_view path, std::string_view reason);
  // A new copy file with the bytes; nothing for more than kCopyMax bytes.
  void CopyBytes(std::string_view path, const std::uint8_t* data, std::size_t size);
  // The same with the object read again from its start.
  void CopyIo(std::string_view path, oqa::IIO* io, std::uint64_t size);

 private:
  bool WriteAll(oqa::IIO* io, const std::uint8_t* data, std::size_t size);

  oqa::objptr_t<zeph::IAnomalyDetectorReport> report_;
  oqa::objptr_t<oqa::ITracer> tracer_;
};

}  // namespace avengine
