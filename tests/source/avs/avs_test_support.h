// Test doubles of the scanning service's tests: a locator with extra services, an in-memory
// I/O that counts its calls, an OS object, a path converter and scripted scanners.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/types/property_bag.h"
#include "modules/api/avengine/path_converter.h"
#include "source/avs/avs_object.h"
#include "source/avs/scanner.h"

namespace zeph::avs::test {

// Runs scanning code against in-memory objects whose public fields script the answers and record
// the calls. AvsEnvironment wires a counting allocator and a recording tracer into a
// ServiceLocator, and a test adds services through its map. FakeScannerFactory hands out the
// scanner set in its field, whose OpenIo hands out the I/O set in its own field. These links are
// raw pointers, so the test keeps the objects alive, while every pointer handed out gains a
// reference. The call counters start at zero and are not reset here, so a shared object counts
// across all cases of a test.
inline oqa::types::u16string_t U16(const char16_t* text) { return oqa::types::u16string_t(text); }

// Copies by length into a standard string, which a test can compare with a literal.
inline std::u16string Std(const oqa::types::u16string_t& text) {
  return std::u16string(text.data(), text.size());
}

// The framework's test locator with further services by interface id.
class ServiceLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<oqa::IServiceLocator> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    const auto it = services.find(iid);
    // The map is consulted last, so an entry overrides the allocator or tracer field. An entry
    // holding null takes the service away, and the call ends in kInterfaceNotSupported.
    if (it != services.end()) found = it->second;
    if (!found) return oqa::rc::kInterfaceNotSupported;
    // The registered pointer is handed out as it stands, without QueryInterface, so an entry must
    // point at the interface its key names. The added reference is the caller's to release.
    found->AddRef();
    *out = found;
    return oqa::rc::kOk;
  }
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  std::map<oqa::iid_t, oqa::IObject*> services;
};
using ServiceLocator = oqa::AutoObject<ServiceLocatorImpl>;

