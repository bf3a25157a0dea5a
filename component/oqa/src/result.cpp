// Lookups in the result-code tables and the errno mapping.
#include "component/oqa/rtl/result.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace oqa {
namespace {

// Turns result codes into texts and errno values into result codes. Each table is built at compile
// time from the shared code list and checked for ascending order, which the binary search in Find
// depends on. The public lookups choose a table, some of them by the code's facility, and differ
// in what a miss gives: the unknown text or a default ResultText. All of this is constant data and
// noexcept lookups, with no state to set up first.
struct Row {
  std::uint32_t code;
  ResultText text;
};

// The text must be a string literal, since sizeof measures the array and not a pointer. The 1
// taken off is the terminator, so "abc" is stored with length 3.
#define OQA_ROW(code, text) Row{code, ResultText{text, sizeof(text) - 1}},

// The code list is included once per table, with that table's row macro defined just before the
// include.
constexpr Row kCoreRows[] = {
#define OQA_CORE_RESULT(code, name, text) OQA_ROW(code, text)
#include "component/oqa/rtl/result_codes.def"
};
constexpr Row kPlatformRows[] = {
#define OQA_PLATFORM_RESULT(code, name, text) OQA_ROW(code, text)
#include "component/oqa/rtl/result_codes.def"
};
constexpr Row kTaskRows[] = {
#define OQA_TASK_RESULT(code, text) OQA_ROW(code, text)
#include "component/oqa/rtl/result_codes.def"
};
constexpr Row kSchedulerRows[] = {
#define OQA_SCHEDULER_RESULT(code, text) OQA_ROW(code, text)
#include "component/oqa/rtl/result_codes.def"
};
constexpr Row kSettingsRows[] = {
#define OQA_SETTINGS_RESULT(code, text) OQA_ROW(code, text)
#include "component/oqa/rtl/result_codes.def"
};
constexpr Row kServiceManagerRows[] = {
#define OQA_SERVICE_MANAGER_RESULT(code, text) OQA_ROW(code, text)
#include "component/oqa/rtl/result_codes.def"
};
constexpr Row kAppStartRows[] = {
#define OQA_APP_START_RESULT(code, text) OQA_ROW(code, text)
#include "component/oqa/rtl/result_codes.def"
};
#undef OQA_ROW

template <std::size_t N>
constexpr bool IsSorted(const Row (&rows)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    // Equal neighbours fail as well, so a code listed twice in one table stops the build. The
    // comparison is unsigned, which places codes with the top bit set last.
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}
static_assert(IsSorted(kCoreRows) && IsSorted(kPlatformRows) && IsSorted(kTaskRows) &&
                  IsSorted(kSchedulerRows) && IsSorted(kSettingsRows) &&
                  IsSorted(kServiceManagerRows) && IsSorted(kAppStartRows),
              "result code tables must stay in ascending code order");

// A named array rather than a pointer, so that sizeof yields the length: 20 bytes less the
// terminator gives 19.
constexpr char kUnknownText[] = "Unknown result code";
constexpr ResultText kUnknown{kUnknownText, sizeof(kUnknownText) - 1};

// Whole-code comparison: no masking, so 0x26410001 and 0xa6410001 are distinct rows.
template <std::size_t N>
const ResultText* Find(const Row (&rows)[N], result_t code) noexcept {
  // The key is made unsigned to match the order IsSorted checks. A negative result_t compared as
  // signed would search in the wrong direction.
  const auto key = static_cast<std::uint32_t>(code);
  const Row* it = std::lower_bound(std::begin(rows), std::end(rows), key,
                                   [](const Row& r, std::uint32_t k) { return r.code < k; });
  // lower_bound gives the first row not below the key, which may be a larger code or the end, so
  // both are ruled out.
  return (it != std::end(rows) && it->code == key) ? &it->text : nullptr;
}

template <std::size_t N>
ResultText FindOrUnknown(const Row (&rows)[N], result_t code) noexcept {
  const ResultText* t = Find(rows, code);
  return t ? *t : kUnknown;
}

template <std::size_t N>
ResultText FindOrEmpty(const Row (&rows)[N], result_t code) noexcept {
  const ResultText* t = Find(rows, code);
  return t ? *t : ResultText{};
}

}  // namespace

// Searches the core table whatever the facility is; GetResultCodeText does the choosing.
ResultText GetResultCodeName(result_t code) noexcept { return FindOrUnknown(kCoreRows, code); }

ResultText GetSystemResultCodeName(result_t code) noexcept {
  return FindOrUnknown(kPlatformRows, code);
}

ResultText GetResultCodeText(result_t code) noexcept {
  switch (Facility(code)) {
    case 0:
      return GetResultCodeName(code);
    case 1:
      return GetSystemResultCodeName(code);
    default:
      return kUnknown;
  }
}

// A code missing from one of the five component tables gives a default ResultText, but a code of
// another facility falls through to GetResultCodeText and may give the unknown text. Callers can
// therefore meet two kinds of miss.
ResultText GetComponentResultCodeText(result_t code) noexcept {
  switch (Facility(code)) {
    case 0x2641:
      return FindOrEmpty(kTaskRows, code);
    case 0x2642:
      return FindOrEmpty(kSchedulerRows, code);
    case 0x2643:
      return FindOrEmpty(kSettingsRows, code);
    case 0x2644:
      return FindOrEmpty(kServiceManagerRows, code);
    case 0x2646:
      return FindOrEmpty(kAppStartRows, code);
    default:
      return GetResultCodeText(code);
  }
}

result_t ResultFromErrno(int error) noexcept {
  const auto value = static_cast<std::uint32_t>(error);
  // Negative input is caught here too, as -1 becomes 0xffffffff. What passes fits in 16 bits and
  // cannot disturb the upper half of the code built in the default case.
  if (value > 0xffffu) return rc::kUnspecifiedPlatformError;
  switch (error) {
    case 0:
      return rc::kOk;
    case EPERM:
    case EACCES:
      return rc::kAccessDenied;
    case ENOENT:
      return rc::kFileNotFound;
    case EIO:
      return rc::kMediaError;
    case ENOEXEC:
      return rc::kSystemImageBadFormat;
    case EBADF:
      return rc::kInvalidHandle;
    case ENOMEM:
      return rc::kOutOfMemory;
    case EBUSY:
    case ETXTBSY:
      return rc::kLocked;
    case EEXIST:
      return rc::kAlreadyExists;
    case ENOTDIR:
      return rc::kPathNotFound;
    case EINVAL:
      return rc::kInvalidArgument;
    case EFBIG:
      return rc::kFileIsTooBig;
    case ENOSPC:
      return rc::kOutOfSpace;
    case ENAMETOOLONG:
      return rc::kInvalidSize;
    case ELOOP:
      return rc::kInvalidState;
    case EOVERFLOW:
      return rc::kBufferTooSmall;
    default:
      // An errno without a counterpart keeps its number in the low half: 32 becomes 0x80060020.
      return static_cast<result_t>(0x80060000u | value);
  }
}

}  // namespace oqa
