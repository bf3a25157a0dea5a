// Fixtures for the engine's tests: bases written into a temp folder with their manifest, I/O
// doubles that count their reads, the test sample assembled at run time, and an engine made
// through the library's own service rows.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/engine_init.h"
#include "modules/app_core/module_config.h"
#include "modules/avengine/parsers.h"
#include "modules/avengine/services.h"
#include "recording_locator.h"
#include "test_support.h"

namespace avengine::test {

// The standard antivirus test file, put together from pieces so that no source holds it whole.
inline std::string TestSample() {
  // Joined, the pieces make 68 bytes: 28 in head and 40 in tail. The doubled backslash is one
  // character in the result, and no line break is added at the end, so a comparison with decoded
  // bytes must be exact.
  std::string head = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  std::string tail = "EICAR-STANDARD";
  tail += "-ANTIVIRUS-TEST-";
  tail += "FILE!$H+H*";
  return head + tail;
}

// Hex digits of random bytes: markers no other process or file holds.
inline std::string RandomHex(std::size_t bytes) {
  // Each round keeps the low byte of one value from the random device and appends its digits. Zero
  // bytes give an empty string.
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<std::uint8_t>(rd());
    out += ToHex(&b, 1);
  }
  return out;
}

// A one-shot digest for whichever algorithm md names. The buffer has room for the largest digest
// OpenSSL knows, and n receives the real length, 32 for SHA-256 and 16 for MD5, so ToHex takes the
// bytes that were written and not the rest of the buffer.
inline std::string DigestHexOf(const std::string& bytes, const EVP_MD* md) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
  return ToHex(d, n);
}
inline std::string Sha256Hex(const std::string& bytes) { return DigestHexOf(bytes, EVP_sha256()); }
inline std::string Md5Hex(const std::string& bytes) { return DigestHexOf(bytes, EVP_md5()); }

// Makes the parent folders first and replaces a file already at path. The permissions are set by
// chmod after the close because a file made by ofstream gets its mode from the umask; this way
// mode holds exactly, whatever umask the test runs under.
inline void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ::chmod(path.c_str(), mode);
}

// A file that can't be opened reads as an empty string, with no failure recorded, so a caller to
// whom the difference matters has to check for it.
inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A bases folder: files by relative path, and a manifest listing them (or told otherwise).
struct BasesFolder {
  std::string folder;
  // The key is the path below folder and goes unchanged into the manifest's line. The map is
  // sorted by key, so the same files give the same manifest text whatever order they were added
  // in.
  std::map<std::string, std::string> files;
  std::string version = "1.2.3";
  std::string time = "2026-01-02T03:04:05Z";

  // Writes the files first and the manifest last. A file rules/a.yar holding 5 bytes gives the
  // line "file rules/a.yar 5" followed by its SHA-256, both values taken from the bytes in memory.
  // Files left in folder by an earlier call stay on disk, but the new manifest doesn't list them
  // unless they are still in the map.
  void Write() const {
    std::string manifest = "format 1\nversion " + version + "\ntime " + time + "\n";
    for (const auto& [path, bytes] : files) {
      WriteFile(folder + "/" + path, bytes);
      manifest +=
          "file " + path + " " + std::to_string(bytes.size()) + " " + Sha256Hex(bytes) + "\n";
    }
    WriteFile(folder + "/ozvbase.mft", manifest);
  }
};

// The rule on the test sample, as the shipped bases have it.
inline std::string TestRule() { return ReadWhole(QUIBL_SOURCE_DIR "/bases/rules/test.yar"); }

