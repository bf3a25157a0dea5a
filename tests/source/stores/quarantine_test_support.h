// Test doubles of the quarantine tests: a locator with the real plain file factory, an in-memory
// source stream, a container builder that follows the format's description on its own, a restore
// routine double, and a fixture with a data folder and an initialised quarantine manager.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "stores_test_support.h"

#include "component/oqa/io/iio.h"
#include "component/oqa/test_support.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/file_object.h"
#include "quarantine/quarantine_object.h"
#include "quibl/constants.h"
#include "source/stores/quarantine.h"

namespace zeph::test {

using oqa::result_t;
namespace rc = oqa::rc;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The allocator, the tracer and the plain file factory under its key; the factory can be
// withheld to make every container operation fail.
class QuarantineLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<oqa::IServiceLocator> {
 public:
  // The service is chosen by interface id. The file factory also needs its key to match, so a
  // request under another key fails like an unknown interface. The result is cleared first, so a
  // refusal leaves null in it.
  result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator;
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == oqa::IFileFactory::kIid && key == kPlainFileFactoryKey && !withhold_files) {
      found = files.get();
    }
    if (found == nullptr) return rc::kInterfaceNotSupported;
    // The caller receives a reference of its own and must release it, while the locator keeps its
    // pointer.
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  // The allocator and the tracer are borrowed without a reference, so they must outlive the
  // locator. The file factory below is owned and has to be let go before they are.
  oqa::IAllocator* allocator = nullptr;
  oqa::ITracer* tracer = nullptr;
  oqa::objptr_t<oqa::IFileFactory> files;
  bool withhold_files = false;
};
using QuarantineLocator = oqa::AutoObject<QuarantineLocatorImpl>;

