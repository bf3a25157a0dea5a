// The product's table of path variables and the expansion of %NAME% references against it.
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/platform/environment.h"

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
using oqa::types::u16string_t;
using oqa::types::u16string_view;
namespace rc = oqa::rc;

namespace {

constexpr char16_t kPercent = u'%';

// Folds ASCII letters alone: u'a' (0x61) becomes u'A' (0x41), and units outside 'a'..'z' come back
// unchanged.
char16_t FoldUnit(char16_t unit) noexcept {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

// Whether needle occurs in text with 'a'..'z' folded on both sides.
bool ContainsFolded(u16string_view text, u16string_view needle) noexcept {
  if (needle.size() > text.size()) return false;
  // The bound is tested as a sum so that text[start + i] stays inside text; an empty needle would
  // match at start 0.
  for (std::uint64_t start = 0; start + needle.size() <= text.size(); ++start) {
    std::uint64_t i = 0;
    while (i < needle.size() && FoldUnit(text[start + i]) == FoldUnit(needle[i])) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

// A stretch of the output that came from one substitution, and how deep that substitution
// was nested. Stretches nest, so they form a stack ordered by their start.
struct Inserted {
  // Exclusive: the index in the current text just past the stretch, which has to be moved whenever
  // a replacement inside it changes the length.
  std::uint64_t end;
  std::uint32_t depth;
};

}  // namespace

// The base is built first because the variable table takes its allocator from it.
EnvironmentController::EnvironmentController(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), variables_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "zph: env: EnvironmentController " << static_cast<const void*>(this) << " was created";
}

EnvironmentController::~EnvironmentController() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "zph: env: EnvironmentController " << static_cast<const void*>(this) << " was destroyed";
}

result_t EnvironmentController::Create(oqa::IServiceLocator* locator,
                                       IEnvironmentController** out) {
  if (!out) return rc::kInvalidArgument;
  const result_t r = oqa::CreateObject<EnvironmentController>(locator, IEnvironmentController::kIid,
                                                              reinterpret_cast<void**>(out));
  if (oqa::Failed(r)) {
    // No controller exists on this path to lend its tracer, so it is fetched from the locator.
    const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
    OQA_TRACE(tracer, kTraceError) << "zph: env: Can't create environment controller with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
  }
  return r;
}

// Linear search that ignores letter case; token carries both percent signs, as the stored keys do.
// The earliest match wins, so a name set twice keeps answering with its first value. The pointer
// refers into variables_ and must not be kept across a SetVariable call.
const EnvironmentController::Variable* EnvironmentController::Find(
    u16string_view token) const noexcept {
  for (const Variable& variable : variables_) {
    if (variable.key.compare_nocase(token) == 0) return &variable;
  }
  return nullptr;
}

// Expands a private copy from left to right and rescans each inserted value, so values may
// themselves hold references. Null or empty text answers 0 before out is even checked and leaves
// it untouched; a failed expansion does not write it either.
result_t EnvironmentController::ExpandEnvironmentVars(const char16_t* text, u16string_t* out) {
  // Fetched outside the try so that the catch-all at the end can still use it.
  oqa::ITracer* const tracer = GetTracer();
  try {
    if (!text || text[0] == 0) return rc::kOk;
    if (!out) return rc::kInvalidArgument;
    u16string_t result(text, GetAllocator());
    OQA_TRACE(tracer, kTraceInfo) << "zph: env: Begin expanding environment var <" << text << ">";

    oqa::types::vector_t<Inserted> inserted(GetAllocator());
    std::uint64_t position = 0;
    for (;;) {
      const std::uint64_t open = result.find(kPercent, position);
      if (open == u16string_t::npos) break;
      const std::uint64_t close = result.find(kPercent, open + 1);
      if (close == u16string_t::npos) break;
      const std::uint64_t length = close - open + 1;
      const u16string_t token = result.substr(open, length);
      const Variable* variable = Find(token.view());
      if (!variable) {
        OQA_TRACE(tracer, kTraceWarning) << "zph: env: Var <" << token.c_str() << "> is not found";
        // An unknown reference stays in the text and both its percent signs are used up: in
        // "%A%B%" with A unknown, the scan resumes at "B%" and finds no further pair. "%%" ends
        // here too, since SetVariable refuses empty names.
        position = close + 1;
        continue;
      }
      OQA_TRACE(tracer, kTraceInfo)
          << "zph: env: Var <" << token.c_str() << "> -> <" << variable->value.c_str() << ">";

      // The nesting depth of this token is that of the innermost substitution its opening '%'
      // came from; stretches that end at or before it are done with.
      while (!inserted.empty() && inserted.back().end <= open) inserted.pop_back();
      const std::uint32_t depth = inserted.empty() ? 1 : inserted.back().depth + 1;
      // This limit is what ends circular references: with A set to "%B%" and B to "%A%", each
      // replacement comes from the previous one and adds one level.
      if (depth > kMaxNesting) {
        OQA_TRACE(tracer, kTraceError)
            << "zph: env: Can't expand <" << text << ">: var <" << token.c_str()
            << "> nests deeper than " << static_cast<unsigned>(kMaxNesting)
            << " levels (circular reference?) with error 0x" << std::hex
            << static_cast<unsigned>(rc::kUnexpected);
        return rc::kUnexpected;
      }
      const std::uint64_t value_size = variable->value.size();
      for (Inserted& outer : inserted) {
        // A stretch that ended inside the token now ends where the value ends.
        outer.end = outer.end > close ? outer.end - length + value_size : open + value_size;
      }
      // position is deliberately not advanced, so the next search starts early enough to see
      // references inside the inserted value.
      result.replace(open, length, variable->value.data(), value_size);
      inserted.push_back(Inserted{open + value_size, depth});
    }

    OQA_TRACE(tracer, kTraceInfo) << "zph: env: Expand <" << text << "> into <" << result.c_str()
                                  << ">";
    out->assign(result.data(), result.size());
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, "zph: env: ")
}

// Appends a variable whose name is given without percent signs. The value is stored unexpanded, so
// it may refer to variables that are set later; an empty value is accepted, an empty name is not.
result_t EnvironmentController::SetVariable(const char16_t* name, const char16_t* value) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    if (!name || name[0] == 0 || !value) return rc::kInvalidArgument;
    u16string_t key(GetAllocator());
    key.push_back(kPercent);
    key.append(name);
    key.push_back(kPercent);
    // Refuses direct self-reference in any letter case, such as HOME set to "%home%/x". Cycles
    // through other variables pass here and are stopped by the nesting limit during expansion.
    if (ContainsFolded(u16string_view(value), key.view())) {
      OQA_TRACE(tracer, kTraceError)
          << "zph: env: Can't setup var <" << name << "> to <" << value << "> with error 0x"
          << std::hex << static_cast<unsigned>(rc::kUnexpected);
      return rc::kUnexpected;
    }
    variables_.push_back(Variable{std::move(key), u16string_t(value, GetAllocator())});
    OQA_TRACE(tracer, kTraceInfo) << "zph: env: Var <" << name << "> was setuped in <" << value
                                  << ">";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, "zph: env: ")
}

}  // namespace zeph
