// Scan objects, a locator with an optional path converter, and the fixture tree of the
// scan-settings tests.
#pragma once

#include <cstring>
#include <string>

#include "ScanSettingsManager.h"
#include "harness/scan_settings_fixture.h"
#include "modules/api/avengine/path_converter.h"
#include "test_support.h"

namespace quibgui_test {

// A path converter that answers every unique path empty, or fails.
class EmptyPathConverterImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                               public oqa::Implements<avengine::IPathConverter> {
 public:
  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved4() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved5() override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetFsUniquePath(oqa::IServiceLocator*, const zeph::UniversalPath*,
                                oqa::types::u16string_t* out) override {
    // Counted before the outcome is chosen, so a failing call shows up in the count as well.
    ++calls;
    // The caller's string is emptied on success and failure alike; the result code is the sole
    // difference between the two answers.
    out->clear();
    return fail ? oqa::rc::kUnexpected : oqa::rc::kOk;
  }
  oqa::result_t Reserved7() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved8() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved9() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved10() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved11() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved12() override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetMemoryPath(oqa::IServiceLocator*, const std::uint8_t*,
                              zeph::UniversalPath*) override {
    return oqa::rc::kNotImplemented;
  }
  int calls = 0;
  bool fail = false;
};
using EmptyPathConverter = oqa::AutoObject<EmptyPathConverterImpl>;

// Answers the allocator, the tracer and, when set, the path converter and one further service.
class ScanLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<oqa::IServiceLocator> {
 public:
  // The service id is ignored and the interface id alone decides. A later match overwrites an
  // earlier one, and a member left null answers like an interface nobody has, with *out null.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == avengine::IPathConverter::kIid) found = converter;
    // Zero in extraIid means that no further service is set, so a request for id 0 is not answered
    // from extra.
    if (iid == extraIid && extraIid != 0) found = extra;
    if (found == nullptr) return oqa::rc::kInterfaceNotSupported;
    // The caller gets a reference of its own and has to release it.
    found->AddRef();
    *out = found;
    return oqa::rc::kOk;
  }
  // Plain pointers, on which the locator takes no reference: whatever a test sets here has to
  // outlive its last use through the locator or be set back to null.
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::IObject* converter = nullptr;
  oqa::iid_t extraIid = 0;
  oqa::IObject* extra = nullptr;
};
using ScanLocator = oqa::AutoObject<ScanLocatorImpl>;

// The locator points at its two sibling members. They are declared before it and so destroyed
// after it; a copy of this struct would still point into the original.
struct ScanEnvironment {
  ScanEnvironment() {
    locator.allocator = &allocator;
    locator.tracer = &tracer;
  }
  oqa::test::CountingAllocator allocator;
  oqa::test::RecordingTracer tracer;
  ScanLocator locator;
};

// Each UTF-16 unit is cut to one char, which is right for ASCII paths such as "/data"; unit 0x0416
// would come out as 0x16.
inline std::string PathOf(const ScannerInfo& object) {
  std::string text;
  for (std::uint64_t i = 0; i < object.target.path.size(); ++i) {
    text.push_back(static_cast<char>(object.target.path[i]));
  }
  return text;
}

// Each scan object as a short word: memory, startup, boot, efi or its path.
inline std::vector<std::string> Describe(const ScannerList& list) {
  std::vector<std::string> words;
  for (const ScannerInfo& object : list) {
    switch (object.scannerType) {
      case 1:
        words.push_back("memory");
        break;
      case 2:
        words.push_back("startup");
        break;
      case 3:
        words.push_back("boot");
        break;
      case 5:
        words.push_back("efi");
        break;
      // Covers type 4 and every other number, so an object of an unexpected type appears as its
      // path, which may be an empty word.
      default:
        words.push_back(PathOf(object));
        break;
    }
  }
  return words;
}

}  // namespace quibgui_test
