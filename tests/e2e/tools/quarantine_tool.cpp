// A tool of the end-to-end cases only, never installed: reads the quarantine of a data folder
// through the quarantine manager.
//
//   quarantine_tool list <data folder>
//       one line per container: its path, the original path, the SHA-256 its metadata records
//       and the SHA-256 of the data it holds (lower-case hexadecimal; empty when it cannot be
//       read), separated by tabs
//   quarantine_tool data <data folder> <container> <out file>
//       writes the object's bytes of that container to the file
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
#include "quarantine_test_support.h"
#include "source/stores/quarantine.h"

namespace {

using oqa::result_t;
namespace rc = oqa::rc;

// The allocator, a tracer and the plain file factory, as the quarantine's own tests have them.
using ToolLocator = zeph::test::QuarantineLocator;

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

int Run(const std::string& command, char** argv, ToolLocator& locator) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  result_t r = oqa_helpers::GetFileFactoryObjectFactory(&locator, oqa_helpers::kFileFactoryClassId,
                                                        factory.put());
  if (oqa::Succeeded(r)) {
    r = factory->CreateInstance(&locator, oqa::IFileFactory::kIid, locator.files.put_void());
  }
  if (oqa::Failed(r)) return Fail("no file factory", r);

  oqa::objptr_t<zeph::IQuarantineManager> manager;
  factory = nullptr;
  r = zeph::GetQuarantineManagerFactory(&locator, zeph::kQuarantineManagerClassId, factory.put());
  if (oqa::Succeeded(r)) {
    r = factory->CreateInstance(&locator, zeph::IQuarantineManager::kIid, manager.put_void());
  }
  if (oqa::Failed(r)) return Fail("no quarantine manager", r);
  oqa::types::u16string_t folder;
  if (!oqa::text::Utf8ToUtf16(oqa::types::string_view(argv[2], std::strlen(argv[2])), folder)) {
    return Fail("the folder is no UTF-8 text", rc::kInvalidArgument);
  }
  const std::uint32_t os_type = 1;
  r = manager->Init(&os_type, folder, u"QUIBLQ", u"QUIBL");
  // A data folder without a quarantine holds no container.
  if (r == rc::kFalse && command == "list") return 0;
  if (r != rc::kOk) return Fail("can't open the quarantine", r);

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
  if (!((command == "list" && argc == 3) || (command == "data" && argc == 5))) {
    std::fprintf(stderr,
                 "usage: quarantine_tool list <data folder>\n"
                 "       quarantine_tool data <data folder> <container> <out file>\n");
    return 2;
  }
  oqa::test::CountingAllocator allocator;
  oqa::test::RecordingTracer tracer;
  ToolLocator locator;
  locator.allocator = &allocator;
  locator.tracer = &tracer;
  const int status = Run(command, argv, locator);
  // The file factory holds the locator: it goes first.
  locator.files = nullptr;
  return status;
}