// The oqa::IIO operations over a file descriptor.
inline oqa::result_t FdRead(int fd, void* buffer, std::uint32_t size, std::uint32_t* read) {
  // The signed result keeps the -1 of a failure apart from a count. At the end of the file read
  // gives 0, which is passed on as success with *read at 0; a short read is success too. On
  // failure *read is left as it was.
  const ssize_t n = ::read(fd, buffer, size);
  if (n < 0) return oqa::rc::kUnexpected;
  *read = static_cast<std::uint32_t>(n);
  return oqa::rc::kOk;
}
inline oqa::result_t FdSeek(int fd, std::uint32_t origin, std::int64_t offset, std::uint64_t* pos) {
  // Origin 0 counts from the start and 2 from the end; any other value counts from the current
  // position. With origin 2 and offset -4, a file of 100 bytes is placed at 96. A target before
  // the start makes lseek fail, and pos is then not written.
  const off_t p = ::lseek(fd, offset, origin == 0 ? SEEK_SET : origin == 2 ? SEEK_END : SEEK_CUR);
  if (p < 0) return oqa::rc::kUnexpected;
  if (pos) *pos = static_cast<std::uint64_t>(p);
  return oqa::rc::kOk;
}
inline oqa::result_t FdSize(int fd, std::uint64_t* size) {
  // The size comes from fstat and not from a seek to the end, so asking for it leaves the read
  // position alone.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return oqa::rc::kUnexpected;
  *size = static_cast<std::uint64_t>(st.st_size);
  return oqa::rc::kOk;
}

// An oqa::IIO over a file that also tells its identity and counts its reads.
class CountingFileIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<oqa::IIO, oqa::IFileIdentity> {
 public:
  // Takes over fd: the destructor closes it, so the caller must not. With identity false the
  // object denies having a file identity, which lets a test present the same file as a stream that
  // has none.
  CountingFileIoImpl(int fd, bool identity) : fd_(fd), identity_(identity) {}
  ~CountingFileIoImpl() { ::close(fd_); }
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    // Counted before the read is tried, so failed reads and reads at the end of the file count as
    // well. The counter is atomic, so a test may look at it while another thread is reading.
    ++reads;
    return FdRead(fd_, buffer, size, read);
  }
  oqa::result_t Write(const void*, std::uint32_t, std::uint32_t*) override {
    return oqa::rc::kNotSupported;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* pos) override {
    return FdSeek(fd_, origin, offset, pos);
  }
  // A move of 0 from the current position: origin 1 falls to SEEK_CUR in FdSeek, and the position
  // stays where it is.
  oqa::result_t GetPos(std::uint64_t* pos) override { return Seek(1, 0, pos); }
  oqa::result_t GetSize(std::uint64_t* size) override { return FdSize(fd_, size); }
  oqa::result_t SetSize(std::int64_t) override { return oqa::rc::kNotSupported; }
  oqa::result_t Flush() override { return oqa::rc::kOk; }
  oqa::result_t QueryInterface(oqa::iid_t iid, void** out) override {
    // The class implements IFileIdentity either way; this refusal alone hides it. The out pointer
    // is cleared as well, so that a caller doesn't go on with a stale one. Other interfaces are
    // answered by Implements.
    if (iid == oqa::IFileIdentity::kIid && !identity_) {
      *out = nullptr;
      return oqa::rc::kInterfaceNotSupported;
    }
    return Implements::QueryInterface(iid, out);
  }
  oqa::result_t GetIdentity(oqa::FileIdentity* id) override {
    // Asked anew on each call and from the open descriptor, so a change to the file after it was
    // opened shows in the identity, while another file put at the same path doesn't.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return oqa::rc::kUnexpected;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds become one count of nanoseconds: 2 s and 5 ns give 2000000005. Whole
    // seconds alone would make two writes within the same second look alike. The ll suffix keeps
    // the product in 64 bits.
    id->mtime = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
    id->ctime = st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec;
    return oqa::rc::kOk;
  }
  std::atomic<int> reads{0};

 private:
  int fd_;
  bool identity_;
};

