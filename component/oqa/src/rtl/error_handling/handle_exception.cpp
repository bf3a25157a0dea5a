// The exception-to-result ladder behind every interface method's catch-all.
#include "component/oqa/rtl/error_handling/handle_exception.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"
#include "component/oqa/tracer/trace_stream.h"

namespace oqa {

namespace {

// Turns the exception being handled into a result code and, if the tracer opens an error record,
// writes the exception's text there. HandleException fetches the current exception, Examine picks
// code and text by type, and NestedOf steps inward along the chain. Only the outermost exception
// decides the code; nested ones add text. Both other entry points end in the tracer overload. Call
// them from inside a catch handler: with no exception current the answer is kNoCurrentException.
void PutDescription(tracer::TraceStream* stream, const Exception& e) noexcept {
  if (!stream) return;
  const detail::ExceptionMessage text = e.GetFullDescription();
  stream->PutUtf16(nullptr, 0, text.data(), text.size());
}

// An exception may carry a success code; passed on as it is, it would tell the caller that an
// operation which threw had succeeded.
result_t CodeOrSuccessMarker(result_t code) noexcept {
  return Failed(code) ? code : rc::kExceptionWithSuccessfulResultCode;
}

// The code one exception stands for; writes its text when a stream is open.
result_t Examine(const std::exception_ptr& current, tracer::TraceStream* stream) noexcept {
  try {
    // Rethrowing lets the catch clauses sort by type, first match wins. The std::exception clause
    // must stay below the other standard ones, which derive from it: std::out_of_range gives
    // kOutOfRange, while std::runtime_error falls through to kExceptionHasNoResultCode.
    std::rethrow_exception(current);
  } catch (const ResultCodeException& e) {
    PutDescription(stream, e);
    return CodeOrSuccessMarker(GetResultFromException(e));
  } catch (const Exception& e) {
    PutDescription(stream, e);
    return rc::kExceptionHasNoResultCode;
  } catch (const exception& e) {
    if (stream) *stream << e.what();
    return CodeOrSuccessMarker(GetResultFromException(e));
  } catch (const std::bad_alloc& e) {
    tracer::TraceStream::PutStdException(stream, e);
    return rc::kOutOfMemory;
  } catch (const std::bad_cast& e) {
    tracer::TraceStream::PutStdException(stream, e);
    return rc::kBadCast;
  } catch (const std::length_error& e) {
    tracer::TraceStream::PutStdException(stream, e);
    return rc::kInvalidSize;
  } catch (const std::out_of_range& e) {
    tracer::TraceStream::PutStdException(stream, e);
    return rc::kOutOfRange;
  } catch (const std::invalid_argument& e) {
    tracer::TraceStream::PutStdException(stream, e);
    return rc::kInvalidArgument;
  } catch (const std::exception& e) {
    tracer::TraceStream::PutStdException(stream, e);
    return rc::kExceptionHasNoResultCode;
  } catch (...) {
    if (stream) *stream << "unknown exception";
    return rc::kUnknownException;
  }
}

// Matches only objects that also derive from std::nested_exception, as std::throw_with_nested
// makes them. A null result, from either path, ends the caller's loop.
std::exception_ptr NestedOf(const std::exception_ptr& current) noexcept {
  try {
    std::rethrow_exception(current);
  } catch (const std::nested_exception& nested) {
    return nested.nested_ptr();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

result_t HandleException(ITracer* tracer, const char* prefix) noexcept {
  tracer::TraceRecord record;
  std::optional<tracer::TraceStream> stream;
  // If no record opens, the stream stays empty and out is null: the text is skipped, but the code
  // is still worked out.
  if (tracer::TraceRecord::Begin(&record, tracer, tracer::kTraceError)) {
    stream.emplace(record);
    if (prefix) *stream << prefix;
  }
  tracer::TraceStream* out = stream ? &*stream : nullptr;

  std::exception_ptr current = std::current_exception();
  result_t result = rc::kNoCurrentException;
  if (current) {
    result = Examine(current, out);
    // The chain of nested exceptions only adds text, so it is walked only for an open record.
    if (out) {
      for (std::exception_ptr inner = NestedOf(current); inner; inner = NestedOf(inner)) {
        Examine(inner, out);
      }
    }
  }
  if (out) out->Commit();
  return result;
}

result_t CurrentExceptionResult() noexcept {
  // The cast picks the tracer overload; a bare nullptr would fit the locator overload equally
  // well.
  return HandleException(static_cast<ITracer*>(nullptr), nullptr);
}

result_t HandleException(IServiceLocator* locator, const char* prefix) noexcept {
  objptr_t<ITracer> tracer = GetServiceAs<ITracer>(locator, 0);
  if (!tracer) return CurrentExceptionResult();
  return HandleException(tracer.get(), prefix);
}

}  // namespace oqa
