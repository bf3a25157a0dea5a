// The framework's exception family: what code inside a component throws and interface methods
// catch.
#pragma once

#include <cstdint>
#include <exception>

#include "component/oqa/rtl/error_handling/exception_message.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/result.h"

namespace oqa {

namespace meta {
class AnyValue;
}  // namespace meta

namespace detail {
struct ExceptionData;
struct ExceptionProperty;
}  // namespace detail

// The root of the family. The data block (8-bit message, cached what() text, call stack and
// named properties) is shared by every copy of one exception, so a copy made while unwinding
// still sees the properties set on the original. The block lives on the C heap and never uses a
// component allocator: an exception must be constructible where no service locator is at hand.
class exception : public std::exception {
 public:
  // Stores the 8-bit message and captures the call stack without its innermost `skip` frames.
  exception(const char* file, int line, const char* message, int skip);
  exception(const exception& other) noexcept;
  exception& operator=(const exception& other) noexcept;
  ~exception() override;

  // The full text: site, message, properties and call stack; built once and kept.
  const char* what() const noexcept override;

  const char* file() const noexcept { return file_; }
  std::int32_t line() const noexcept { return line_; }

  // Properties are shared with every copy. Setting a present name replaces its value in place;
  // a name longer than 31 bytes throws std::bad_alloc.
  void SetProperty(const char* name, const meta::AnyValue& value, std::uint32_t type_id);
  void SetPropertyInt32(const char* name, std::int32_t value);
  void SetPropertyUInt32(const char* name, std::uint32_t value);
  void SetPropertyInt64(const char* name, std::int64_t value);
  void SetPropertyUInt64(const char* name, std::uint64_t value);
  void SetPropertyText(const char* name, const char* text);

  // Null when the property is absent (or there is no data block).
  const detail::ExceptionProperty* FindProperty(const char* name) const noexcept;
  const detail::ExceptionData* data() const noexcept { return data_; }

 protected:
  // No data block yet: it comes with the first property set.
  exception(const char* file, int line) noexcept;

 private:
  detail::ExceptionData& EnsureData();

  const char* file_;
  std::int32_t line_;
  detail::ExceptionData* data_;
};

// An exception that carries a UTF-16 message.
class Exception : public exception {
 public:
  Exception(const char* file, int line, const char16_t* message);
  Exception(const char* file, int line, const detail::ExceptionMessage& message);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override;

  virtual detail::ExceptionMessage GetDescription() const;
  // GetDescription() + ". At " + file + "(" + line + ") "; empty when memory runs out.
  detail::ExceptionMessage GetFullDescription() const noexcept;

  const detail::ExceptionMessage& message() const noexcept { return message_; }

 protected:
  // The 8-bit form: the message goes to the data block, the UTF-16 message stays empty.
  Exception(const char* file, int line, const char* message, int skip);

 private:
  detail::ExceptionMessage message_;
};

// The step through which D derives from B; it adds nothing but keeps the hierarchy uniform.
template <class D, class B>
class ExceptionBase : public B {
 public:
  using B::B;
};

// An exception that carries a result code in the property "oqa.result".
class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
 public:
  // UTF-16 message, no call stack.
  ResultCodeException(const char* file, int line, result_t code, const char16_t* message);
  ResultCodeException(const char* file, int line, result_t code,
                      const detail::ExceptionMessage& message);
  // 8-bit message in the data block with the call stack; the UTF-16 message stays empty.
  ResultCodeException(const char* file, int line, result_t code, const char* message);

  // message + ": " (when not empty) + "0x%08x" + " (" + code text + ")".
  detail::ExceptionMessage GetDescription() const override;

 protected:
  // For subclasses that set "oqa.result" themselves after an 8-bit construction.
  ResultCodeException(const char* file, int line, const char* message, int skip);
};

// A failure reported by the operating system.
class SystemException : public ExceptionBase<SystemException, ResultCodeException> {
 public:
  using ExceptionBase<SystemException, ResultCodeException>::ExceptionBase;
};

namespace datetime {
// A clock or time-conversion failure.
class TimeSystemError : public SystemException {
 public:
  using SystemException::SystemException;
};
}  // namespace datetime

// Thrown when a call whose success is required returns a failure.
class CheckResultFailedException
    : public ExceptionBase<CheckResultFailedException, ResultCodeException> {
 public:
  CheckResultFailedException(const char* file, int line, const char* expression, result_t code);
  const char* what() const noexcept override;
};

// A required interface could not be obtained from a service locator.
class GetInterfaceException : public exception {
 public:
  GetInterfaceException(const char* file, int line, const char* message, iid_t iid,
                        std::uint32_t service_key, result_t code);
};

// Misuse of a spin-lock guard: locked twice, or unlocked while not held.
class LockError : public std::exception {
 public:
  const char* what() const noexcept override;
};

// The code an exception carries: "oqa.result" (kind 20), else "os.result" (kind 21) mapped
// through ResultFromErrno, else "os.module_result" (kind 7: 0 when empty, 0x80010100 otherwise),
// else 0x80000151.
result_t GetResultFromException(const exception& e) noexcept;

}  // namespace oqa

#define OQA_DETAIL_STRINGIFY2(x) #x
#define OQA_DETAIL_STRINGIFY(x) OQA_DETAIL_STRINGIFY2(x)

// The throwing forms; every site throws through these so that file and line are always right.
#define OQA_THROW_RESULT(code, message16) \
  throw ::oqa::ResultCodeException(__FILE__, __LINE__, (code), (message16))
#define OQA_THROW_RESULT_TEXT(code, message8) \
  throw ::oqa::ResultCodeException(__FILE__, __LINE__, (code), (message8))
#define OQA_THROW_SYSTEM(code, message16) \
  throw ::oqa::SystemException(__FILE__, __LINE__, (code), (message16))
#define OQA_THROW_TIME_ERROR(code, message16) \
  throw ::oqa::datetime::TimeSystemError(__FILE__, __LINE__, (code), (message16))

// Evaluates expr once; a failure code throws CheckResultFailedException "Expression failed".
#define OQA_CHECK_RESULT(expr)                                                         \
  do {                                                                                 \
    const ::oqa::result_t oqa_check_result_ = (expr);                                  \
    if (::oqa::Failed(oqa_check_result_))                                              \
      throw ::oqa::CheckResultFailedException(__FILE__, __LINE__, "Expression failed", \
                                              oqa_check_result_);                      \
  } while (false)