// A stream of zeros of any size that exists only as its reads.
class ZeroIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                   public oqa::Implements<oqa::IIO> {
 public:
  // The size is just a number and no storage stands behind it, so a test can offer a stream larger
  // than memory or the disk would hold.
  explicit ZeroIoImpl(std::uint64_t size) : size_(size) {}
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    ++reads;
    // Cuts the request to what is left. In a stream of 10 bytes at position 8, a request for 4
    // gives 2, and the next one gives 0 with success, the same sign of the end that FdRead gives.
    const std::uint64_t n = std::min<std::uint64_t>(size, size_ - pos_);
    std::memset(buffer, 0, n);
    pos_ += n;
    *read = static_cast<std::uint32_t>(n);
    return oqa::rc::kOk;
  }
  oqa::result_t Write(const void*, std::uint32_t, std::uint32_t*) override {
    return oqa::rc::kNotSupported;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* pos) override {
    // Uses the same origin codes as FdSeek. In a stream of 100 bytes, origin 2 with offset -10
    // gives position 90.
    pos_ = static_cast<std::uint64_t>(origin == 0   ? offset
                                      : origin == 2 ? size_ + offset
                                                    : pos_ + offset);
    if (pos) *pos = pos_;
    return oqa::rc::kOk;
  }
  oqa::result_t GetPos(std::uint64_t* pos) override { return Seek(1, 0, pos); }
  oqa::result_t GetSize(std::uint64_t* size) override {
    *size = size_;
    return oqa::rc::kOk;
  }
  oqa::result_t SetSize(std::int64_t) override { return oqa::rc::kNotSupported; }
  oqa::result_t Flush() override { return oqa::rc::kOk; }
  std::atomic<int> reads{0};

 private:
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// On success raw, if given, points to the object inside the returned pointer, so that a test can
// read its counter; it is borrowed and holds no reference of its own. If the file can't be opened,
// the result is empty and raw is left untouched.
inline oqa::objptr_t<oqa::IIO> OpenCounting(const std::string& path, CountingFileIoImpl** raw,
                                            bool identity = true) {
  oqa::objptr_t<oqa::IIO> io;
  // O_CLOEXEC keeps the descriptor out of programs that a test starts while the stream is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value. The next line therefore has to leave by itself.
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return io;
  auto* object = new oqa::Object<CountingFileIoImpl, oqa::SimpleObjectFactory>(fd, identity);
  // The object has more than one interface, so the cast picks the IIO one for io to hold.
  io.attach(static_cast<oqa::IIO*>(object));
  if (raw) *raw = object;
  return io;
}

inline EngineSettings MakeSettings(const std::string& bases, const std::string& cache,
                                   const std::string& data = std::string()) {
  EngineSettings s;
  s.databaseFileName = u"ozvbase.qdl";
  s.manifestFileName = u"ozvbase.mft";
  // Each char is widened to one UTF-16 unit with no decoding, so the paths have to be ASCII; a
  // name in UTF-8 beyond that would come out as different characters.
  std::u16string b(bases.begin(), bases.end()), c(cache.begin(), cache.end()),
      d(data.begin(), data.end());
  s.basesFolder = oqa::types::u16string_t(b.data(), b.size());
  s.basesCacheFolder = oqa::types::u16string_t(c.data(), c.size());
  s.dataFolder = oqa::types::u16string_t(d.data(), d.size());
  return s;
}

inline ScanIoSettings MakeScanSettings(const std::string& name, std::uint32_t procmode = 1) {
  ScanIoSettings s;
  s.name.assign(name.data(), name.size());
  s.procmode = procmode;
  s.format = 0x18;
  s.hexelvl = 3;
  s.hscrlvl = 3;
  return s;
}

// Sets config.qvm of the module as the service manager would hand it over.
inline void UseConfig(const std::string& xml) {
  // Text that doesn't parse records a fatal failure with the parser's message and returns before
  // the configuration is set, so the earlier one stays in force. The assertion leaves this helper,
  // not the test that called it.
  std::string error;
  auto config = app_core::ModuleConfig::Parse(xml, &error);
  ASSERT_TRUE(config) << error;
  app_core::SetModuleConfig(config);
}

