// Tests of the input-file helpers: what is opened, the limit's edge, and the memory stream that
// hands a bounded copy on.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/system/input_file.h"
#include "test_support.h"

namespace oqa::test {
namespace {

// Gives each test a folder of its own, so the file names used in one test cannot meet those of
// another.
class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempFolder("input-file"); }
  void TearDown() override { RemoveTempFolder(dir_); }
  // The stream is a temporary that is destroyed at the end of its statement. The bytes are
  // therefore flushed and the file closed before the caller gets the path.
  std::string Write(const char* name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

// A FIFO with no writer, a device, a socket and a directory are refused without waiting; a
// regular file is read, also through a link.
TEST_F(InputFileTest, OnlyRegularFilesAreOpened) {
  const std::string fifo = dir_ + "/fifo";
  // A blocking open of a FIFO for reading waits until a writer appears. None ever does here, so a
  // helper that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir_ + "/socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure was zeroed and the copy stops one byte short of the array, so the path stays
  // terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // Binding alone creates the socket's entry in the folder; nothing has to listen or connect for
  // the helper to meet it.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string regular = Write("regular", "text");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
  static const struct {
    const char* name;
    std::string path;
    result_t result;
  } cases[] = {
      {"FIFO", fifo, rc::kNotRegularFile},
      {"character device", "/dev/zero", rc::kNotRegularFile},
      {"socket", socket_path, rc::kNotRegularFile},
      {"directory", dir_, rc::kNotRegularFile},
      {"missing", dir_ + "/missing", rc::kFileNotFound},
      {"regular", regular, rc::kOk},
      {"link to a regular file", link, rc::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old content must be replaced, not extended, by a successful read. After a refusal this
    // test makes no demand on it.
    std::string bytes = "old";
    EXPECT_EQ(filesystem::ReadInputFile(c.path.c_str(), 100, bytes), c.result);
    if (Succeeded(c.result)) {
      EXPECT_EQ(bytes, "text");
    }
  }
  ::close(listener);
}

// The limit is the most that is taken: a file at the limit is read, one byte more is refused,
// by the descriptor and by a stream alike.
TEST_F(InputFileTest, LimitIsTheLargestFileTaken) {
  // 3 << 20 is 3145728 bytes. The second file has exactly one byte more, so the two lie on either
  // side of the limit.
  const std::string at_limit(3u << 20, 'a');  // over one read chunk
  const std::string path = Write("big", at_limit);
  const std::string over = Write("over", at_limit + "b");
  static const struct {
    const char* name;
    bool stream;
  } ways[] = {{"descriptor", false}, {"stream", true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    for (const auto& [file, result] :
         {std::pair{path, rc::kOk}, std::pair{over, rc::kFileIsTooBig}}) {
      std::string bytes;
      if (way.stream) {
        std::string whole;
        // The limit of 1 GiB lets both files through here, so that the small limit is met only by
        // the stream read that follows.
        ASSERT_EQ(filesystem::ReadInputFile(file.c_str(), 1u << 30, whole), rc::kOk);
        objptr_t<IIO> io;
        ASSERT_EQ(filesystem::CreateMemoryInputStream(whole, io.put()), rc::kOk);
        EXPECT_EQ(filesystem::ReadInputStream(io.get(), at_limit.size(), bytes), result);
      } else {
        EXPECT_EQ(filesystem::ReadInputFile(file.c_str(), at_limit.size(), bytes), result);
      }
      // This holds for the refused file too: the output then carries the first at_limit.size()
      // bytes, without the one that went over.
      EXPECT_EQ(bytes, at_limit);
    }
  }
  std::string empty = "old";
  // A limit of 0 still admits an empty file, and the output is cleared although there was nothing
  // to read.
  EXPECT_EQ(filesystem::ReadInputFile(Write("empty", "").c_str(), 0, empty), rc::kOk);
  EXPECT_EQ(empty, "");
}

TEST_F(InputFileTest, MemoryStreamReadsSeeksAndRefusesWrites) {
  objptr_t<IIO> io;
  ASSERT_EQ(filesystem::CreateMemoryInputStream("abcdef", io.put()), rc::kOk);
  char buffer[8] = {};
  std::uint32_t read = 0;
  std::uint64_t size = 0;
  EXPECT_EQ(io->GetSize(&size), rc::kOk);
  EXPECT_EQ(size, 6u);
  // Two back from the end of 6 bytes is position 4. The read asks for 8 bytes and gets 2, and such
  // a short read is a success.
  EXPECT_EQ(io->Seek(kSeekEnd, -2, nullptr), rc::kOk);
  EXPECT_EQ(io->Read(buffer, sizeof buffer, &read), rc::kOk);
  EXPECT_EQ(std::string(buffer, read), "ef");
  // At the end of the data a read still succeeds; the count of 0 is the only sign of the end.
  EXPECT_EQ(io->Read(buffer, sizeof buffer, &read), rc::kOk);
  EXPECT_EQ(read, 0u);
  std::uint64_t position = 0;
  EXPECT_EQ(io->Seek(kSeekBegin, 1, &position), rc::kOk);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(io->Read(buffer, 2, &read), rc::kOk);
  EXPECT_EQ(std::string(buffer, read), "bc");
  // The reads have left the position at 3, so 4 back would be -1, in front of the data.
  EXPECT_EQ(io->Seek(kSeekCurrent, -4, nullptr), rc::kInvalidArgument);
  EXPECT_EQ(io->Write("x", 1, &read), rc::kNotSupported);
}

// Only the line about size mentions the limit. A result that is not one of the two refusals falls
// back to the general line with the numeric code, and IsInputRefusal draws the same border.
TEST_F(InputFileTest, RefusalLinesNameTheFileAndTheLimit) {
  static const struct {
    result_t result;
    const char* line;
  } cases[] = {
      {rc::kNotRegularFile, "List file </srv/l> is not a regular file"},
      {rc::kFileIsTooBig, "List file </srv/l> is larger than the limit of 65536 bytes"},
      {rc::kAccessDenied, "List file </srv/l> can't be read with error 0x80000045"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filesystem::DescribeInputRefusal("List file", "/srv/l", c.result, 65536), c.line);
    EXPECT_EQ(filesystem::IsInputRefusal(c.result), c.result != rc::kAccessDenied);
  }
}

}  // namespace
}  // namespace oqa::test
