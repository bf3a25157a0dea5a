// What the business logic's units share: their log tags and the exception boundary with the
// fixed line numbers the traces are compared by.
#pragma once

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/types/string.h"

// The business logic's own lines, and those of the product class.
#define BL_TAG "zph: bl: "
#define PRODUCT_BL_TAG "zeph: bl: "
// The clients logic's lines, and those of the product's clients logic.
#define CLIENTS_TAG "zph: clients: "
#define PRODUCT_CLIENTS_TAG "zeph: clients: "

// Ends an operation with the code of the exception it caught, logged with the tag; the line
// number is the one the log has always shown for that operation.
#define BL_CATCH_ALL_RETURN(tracer, tag, line)                                             \
  catch (...) {                                                                            \
    return ::oqa::HandleException((tracer), tag "Exception caught at line " #line " => "); \
  }

namespace zeph::bl::detail {

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// A line of 60 '=' characters, which frames the phases of a run in the log.
inline constexpr char kRuler[] = "============================================================";
static_assert(sizeof(kRuler) == 61);

// The folder of the running program (of "/proc/self/exe"), in UTF-8: everything before the last
// '/', "/" for a program in the root. The code for errno when the link cannot be read,
// 0x8000004b when it does not fit 4096 bytes.
oqa::result_t ReadExecutableFolder(oqa::types::string_t& out);

// One console line with the coloured "Error: " word that names what could not be done and why.
void PrintErrorLine(const char* text) noexcept;

}  // namespace zeph::bl::detail
