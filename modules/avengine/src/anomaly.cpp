// The anomaly report's lines and copies; report.txt is shared by every context of the run, so
// its lines are written one at a time.
#include "anomaly.h"

#include <mutex>
#include <string>
#include <vector>

#include "component/oqa/tracer/trace_stream.h"

// Turns hits and anomalies into report lines and raw file copies through the IO objects that
// report_ hands out. From builds a writer only when the locator yields a report, so a null pointer
// means there is nothing to write to. Line formats its text first and appends it under one
// process-wide mutex, while CopyIo gathers the whole object in memory and passes it to CopyBytes.
// Both outputs end in WriteAll, and failures there are traced rather than returned to the caller.
#define ANOMALY_TAG "zph: avengine: anomaly: "

namespace avengine {
namespace {

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

constexpr std::uint32_t kChunk = 1u << 20;

std::mutex& ReportMutex() {
  static std::mutex mutex;
  return mutex;
}

// Each control byte becomes four characters, so a newline (0x0a) comes out as \x0a and a tab can't
// add a field to the line. Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
void AppendEscaped(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      *out += "\\x";
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xf]);
    } else {
      out->push_back(ch);
    }
  }
}

}  // namespace

std::shared_ptr<AnomalyWriter> AnomalyWriter::From(oqa::IServiceLocator* locator,
                                                   oqa::ITracer* tracer) {
  oqa::objptr_t<zeph::IAnomalyDetectorReport> report;
  if (!locator ||
      oqa::Failed(locator->GetService(zeph::IAnomalyDetectorReport::kIid, 0, report.put_void())) ||
      !report) {
    return nullptr;
  }
  return std::make_shared<AnomalyWriter>(std::move(report), tracer);
}

AnomalyWriter::AnomalyWriter(oqa::objptr_t<zeph::IAnomalyDetectorReport> report,
                             oqa::ITracer* tracer)
    : report_(std::move(report)) {
  tracer_.copy_from(tracer);
}

bool AnomalyWriter::WriteAll(oqa::IIO* io, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  // Write may take less than it was offered, so the loop goes on from the count it reports. A
  // successful call that wrote nothing counts as a failure, since the loop would otherwise never
  // end.
  while (done < size) {
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, size - done));
    std::uint32_t written = 0;
    const oqa::result_t r = io->Write(data + done, want, &written);
    if (oqa::Failed(r) || written == 0) {
      OQA_TRACE(tracer_.get(), kTraceError)
          << ANOMALY_TAG "Can't write to the report with error 0x" << std::hex
          << static_cast<std::uint32_t>(oqa::Failed(r) ? r : oqa::rc::kUnexpected);
      return false;
    }
    done += written;
  }
  return true;
}

void AnomalyWriter::Line(std::string_view kind, std::string_view path, std::string_view reason) {
  std::string line(kind);
  line += '\t';
  AppendEscaped(&line, path);
  line += '\t';
  AppendEscaped(&line, reason);
  line += '\n';
  // Held from the seek to the flush: another writer between the seek to the end and the last chunk
  // could land its line inside this one.
  std::lock_guard<std::mutex> lock(ReportMutex());
  oqa::objptr_t<oqa::IIO> io;
  const oqa::result_t r = report_->GetReportIo(io.put());
  if (oqa::Failed(r) || !io) {
    OQA_TRACE(tracer_.get(), kTraceError)
        << ANOMALY_TAG "Can't get the report with error 0x" << std::hex
        << static_cast<std::uint32_t>(oqa::Failed(r) ? r : oqa::rc::kNotInitialized);
    return;
  }
  if (oqa::Failed(io->Seek(oqa::kSeekEnd, 0, nullptr))) return;
  if (WriteAll(io.get(), reinterpret_cast<const std::uint8_t*>(line.data()), line.size())) {
    io->Flush();
  }
}

void AnomalyWriter::CopyBytes(std::string_view path, const std::uint8_t* data, std::size_t size) {
  if (size > kCopyMax) return;
  oqa::objptr_t<oqa::IIO> copy;
  const oqa::result_t r = report_->CreateQuarantineIo(copy.put());
  if (oqa::Failed(r) || !copy) {
    OQA_TRACE(tracer_.get(), kTraceError)
        << ANOMALY_TAG "Can't create a copy of <" << path << "> with error 0x" << std::hex
        << static_cast<std::uint32_t>(oqa::Failed(r) ? r : oqa::rc::kNotInitialized);
    return;
  }
  if (WriteAll(copy.get(), data, size) && oqa::Succeeded(copy->Flush())) {
    OQA_TRACE(tracer_.get(), kTraceInfo) << ANOMALY_TAG "Copy of <" << path << "> is written";
  }
}

void AnomalyWriter::CopyIo(std::string_view path, oqa::IIO* io, std::uint64_t size) {
  // Checked before the vector is sized, so a huge object never leads to a huge allocation.
  if (size > kCopyMax) return;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  if (oqa::Failed(io->Seek(oqa::kSeekBegin, 0, nullptr))) return;
  while (filled < bytes.size()) {
    std::uint32_t got = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, size - filled));
    if (oqa::Failed(io->Read(bytes.data() + filled, want, &got)) || got == 0) break;
    filled += got;
  }
  // An object that ends or fails before size bytes gets no copy at all rather than a cut one.
  if (filled == bytes.size()) CopyBytes(path, bytes.data(), filled);
}

}  // namespace avengine
