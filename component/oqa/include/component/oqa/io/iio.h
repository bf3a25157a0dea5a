// The framework's file interfaces: an open stream, its file facts and access mode, and the
// factories that open files and drives. Every file the program touches goes through these.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/string.h"

namespace oqa {

// Access bits of CreateFile, Open and ChangeAccessMode.
inline constexpr std::uint32_t kAccessRead = 0x1;
inline constexpr std::uint32_t kAccessWrite = 0x2;
inline constexpr std::uint32_t kAccessReadWrite = 0x3;

// Dispositions of CreateFile.
inline constexpr std::uint32_t kCreateAlways = 1;      // create, or truncate an existing file
inline constexpr std::uint32_t kCreateNew = 2;         // create; 0x80010105 when the name exists
inline constexpr std::uint32_t kOpenAlways = 3;        // open, create when missing
inline constexpr std::uint32_t kOpenExisting = 4;      // open an existing file
inline constexpr std::uint32_t kTruncateExisting = 5;  // open an existing file and truncate it

// Flags of CreateFile and Open: a final link is not followed, the open never waits (a FIFO put
// in the file's place), and only a regular file is kept (0x80010109 otherwise).
inline constexpr std::uint32_t kOpenRegularOnly = 0x1;
// Flag of CreateFile and Open for a file the program reads its instructions from: links are
// followed, the open never waits, and anything but a regular file is 0x80010118.
inline constexpr std::uint32_t kOpenInputFile = 0x2;

// Share bits of CreateFile.
inline constexpr std::uint32_t kShareRead = 0x1;
inline constexpr std::uint32_t kShareWrite = 0x2;
inline constexpr std::uint32_t kShareDelete = 0x4;
inline constexpr std::uint32_t kShareAll = 0x7;

// The service id under which the root locator offers the plain file factory (IFileFactory).
inline constexpr std::uint32_t kPlainFileFactoryService = 0x325e6bc8;

// Seek origins.
inline constexpr std::uint32_t kSeekBegin = 0;
inline constexpr std::uint32_t kSeekCurrent = 1;
inline constexpr std::uint32_t kSeekEnd = 2;

// The property of a file object's bag that removes the file when its last reference goes.
inline constexpr std::uint32_t kDeleteOnCloseProperty = 0x20601000;

// An open file or stream. The last release closes it.
class IIO : public IObject {
 public:
  static constexpr iid_t kIid = 0x0000000a;
  // Reads up to size bytes; success with a smaller *read when the end comes first (0 at the end).
  virtual result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) = 0;
  // Writes at the current position; fewer bytes stored than asked is 0x80000062.
  virtual result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) = 0;
  // origin 0 begin, 1 current, 2 end; position is optional.
  virtual result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) = 0;
  virtual result_t GetPos(std::uint64_t* position) = 0;
  virtual result_t GetSize(std::uint64_t* size) = 0;
  virtual result_t SetSize(std::int64_t size) = 0;
  // Makes written data durable.
  virtual result_t Flush() = 0;

 protected:
  ~IIO() = default;
};

// The facts of an open file. Times are 100-ns ticks since 1601-01-01 UTC, whole seconds.
class IFileDescriptor : public IObject {
 public:
  static constexpr iid_t kIid = 0x79e672f8;
  virtual result_t GetName(types::u16string_t* name) = 0;
  // The POSIX mode word of the path (a final link is not followed).
  virtual result_t GetAttributes(std::uint32_t* attributes) = 0;
  // The status-change time: the closest this platform has to a creation time.
  virtual result_t GetCreationTime(std::uint64_t* time) = 0;
  virtual result_t GetLastWriteTime(std::uint64_t* time) = 0;
  virtual result_t GetLastAccessTime(std::uint64_t* time) = 0;
  virtual result_t GetSize(std::uint64_t* size) = 0;
  virtual result_t SetAttributes(std::uint32_t attributes) = 0;
  virtual result_t SetCreationTime(const std::uint64_t* time) = 0;
  virtual result_t SetLastWriteTime(const std::uint64_t* time) = 0;
  virtual result_t SetLastAccessTime(const std::uint64_t* time) = 0;

 protected:
  ~IFileDescriptor() = default;
};

// What identifies the contents of an open file: a changed file changes one of these facts.
struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970
  std::int64_t ctime = 0;  // nanoseconds since 1970
};