// An engine made by the library's service row, initialised on the given bases.
struct EngineUnderTest {
  // Declared before the interface pointers and so destroyed after them: the engine was created
  // with this environment's locator, which must still exist while the engine is being released.
  oqa::test::TestEnvironment env;
  oqa::objptr_t<IEngine> engine;
  oqa::objptr_t<IEngineInformation> info;

  void Make(const std::string& bases, const std::string& cache,
            const std::string& data = std::string()) {
    engine = nullptr;  // an engine made again replaces the earlier one
    info = nullptr;
    // The table starts empty, so row 0 is the first one AppendServices adds, and that has to be
    // the engine's row. If another came first, the interface queries below would catch it. A
    // failed assertion leaves Make early, with engine or info possibly still null.
    app_core::ServiceTable table;
    avengine::AppendServices(table);
    ASSERT_FALSE(table.empty());
    oqa::objptr_t<oqa::IObject> object;
    ASSERT_EQ(table[0].create(&env.locator, object.put()), oqa::rc::kOk);
    ASSERT_EQ(object->QueryInterface(IEngine::kIid, engine.put_void()), oqa::rc::kOk);
    ASSERT_EQ(object->QueryInterface(IEngineInformation::kIid, info.put_void()), oqa::rc::kOk);
    oqa::objptr_t<IEngineInit> init;
    ASSERT_EQ(object->QueryInterface(IEngineInit::kIid, init.put_void()), oqa::rc::kOk);
    const EngineSettings settings = MakeSettings(bases, cache, data);
    // Both pointers are already set by now, so info can still be asked about the bases when Init
    // fails.
    ASSERT_EQ(init->Init(&settings), oqa::rc::kOk);
  }

  // Bases of these files, written into folder with their manifest, and the engine on them.
  void MakeWith(const std::string& folder, std::map<std::string, std::string> files) {
    // Uses the one folder both for writing the bases and as the engine's bases folder. The files
    // are taken by value, so a test can keep its own map, change an entry and call again.
    BasesFolder bases;
    bases.folder = folder;
    bases.files = std::move(files);
    bases.Write();
    Make(folder, "");
  }

  EngineInformation Info() {
    EngineInformation i;
    EXPECT_EQ(info->GetInfo(&i), oqa::rc::kOk);
    return i;
  }

  std::string BasesReadError() {
    oqa::types::string_t text;
    EXPECT_EQ(info->GetBasesReadError(&text), oqa::rc::kOk);
    return text.c_str();
  }

  // A test of a refusal passes the error code it expects; the call then counts as passed and the
  // returned pointer may be empty.
  oqa::objptr_t<IIOScanContext> Context(RecordingLocatorImpl* locator,
                                        oqa::result_t expect = oqa::rc::kOk) {
    oqa::objptr_t<IIOScanContext> context;
    EXPECT_EQ(engine->CreateContext(locator, nullptr, IIOScanContext::kIid, context.put_void()),
              expect);
    return context;
  }

  bool Logged(const std::string& text) {
    // The search goes line by line, so a text that runs over a line break isn't found.
    for (const std::string& line : env.tracer.Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string AllLines() {
    std::string all;
    for (const std::string& line : env.tracer.Lines()) all += line + "\n";
    return all;
  }
};

// Writes the bytes to path and scans that file once with a new context of the engine.
inline void ScanWrittenFile(EngineUnderTest& engine, RecordingLocator& locator,
                            const std::string& path, const std::string& bytes) {
  // The file has to be complete before OpenCounting opens it. The path also serves as the name in
  // the scan settings. What was found is left in locator for the caller to check; here the scan
  // just has to return success and complete everything the locator recorded.
  WriteFile(path, bytes);
  auto context = engine.Context(&locator);
  auto io = OpenCounting(path, nullptr);
  const ScanIoSettings settings = MakeScanSettings(path);
  EXPECT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
  locator.ExpectAllCompleted();
}

}  // namespace avengine::test
