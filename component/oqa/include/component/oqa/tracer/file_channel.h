// The last channel of the trace chain: a ring buffer drained into the trace file by a writer
// thread.
//
// Write copies a record's prefix, text and a line feed into a 128 KiB ring and returns; the writer
// thread writes the ring into the file outside the ring's lock. Each opening of the file appends
// a header ("DZU TRACE FILE", the local time and the process id), each closing a trailer
// ("End of trace file, time: ..."). With a key, every byte written is XORed with the key, the key
// position starting anew at each opening. A full ring blocks the writing thread; nothing is
// dropped while a file is open. Lock order: writersMutex, renameMutex or flushMutex, then
// ringMutex; an event's own mutex is taken last and released at once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/channel.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace oqa::tracer {

class FileChannelEx : public ObjectRootEx<ServiceStrategyAdapter<AllocatorProvider>>,
                      public Implements<IChannel, IChannelFlusher> {
 public:
  static constexpr std::uint32_t kRingMask = 0x1FFFF;
  static constexpr std::uint32_t kRingSize = kRingMask + 1;
  static constexpr char kTitle[] = "DZU TRACE FILE";
  static constexpr char kTrailerLabel[] = "End of trace file, time: ";

  // Takes the allocator and allocates the zero-filled ring; no thread, no file.
  explicit FileChannelEx(IServiceLocator* locator);
  // Stops the writer, which drains the ring, writes the trailer and closes the file.
  ~FileChannelEx();
  FileChannelEx(const FileChannelEx&) = delete;
  FileChannelEx& operator=(const FileChannelEx&) = delete;

  // Starts the writer thread; a failure leaves no thread. Once only (0x80000067 afterwards).
  result_t StartWriterThread() noexcept;
  // Stores the preamble (when not null) and the key (empty: no scrambling), then switches to
  // path as SetFileName does.
  result_t Configure(const char16_t* path, const char* preamble, const std::uint8_t* key,
                     std::uint64_t keyLength);

  // Answers the result of the writer's most recent write, never this record's own.
  result_t Write(const ChannelRecord& record) override;
  // Closes the current file (after writing out the ring and the trailer) and opens path; answers
  // the result of opening it. The current name answers 0 and changes nothing.
  virtual result_t SetFileName(const char16_t* path);
  virtual result_t GetFileName(types::u16string_t* path);
  // Returns once every record written before it has been handed to the file and fsync has run.
  result_t Flush() override;

 private:
  // An auto-reset event: Set wakes one waiter; a wait consumes the signal.
  struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool signalled = false;
    bool mutex_created = false;
    bool condition_created = false;
    // Throws when the event's mutex cannot be taken.
    void Set();
    // 0, or the code of a failing condition-variable call.
    result_t Wait();
  };
  // What the writer thread owns.
  struct WriterState {
    int fd = -1;
    types::vector_t<std::uint8_t> key;
    std::uint64_t key_position = 0;
  };
  class RingLock;

  // Destroys whatever construction created; also the cleanup of a failed construction.
  void ReleaseResources() noexcept;
  static void* ThreadEntry(void* self);
  unsigned int WriterThreadMain();
  // One turn of the writer's loop: switch files when asked, write out the ring, answer a flush.
  void WriterTurn(WriterState& state);
  // Writes [readIndex, writeIndex) in at most two pieces; ringMutex held.
  void DrainRing(WriterState& state);
  result_t OpenFile(WriterState& state, const types::u16string_t& name);
  void CloseFile(WriterState& state) noexcept;
  result_t WriteHeader(WriterState& state);
  result_t WriteTrailer(WriterState& state);
  // Scrambles data in place with the key and writes it with one write call.
  static result_t WriteScrambled(WriterState& state, char* data, std::uint64_t size) noexcept;
  // Copies bytes into the ring; ringMutex held (released while waiting for space).
  result_t PutIntoRing(RingLock& ring, const char* bytes, std::uint64_t size);
  // Sets wakeEvent unless a wake-up is outstanding; ringMutex held.
  void Wake();

  types::u16string_t fileName_;
  types::string_t preamble_;
  types::vector_t<std::uint8_t> key_;
  const std::uint32_t ringMask_ = kRingMask;
  char* ring_ = nullptr;
  std::uint32_t readIndex_ = 0;
  std::uint32_t writeIndex_ = 0;
  pthread_mutex_t ringMutex_;
  pthread_mutex_t renameMutex_;
  pthread_mutex_t writersMutex_;
  pthread_mutex_t flushMutex_;
  int mutexes_created_ = 0;
  pthread_t thread_{};
  std::atomic<bool> thread_running_{false};
  Event wakeEvent_;
  Event openedEvent_;
  Event spaceEvent_;
  Event flushedEvent_;
  result_t openResult_ = 0;
  result_t lastWriteResult_ = 0;
  bool wakePending_ = false;
  bool reopenRequested_ = false;
  std::atomic<bool> stopRequested_{false};
  bool flushRequested_ = false;
};

}  // namespace oqa::tracer
