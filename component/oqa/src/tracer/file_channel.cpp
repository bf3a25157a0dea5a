// The file channel: the ring buffer, its writer thread and the trace-file format.
#include "component/oqa/tracer/file_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "component/oqa/format/format.h"
#include "component/oqa/format/writers.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/text/conversion.h"
#include "locks.h"

namespace oqa::tracer {

// A type of its own lets PutIntoRing demand in its signature that the caller holds the ring mutex,
// and gives it the lock object it must release while it waits.
class FileChannelEx::RingLock : public sync::MutexLock {
 public:
  using MutexLock::MutexLock;
};

namespace {

using sync::MutexLock;

// A fixed area as an 8-bit target of the framework's writers; what does not fit is dropped.
struct TrailerArea {
  char bytes[128];
  std::size_t size = 0;
  // size cannot exceed the array, so the subtraction does not wrap; once the area is full, n
  // becomes 0 and further calls change nothing.
  void Append(const char* text, std::size_t n) noexcept {
    if (n > sizeof(bytes) - size) n = sizeof(bytes) - size;
    std::memcpy(bytes + size, text, n);
    size += n;
  }
};

// "dd.mm.yyyy hh:mm:ss" of a local time, as header and trailer both show it.
template <class Target>
void AppendDayAndTime(Target& out, const std::tm& local) {
  format::FormatSpec two;
  two.width = 2;
  two.fill = '0';
  // Copied after the fill is set, so the year is zero-filled too.
  format::FormatSpec four = two;
  four.width = 4;
  const struct {
    int value;
    const format::FormatSpec& spec;
    const char* separator;
  } fields[] = {
      {local.tm_mday, two, "."}, {local.tm_mon + 1, two, "."}, {local.tm_year + 1900, four, " "},
      {local.tm_hour, two, ":"}, {local.tm_min, two, ":"},     {local.tm_sec, two, ""},
  };
  // tm_mon counts from 0 and tm_year from 1900, hence the offsets above: day 7, month 2, year 124
  // comes out as "07.03.2024 ". The last separator is empty, so the caller decides what follows
  // the seconds.
  for (const auto& field : fields) {
    format::detail::WriteIntegerNarrow(
        out, field.spec,
        format::detail::MakeUnsigned(static_cast<std::uint32_t>(field.value), field.spec));
    format::detail::AppendBytes(out, field.separator, std::strlen(field.separator));
  }
}

}  // namespace

// ---- events ------------------------------------------------------------------------------------

void FileChannelEx::Event::Set() {
  // The flag stays up until a Wait takes it, so a Set that comes before the Wait is not lost.
  // Several Sets in a row merge into one wake-up, which is why waiters must recheck the shared
  // state instead of counting events.
  MutexLock lock(&mutex);
  signalled = true;
  pthread_cond_signal(&condition);
}

result_t FileChannelEx::Event::Wait() {
  MutexLock lock(&mutex);
  // The loop covers spurious wake-ups of the condition variable, and skips waiting altogether when
  // the event was set beforehand.
  while (!signalled) {
    const int error = pthread_cond_wait(&condition, &mutex);
    if (error != 0) {
      const result_t code = ResultFromErrno(error);
      if (Failed(code)) return code;
    }
  }
  // Taking the signal resets the event, so one Set releases one Wait.
  signalled = false;
  return rc::kOk;
}

// ---- construction ------------------------------------------------------------------------------

FileChannelEx::FileChannelEx(IServiceLocator* locator)
    : ObjectRootEx(locator),
      fileName_(GetAllocator()),
      preamble_(GetAllocator()),
      key_(GetAllocator()) {
  // A constructor that throws does not get its destructor run, so the catch block has to free
  // whatever was created up to that point.
  try {
    ring_ = static_cast<char*>(GetAllocator()->Alloc(kRingSize));
    if (ring_ == nullptr) throw std::bad_alloc();
    std::memset(ring_, 0, kRingSize);
    for (pthread_mutex_t* mutex : {&ringMutex_, &renameMutex_, &writersMutex_, &flushMutex_}) {
      sync::InitRecursiveMutex(mutex);
      // Counted after each success. ReleaseResources destroys that many from the front of its own
      // list, so both lists must keep the same order.
      ++mutexes_created_;
    }
    // The events are complete from the start (condition variables on the monotonic clock), so
    // that a record written before the thread starts finds them usable.
    for (Event* event : {&wakeEvent_, &openedEvent_, &spaceEvent_, &flushedEvent_}) {
      int error = pthread_mutex_init(&event->mutex, nullptr);
      if (error != 0) OQA_THROW_SYSTEM(ResultFromErrno(error), u"Cannot create mutex");
      // The mutex and the condition have separate flags because a failure between the two leaves
      // an event with a mutex alone.
      event->mutex_created = true;
      pthread_condattr_t attributes;
      error = pthread_condattr_init(&attributes);
      if (error == 0) {
        error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        if (error == 0) error = pthread_cond_init(&event->condition, &attributes);
        pthread_condattr_destroy(&attributes);
      }
      if (error != 0) OQA_THROW_SYSTEM(ResultFromErrno(error), u"Cannot create condition");
      event->condition_created = true;
    }
  } catch (...) {
    ReleaseResources();
    throw;
  }
}

FileChannelEx::~FileChannelEx() {
  if (thread_running_.load()) {
    // The stop flag is stored before the event is set. In the opposite order the writer could
    // finish its turn, see no stop and go back to waiting with nobody left to wake it.
    stopRequested_.store(true);
    try {
      wakeEvent_.Set();
    } catch (...) {
      // The writer cannot be woken; joining it would never return.
      pthread_detach(thread_);
      thread_running_.store(false);
    }
    // The join lets the writer put out the remaining records and the trailer. It has to come
    // before ReleaseResources, since the thread still uses the ring, the mutexes and the events.
    if (thread_running_.load()) pthread_join(thread_, nullptr);
    thread_running_.store(false);
  }
  ReleaseResources();
}

// Works on a half-built object as well as a complete one: it consults the flags, the mutex count
// and the ring pointer, then resets them so that a second call does nothing.
void FileChannelEx::ReleaseResources() noexcept {
  for (Event* event : {&wakeEvent_, &openedEvent_, &spaceEvent_, &flushedEvent_}) {
    if (event->condition_created) pthread_cond_destroy(&event->condition);
    if (event->mutex_created) pthread_mutex_destroy(&event->mutex);
    event->condition_created = event->mutex_created = false;
  }
  pthread_mutex_t* mutexes[] = {&ringMutex_, &renameMutex_, &writersMutex_, &flushMutex_};
  for (int i = 0; i < mutexes_created_; ++i) pthread_mutex_destroy(mutexes[i]);
  mutexes_created_ = 0;
  if (ring_ != nullptr) GetAllocator()->Free(ring_);
  ring_ = nullptr;
}

// The thread receives a plain pointer to this object, which the destructor keeps valid by joining.
// thread_running_ is also what the waiting methods check before they block on an answer from the
// writer.
result_t FileChannelEx::StartWriterThread() noexcept {
  if (thread_running_.load()) return rc::kAlreadyDone;
  const int error = pthread_create(&thread_, nullptr, &FileChannelEx::ThreadEntry, this);
  if (error != 0) return ResultFromErrno(error);
  thread_running_.store(true);
  return rc::kOk;
}

void* FileChannelEx::ThreadEntry(void* self) {
  static_cast<FileChannelEx*>(self)->WriterThreadMain();
  return nullptr;
}

// ---- the producers' side -----------------------------------------------------------------------

void FileChannelEx::Wake() {
  // Call with the ring mutex held, as it guards wakePending_. Records that arrive before the
  // writer's next turn share one signal; WriterTurn clears the flag when it starts. The event is
  // set first, so if Set throws the flag stays down and the next record tries again.
  if (!wakePending_) {
    wakeEvent_.Set();
    wakePending_ = true;
  }
}

// Copies the bytes in contiguous runs, waiting for the writer whenever the ring is full, so a
// record larger than the ring passes through in pieces. Equal indices mean empty; one byte
// therefore stays unused, or a full ring would look the same as an empty one.
result_t FileChannelEx::PutIntoRing(RingLock& ring, const char* bytes, std::uint64_t size) {
  while (size > 0) {
    std::uint32_t run;
    // With writeIndex_ 10 and readIndex_ 50, 39 bytes fit and index 49 stays free. Otherwise the
    // run goes to the end of the buffer, less one byte when readIndex_ is 0, because wrapping to 0
    // would then make the indices equal.
    if (writeIndex_ < readIndex_) {
      run = readIndex_ - writeIndex_ - 1;
    } else {
      run = (readIndex_ != 0 ? kRingSize : kRingSize - 1) - writeIndex_;
    }
    if (run == 0) {
      // Without a writer nobody would ever make room.
      if (!thread_running_.load()) return rc::kNotInitialized;
      wakeEvent_.Set();
      wakePending_ = true;
      // The writer needs the ring mutex to advance readIndex_, so waiting with it held would block
      // both sides. Write still holds writersMutex_, which keeps other records from landing in the
      // middle of this one.
      ring.unlock();
      const result_t waited = spaceEvent_.Wait();
      ring.lock();
      if (Failed(waited)) return waited;
      // The signal may be left over from an earlier advance, so the free run is worked out again
      // before anything is copied.
      continue;
    }
    const std::uint32_t n = size < run ? static_cast<std::uint32_t>(size) : run;
    std::memcpy(ring_ + writeIndex_, bytes, n);
    writeIndex_ = (writeIndex_ + n) & ringMask_;
    bytes += n;
    size -= n;
  }
  return rc::kOk;
}

result_t FileChannelEx::Write(const ChannelRecord& record) {
  try {
    // The lock order is writersMutex_, then ringMutex_. The outer one keeps prefix, text and
    // newline together even when PutIntoRing lets go of the ring.
    MutexLock writers(&writersMutex_);
    RingLock ring(&ringMutex_);
    result_t r = PutIntoRing(ring, record.prefix.begin, record.prefix.size());
    if (Succeeded(r)) r = PutIntoRing(ring, record.text.begin, record.text.size());
    if (Succeeded(r)) r = PutIntoRing(ring, "\n", 1);
    // Also done after a failure, so that the part already in the ring gets written.
    Wake();
    // On success the caller gets the outcome of the latest write the writer thread has recorded,
    // which may belong to an earlier record: this one may still be in the ring.
    return Failed(r) ? r : lastWriteResult_;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t FileChannelEx::Configure(const char16_t* path, const char* preamble,
                                  const std::uint8_t* key, std::uint64_t keyLength) {
  try {
    // Copies first, so that running out of memory leaves the channel as it was.
    types::string_t preambleCopy(preamble, GetAllocator());
    types::vector_t<std::uint8_t> keyCopy(GetAllocator());
    for (std::uint64_t i = 0; i < keyLength; ++i) keyCopy.push_back(key[i]);
    {
      // The writer reads both values with the ring mutex held. A null preamble keeps the present
      // one, while the key is replaced in any case, so keyLength 0 turns scrambling off. Both take
      // effect when the writer next opens a file, not in the middle of a section.
      RingLock ring(&ringMutex_);
      if (preamble != nullptr) preamble_.swap(preambleCopy);
      key_.swap(keyCopy);
    }
    // The ring lock has to be gone by now. The mutex is recursive, so if this method still held
    // it, the unlock in SetFileName would give up one level and the writer could not get in to
    // open the file.
    return SetFileName(path);
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t FileChannelEx::SetFileName(const char16_t* path) {
  if (path == nullptr) return rc::kInvalidArgument;
  // Without a writer nobody would open the file or answer the wait.
  if (!thread_running_.load()) return rc::kNotInitialized;
  try {
    // One rename at a time, so that openedEvent_ and openResult_ answer the caller that asked.
    // This mutex is taken before the ring mutex.
    MutexLock rename(&renameMutex_);
    RingLock ring(&ringMutex_);
    const std::uint64_t length = oqa::types::detail::TextLength(path);
    if (fileName_.size() == length &&
        std::memcmp(fileName_.data(), path, length * sizeof(char16_t)) == 0) {
      return rc::kOk;
    }
    types::u16string_t copy(path, length, GetAllocator());
    fileName_.swap(copy);
    // Name and flag change under the same ring lock, so the writer sees them together. The lock is
    // then released for the wait because the writer opens the file while holding it.
    reopenRequested_ = true;
    wakeEvent_.Set();
    wakePending_ = true;
    ring.unlock();
    const result_t waited = openedEvent_.Wait();
    ring.lock();
    return Failed(waited) ? waited : openResult_;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t FileChannelEx::GetFileName(types::u16string_t* path) {
  if (path == nullptr) return rc::kInvalidArgument;
  try {
    RingLock ring(&ringMutex_);
    // This is the name last requested, whether or not opening it succeeded.
    path->assign(fileName_.data(), fileName_.size());
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t FileChannelEx::Flush() {
  // Without a writer nothing reaches the file and nobody would answer the wait.
  if (!thread_running_.load()) return rc::kNotInitialized;
  try {
    // Held across the wait, so two callers cannot compete for the single flushedEvent_ signal.
    MutexLock flush(&flushMutex_);
    {
      // The inner scope releases the ring before the wait. Records whose Write returned earlier
      // are already in the ring, so the turn that picks up this flag writes them before it calls
      // fsync. The result returned is that of the wait, not of the disk writes.
      RingLock ring(&ringMutex_);
      flushRequested_ = true;
      wakeEvent_.Set();
      wakePending_ = true;
    }
    return flushedEvent_.Wait();
  } catch (...) {
    return CurrentExceptionResult();
  }
}

// ---- the writer thread -------------------------------------------------------------------------

unsigned int FileChannelEx::WriterThreadMain() {
  // Descriptor, key copy and key position belong to this thread alone and need no lock. No file is
  // open until the first reopen request arrives.
  WriterState state{-1, types::vector_t<std::uint8_t>(GetAllocator()), 0};
  for (;;) {
    wakeEvent_.Wait();
    WriterTurn(state);
    // Checked after the turn, so requests that came in before the stop are still served.
    if (stopRequested_.load()) break;
  }
  try {
    // Records may have arrived since the last turn; they go in front of the trailer, which closes
    // the section.
    RingLock ring(&ringMutex_);
    if (state.fd >= 0) {
      DrainRing(state);
      WriteTrailer(state);
      CloseFile(state);
    }
  } catch (...) {
    CloseFile(state);
  }
  return 0;
}

void FileChannelEx::WriterTurn(WriterState& state) {
  bool flush = false;
  bool reopen = false;
  try {
    RingLock ring(&ringMutex_);
    flush = flushRequested_;
    reopen = reopenRequested_;
    // Cleared before the indices are read below. A record added after the ring is released then
    // sets the event again and gets its own turn instead of being left behind.
    wakePending_ = false;
    flushRequested_ = false;
    if (reopen) {
      if (state.fd >= 0) {
        // Records queued under the old name go to the old file, scrambled with the old key, before
        // OpenFile loads the new one. The ring stays locked throughout the switch, so no record
        // falls between the two files.
        DrainRing(state);
        WriteTrailer(state);
        CloseFile(state);
      }
      const types::u16string_t name(fileName_);
      openResult_ = OpenFile(state, name);
      reopenRequested_ = false;
      // Cleared once the result is stored, so that a later exception in this turn does not
      // overwrite openResult_ in the catch block.
      reopen = false;
      openedEvent_.Set();
    }
    std::uint32_t begin = readIndex_;
    // A region that wraps is written in two steps. In a ring of 1024 with read index 1000 and
    // write index 100, the first pass takes 1000 to 1023 and the next one 0 to 99.
    std::uint32_t end = writeIndex_ < readIndex_ ? kRingSize : writeIndex_;
    // Released for the disk write, so producers can go on filling the free part meanwhile.
    ring.unlock();
    while (begin != end) {
      // Producers only fill the free part of the ring, so this region is the writer's alone.
      const result_t written = WriteScrambled(state, ring_ + begin, end - begin);
      ring.lock();
      // Advanced after the write, not before: moving it hands the bytes to the producers, and
      // WriteScrambled still works on them in place. It advances after a failed write as well, so
      // a bad file does not block producers.
      readIndex_ = end & ringMask_;
      lastWriteResult_ = written;
      spaceEvent_.Set();
      begin = readIndex_;
      end = writeIndex_ < readIndex_ ? kRingSize : writeIndex_;
      ring.unlock();
    }
    // Placed after the loop, so the data found in the ring has been handed to the system before
    // fsync.
    if (flush) {
      if (state.fd >= 0) fsync(state.fd);
      flush = false;
      flushedEvent_.Set();
    }
  } catch (...) {
    // A turn cut short still answers whoever waits for it, so that no caller hangs.
    if (reopen) {
      openResult_ = CurrentExceptionResult();
      reopenRequested_ = false;
      try {
        openedEvent_.Set();
      } catch (...) {
      }
    }
    if (flush) {
      try {
        flushedEvent_.Set();
      } catch (...) {
      }
    }
  }
}

// Unlike the loop in WriterTurn, this keeps the ring locked while writing, so nothing can be added
// and the ring is empty on return. The caller must hold the ring mutex.
void FileChannelEx::DrainRing(WriterState& state) {
  bool wrote = false;
  while (readIndex_ != writeIndex_) {
    const std::uint32_t end = writeIndex_ < readIndex_ ? kRingSize : writeIndex_;
    WriteScrambled(state, ring_ + readIndex_, end - readIndex_);
    readIndex_ = end & ringMask_;
    wrote = true;
  }
  // One signal is enough, since writersMutex_ lets at most one producer wait for space.
  if (wrote) spaceEvent_.Set();
}

result_t FileChannelEx::WriteScrambled(WriterState& state, char* data,
                                       std::uint64_t size) noexcept {
  const std::uint64_t keyLength = state.key.size();
  if (keyLength != 0) {
    // XORs the caller's buffer in place, so its contents must not be used as text afterwards. The
    // key position carries over between calls, which makes the split into runs irrelevant: with a
    // 3-byte key at position 2, four bytes use key bytes 2, 0, 1, 2 and the next call starts at 0.
    for (std::uint64_t i = 0; i < size; ++i) {
      data[i] = static_cast<char>(data[i] ^ state.key[state.key_position]);
      if (++state.key_position == keyLength) state.key_position = 0;
    }
  }
  // Without an open file the bytes are dropped and reported as EBADF.
  const ssize_t written = state.fd >= 0 ? ::write(state.fd, data, size) : (errno = EBADF, -1);
  if (written < 0) {
    const result_t code = ResultFromErrno(errno);
    return Failed(code) ? code : rc::kInvalidSize;
  }
  return static_cast<std::uint64_t>(written) == size ? rc::kOk : rc::kInvalidSize;
}

result_t FileChannelEx::OpenFile(WriterState& state, const types::u16string_t& name) {
  try {
    // The key is taken over here and the position restarts at 0, so each section opened in a file
    // is scrambled independently of what stands before it.
    state.key = key_;
    state.key_position = 0;
    types::string_t path(GetAllocator());
    const result_t converted = text::Utf16ToUtf8(name.view(), path);
    if (Failed(converted)) return converted;
    CloseFile(state);
    // There is no O_TRUNC, so existing contents survive. The mode matters just for a newly created
    // file and is reduced by the umask; O_CLOEXEC keeps the descriptor out of programs started
    // later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return ResultFromErrno(errno);
    state.fd = fd;
  } catch (...) {
    return CurrentExceptionResult();
  }
  // New sections always go behind what the file already holds.
  if (::lseek(state.fd, 0, SEEK_END) < 0) return ResultFromErrno(errno);
  const result_t header = WriteHeader(state);
  if (Failed(header)) return header;
  // Read permission for others is added to the mode the file already has: 0640 becomes 0644. The
  // mask removes the file-type bits that st_mode also holds.
  struct stat status {};
  if (::fstat(state.fd, &status) != 0) return ResultFromErrno(errno);
  ::fchmod(state.fd, (status.st_mode & 07777) | S_IROTH);  // its result is not looked at
  return rc::kOk;
}

void FileChannelEx::CloseFile(WriterState& state) noexcept {
  if (state.fd >= 0) ::close(state.fd);
  // Resetting to -1 makes a second close harmless; OpenFile relies on that when WriterTurn has
  // already closed the old file.
  state.fd = -1;
}

result_t FileChannelEx::WriteHeader(WriterState& state) {
  try {
    // One time value serves both the date and the milliseconds, so they cannot disagree. Process
    // 4660 yields a line such as "07.03.2024 14:05:09.042 PID: 4660 (0x1234)" behind the title and
    // the time label.
    const datetime::LocalTime now = datetime::ToLocalTimeCached(datetime::Now());
    const auto pid = static_cast<std::uint32_t>(getpid());
    format::FormatSpec three;
    three.width = 3;
    three.fill = '0';
    const format::FormatSpec plain;
    format::FormatSpec hex;
    hex.radix = 16;
    types::string_t header(GetAllocator());
    auto text = [&header](const char* piece) { header.append(piece, std::strlen(piece)); };
    text(kTitle);
    text("\t Time: ");
    AppendDayAndTime(header, now.local);
    text(".");
    format::FormatUnsigned32(header, three, static_cast<std::uint32_t>(now.milliseconds));
    text(" PID: ");
    format::FormatUnsigned32(header, plain, pid);
    text(" (0x");
    format::FormatUnsigned32(header, hex, pid);
    text(")\n");
    if (!preamble_.empty()) {
      header.append(preamble_.data(), preamble_.size());
      text("\n");
    }
    text("\n");
    // The header passes through the same scrambling as the records, so it uses up the first key
    // positions of the section.
    return WriteScrambled(state, header.data(), header.size());
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t FileChannelEx::WriteTrailer(WriterState& state) {
  try {
    const datetime::LocalTime now = datetime::ToLocalTimeCached(datetime::Now());
    TrailerArea trailer;
    // The array size includes the terminating NUL, which must not reach the file.
    trailer.Append(kTrailerLabel, sizeof(kTrailerLabel) - 1);
    AppendDayAndTime(trailer, now.local);
    trailer.Append("\n", 1);
    return WriteScrambled(state, trailer.bytes, trailer.size);
  } catch (...) {
    return CurrentExceptionResult();
  }
}

}  // namespace oqa::tracer
