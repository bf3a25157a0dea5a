// Removes the single-instance lock file when the lock is given up or the business logic goes.
#pragma once

#include <sys/types.h>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"

namespace zeph::bl {

// Remembers one file and the identity (device and inode) it had when it was handed over, so
// that a file put in its place meanwhile is never removed. Its lines begin with "File deleter: ".
class FileDeleter : public oqa::ObjectRootEx<oqa::FullServiceStrategy> {
 public:
  // Takes the allocator and the tracer from the locator; throws "Can't get interface" without.
  explicit FileDeleter(oqa::IServiceLocator* locator);
  // Removes the file it still holds.
  ~FileDeleter();
  FileDeleter(const FileDeleter&) = delete;
  FileDeleter& operator=(const FileDeleter&) = delete;

  bool HasFile() const noexcept { return !path_.empty(); }
  const oqa::types::u16string_t& path() const noexcept { return path_; }
  // Takes the file to remove later, with the device and inode it has now.
  void SetFile(const oqa::types::u16string_t& path, dev_t device, ino_t inode);
  // Forgets the file without touching it.
  void Clear() noexcept;

  // Removes the file when it is still the one handed over; a missing file, or another file in
  // its place, is left alone and answers 0. The file stays remembered.
  oqa::result_t DeleteFile();

 private:
  oqa::types::u16string_t path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace zeph::bl
