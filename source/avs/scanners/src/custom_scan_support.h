// What the custom scans of the running system and of another installed system share: the log
// form of a path, the scan of one open file through an I/O scan context with its progress, and
// the hand-over of a file's runnable to the scan's thread pool.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/object.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/threading/thread_pool.h"
#include "component/oqa/tracer/itracer.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/records.h"
#include "scanner_support.h"
#include "source/avs/scanners/custom_scanner_base.h"

namespace zeph::avs {

#define CUSTOM_TAG "zph: custom: "

// How long a count may run, in seconds, and the bytes of used volume space per estimated file.
inline constexpr std::int64_t kCustomCountSeconds = 60;
inline constexpr std::uint64_t kCustomBytesPerFile = 200000;
// The most files and bytes one runnable of the walk takes (the scanner says how long one that is
// not full waits for more files).
inline constexpr std::uint32_t kCustomFilesPerTask = 64;
inline constexpr std::uint64_t kCustomBytesPerTask = 0x1000000;
// A file of this size or more takes long enough to scan that the files after it in its runnable
// are handed to another runnable, so that idle pool threads take them meanwhile.
inline constexpr std::uint64_t kCustomSharedFrom = 0x100000;

// Constructs T (a scanner or a runnable of a custom scan) in memory from the locator's allocator;
// *out gets the construction reference.
template <class T>
oqa::result_t CreateCustomScanObject(oqa::IServiceLocator* locator, T** out) noexcept {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  oqa::Object<T, oqa::LocatorObjectFactory>* object = nullptr;
  const oqa::result_t r = oqa::CreateObjectNoQuery<T>(locator, &object);
  if (oqa::Succeeded(r)) *out = object;
  return r;
}

// Scans the open file in a fresh I/O scan context of the locator with the settings, whose object
// path becomes path in UTF-8. When the locator offers the progress callback, the file is counted
// and its percentage reported. Failures are logged after the tag and answered.
oqa::result_t ScanOpenFile(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* locator,
                           oqa::IIO* io, const oqa::types::u16string_t& path,
                           avengine::ScanIoSettings settings, CustomScanCounters& counters);
// The same in a record of the caller's, whose name becomes path, with the engine and the
// progress callback of the caller's route (null: both are asked of the locator).
oqa::result_t ScanOpenFileIn(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* locator,
                             oqa::IIO* io, const oqa::types::u16string_t& path,
                             avengine::ScanIoSettings& settings, CustomScanCounters& counters,
                             const CustomFileRoute* route);

// Whether an examined entry of the walk goes on to be walked or scanned: it was examined (0) as
// a folder or a regular file. Any other is skipped with its line.
bool CustomEntryAdmitted(oqa::ITracer* tracer, const oqa::types::u16string_t& path,
                         oqa::result_t examined, std::uint32_t mode);

// Reports a file scanned and clean through the locator's stage, without a file object, a context
// or a read, when the engine keeps a clean verdict for the facts the walk saw (as a scan that
// found the verdict cached would report it, counted and with its percentage). A run whose trace
// keeps informational lines takes the whole way for every file, so that its trace shows each
// step. False when the file is to be scanned.
bool ReportKnownClean(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* locator,
                      KnownCleanRoute& route, const oqa::types::u16string_t& path,
                      const oqa::FileIdentity& seen, const avengine::ScanIoSettings& settings,
                      CustomScanCounters& counters);

// Hands the runnable of path (its first file) to the pool. While the queue is full the caller
// waits for the next release of one of the scan's runnables (at most 100 ms at a time) and asks
// yield between the waits; a stop ends the wait. Answers the last Submit's answer, or the
// yield's stop; adds the runnable's files to *queued when it is accepted. A refusal other than a
// full queue or a stop is logged.
oqa::result_t SubmitScanTask(oqa::ITracer* tracer, const char* tag, oqa::IThreadPool* pool,
                             oqa::IRunnable* runnable, avengine::IYieldHandler* yield,
                             CustomScanCounters& counters, const oqa::types::u16string_t& path,
                             std::uint64_t* queued, std::uint64_t files = 1);

// Ends a folder's loop of a walk: after a stop (the folder's last status 0x80000051) the queued
// runnables are cancelled, with their line, and 0x80000051 is answered; else 0.
oqa::result_t EndCustomFolder(oqa::ITracer* tracer, oqa::IThreadPool* pool, oqa::result_t status);

// Makes the runnable of one file with create, initialises it with init and hands it to the pool
// as SubmitScanTask does. A runnable that cannot be made or initialised is logged and the walk
// goes on; a stop while waiting for room is logged "Scan was canceled". Answers the last step's
// result, which the folder records.
template <class Runnable, class Init>
oqa::result_t QueueCustomFile(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                              oqa::result_t (*create)(oqa::IServiceLocator*, Runnable**),
                              Init&& init, oqa::IThreadPool* pool, avengine::IYieldHandler* yield,
                              CustomScanCounters& counters, const oqa::types::u16string_t& path,
                              std::uint64_t* queued) {
  Runnable* created = nullptr;
  oqa::result_t r = create(locator, &created);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't create scan task with error 0x", r);
  }
  oqa::objptr_t<oqa::IRunnable> runnable;
  runnable.attach(created);
  r = std::forward<Init>(init)(*created);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't init scan task with error 0x", r);
  }
  r = SubmitScanTask(tracer, CUSTOM_TAG, pool, runnable.get(), yield, counters, path, queued);
  if (r == oqa::rc::kCancelled) {
    OQA_TRACE(tracer, ::oqa::tracer::kTraceInfo) << CUSTOM_TAG "Scan was canceled";
  }
  return r;
}

// The thread count and queue length of the scan's pool: 0 is taken as 1, with a warning.
oqa::ThreadPoolParameters CustomPoolParameters(oqa::ITracer* tracer, const char* tag,
                                               const CustomScanThreadpoolSettings& settings);

}  // namespace zeph::avs