// Answered by file objects over a real descriptor (fstat of it).
class IFileIdentity : public IObject {
 public:
  static constexpr iid_t kIid = 0x5a3e0006;
  virtual result_t GetIdentity(FileIdentity* identity) = 0;

 protected:
  ~IFileIdentity() = default;
};

// Answered by file objects that may open their file only at its first use: identity and size
// come from the facts taken when the file was found, so a question that needs no more (a cached
// verdict) costs no open. OpenNow opens it at once when it is not open yet: 0, or why it cannot
// be (logged by the object); the identity then answers the open file's facts.
class IDeferredFile : public IObject {
 public:
  static constexpr iid_t kIid = 0x5a3e000e;
  virtual result_t OpenNow() = 0;

 protected:
  ~IDeferredFile() = default;
};

// Answered by file objects that the action path opened through its verified walk
// (oqa::filesystem::VerifiedObject): the object is reached and changed only through the
// descriptors of that walk.
class IVerifiedFile : public IObject {
 public:
  static constexpr iid_t kIid = 0x5a3e0007;
  // Why the last open, reopen, write or removal was refused (oqa::filesystem::ObjectChange), 0
  // when none was.
  virtual std::uint32_t GetObjectChange() = 0;
  // The owner and group of the open file (fstat of its descriptor).
  virtual result_t GetOwner(std::uint32_t* user, std::uint32_t* group) = 0;
  // Removes the file's name from its verified parent now, when the name still holds the open
  // file (0x80010118 otherwise, with the reason); the object is not removed again when released.
  virtual result_t Remove() = 0;

 protected:
  ~IVerifiedFile() = default;
};

namespace filesystem {
class FsCalls;
}

// A walk flag of IVerifiedFileFactory::OpenVerified: the walk from a root other than "/" passes
// the links that only root can have made, as a walk from "/" does (another installed system).
inline constexpr std::uint32_t kVerifiedRootLinks = 1;

// Opens files for an action through the verified walk (IVerifiedFile); answered by the plain
// file factory beside IFileFactory.
class IVerifiedFileFactory : public IObject {
 public:
  static constexpr iid_t kIid = 0x5a3e0008;
  // root: the folder the walk starts from (the scan root, "/" for a system object); expected:
  // the identity kept at detection, or null; calls: the walk's system calls, null for the real
  // ones; walk: 0 or kVerifiedRootLinks. 0x80010118 when the object changed since the scan,
  // *change telling why.
  virtual result_t OpenVerified(const char16_t* root, const char16_t* path, std::uint32_t access,
                                const FileIdentity* expected, const filesystem::FsCalls* calls,
                                IIO** out, std::uint32_t* change, std::uint32_t walk) = 0;

 protected:
  ~IVerifiedFileFactory() = default;
};

// The access mode an open file has, and a way to reopen it with another.
class IAccessModeController : public IObject {
 public:
  static constexpr iid_t kIid = 0xb9a5309b;
  virtual result_t GetAccessMode(std::uint32_t* access) = 0;
  virtual result_t ChangeAccessMode(std::uint32_t access) = 0;
  virtual result_t GetSupportedAccessModes(std::uint32_t* access) = 0;

 protected:
  ~IAccessModeController() = default;
};

// Opens files by path.
class IFileFactory : public IObject {
 public:
  static constexpr iid_t kIid = 0x5e5d84c0;
  virtual result_t CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition, std::uint32_t flags, IIO** out) = 0;

 protected:
  ~IFileFactory() = default;
};

// Opens logical and physical drives as streams.
class IDiskFactory : public IObject {
 public:
  static constexpr iid_t kIid = 0x60c2a293;
  virtual result_t OpenLogicalDrive(const char16_t* drive, std::uint32_t access, IIO** out) = 0;
  virtual result_t OpenPhysicalDrive(const char16_t* drive, std::uint32_t access, IIO** out) = 0;

 protected:
  ~IDiskFactory() = default;
};

// Hands out scratch streams backed by files that vanish with their last reference.
class ITemporaryIoFactory : public IObject {
 public:
  static constexpr iid_t kIid = 0x5a039e5e;
  // A new empty stream positioned at 0, readable and writable.
  virtual result_t CreateTemporaryIo(IIO** out) = 0;

 protected:
  ~ITemporaryIoFactory() = default;
};

}  // namespace oqa
