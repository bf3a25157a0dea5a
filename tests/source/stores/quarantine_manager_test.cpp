// Tests of the quarantine manager: Init, entry folders and container names, Add, the cache fill
// behind Enumerate and Find, Delete and Restore.
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "quarantine_test_support.h"

namespace zeph::test {
namespace {

using QuarantineManagerTest = QuarantineTest;

TEST_F(QuarantineManagerTest, FactoryAndInterfaces) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  // An id the function does not serve is answered with kNotImplemented, and no factory is used
  // afterwards.
  EXPECT_EQ(GetQuarantineManagerFactory(&locator_, 0xde9b2f54, factory.put()), rc::kNotImplemented);
  void* out = nullptr;
  EXPECT_EQ(manager_->QueryInterface(IQuarantineManager::kIid, &out), rc::kOk);
  // QueryInterface added a reference. Unless it is returned here, clearing manager_ below would
  // not destroy the manager and the destructor's message would never be logged.
  static_cast<IQuarantineManager*>(out)->Release();
  EXPECT_EQ(manager_->QueryInterface(IQuarantineObject::kIid, &out), rc::kInterfaceNotSupported);
  EXPECT_TRUE(Logged("zph: qm: Constructing singleton 0x", oqa::tracer::kTraceDebug));
  manager_ = nullptr;
  EXPECT_TRUE(Logged("zph: qm: Destructing singleton 0x", oqa::tracer::kTraceDebug));
}

// Each case uses a fresh manager and then tries Add, because the result of Init alone does not
// show whether the manager is usable. kFalse, for a base without a Quarantine folder, is no
// failure code, yet Add is still refused with kNotInitialized.
TEST_F(QuarantineManagerTest, InitFindsTheQuarantineFolder) {
  static const struct {
    const char* name;
    std::string base;
    std::uint32_t os_type;
    const char16_t* entry_prefix;
    result_t expected;
  } cases[] = {
      {"folder with a slash", "/", 1, u"QUIBLQ", rc::kOk},
      {"folder without one", "", 2, u"QUIBLQ", rc::kOk},
      {"missing quarantine folder", "/missing", 1, u"QUIBLQ", rc::kFalse},
      {"os type 0", "", 0, u"QUIBLQ", rc::kInvalidArgument},
      {"empty prefix", "", 1, u"", rc::kInvalidArgument},
      {"no prefix", "", 1, nullptr, rc::kInvalidArgument},
  };
  fs::create_directories(dir_ + "/missing");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::objptr_t<IQuarantineManager> manager = Create();
    EXPECT_EQ(manager->Init(&c.os_type, U16(dir_ + c.base), c.entry_prefix, u"QUIBL"), c.expected);
    // Only the two kOk cases get this byte stored. Their objects are written when the managers go
    // at the end of the pass, which uses up QUIBLQ0000 and QUIBLQ0001.
    MemoryIo io(Bytes{1});
    oqa::objptr_t<IQuarantineObject> object;
    EXPECT_EQ(manager->Add(&io, 1, object.put()),
              c.expected == rc::kOk ? rc::kOk : rc::kNotInitialized);
  }
  EXPECT_TRUE(Logged("zph: qm: Quarantine directory is <" + dir_ + "/Quarantine>"));
  EXPECT_TRUE(Logged("zph: qm: Can't found dir <" + dir_ + "/missing/Quarantine> with error 0x1",
                     oqa::tracer::kTraceError));
  // A second Init changes nothing.
  std::uint32_t type = 1;
  // The manager is already initialised, so these arguments are ignored, even a path that does not
  // exist.
  EXPECT_EQ(manager_->Init(&type, U16("/nowhere"), u"X", u"Y"), rc::kOk);
  Add({1});
  manager_ = nullptr;
  // The number is 2 although manager_ was initialised before the loop created folders 0 and 1, so
  // the entry folder is chosen at the first Add and not in Init.
  EXPECT_TRUE(fs::exists(quarantine_ + "/QUIBLQ0002/quibl0000.zrq"));
}

