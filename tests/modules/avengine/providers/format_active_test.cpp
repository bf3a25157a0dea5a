// The format recognizer over a table of samples, and active detection of files run by a child
// of the test or named by a fixture startup entry.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine_files.h"
#include "modules/api/providers/format.h"
#include "providers_internal.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

// Checks format recognition and active detection against files laid down in the fixture folder.
// Every sample is opened through OpenFixture, so the providers get an engine I/O object and not a
// path, and the answer is compared with a table. Active detection is asked twice: once about a
// real child process, and once about a hand-built proc folder whose reads are counted. In both
// cases the files, the processes and the roots are in place before the provider or view that looks
// at them is created.
class FormatActiveTest : public ProvidersTest {
 protected:
  oqa::objptr_t<oqa::IIO> OpenFixture(const std::string& relative) {
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(OpenEngineFile(&env_.locator, Path(relative), io.put()), 0) << relative;
    return io;
  }
};

TEST_F(FormatActiveTest, RecognizesTheSampleFormats) {
  static const struct {
    const char* name;
    // Samples with NUL bytes are built with an explicit length, because a plain literal stops at
    // its first NUL: the "binary" sample would shrink from 4 bytes to none.
    std::string bytes;
    std::uint32_t format;
    // The text expected in info.second. For a script it is the interpreter path alone: "#!
    // /usr/bin/env python3" gives "/usr/bin/env", without the blank before it or the argument
    // after it.
    const char16_t* detail;
  } cases[] = {
      {"elf",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(64, '\0'),
       kFormatElf, u""},
      {"pe", std::string("MZ\x90\x00\x03", 5) + std::string(64, '\0'), kFormatPe, u""},
      {"shell", "#!/bin/sh\necho hi\n", kFormatScript, u"/bin/sh"},
      {"env script", "#! /usr/bin/env python3\nprint(1)\n", kFormatScript, u"/usr/bin/env"},
      {"php", "<?php echo 1; ?>\n", kFormatScript, u""},
      {"zip", std::string("PK\x03\x04\x14\x00", 6) + std::string(30, '\0'), kFormatZip, u""},
      {"gzip", std::string("\x1f\x8b\x08\x00", 4) + std::string(16, '\0'), kFormatGzip, u""},
      {"text", "plain words\nand lines\n", kFormatText, u""},
      {"binary", std::string("\x00\x01\x02\x03", 4), 0, u""},
      {"empty", "", 0, u""},
  };
  oqa::objptr_t<IFormatRecognizer> recognizer;
  ASSERT_EQ(
      CreateFormatRecognizer(&env_.locator, reinterpret_cast<oqa::IObject**>(recognizer.put())), 0);
  const std::uint32_t all[] = {kFormatAny};
  oqa::objptr_t<IFormatIoRecognizer> io_recognizer;
  ASSERT_EQ(recognizer->CreateIoRecognizer(all, 1, io_recognizer.put()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(std::string("samples/") + c.name, c.bytes);
    auto io = OpenFixture(std::string("samples/") + c.name);
    // Declared inside the loop, so no sample can pass on values left by the one before.
    IoFormatInfo info;
    ASSERT_EQ(io_recognizer->Recognize(io.get(), &info), 0);
    EXPECT_EQ(info.formatId, c.format);
    // The conditional binds looser than ||, so this reads (PE or ELF) ? 1 : 0: the flag is
    // expected for the two executable formats and for no other row.
    EXPECT_EQ(info.flag, c.format == kFormatPe || c.format == kFormatElf ? 1 : 0);
    EXPECT_EQ(std::u16string(info.second.data(), info.second.size()), c.detail);
  }

  // A recognizer for ELF only says nothing of a PE file.
  const std::uint32_t elf_only[] = {kFormatElf};
  oqa::objptr_t<IFormatIoRecognizer> narrow;
  ASSERT_EQ(recognizer->CreateIoRecognizer(elf_only, 1, narrow.put()), 0);
  // This is the sample the loop above wrote, so the block has to stay after the loop.
  auto pe = OpenFixture("samples/pe");
  IoFormatInfo info;
  // A format outside the asked list is not an error: the call succeeds and the id is 0, the same
  // answer as for the "binary" and "empty" samples.
  ASSERT_EQ(narrow->Recognize(pe.get(), &info), 0);
  EXPECT_EQ(info.formatId, 0u);
}

TEST_F(FormatActiveTest, ActiveWhenRunByAProcessOrNamedByAStartupEntry) {
  // A real program is copied into the fixture so that a running process has its executable under
  // the test's own root.
  const std::string sleep_bytes = Read("/bin/sleep");
  ASSERT_FALSE(sleep_bytes.empty());
  Write("root/usr/bin/runner", sleep_bytes, 0755);
  Write("root/usr/bin/named", "#!/bin/sh\n", 0755);
  // The same bytes and mode as "named", so only the crontab line can make the two answers differ.
  Write("root/usr/bin/idle", "#!/bin/sh\n", 0755);
  // The entry names the path as seen from inside the root; the fs root set below is what ties it
  // to the fixture file.
  Write("root/etc/crontab", "@reboot root /usr/bin/named\n");
  SetRoots("fs=\"" + Path("root") + "\"");

  // Built before the fork, which leaves the child nothing to do but exec or exit.
  const std::string runner = Path("root/usr/bin/runner");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sleeps for 30 seconds, longer than the 10 second wait below. If exec fails it must
  // leave through _exit, or a second copy of the test program would go on running the tests.
  if (child == 0) {
    ::execl(runner.c_str(), "runner", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct stat want {};
  ASSERT_EQ(::stat(runner.c_str(), &want), 0);
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Until exec has happened, the child's exe link still leads to the test program. The loop
  // therefore waits until the link reaches the same inode as the copied file; asking the provider
  // sooner could find "runner" idle.
  for (struct stat st{}; !(::stat(exe.c_str(), &st) == 0 && SameInode(st, want));) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never ran the file";
    std::this_thread::yield();
  }

  oqa::objptr_t<IActiveDetectProvider> detect;
  ASSERT_EQ(CreateActiveDetect(&env_.locator, reinterpret_cast<oqa::IObject**>(detect.put())), 0);
  static const struct {
    const char* relative;
    bool active;
  } cases[] = {
      {"root/usr/bin/runner", true}, {"root/usr/bin/named", true}, {"root/usr/bin/idle", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto io = OpenFixture(c.relative);
    ActiveDetectRequest request;
    ActiveDetectAnswer answer;
    ASSERT_EQ(detect->Detect(&env_.locator, io.get(), &request, &answer), 0);
    // Any nonzero value counts as active here.
    EXPECT_EQ(answer.active != 0, c.active);
  }
  ::kill(child, SIGKILL);
  // Waiting after the kill reaps the child, so no zombie is left to the test program.
  int status = 0;
  ::waitpid(child, &status, 0);
}

// A scan's view reads each process's maps once however many objects it is asked about, and
// finds what the processes run and map and what the startup entries name.
TEST_F(FormatActiveTest, AScanViewReadsEveryProcessOnceForAllItsObjects) {
  // Counts the calls and passes them on to the base class, so the view still gets real contents
  // from the fixture's proc folder.
  class CountingCalls : public ProcessUseCalls {
   public:
    std::vector<std::string> ListFolder(const std::string& folder) const override {
      ++lists;
      return ProcessUseCalls::ListFolder(folder);
    }
    std::optional<std::string> ReadMaps(const std::string& path) const override {
      ++maps;
      return ProcessUseCalls::ReadMaps(path);
    }
    // Mutable because the overrides are const and the view is given a const object.
    mutable int lists = 0;
    mutable int maps = 0;
  };
  Write("root/usr/bin/runner", "runner\n", 0755);
  Write("root/usr/lib/mapped.so", "library\n");
  Write("root/usr/bin/named", "#!/bin/sh\n", 0755);
  Write("root/usr/bin/idle", "#!/bin/sh\n", 0755);
  Write("root/etc/crontab", "@reboot root /usr/bin/named\n");
  struct stat mapped {};
  ASSERT_EQ(::stat(Path("root/usr/lib/mapped.so").c_str(), &mapped), 0);
  char line[160];
  // A line in the layout of the kernel's maps files, with the true device (hex major:minor) and
  // inode (decimal) of the fixture library, so it agrees with what stat says about that file.
  std::snprintf(line, sizeof line, "7f0000000000-7f0000001000 r--p 00000000 %02x:%02x %llu %s\n",
                major(mapped.st_dev), minor(mapped.st_dev),
                static_cast<unsigned long long>(mapped.st_ino),
                Path("root/usr/lib/mapped.so").c_str());
  // Process 100 maps only its heap, so "runner" can be found only through the exe link made below.
  Write("proc/100/maps", "55d000000000-55d000001000 rw-p 00000000 00:00 0 [heap]\n");
  std::filesystem::create_symlink(Path("root/usr/bin/runner"), Path("proc/100/exe"));
  // Process 200 is the reverse: it has no exe link, and the library appears only in its maps.
  Write("proc/200/maps",
        std::string("7ffd00000000-7ffd00001000 rw-p 00000000 00:00 0 [stack]\n") + line);
  Write("proc/self", "");  // not a process id

  const CountingCalls calls;
  oqa::objptr_t<oqa::IObject> object;
  ASSERT_EQ(CreateActiveDetectView(&env_.locator, Path("proc"), Path("root"), calls, object.put()),
            0);
  oqa::objptr_t<IActiveDetectProvider> view;
  ASSERT_EQ(object->QueryInterface(IActiveDetectProvider::kIid, view.put_void()), 0);
  static const struct {
    const char* relative;
    bool active;
  } cases[] = {{"root/usr/bin/runner", true},
               {"root/usr/lib/mapped.so", true},
               {"root/usr/bin/named", true},
               {"root/usr/bin/idle", false}};
  // Three rounds over four files make twelve questions to the same view; the counters below must
  // look as if there had been one.
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.relative);
      auto io = OpenFixture(c.relative);
      ActiveDetectRequest request;
      ActiveDetectAnswer answer;
      ASSERT_EQ(view->Detect(&env_.locator, io.get(), &request, &answer), 0);
      EXPECT_EQ(answer.active != 0, c.active);
    }
  }
  // One listing of the proc folder and one maps read for each of 100 and 200. A third maps read
  // would mean that "self" was taken for a process or that a question caused a new read.
  EXPECT_EQ(calls.lists, 1);
  EXPECT_EQ(calls.maps, 2);

  // The service hands out such a view over its configured roots.
  SetRoots("fs=\"" + Path("root") + "\" proc=\"" + Path("proc") + "\"");
  oqa::objptr_t<oqa::IObject> service;
  ASSERT_EQ(CreateActiveDetect(&env_.locator, service.put()), 0);
  oqa::objptr_t<IActiveDetectScope> scope;
  ASSERT_EQ(service->QueryInterface(IActiveDetectScope::kIid, scope.put_void()), 0);
  oqa::objptr_t<IActiveDetectProvider> scan_view;
  ASSERT_EQ(scope->CreateScanView(scan_view.put()), 0);
  // The library is known only from proc/200/maps, so a positive answer shows that the configured
  // proc root reached the view.
  auto io = OpenFixture("root/usr/lib/mapped.so");
  ActiveDetectRequest request;
  ActiveDetectAnswer answer;
  ASSERT_EQ(scan_view->Detect(&env_.locator, io.get(), &request, &answer), 0);
  EXPECT_EQ(answer.active, 1);
}

}  // namespace
}  // namespace avengine::providers::test