struct AvsEnvironment {
  AvsEnvironment() {
    locator.allocator = &allocator;
    locator.tracer = &tracer;
  }
  // Looks for the text within any line traced so far, so a match may stem from an earlier step of
  // the test.
  bool HasLine(const std::string& needle) {
    for (const std::string& line : tracer.Lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // The allocator and tracer are declared before the locator that points to them, so they are
  // built before it and destroyed after it.
  oqa::test::CountingAllocator allocator;
  oqa::test::RecordingTracer tracer;
  ServiceLocator locator;
};

class OsObjectImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<avengine::IOsObject> {
 public:
  // Writes exactly 16 bytes, so the caller's buffer must hold that many.
  oqa::result_t GetUniqueId(std::uint8_t* id) override {
    std::memcpy(id, unique_id, 16);
    return oqa::rc::kOk;
  }
  // Distinct ascending bytes, so a shifted or shortened copy shows in its first or last byte.
  std::uint8_t unique_id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};
using OsObject = oqa::AutoObject<OsObjectImpl>;

// Answers "memory:<first id byte>" for the memory of a system; counts its calls.
class PathConverterImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<avengine::IPathConverter> {
 public:
  // The numbered slots and GetFsUniquePath answer kNotImplemented, so code that strays into them
  // gets a failure; GetMemoryPath alone is implemented.
  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved4() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved5() override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetFsUniquePath(oqa::IServiceLocator*, const zeph::UniversalPath*,
                                oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t Reserved7() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved8() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved9() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved10() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved11() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved12() override { return oqa::rc::kNotImplemented; }
  // The answer is the fixed path "memory:os" whatever the id is. To check which id was passed, a
  // test reads last_id.
  oqa::result_t GetMemoryPath(oqa::IServiceLocator*, const std::uint8_t* os_id,
                              zeph::UniversalPath* out) override {
    ++memory_calls;
    // Copied, because the caller's id buffer need not outlive the call.
    std::memcpy(last_id, os_id, 16);
    out->kind = zeph::kUniversalPathSystemMemory;
    out->path = oqa::types::u16string_t(u"memory:os");
    return oqa::rc::kOk;
  }
  int memory_calls = 0;
  std::uint8_t last_id[16] = {};
};
using PathConverter = oqa::AutoObject<PathConverterImpl>;

// An in-memory object that counts the wrapped calls and records every Read's position and
// length; it answers a property bag of its own.
class MemoryIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<oqa::IIO, oqa::IPropertyBag> {
 public:
  explicit MemoryIoImpl(std::uint64_t size) : data(size) {
    // The product alone would repeat every 256 bytes; the quotient shifts the pattern, so bytes
    // 256 apart differ. Byte 0 is 0, byte 1 is 7, and byte 256 is 1792 + 1 cut to eight bits,
    // which is 1.
    for (std::uint64_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    // Recorded before the failure test, so a failing read is listed as well. With fail_read at 2
    // the second call fails, two reads are listed, and the position stays where it was.
    reads.push_back({position, size});
    if (static_cast<int>(reads.size()) == fail_read) return oqa::rc::kAccessDenied;
    std::uint64_t n = 0;
    // Reading stops at the end of the data: at position 90 of 100, a request for 20 delivers 10.
    // At or past the end it delivers 0 and still succeeds. The comparison also keeps the unsigned
    // subtraction from wrapping.
    if (position < data.size()) n = std::min<std::uint64_t>(size, data.size() - position);
    if (n) std::memcpy(buffer, data.data() + position, n);
    position += n;
    *read = static_cast<std::uint32_t>(n);
    return oqa::rc::kOk;
  }
  oqa::result_t Write(const void* bytes, std::uint32_t size, std::uint32_t* written) override {
    ++writes;
    // Writing past the end grows the data, and resize fills a gap with zeros. Writing 4 bytes at
    // position 12 of 10 bytes gives 16 bytes, with bytes 10 and 11 zero.
    if (position + size > data.size()) data.resize(position + size);
    std::memcpy(data.data() + position, bytes, size);
    position += size;
    if (written) *written = size;
    return oqa::rc::kOk;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* out) override {
    // Origin 0 counts from the start, 1 from the current position and any other value from the
    // end: with 100 bytes, origin 2 and offset -10 give 90. A position past the end is accepted;
    // Read then delivers nothing and Write grows the data.
    const std::int64_t from = origin == 0   ? 0
                              : origin == 1 ? static_cast<std::int64_t>(position)
                                            : static_cast<std::int64_t>(data.size());
    position = static_cast<std::uint64_t>(from + offset);
    if (out) *out = position;
    return oqa::rc::kOk;
  }
  oqa::result_t GetPos(std::uint64_t* out) override {
    *out = position;
    return oqa::rc::kOk;
  }
  // A claimed size affects this answer alone; Read still stops at the real end of the data. This
  // lets a test present an object that is shorter than it says.
  oqa::result_t GetSize(std::uint64_t* size) override {
    ++size_calls;
    *size = claimed_size ? claimed_size : data.size();
    return oqa::rc::kOk;
  }
  oqa::result_t SetSize(std::int64_t size) override {
    // The position is left alone, even when the data becomes shorter than it.
    data.resize(static_cast<std::size_t>(size));
    return oqa::rc::kOk;
  }
  oqa::result_t Flush() override { return oqa::rc::kOk; }

  oqa::result_t GetProperty(std::uint32_t id, oqa::PropertyValue* value) override {
    const auto it = properties.find(id);
    if (it == properties.end()) return oqa::rc::kNotFound;
    *value = it->second;
    return oqa::rc::kOk;
  }
  oqa::result_t SetProperty(std::uint32_t id, const oqa::PropertyValue* value) override {
    // Counts every set, also one that replaces a value, so it can exceed what GetCount answers.
    ++property_sets;
    properties[id] = *value;
    return oqa::rc::kOk;
  }
  oqa::result_t EnumProperties(oqa::IEnumProperties**) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetCount(std::uint64_t* count) override {
    *count = properties.size();
    return oqa::rc::kOk;
  }

  // Holds the position before the read and the size asked for, not the number of bytes delivered.
  struct ReadCall {
    std::uint64_t position;
    std::uint32_t size;
  };
  std::vector<std::uint8_t> data;
  std::uint64_t position = 0;
  std::vector<ReadCall> reads;
  int fail_read = 0;  // the 1-based Read call that fails, 0 for none
  int writes = 0;
  int size_calls = 0;
  std::uint64_t claimed_size = 0;  // what GetSize answers instead of the size, 0 for the size
  int property_sets = 0;
  std::map<std::uint32_t, oqa::PropertyValue> properties;
};
using MemoryIo = oqa::AutoObject<MemoryIoImpl>;

// A scanner that reports scripted parameters and opens a scripted I/O.
class FakeScannerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<IScanner> {
 public:
  std::int32_t GetOsScannerType() override { return parameters.osScannerType; }
  std::uint8_t GetScannerType() override { return parameters.scannerType; }
  oqa::result_t GetParameters(ScannerParameters* out) override {
    // A scripted failure returns before the output is touched.
    if (oqa::Failed(parameters_result)) return parameters_result;
    // Only target and object are copied; the two scanner types are available through their own
    // getters and stay unset in out.
    out->target = parameters.target;
    out->object = parameters.object;
    return oqa::rc::kOk;
  }
  oqa::result_t Scan(oqa::IServiceLocator*) override { return oqa::rc::kOk; }
  oqa::result_t Cure(oqa::IServiceLocator*, const oqa::types::vector_t<CureItem>*,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>*) override {
    return oqa::rc::kOk;
  }
  oqa::result_t Restore(oqa::IServiceLocator*,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>*) override {
    return oqa::rc::kOk;
  }
  bool SupportsRestore() override { return false; }
  oqa::result_t Cleanup(oqa::IServiceLocator*,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>*) override {
    return oqa::rc::kOk;
  }
  oqa::result_t OpenIo(oqa::IServiceLocator*, const oqa::objptr_t<IAvsObject>*,
                       oqa::IIO** io) override {
    // A scripted failure leaves the output pointer as it was. With success scripted and nothing in
    // opened, the caller gets success together with a null I/O.
    if (oqa::Failed(open_result)) return open_result;
    if (opened) opened->AddRef();
    *io = opened;
    return open_result;
  }
  ScannerParameters parameters;
  oqa::result_t parameters_result = oqa::rc::kOk;
  oqa::result_t open_result = oqa::rc::kOk;
  oqa::IIO* opened = nullptr;
};
using FakeScanner = oqa::AutoObject<FakeScannerImpl>;

// Hands out its one scanner for the types 1 to 5, as the real factory refuses any other.
class FakeScannerFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                               public oqa::Implements<IScannerFactory> {
 public:
  oqa::result_t CreateScanner(const ScannerParameters* parameters, IObjectScanNotifier*,
                              IScanner** out) override {
    // The requested type is tested, not the type the scanner reports, so the two may differ. Both
    // bounds are accepted.
    if (parameters->scannerType < kScannerMemory || parameters->scannerType > kScannerEfi) {
      return oqa::rc::kNotSupported;
    }
    // The same scanner goes out on every accepted call, each time with a new reference. The field
    // must be set before the first such call.
    scanner->AddRef();
    *out = scanner;
    return oqa::rc::kOk;
  }
  IScanner* scanner = nullptr;
};
using FakeScannerFactory = oqa::AutoObject<FakeScannerFactoryImpl>;

// The path given here is the scan target in the parameters; a test passes the path of the scanned
// object to CreateAvsObject separately.
inline ScannerParameters Parameters(std::int32_t os_type, std::uint8_t type,
                                    oqa::IObject* object = nullptr, const char16_t* path = u"") {
  ScannerParameters p;
  p.osScannerType = os_type;
  p.scannerType = type;
  p.object.copy_from(object);
  // A custom scanner gets a target of kind 4; for every other type the kind is 0.
  p.target.kind = type == kScannerCustom ? 4 : 0;
  p.target.path = oqa::types::u16string_t(path);
  return p;
}

}  // namespace zeph::avs::test
