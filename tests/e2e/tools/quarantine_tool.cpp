// A tool of the end-to-end cases only, never installed: reads the quarantine of a data folder
// through the quarantine manager, and restores from it through the scanning service's restore, as
// the program does.
//
//   quarantine_tool list <data folder>
//       one line per container: its path, the original path, the SHA-256 its metadata records
//       and the SHA-256 of the data it holds (lower-case hexadecimal; empty when it cannot be
//       read), separated by tabs
//   quarantine_tool data <data folder> <container> <out file>
//       writes the object's bytes of that container to the file
//   quarantine_tool restore <data folder> <container>
//       puts the object of that container back at its original path and removes the container;
//       on a failure the trace of the restore goes to the standard error
//
// Exits 0 on success, 1 on a failure (told on the standard error), 2 for bad arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <openssl/sha.h>

#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa_helpers/file_object.h"
#include "quarantine/quarantine_object.h"
#include "restore_services.h"
#include "source/avs/restore_quarantine.h"
#include "source/avs/scanners/scanner_factory.h"
#include "source/platform/machine_id.h"
#include "source/stores/quarantine.h"

namespace {

using oqa::result_t;
namespace rc = oqa::rc;

// The allocator, a tracer, the plain file factory, the path variables with this machine's PCID
// and the quarantine manager: what the quarantine and its restore ask of the program's locator.
using ToolLocator = zeph::avs::test::KeyedLocator;

std::string Utf8Of(const oqa::types::u16string_t& text) {
  oqa::types::string_t out;
  (void)oqa::text::Utf16ToUtf8(text, out);
  return std::string(out.data(), out.size());
}

// A property that holds UTF-16LE text ended by one zero unit.
std::string TextProperty(zeph::IQuarantineObject* object, std::uint32_t id) {
  zeph::QuarantineBytes value;
  if (oqa::Failed(object->GetProperty(id, &value))) return {};
  oqa::types::u16string_t text;
  for (std::uint64_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return Utf8Of(text);
}

std::string RecordedSha256(zeph::IQuarantineObject* object) {
  zeph::QuarantineBytes value;
  if (oqa::Failed(object->GetProperty(zeph::kQuarantineMetadataV1, &value)) ||
      value.size() != zeph::QuarantineMetadataV1::kSize) {
    return {};
  }
  return oqa::test::HexOf(value.data() + offsetof(zeph::QuarantineMetadataV1, sha256), 32);
}

std::string DataSha256(zeph::IQuarantineObject* object) {
  zeph::QuarantineBytes data;
  if (oqa::Failed(object->GetData(&data))) return {};
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  ::SHA256(data.data(), data.size(), digest);
  return oqa::test::HexOf(digest, sizeof digest);
}

int Fail(const char* what, result_t r) {
  std::fprintf(stderr, "quarantine_tool: %s (0x%x)\n", what, static_cast<unsigned>(r));
  return 1;
}

// The restore routine and the product's scanner factory, which the restore opens the target
// with, for the scope.
class ToolRestoreRoutine {
 public:
  ToolRestoreRoutine() {
    zeph::SetQuarantineRestoreRoutine(&zeph::avs::RestoreQuarantineObject);
    zeph::avs::InstallScannerFactory();
  }
  ~ToolRestoreRoutine() {
    zeph::avs::SetScannerFactoryCreator(nullptr);
    zeph::SetQuarantineRestoreRoutine(nullptr);
  }
  ToolRestoreRoutine(const ToolRestoreRoutine&) = delete;
  ToolRestoreRoutine& operator=(const ToolRestoreRoutine&) = delete;
};

struct ToolServices {
  oqa::objptr_t<oqa::IFileFactory> files;
  oqa::objptr_t<zeph::IEnvironmentController> environment;
  oqa::objptr_t<zeph::IQuarantineManager> manager;
};

int Run(const std::string& command, char** argv, ToolLocator& locator, ToolServices& services) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  result_t r = oqa_helpers::GetFileFactoryObjectFactory(&locator, oqa_helpers::kFileFactoryClassId,
                                                        factory.put());
  if (oqa::Succeeded(r)) {
    r = factory->CreateInstance(&locator, oqa::IFileFactory::kIid, services.files.put_void());
  }
  if (oqa::Failed(r)) return Fail("no file factory", r);
  locator.Add(oqa::IFileFactory::kIid, oqa::kPlainFileFactoryService, services.files.get());

  // The PCID the program computes on this machine, which its containers record.
  oqa::types::u16string_t pcid;
  r = zeph::midcalc::GetPcid(&locator, &pcid);
  if (oqa::Succeeded(r)) {
    r = zeph::avs::test::AddPathVariables(locator, pcid.c_str(), services.environment);
  }
  if (oqa::Failed(r)) return Fail("no path variables", r);

  r = zeph::avs::test::AddQuarantineManager(locator, argv[2], services.manager);
  // A data folder without a quarantine holds no container.
  if (r == rc::kFalse && command == "list") return 0;
  if (r != rc::kOk) return Fail("can't open the quarantine", r);
  zeph::IQuarantineManager* const manager = services.manager.get();

  oqa::objptr_t<zeph::IQuarantineEnumerator> objects;
  r = manager->Enumerate(objects.put());
  if (oqa::Failed(r)) return Fail("can't list the quarantine", r);
  for (;;) {
    oqa::objptr_t<zeph::IQuarantineObject> object;
    if (objects->Next(object.put()) != rc::kOk) break;
    const std::string container =
        Utf8Of(static_cast<zeph::QuarantineObject*>(object.get())->GetPath());
    if (command == "list") {
      std::printf("%s\t%s\t%s\t%s\n", container.c_str(),
                  TextProperty(object.get(), zeph::kQuarantineOriginalName).c_str(),
                  RecordedSha256(object.get()).c_str(), DataSha256(object.get()).c_str());
      continue;
    }
    if (container != argv[3]) continue;
    if (command == "restore") {
      const ToolRestoreRoutine routine;
      r = manager->Restore(object.get());
      return oqa::Failed(r) ? Fail("can't restore the object", r) : 0;
    }
    zeph::QuarantineBytes data;
    r = object->GetData(&data);
    if (oqa::Failed(r)) return Fail("can't read the object", r);
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return out ? 0 : Fail("can't write the file", rc::kUnspecifiedError);
  }
  return command == "list" ? 0 : Fail("no such container", rc::kNotFound);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (!((command == "list" && argc == 3) || (command == "data" && argc == 5) ||
        (command == "restore" && argc == 4))) {
    std::fprintf(stderr,
                 "usage: quarantine_tool list <data folder>\n"
                 "       quarantine_tool data <data folder> <container> <out file>\n"
                 "       quarantine_tool restore <data folder> <container>\n");
    return 2;
  }
  oqa::test::CountingAllocator allocator;
  oqa::test::RecordingTracer tracer;
  ToolLocator locator;
  locator.allocator = &allocator;
  locator.tracer = &tracer;
  int status = 0;
  {
    ToolServices services;
    status = Run(command, argv, locator, services);
    // The services hold the locator: they go before it.
    locator.services.clear();
  }
  if (status != 0 && command == "restore") {
    for (const std::string& line : tracer.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
  }
  return status;
}
