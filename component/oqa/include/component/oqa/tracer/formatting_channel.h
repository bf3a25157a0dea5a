// The channel that puts the line prefix (time, thread, level, ...) in front of every record.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/channel.h"
#include "component/oqa/types/string.h"

namespace oqa::tracer {

// "NON", "ALW", ... "ANY" by the level divided by 100; "UNK" beyond.
const char* GetLevelName(std::uint32_t level) noexcept;

// The host name as UTF-16 (read with gethostname, decoded from the current multibyte encoding).
// A failure to read it answers the system error's code, an undecodable name 0x80000046.
result_t GetHostName(types::u16string_t* name);

// Pattern fields: %X time of day with milliseconds, %I thread handle, %p level name, %H %M %S
// %i %d %m %Y the parts of the local time, %P process id, %D record id, %C component, %N host
// name, %% a percent sign; C escapes (\t, \n, ...) stand for their bytes. The default pattern is
// "%X\t%I\t%p\t". Records are passed on to the next channel; without one Write answers 1.
class FormattingChannel : public ObjectRootEx<ServiceStrategyAdapter<AllocatorProvider>>,
                          public Implements<IChannel> {
 public:
  static constexpr std::size_t kPrefixArea = 1024;

  explicit FormattingChannel(IServiceLocator* locator);
  ~FormattingChannel();
  FormattingChannel(const FormattingChannel&) = delete;
  FormattingChannel& operator=(const FormattingChannel&) = delete;

  // Creates the writer-preferring lock; must succeed before any other use.
  result_t InitLock() noexcept;

  result_t Write(const ChannelRecord& record) override;
  virtual result_t GetFormat(types::string_t* pattern);
  // Null answers 0x80000046; out of memory 0x80000041 and keeps the old pattern.
  virtual result_t SetFormat(const char* pattern);
  // The caller receives a reference (null when there is none).
  virtual result_t GetNextChannel(IChannel** channel);
  virtual result_t SetNextChannel(IChannel* channel);

  // Writes the prefix for record into area (kPrefixArea bytes, NUL-terminated) and answers its
  // length. Fields that do not fit are cut; the time breakdown may throw.
  static std::uint64_t FormatPrefix(const types::string_t& pattern, const ChannelRecord& record,
                                    char* area);

 private:
  types::string_t pattern_;
  IChannel* nextChannel_ = nullptr;
  pthread_rwlock_t lock_;
  bool lock_created_ = false;
};

}  // namespace oqa::tracer
