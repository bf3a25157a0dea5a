// The threads that read folders ahead of the custom scan's count: what they hold stays within
// its bounds however far behind the taker is, and the tree read through them is the whole tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "component/oqa/system/filesystem.h"
#include "custom_scan_doubles.h"
#include "custom_scan_tree.h"

namespace zeph::avs::test {
namespace {

// The real calls; the folders opened on other threads than the one that made the table are
// counted.
class AheadOpensCalls : public oqa::filesystem::FsCalls {
 public:
  int OpenDirectoryAt(int dir_fd, const char* name) const noexcept override {
    if (std::this_thread::get_id() != taker_) opens.fetch_add(1);
    return FsCalls::OpenDirectoryAt(dir_fd, name);
  }
  mutable std::atomic<int> opens{0};

 private:
  std::thread::id taker_ = std::this_thread::get_id();
};

// Waits until the readers have opened no folder for a while.
void WaitForReadersToStall(const AheadOpensCalls& calls) {
  int last = -1;
  for (int i = 0; i < 100 && calls.opens.load() != last; ++i) {
    last = calls.opens.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(FolderReadAhead, WhatIsHeldStaysWithinItsBoundsAndTheTreeIsWhole) {
  const std::string root = oqa::test::MakeTempFolder("ahead");
  std::set<std::string> files;
  for (int d = 0; d < 40; ++d) {
    for (int s = 0; s < 3; ++s) {
      const std::string folder = root + "/d" + std::to_string(d) + "/s" + std::to_string(s);
      std::filesystem::create_directories(folder);
      WriteTreeFile(folder + "/f");
      files.insert(folder + "/f");
    }
  }
  struct Case {
    std::size_t bytes;
    std::size_t folders;
    std::size_t most_held;  // folders: past the byte bound, only those being read at the time
  } cases[] = {{1 << 20, 4, 4}, {1, 64, 3}, {1 << 20, 64, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << c.folders << " folders");
    const AheadOpensCalls calls;
    FolderReadAhead ahead(calls, 3, c.bytes, c.folders);
    std::set<std::string> seen;
    {
      TreeStack tree(calls);
      tree.ReadAheadWith(&ahead);
      ASSERT_EQ(tree.OpenRoot(FileName16(root)), oqa::rc::kOk);
      // The taker lags until the readers stop at the bound.
      WaitForReadersToStall(calls);
      EXPECT_LE(ahead.peakFolders(), c.most_held);
      TreeEntry entry;
      while (!tree.empty()) {
        if (tree.Read(entry) != oqa::rc::kOk) {
          tree.Pop();
          continue;
        }
        struct stat facts {};
        std::uint32_t mode = 0;
        ASSERT_EQ(tree.ExamineEntry(entry.name8, &facts, &mode), oqa::rc::kOk);
        if (S_ISDIR(mode)) {
          ASSERT_EQ(tree.OpenChild(entry.name8, entry.path, &facts), oqa::rc::kOk);
        } else {
          seen.insert(FileBytes(entry.path));
        }
      }
    }
    EXPECT_EQ(seen, files);
    EXPECT_GT(calls.opens.load(), 0);
    EXPECT_LE(ahead.peakFolders(), c.most_held);
    if (c.bytes == 1) {
      EXPECT_GT(ahead.peakBytes(), 0u);
    }
  }
  oqa::test::RemoveTempFolder(root);
}

}  // namespace
}  // namespace zeph::avs::test