// Ids are hexadecimal and the largest one counts, not the number of folders: 0, 9 and a give b. A
// longer id is read in full, so 0001f is 31 and the next folder is 0020, padded to four digits
// again.
TEST_F(QuarantineManagerTest, NewEntryFolderIsOneAboveTheLargestId) {
  static const struct {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::string expected;
  } cases[] = {
      {"none", {}, {}, "QUIBLQ0000"},
      {"three", {"QUIBLQ0000", "QUIBLQ0009", "QUIBLQ000a"}, {}, "QUIBLQ000b"},
      {"not counted",
       {"QUIBLQ0001", "QUIBLQ00zz", "OTHER0044", "QUIBLQ"},
       {"QUIBLQ0050"},
       "QUIBLQ0002"},
      {"more digits", {"QUIBLQ0001f"}, {}, "QUIBLQ0020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(quarantine_);
    fs::create_directory(quarantine_);
    for (const auto& f : c.folders) {
      fs::create_directory(quarantine_ + "/" + f);
      // The file keeps the folder from being empty, as a cache fill removes empty entry folders.
      WriteFile(quarantine_ + "/" + f + "/keep", {1});
    }
    for (const auto& f : c.files) WriteFile(quarantine_ + "/" + f, {1});
    // A link to a folder is no entry folder.
    fs::create_directory(dir_ + "/elsewhere");
    // If the link were counted, every case would end in QUIBLQ0778.
    fs::create_directory_symlink(dir_ + "/elsewhere", quarantine_ + "/QUIBLQ0777");
    oqa::objptr_t<IQuarantineManager> manager = Create();
    ASSERT_EQ(Init(manager), rc::kOk);
    MemoryIo io(Bytes{1, 2});
    oqa::objptr_t<IQuarantineObject> object;
    ASSERT_EQ(manager->Add(&io, 2, object.put()), rc::kOk);
    // The object was never flushed, so its container is written at the final release. Both
    // references, this one and the manager's, must go before the file can be looked for.
    object = nullptr;
    manager = nullptr;
    EXPECT_TRUE(fs::exists(quarantine_ + "/" + c.expected + "/quibl0000.zrq"));
    fs::remove(quarantine_ + "/QUIBLQ0777");
  }
}

TEST_F(QuarantineManagerTest, ContainersAreNumberedAndNeverOverwritten) {
  QuarantineContainerName name(&allocator_);
  // The number is written in lower-case hexadecimal with at least four digits. It widens when
  // needed and is never cut: 31 becomes 001f and 0x10000 becomes 10000.
  name.folder = U16("/q/QUIBLQ001f");
  name.prefix = U16("quibl");
  static const struct {
    std::uint32_t number;
    const char* expected;
  } names[] = {{0, "/q/QUIBLQ001f/quibl0000.zrq"},
               {31, "/q/QUIBLQ001f/quibl001f.zrq"},
               {0x10000, "/q/QUIBLQ001f/quibl10000.zrq"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.number);
    name.number = n.number;
    EXPECT_EQ(U8(MakeQuarantineContainerPath(name).view()), n.expected);
  }

  auto first = Quarantine({1}, "/a", Sha(1));
  // A file already holds the next name: the second object moves on and leaves it alone.
  const Bytes foreign = BuildContainer({0xee}, {{0, Utf16Z("/foreign")}});
  WriteFile(quarantine_ + "/QUIBLQ0000/quibl0001.zrq", foreign);
  // Number 1 is taken by the foreign file, so this object gets 0002 and the third gets 0003. The
  // counter moves past the collision instead of trying 1 again.
  auto second = Quarantine({2}, "/b", Sha(2));
  auto third = Quarantine({3}, "/c", Sha(3));
  EXPECT_EQ(ReadFile(quarantine_ + "/QUIBLQ0000/quibl0001.zrq"), foreign);
  EXPECT_EQ(Tree(), (std::vector<std::string>{
                        "QUIBLQ0000", "QUIBLQ0000/quibl0000.zrq", "QUIBLQ0000/quibl0001.zrq",
                        "QUIBLQ0000/quibl0002.zrq", "QUIBLQ0000/quibl0003.zrq"}));
  EXPECT_TRUE(Logged("zph: qm: Quarantine container <" + quarantine_ +
                     "/QUIBLQ0000/quibl0001.zrq> already exists, trying <"));
  // The path of the second object changed while it was being stored, yet it must still be found by
  // its original name and hash.
  EXPECT_TRUE(Find(manager_, "/b", Sha(2)));
  EXPECT_TRUE(Find(manager_, "/c", Sha(3)));
}

TEST_F(QuarantineManagerTest, UpperCaseNamesAreListed) {
  fs::create_directory(quarantine_ + "/QUIBLQ0002");
  WriteFile(quarantine_ + "/QUIBLQ0002/QUIBL0003.ZRQ",
            BuildContainer({5}, {{0, Utf16Z("/up")}, {3, Metadata(Sha(5))}}));
  // Neither this file, with another prefix, nor the folder below, named like a container, may be
  // listed. Only the upper-case file is left, which shows that prefix and extension match in
  // either case.
  WriteFile(quarantine_ + "/QUIBLQ0002/other0004.zrq", BuildContainer({5}, {}));
  fs::create_directory(quarantine_ + "/QUIBLQ0002/quibl0005.zrq");
  EXPECT_EQ(List(manager_).size(), 1u);
  EXPECT_TRUE(Find(manager_, "/up", Sha(5)));
}

TEST_F(QuarantineManagerTest, AddRefusesBadSources) {
  MemoryIo io(Bytes{1, 2, 3});
  oqa::objptr_t<IQuarantineObject> object;
  EXPECT_EQ(manager_->Add(&io, 0, object.put()), rc::kInvalidArgument);
  EXPECT_EQ(manager_->Add(nullptr, 3, object.put()), rc::kInvalidArgument);
  EXPECT_EQ(manager_->Add(&io, 3, nullptr), rc::kInvalidArgument);
  // A read of one call is kept cut short as 32 bits: such a size is refused at once.
  EXPECT_EQ(manager_->Add(&io, 0x100000003ull, object.put()), rc::kFileIsTooBig);
  // The source now delivers 2 of the 3 bytes. A short read is an error, so no partly filled object
  // is cached.
  io.deliver = 2;
  EXPECT_EQ(manager_->Add(&io, 3, object.put()), rc::kUnexpected);
  EXPECT_TRUE(Logged("zph: qm: Can't read io with error 0x80000040", oqa::tracer::kTraceError));
  EXPECT_FALSE(object);
  EXPECT_TRUE(List(manager_).empty());
  // Refused calls leave neither a container nor an entry folder behind.
  EXPECT_TRUE(Tree().empty());
}

TEST_F(QuarantineManagerTest, RunFolderVanishedOrReplacedByALink) {
  Quarantine({1}, "/a", Sha(1));
  fs::remove_all(quarantine_ + "/QUIBLQ0000");
  Quarantine({2}, "/b", Sha(2));
  // The folder is created again under its old name, but the numbering goes on: the second
  // container is 0001 although 0000 no longer exists.
  EXPECT_TRUE(fs::exists(quarantine_ + "/QUIBLQ0000/quibl0001.zrq"));

  // A link in the folder's place is refused and what it points at stays untouched.
  fs::remove_all(quarantine_ + "/QUIBLQ0000");
  fs::create_directory(dir_ + "/target");
  fs::create_directory_symlink(dir_ + "/target", quarantine_ + "/QUIBLQ0000");
  MemoryIo io(Bytes{3});
  oqa::objptr_t<IQuarantineObject> object;
  EXPECT_EQ(manager_->Add(&io, 1, object.put()), rc::kInvalidPathName);
  EXPECT_TRUE(Logged("zph: qm: Quarantine folder <" + quarantine_ +
                         "/QUIBLQ0000> is no longer a folder of its own",
                     oqa::tracer::kTraceError));
  // Had the link been followed, the new container would have landed in this folder.
  EXPECT_TRUE(fs::is_empty(dir_ + "/target"));
}

TEST_F(QuarantineManagerTest, ALinkWhereTheNewEntryFolderGoesIsRefused) {
  fs::create_directory(dir_ + "/target");
  // The search for the largest id ignores links, so the manager settles on id 0 and then meets the
  // link under that very name. The kind of the existing entry has to be checked at creation as
  // well.
  fs::create_directory_symlink(dir_ + "/target", quarantine_ + "/QUIBLQ0000");
  MemoryIo io(Bytes{3});
  oqa::objptr_t<IQuarantineObject> object;
  EXPECT_EQ(manager_->Add(&io, 1, object.put()), rc::kInvalidPathName);
  EXPECT_TRUE(
      Logged("zph: qm: Quarantine folder <" + quarantine_ + "/QUIBLQ0000> is not a real folder"));
  EXPECT_TRUE(Logged("zph: qm: Can't create quarantine folder <" + quarantine_ +
                     "/QUIBLQ0000> with error 0x80010109"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/target"));
}

TEST_F(QuarantineManagerTest, CacheFillListsDamagedContainersAndRemovesEmptyFolders) {
  fs::create_directory(quarantine_ + "/QUIBLQ0001");
  fs::create_directory(quarantine_ + "/QUIBLQ0004");
  // 63 bytes are one short of a header, so nothing in this container can be decoded. It is listed
  // all the same, which lets a user see and delete it.
  WriteFile(quarantine_ + "/QUIBLQ0001/quibl0000.zrq", Bytes(63, 0x57));
  // The path and the hash match the search below, but the metadata built with 175 is rejected, so
  // this container must not count as a match.
  Bytes bad_metadata = BuildContainer({1}, {{0, Utf16Z("/same")}, {3, Metadata(Sha(9), 175)}});
  WriteFile(quarantine_ + "/QUIBLQ0001/quibl0001.zrq", bad_metadata);

  EXPECT_EQ(List(manager_).size(), 2u);
  EXPECT_TRUE(Logged("zph: qm: Can't verify quarantine object with error 0x8000005c"));
  EXPECT_TRUE(Logged("zph: qm: Process quarantine directory <" + quarantine_ + ">..."));
  EXPECT_FALSE(fs::exists(quarantine_ + "/QUIBLQ0004"));
  // Added after the fill, the match comes last: the unreadable container and the one with a
  // broken record before it are passed over.
  Quarantine({2}, "/same", Sha(9));
  EXPECT_TRUE(Find(manager_, "/same", Sha(9)));
  EXPECT_TRUE(Logged("zph: qm: Can't get original filename property with error 0x8000006b"));
  EXPECT_TRUE(Logged("zph: qm: Invalid metadata_v1", oqa::tracer::kTraceError));
  // Being passed over by Find does not drop the two damaged containers from the cache.
  EXPECT_EQ(List(manager_).size(), 3u);
}

TEST_F(QuarantineManagerTest, EmptyQuarantineIsSaidSo) {
  // The search itself triggers the first cache fill, so it works without an earlier Enumerate. An
  // empty quarantine is a normal "not found" and no error.
  EXPECT_FALSE(Find(manager_, "/x", Sha(0)));
  EXPECT_TRUE(Logged("zph: qm: Empty quarantine directory"));
  EXPECT_TRUE(Logged("zph: qm: Quarantine cache was filled"));
  bool found = true;
  // The hash and the result pointer are both required. The bytes from Sha(0) in the next call live
  // until the end of that statement, long enough for Find.
  EXPECT_EQ(manager_->Find(U16("/x"), nullptr, &found), rc::kInvalidArgument);
  EXPECT_EQ(manager_->Find(U16("/x"), Sha(0).data(), nullptr), rc::kInvalidArgument);
}

// However far a fill gets before it fails, the next one starts from scratch: no container is
// ever listed twice.
TEST_F(QuarantineManagerTest, FailedCacheFillIsNeverFilledTwice) {
  fs::create_directory(quarantine_ + "/QUIBLQ0000");
  for (int i = 0; i < 3; ++i) {
    WriteFile(quarantine_ + "/QUIBLQ0000/quibl000" + std::to_string(i) + ".zrq",
              BuildContainer({1}, {{0, Utf16Z("/f" + std::to_string(i))}}));
  }
  int failures = 0;
  // Every pass makes a later allocation fail, which breaks the fill at a different point each
  // time. When k exceeds the allocations the fill needs, it simply succeeds.
  for (int k = 1; k < 300; ++k) {
    SCOPED_TRACE(k);
    oqa::objptr_t<IQuarantineManager> manager = Create();
    ASSERT_EQ(Init(manager), rc::kOk);
    // The limit is absolute, so k is added to the count so far: after 40 allocations and with k =
    // 3 it is 43. It is set after Create and Init to leave their allocations out.
    allocator_.fail_at = allocator_.allocations.load() + k;
    oqa::objptr_t<IQuarantineEnumerator> e;
    const result_t r = manager->Enumerate(e.put());
    // Injection is off again before List, so the second fill runs undisturbed.
    allocator_.fail_at = 0;
    const std::size_t listed = List(manager).size();
    // After a successful Enumerate fewer than three may be listed, but never more. After a failed
    // one the repeated fill must bring exactly three.
    EXPECT_LE(listed, 3u);
    if (oqa::Failed(r)) {
      ++failures;
      EXPECT_EQ(listed, 3u);
    }
  }
  // Without at least one failed fill the strict check above would never have run and the test
  // would prove nothing.
  EXPECT_GT(failures, 0);
}

TEST_F(QuarantineManagerTest, DeleteRemovesTheContainer) {
  auto kept = Quarantine({1}, "/a", Sha(1));
  auto object = Add({2});
  // Never flushed: nothing on disk to remove, and nothing is written later.
  EXPECT_EQ(manager_->Delete(object.get()), rc::kFileNotFound);
  EXPECT_TRUE(Logged("zph: qm: Can't delete quarantined object <" + quarantine_ +
                     "/QUIBLQ0000/quibl0001.zrq> with error 0x80010102"));
  object = nullptr;
  EXPECT_EQ(manager_->Delete(kept.get()), rc::kOk);
  EXPECT_TRUE(Logged(
      "zph: qm: Quarantined object <" + quarantine_ + "/QUIBLQ0000/quibl0000.zrq> has been deleted",
      oqa::tracer::kTraceInfo));
  EXPECT_FALSE(Find(manager_, "/a", Sha(1)));
  EXPECT_EQ(manager_->Delete(nullptr), rc::kInvalidArgument);
  // Both objects have been deleted, so their release adds no container. A late write of the
  // unflushed one would keep the folder from being empty and fail the check below.
  manager_ = nullptr;
  // The emptied run folder and the empty quarantine folder go with the manager.
  EXPECT_FALSE(fs::exists(quarantine_));
}

TEST_F(QuarantineManagerTest, RestoreGivesBackIdenticalBytes) {
  const std::string original = dir_ + "/restored.bin";
  // 70000 bytes exceed 64 KiB, so a size or offset kept in 16 bits would show up. The pattern
  // wraps at a byte: index 36 gives 255 and index 37 gives 6.
  Bytes data(70000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  auto object = Quarantine(data, original, Sha(4));
  // Through a fresh manager, as another run sees it.
  object = nullptr;
  manager_ = Create();
  // Os type 2 differs from the 1 used in other tests, so the check on the restore routine below
  // shows that it comes from this manager's Init.
  ASSERT_EQ(Init(manager_, 2), rc::kOk);
  auto listed = List(manager_);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(manager_->Restore(listed[0].get()), rc::kOk);
  EXPECT_EQ(ReadFile(original), data);
  EXPECT_EQ(RestoreDouble::Get().calls, 1);
  EXPECT_EQ(RestoreDouble::Get().os_type, 2u);
  EXPECT_EQ(RestoreDouble::Get().locator, &locator_);
  // A successful restore takes the object out of the cache and its container off the disk, so it
  // can't be restored twice.
  EXPECT_TRUE(List(manager_).empty());
  EXPECT_FALSE(fs::exists(quarantine_ + "/QUIBLQ0000/quibl0000.zrq"));
  // The emptied entry folder of the earlier run goes at the next fill.
  manager_ = Create();
  ASSERT_EQ(Init(manager_), rc::kOk);
  EXPECT_TRUE(List(manager_).empty());
  EXPECT_FALSE(fs::exists(quarantine_ + "/QUIBLQ0000"));
}

TEST_F(QuarantineManagerTest, RestoreRefusedOrUnfinished) {
  auto object = Quarantine({1, 2}, dir_ + "/r.bin", Sha(1));
  const std::string container = quarantine_ + "/QUIBLQ0000/quibl0000.zrq";
  // The answer is passed back unchanged. Container and cache entry must survive a refusal, or the
  // only copy of the file would be lost.
  RestoreDouble::Get().answer = rc::kUnspecifiedError;
  EXPECT_EQ(manager_->Restore(object.get()), rc::kUnspecifiedError);
  EXPECT_TRUE(fs::exists(container));
  EXPECT_EQ(List(manager_).size(), 1u);

  // With no routine set, Restore stops before touching anything, which is why the same object can
  // be restored further down.
  SetQuarantineRestoreRoutine(nullptr);
  EXPECT_EQ(manager_->Restore(object.get()), rc::kNotImplemented);
  EXPECT_TRUE(Logged("zph: qm: Can't restore quarantined object <" + container +
                     ">: no restore routine is set"));

  // The file went back but the container could not be removed: the restore is done.
  SetQuarantineRestoreRoutine(&RestoreDouble::Routine);
  RestoreDouble::Get().answer = rc::kOk;
  // The double also deletes the container during the restore, so the manager's own removal fails
  // with "file not found", 0x80010102.
  RestoreDouble::Get().remove_also = container;
  EXPECT_EQ(manager_->Restore(object.get()), rc::kOk);
  EXPECT_EQ(ReadFile(dir_ + "/r.bin"), (Bytes{1, 2}));
  EXPECT_TRUE(Logged("zph: qm: Restored object's container <" + container +
                         "> is left in the quarantine with error 0x80010102",
                     oqa::tracer::kTraceError));
  // The object leaves the cache even though its container could not be removed by the manager.
  EXPECT_TRUE(List(manager_).empty());
}

TEST_F(QuarantineManagerTest, OperationsFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Seeds run from 0 to 31 (3 * 8 + 7), each used once, so no thread can find what another
        // one stored.
        const auto seed = static_cast<std::uint8_t>(t * kEach + i);
        const std::string path = "/t" + std::to_string(seed);
        // Starts as true so that the check below proves Find wrote the answer.
        bool found = true;
        EXPECT_EQ(manager_->Find(U16(path), Sha(seed).data(), &found), rc::kOk);
        EXPECT_FALSE(found);
        Quarantine({seed}, path, Sha(seed));
        EXPECT_TRUE(Find(manager_, path, Sha(seed)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(List(manager_).size(), static_cast<std::size_t>(kThreads * kEach));
  // A second manager reads the folders from disk. 32 objects here mean that every container was
  // written and that no two threads were given the same name.
  oqa::objptr_t<IQuarantineManager> next = Create();
  ASSERT_EQ(Init(next), rc::kOk);
  EXPECT_EQ(List(next).size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace zeph::test
