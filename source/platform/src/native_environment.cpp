// Shell-style expansion of a text against the process environment, without command substitution.
#include <wordexp.h>

#include <ios>

#include "component/oqa/abi_v2/multibyte.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/platform/environment.h"

namespace platform_lib {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::types::string_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;

namespace {

// Frees what wordexp built on every way out.
class WordExpansion {
 public:
  // Starts as an empty list, so words() can be read even if Run was not called or failed.
  WordExpansion() noexcept {
    words_.we_wordc = 0;
    words_.we_wordv = nullptr;
  }
  ~WordExpansion() {
    // Limited to the answers for which wordexp has allocated; after other errors the structure
    // holds nothing to free.
    if (owned_) wordfree(&words_);
  }
  WordExpansion(const WordExpansion&) = delete;
  WordExpansion& operator=(const WordExpansion&) = delete;

  // The answer of wordexp; WRDE_NOCMD refuses command substitution instead of running it.
  int Run(const char* text) noexcept {
    // Meant for one call per object: a second call would overwrite words_ and lose the allocations
    // of the first.
    const int answer = wordexp(text, &words_, WRDE_NOCMD);
    // On success and when memory ran out the structure holds allocations of its own.
    owned_ = answer == 0 || answer == WRDE_NOSPACE;
    return answer;
  }
  const wordexp_t& words() const noexcept { return words_; }

 private:
  wordexp_t words_;
  bool owned_ = false;
};

// A refused expansion is the caller's input, except when memory ran out.
result_t ResultOfWordExp(int answer) noexcept {
  // Command substitution as in $(date), an unquoted | or & and an unclosed quote all end as
  // kInvalidArgument. The caller of this function logs the exact wordexp answer.
  return answer == WRDE_NOSPACE ? rc::kOutOfMemory : rc::kInvalidArgument;
}

// Looks at the text to be expanded and not at its value: "$http_proxy" and "$HTTPS_PROXY" both
// match, since a to z are folded to upper case before the comparison.
bool EndsWithProxy(const string_t& text) noexcept {
  static constexpr char kSuffix[] = "_PROXY";
  constexpr std::uint64_t kLength = sizeof(kSuffix) - 1;
  // Keeps the subtraction below from pointing in front of the text when it has fewer than six
  // characters.
  if (text.size() < kLength) return false;
  const char* tail = text.data() + text.size() - kLength;
  for (std::uint64_t i = 0; i < kLength; ++i) {
    char c = tail[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (c != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace

NativeEnvironment::NativeEnvironment(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "zph: linux env: NativeEnvironment " << static_cast<const void*>(this) << " was created";
}

NativeEnvironment::~NativeEnvironment() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "zph: linux env: NativeEnvironment " << static_cast<const void*>(this) << " was destroyed";
}

// Converts the text to the multibyte form that wordexp takes, expands it, joins the words and
// converts back. wordexp works as a shell does, so besides variables it also resolves a leading ~,
// file patterns and quotes. An unset variable is no error and becomes nothing.
result_t NativeEnvironment::ExpandEnvironmentVars(const char16_t* text, u16string_t* out) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    // Judged before out: an empty text is a success that leaves out untouched, even a null one.
    if (!text || text[0] == 0) return rc::kOk;
    if (!out) return rc::kInvalidArgument;
    // From here on a failure leaves out empty, because the result is swapped in only after the
    // last conversion has succeeded.
    out->clear();
    OQA_TRACE(tracer, kTraceInfo) << "zph: linux env: Begin expanding environment var <" << text
                                  << ">";

    const oqa::types::u16string_view source(text);
    string_t multibyte(GetAllocator());
    result_t r = oqa::text::Utf16ToMultiByte(source.begin(), source.end(), multibyte);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << "zph: linux env: Can't convert to UTF-8 string <" << text
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }

    WordExpansion expansion;
    const int answer = expansion.Run(multibyte.c_str());
    if (answer != 0) {
      r = ResultOfWordExp(answer);
      OQA_TRACE(tracer, kTraceError)
          << "zph: linux env: Can't expand <" << text << "> (wordexp answered " << answer
          << ") with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }

    string_t joined(GetAllocator());
    const wordexp_t& words = expansion.words();
    for (std::size_t i = 0; i < words.we_wordc; ++i) {
      // wordexp splits at unquoted blanks, and one space is put back between words. A run of
      // several blanks in the text thus shrinks to one; quoted blanks stay inside their word and
      // are kept.
      if (i != 0) joined.push_back(' ');
      joined.append(words.we_wordv[i]);
    }
    if (!joined.empty()) {
      // Built with the allocator of out, so that the swap exchanges buffers from the same source.
      u16string_t converted(out->get_allocator());
      r = oqa::abi_v2::text::MultiByteToUtf16(joined.begin(), joined.end(), converted, 0);
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError)
            << "zph: linux env: Can't convert to UTF-16 string <" << joined.c_str()
            << "> with error 0x" << std::hex << static_cast<unsigned>(r);
        return r;
      }
      out->swap(converted);
    }

    const std::uint64_t at = out->rfind(u'@');
    if (EndsWithProxy(multibyte) && at != u16string_t::npos) {
      // Proxy variables carry credentials in front of the '@': they never reach the log.
      OQA_TRACE(tracer, kTraceInfo)
          << "zph: linux env: Var <" << text << "> -> <****@" << out->c_str() + at + 1 << ">";
    } else {
      OQA_TRACE(tracer, kTraceInfo)
          << "zph: linux env: Var <" << text << "> -> <" << out->c_str() << ">";
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, "zph: linux env: ")
}

// On success the caller owns one reference, which CreateNativeProxyResolver takes over in an
// objptr_t. The interface requested by kIid has to match the type of out, since the cast to void**
// hides a mismatch from the compiler.
result_t CreateNativeEnvironment(oqa::IServiceLocator* locator, oqa::IEnvironment** out) {
  if (!locator || !out) return rc::kInvalidArgument;
  const result_t r = oqa::CreateObject<NativeEnvironment>(locator, oqa::IEnvironment::kIid,
                                                          reinterpret_cast<void**>(out));
  if (oqa::Failed(r)) {
    const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
    OQA_TRACE(tracer, kTraceError)
        << "zph: linux env: Can't create environment controller with error 0x" << std::hex
        << static_cast<unsigned>(r);
  }
  return r;
}

}  // namespace platform_lib