// A source object in memory; Read delivers at most `deliver` bytes.
class MemoryIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<oqa::IIO> {
 public:
  // The members are initialised in the order of their declaration, so bytes_ already holds the
  // moved data when deliver takes its size. Declared above bytes_, deliver would read an unbuilt
  // vector.
  explicit MemoryIoImpl(Bytes bytes) : bytes_(std::move(bytes)), deliver(bytes_.size()) {}
  result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    // The smallest of the request, the remainder and the limit wins. With 10 bytes, position 8, a
    // request for 4 and the default limit, 2 bytes are copied. At the end the count is 0 and the
    // result is still kOk.
    std::uint64_t n = std::min<std::uint64_t>({size, bytes_.size() - position_, deliver});
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    *read = static_cast<std::uint32_t>(n);
    return rc::kOk;
  }
  result_t Write(const void*, std::uint32_t, std::uint32_t*) override { return rc::kNotSupported; }
  // Positions count from the beginning only, and the new one is reported only if the caller passes
  // a pointer. The offset is stored unchecked, and Read needs it to lie between 0 and the size.
  result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    if (origin != oqa::kSeekBegin) return rc::kNotSupported;
    position_ = static_cast<std::uint64_t>(offset);
    if (position) *position = position_;
    return rc::kOk;
  }
  result_t GetPos(std::uint64_t* position) override {
    *position = position_;
    return rc::kOk;
  }
  result_t GetSize(std::uint64_t* size) override {
    *size = bytes_.size();
    return rc::kOk;
  }
  result_t SetSize(std::int64_t) override { return rc::kNotSupported; }
  result_t Flush() override { return rc::kOk; }

 private:
  Bytes bytes_;
  std::uint64_t position_ = 0;

 public:
  // Public so that a test can lower it and force short reads. It starts at the full size, which
  // limits nothing.
  std::uint64_t deliver;
};
using MemoryIo = oqa::AutoObject<MemoryIoImpl>;

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// vector must already reach past the last byte written, as nothing is grown here.
inline void Put32(Bytes& out, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put64(Bytes& out, std::uint64_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The key index restarts at 0 on each call, so each scrambled range begins with the first key byte
// wherever it lies. Since this is XOR, a second call over the same range restores it.
inline void Scramble(Bytes& out, std::uint64_t at, std::uint64_t n) {
  for (std::uint64_t k = 0; k < n; ++k) out[at + k] ^= quibl::constants::kQuarantineKey[k % 8];
}

struct HandProperty {
  std::uint32_t id;
  Bytes value;
};

// A container built from the format's description: header, data scrambled from offset 64, and
// one record per property in the order given (empty values left out).
inline Bytes BuildContainer(const Bytes& data, const std::vector<HandProperty>& properties) {
  // The sizes are summed before the buffer is made, at 8 bytes of length and id per record plus
  // its value. Data of 10 bytes and one value of 4 give a record area of 12 and a container of 64
  // + 10 + 12 = 86 bytes, with the records at 74.
  std::uint64_t count = 0, size = 0;
  for (const auto& p : properties) {
    if (p.value.empty()) continue;
    ++count;
    size += 8 + p.value.size();
  }
  Bytes out(64 + data.size() + size, 0);
  std::memcpy(out.data(), "WMJD", 4);
  Put32(out, 4, 1);
  Put64(out, 8, 64);
  // Without records the three fields stay zero, so no offset points at an empty area.
  if (count != 0) {
    Put64(out, 16, 64 + data.size());
    Put64(out, 24, count);
    Put64(out, 32, size);
  }
  Put64(out, 40, 64);
  Put64(out, 48, data.size());
  Put64(out, 56, 1);
  std::copy(data.begin(), data.end(), out.begin() + 64);
  Scramble(out, 64, data.size());
  std::uint64_t at = 64 + data.size();
  for (const auto& p : properties) {
    if (p.value.empty()) continue;
    // The length covers the id and the value but not itself, so a value of 4 bytes is stored as 8
    // and the next record starts 12 bytes on.
    Put32(out, at, static_cast<std::uint32_t>(4 + p.value.size()));
    Put32(out, at + 4, p.id);
    std::copy(p.value.begin(), p.value.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
    // Scrambling starts at the id, which leaves the length readable, and each record is a range of
    // its own for the key.
    Scramble(out, at + 4, 4 + p.value.size());
    at += 8 + p.value.size();
  }
  return out;
}

// UTF-16LE with one zero unit, as property 0 and 1 hold texts.
inline Bytes Utf16Z(const std::string& text) {
  // Each input byte becomes one unit with a zero high byte, so the text should be plain ASCII.
  // "Hi" gives 48 00 69 00 00 00.
  Bytes out;
  for (unsigned char c : text) {
    out.push_back(c);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Not a real digest: 32 bytes counting up from the seed and wrapping after 255. Different seeds
// differ in every byte, which is enough to tell files apart.
inline Bytes Sha(std::uint8_t seed) {
  Bytes out(32);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

// A metadata_v1 record of a file with the given SHA-256.
inline Bytes Metadata(const Bytes& sha256, std::size_t size = 176) {
  QuarantineMetadataV1 m{};
  m.version = 1;
  // The record states 176 even when the size argument differs, so a test can build a value that is
  // shorter or longer than it claims.
  m.size = 176;
  m.objectType = 3;
  std::memcpy(m.sha256, sha256.data(), 32);
  for (std::uint32_t i = 0; i < 38; ++i) m.pcid[i] = u'A';
  Bytes out(sizeof(m));
  std::memcpy(out.data(), &m, sizeof(m));
  out.resize(size);
  return out;
}

inline Bytes ToBytes(const QuarantineBytes& v) { return Bytes(v.begin(), v.end()); }
inline QuarantineBytes ToQuarantine(const Bytes& v) {
  QuarantineBytes out;
  out.append_zeros(v.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(out.data(), v.data(), v.size());
  return out;
}

// A file that can't be opened reads as empty, so a test that cares about the difference has to
// check for existence.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Replaces earlier contents. The temporary stream closes at the end of the statement, so the data
// can be read back once the call returns.
inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The restore routine's double: records its calls, answers `answer`, and on success writes the
// object's data to its original name as the real routine would.
struct RestoreDouble {
  // Static because it is installed as a plain function pointer. The state it works with therefore
  // lives in the one instance behind Get.
  static result_t Routine(oqa::IServiceLocator* locator, const std::uint32_t* os_type,
                          IQuarantineObject* object) {
    RestoreDouble& self = Get();
    // The call is recorded before the answer is looked at, so a test can count calls that were
    // made to fail as well.
    ++self.calls;
    self.locator = locator;
    self.os_type = os_type ? *os_type : 0;
    if (oqa::Failed(self.answer)) return self.answer;
    QuarantineBytes name, data;
    result_t r = object->GetProperty(kQuarantineOriginalName, &name);
    if (oqa::Failed(r)) return r;
    r = object->GetData(&data);
    if (oqa::Failed(r)) return r;
    std::string path;
    // Takes the low byte of each unit and stops at the first zero unit, so it restores only names
    // of one-byte characters. The bound i + 1 keeps an odd last byte from being read as half a
    // unit.
    for (std::uint64_t i = 0; i + 1 < name.size() && (name[i] || name[i + 1]); i += 2) {
      path.push_back(static_cast<char>(name[i]));
    }
    WriteFile(path, ToBytes(data));
    if (!self.remove_also.empty()) fs::remove(self.remove_also);
    return self.answer;
  }
  static RestoreDouble& Get() {
    static RestoreDouble instance;
    return instance;
  }
  int calls = 0;
  oqa::IServiceLocator* locator = nullptr;
  std::uint32_t os_type = 0;
  result_t answer = rc::kOk;
  std::string remove_also;  // a file the routine removes besides (a container that vanished)
};

// A data folder with its "Quarantine" folder and a manager initialised on it.
class QuarantineTest : public ::testing::Test {
 protected:
  // The order matters: the factories are created through the locator, which needs its allocator
  // and tracer first, and the manager is made and initialised once the files factory, the folder
  // and the restore routine are in place.
  void SetUp() override {
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(oqa_helpers::GetFileFactoryObjectFactory(&locator_, oqa_helpers::kFileFactoryClassId,
                                                       factory.put()),
              rc::kOk);
    ASSERT_EQ(
        factory->CreateInstance(&locator_, oqa::IFileFactory::kIid, locator_.files.put_void()),
        rc::kOk);
    dir_ = oqa::test::MakeTempFolder("zeph_quarantine");
    ASSERT_FALSE(dir_.empty());
    quarantine_ = dir_ + "/Quarantine";
    fs::create_directory(quarantine_);
    // The double is shared by the whole process, so counts and answers from an earlier test would
    // carry over without this reset.
    RestoreDouble::Get() = RestoreDouble();
    SetQuarantineRestoreRoutine(&RestoreDouble::Routine);
    manager_ = Create();
    ASSERT_TRUE(manager_);
    ASSERT_EQ(Init(manager_), rc::kOk);
  }
  void TearDown() override {
    // The manager goes first, while its file factory and folder still exist. The folder is removed
    // last.
    manager_ = nullptr;
    SetQuarantineRestoreRoutine(nullptr);
    locator_.files = nullptr;
    oqa::test::RemoveTempFolder(dir_);
  }

  // Makes a manager without initialising it, so a test can open a second one on the same folder. A
  // failed step is reported and gives null, since the ASSERT macros can't be used in a function
  // that returns a value.
  oqa::objptr_t<IQuarantineManager> Create() {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    EXPECT_EQ(GetQuarantineManagerFactory(&locator_, kQuarantineManagerClassId, factory.put()),
              rc::kOk);
    oqa::objptr_t<IQuarantineManager> manager;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(&locator_, IQuarantineManager::kIid, manager.put_void()),
                rc::kOk);
    }
    return manager;
  }

  result_t Init(const oqa::objptr_t<IQuarantineManager>& manager, std::uint32_t os_type = 1) {
    return manager->Init(&os_type, U16(dir_), u"QUIBLQ", u"QUIBL");
  }

  // Adds data from memory; the object, or null.
  oqa::objptr_t<IQuarantineObject> Add(const Bytes& data) {
    // The source lives only until this function returns, so the returned object must not depend on
    // it.
    MemoryIo io(data);
    oqa::objptr_t<IQuarantineObject> object;
    EXPECT_EQ(manager_->Add(&io, data.size(), object.put()), rc::kOk);
    return object;
  }

  // Adds data with the scanning service's four properties and flushes it.
  oqa::objptr_t<IQuarantineObject> Quarantine(const Bytes& data, const std::string& original,
                                              const Bytes& sha) {
    oqa::objptr_t<IQuarantineObject> object = Add(data);
    // A failed Add has already been reported, and returning here avoids a null dereference.
    if (!object) return object;
    EXPECT_EQ(object->AddProperty(kQuarantineOriginalName, ToQuarantine(Utf16Z(original))),
              rc::kOk);
    EXPECT_EQ(object->AddProperty(kQuarantineDetectName, ToQuarantine(Utf16Z("EICAR-Test"))),
              rc::kOk);
    Bytes time(8, 0x11);
    EXPECT_EQ(object->AddProperty(kQuarantineTime, ToQuarantine(time)), rc::kOk);
    EXPECT_EQ(object->AddProperty(kQuarantineMetadataV1, ToQuarantine(Metadata(sha))), rc::kOk);
    EXPECT_EQ(object->Flush(), rc::kOk);
    return object;
  }

  std::vector<oqa::objptr_t<IQuarantineObject>> List(
      const oqa::objptr_t<IQuarantineManager>& manager) {
    std::vector<oqa::objptr_t<IQuarantineObject>> out;
    oqa::objptr_t<IQuarantineEnumerator> e;
    EXPECT_EQ(manager->Enumerate(e.put()), rc::kOk);
    if (!e) return out;
    for (;;) {
      oqa::objptr_t<IQuarantineObject> object;
      const result_t r = e->Next(object.put());
      // The end of the list is expected as kFalse. Another code fails the test but also leaves the
      // loop, so an error can't make it endless.
      if (r != rc::kOk) {
        EXPECT_EQ(r, rc::kFalse);
        break;
      }
      out.push_back(object);
    }
    return out;
  }

  bool Find(const oqa::objptr_t<IQuarantineManager>& manager, const std::string& path,
            const Bytes& sha) {
    bool found = false;
    EXPECT_EQ(manager->Find(U16(path), sha.data(), &found), rc::kOk);
    return found;
  }

  // Level 0 matches every level. The lines and levels are read by the same index, so the lock has
  // to cover the whole search.
  bool Logged(const std::string& text, std::uint32_t level = 0) {
    std::lock_guard<std::mutex> lock(tracer_.mutex);
    for (std::size_t i = 0; i < tracer_.lines.size(); ++i) {
      if (tracer_.lines[i].find(text) != std::string::npos &&
          (level == 0 || tracer_.levels[i] == level)) {
        return true;
      }
    }
    return false;
  }

  // Every file below the quarantine folder, relative to it, sorted.
  std::vector<std::string> Tree() {
    // Folders are listed along with the files in them. Sorting is needed because directory
    // iteration has no fixed order.
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(quarantine_)) {
      out.push_back(fs::relative(entry.path(), quarantine_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so the allocator and the tracer outlive the locator
  // and the manager that use them.
  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  QuarantineLocator locator_;
  std::string dir_;
  std::string quarantine_;
  oqa::objptr_t<IQuarantineManager> manager_;
};

}  // namespace zeph::test
