// Dump folder maintenance: recognise this writer's files by mask, delete the oldest first.
#include "component/app_core/dump_writer/clean_dumps_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/tracer/trace_stream.h"

namespace app_core::dump_writer {
namespace {

using oqa::types::string_t;

// The view borrows the string's buffer, so the string must outlive it and stay unchanged.
std::string_view View(const string_t& s) noexcept { return {s.data(), s.size()}; }
string_t Text(std::string_view s) { return string_t(s.data(), s.size()); }

struct FoundFile {
  std::int64_t creation_time;
  string_t name;
};
using FoundList = oqa::types::vector_t<FoundFile>;

// Keeps the list in ascending order of time; a new entry goes before equal ones.
void InsertSorted(FoundList& list, FoundFile file) {
  // Appends, then swaps the entry towards the front. With times 5 and 9 in the list, a new 5
  // passes the 9 and then the older 5, giving new 5, old 5, 9.
  list.push_back(std::move(file));
  FoundFile* at = list.end() - 1;
  while (at != list.begin() && (at - 1)->creation_time >= at->creation_time) {
    std::swap(*at, *(at - 1));
    --at;
  }
}

// "0x" + eight hex digits, then " (" + text + ")" when the framework knows the code.
void PutResult(oqa::tracer::TraceStream& stream, oqa::result_t code) {
  char hex[16];
  // The text takes ten characters and a terminating zero, which fits in the 16-byte buffer.
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(code));
  stream << hex;
  const std::string_view text = oqa::GetResultCodeText(code).view();
  if (!text.empty() && text != "Unknown result code") stream << " (" << text << ")";
}

string_t JoinPath(const string_t& folder, const string_t& name) {
  string_t path(folder);
  // Adds a slash only where one is missing: "/tmp" and "/tmp/" both give "/tmp/a" for the name
  // "a".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace

string_t MakeDumpMask(std::string_view pattern) {
  string_t mask;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      mask.push_back(pattern[i]);
      continue;
    }
    // A lone '%' at the very end has no letter after it and is dropped.
    if (++i == pattern.size()) break;
    switch (pattern[i]) {
      case 'd':
        mask.append("??.??_??.??");
        break;
      case 'n':
      case 'p':
      case 'v':
        mask.push_back('*');
        break;
      case 't':
        mask.append("????");
        break;
      default:
        // An unlisted letter is kept without its '%', which also turns "%%" into a single '%'.
        mask.push_back(pattern[i]);
    }
  }
  return mask;
}

string_t MakeTraceMask(std::string_view pattern) {
  string_t mask = MakeDumpMask(pattern);
  // A trace file is named after its dump with ".log" added, so "app_%p.dmp" gives the mask
  // "app_*.dmp.log".
  mask.append(".log");
  return mask;
}

bool MatchMask(std::string_view mask, std::string_view name) noexcept {
  // Greedy matching with one backtrack point per '*'.
  std::size_t m = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      // Notes where the star is and lets it match nothing at first; later mismatches make it take
      // in more of the name.
      star = m++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Goes back to just after the last star and lets that star cover one more character. For the
      // mask "a*c" and the name "abcc", the star first takes "b"; the first "c" matches but leaves
      // a character over, so the star grows to "bc" and the last "c" ends the match.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // The name is used up here, so whatever is left of the mask after trailing stars would need more
  // characters, and the match fails.
  return m == mask.size();
}

// Lists the dumps in the folder, oldest first, each with the name of its trace file or an empty
// one. The list is filled only after the scan, so a failure on the way leaves it empty.
oqa::result_t FileFind::Open(const string_t& folder, std::string_view pattern, oqa::ITracer* tracer,
                             DumpPairList& out) noexcept {
  try {
    out.clear();
    const string_t dump_mask = MakeDumpMask(pattern);
    const string_t trace_mask = MakeTraceMask(pattern);
    FoundList dumps, traces;
    oqa::filesystem::DirectoryIterator it;
    oqa::result_t r = it.Open(folder);
    if (r == oqa::rc::kNotFound) return oqa::rc::kOk;  // no entry at all
    if (oqa::Failed(r)) {
      if (oqa::tracer::TraceRecord record;
          oqa::tracer::TraceRecord::Begin(&record, tracer, oqa::tracer::kTraceError)) {
        oqa::tracer::TraceStream stream(record);
        stream << "FileFind::Open(" << View(folder) << ") failed, ";
        PutResult(stream, r);
      }
      return r;
    }
    // An empty folder name stands for the current directory, so the paths built below start with
    // "./".
    const string_t base = folder.empty() ? string_t(".") : folder;
    for (; r == oqa::rc::kOk; r = it.Next()) {
      const std::string_view name(it.CurrentName());
      if (name == "." || name == "..") continue;
      const string_t path = JoinPath(base, Text(name));
      struct stat st {};
      oqa::result_t s = oqa::filesystem::detail::StatPath(path.c_str(), &st);
      if (oqa::Failed(s)) return s;
      // Folders, sockets and the like are passed over even when their names fit a mask.
      if (!S_ISREG(st.st_mode)) continue;
      oqa::filesystem::FileStatus status{};
      s = oqa::filesystem::GetFileTimes(path, status);
      if (oqa::Failed(s)) return s;
      // The dump mask is tried first, so a name that fits both masks counts as a dump.
      const bool is_dump = MatchMask(View(dump_mask), name);
      if (!is_dump && !MatchMask(View(trace_mask), name)) continue;
      OQA_TRACE(tracer, oqa::tracer::kTraceInfo)
          << "Collecting files: found " << (is_dump ? "dump" : "trace") << " file '" << name
          << "', created: " << static_cast<unsigned long long>(status.creation_time);
      InsertSorted(is_dump ? dumps : traces, FoundFile{status.creation_time, Text(name)});
    }
    // A dump's trace file is the one named after it: pairing by age would take the trace of
    // another run with it.
    for (const FoundFile& dump : dumps) {
      string_t trace_name(dump.name);
      trace_name.append(".log");
      string_t paired;
      for (const FoundFile& trace : traces) {
        if (trace.name == trace_name) paired = trace.name;
      }
      // A dump without a trace gets an empty second name, which RemovePair checks. A trace whose
      // dump is absent does not enter the list, so CleanDumpsFolder does not delete it.
      out.push_back(DumpPair{dump.name, paired});
    }
    return oqa::rc::kOk;
  } catch (...) {
    out.clear();
    return oqa::HandleException(tracer, "FileFind::Open: ");
  }
}

// Deletes one file and traces the outcome, success included. When size is given, the file is
// examined first and its length stored; anything but a regular file then yields kFileNotFound and
// is not deleted.
oqa::result_t RemoveFile(const string_t& folder, const string_t& name, oqa::ITracer* tracer,
                         std::uint64_t* size) noexcept {
  try {
    const string_t path = JoinPath(folder, name);
    oqa::result_t r = oqa::rc::kOk;
    if (size) {
      struct stat st {};
      r = oqa::filesystem::detail::StatPath(path.c_str(), &st);
      if (oqa::Succeeded(r) && !S_ISREG(st.st_mode)) r = oqa::rc::kFileNotFound;
      if (oqa::Succeeded(r)) *size = static_cast<std::uint64_t>(st.st_size);
    }
    if (oqa::Succeeded(r)) {
      // The file is removed by its last path component relative to an opened directory, so errno
      // after a failed unlinkat concerns that entry.
      oqa::filesystem::detail::PathAt at;
      r = at.Open(path.c_str());
      if (oqa::Succeeded(r) && ::unlinkat(at.fd(), at.leaf(), 0) != 0) {
        r = oqa::ResultFromErrno(errno);
      }
    }
    if (oqa::tracer::TraceRecord record;
        oqa::tracer::TraceRecord::Begin(&record, tracer, oqa::tracer::kTraceImportant)) {
      oqa::tracer::TraceStream stream(record);
      stream << "RemoveFile(" << View(path) << "): ";
      PutResult(stream, r);
    }
    return r;
  } catch (...) {
    return oqa::HandleException(tracer, "RemoveFile: ");
  }
}

namespace {

// The dump goes first, and if that fails its trace is kept. *freed is written only when the whole
// pair is gone, and sizes are looked up only when the caller asks for them.
oqa::result_t RemovePair(const string_t& folder, const DumpPair& pair, oqa::ITracer* tracer,
                         std::uint64_t* freed) {
  std::uint64_t dump_size = 0, trace_size = 0;
  oqa::result_t r = RemoveFile(folder, pair.dump, tracer, freed ? &dump_size : nullptr);
  if (oqa::Failed(r)) return r;
  if (!pair.trace.empty()) {
    r = RemoveFile(folder, pair.trace, tracer, freed ? &trace_size : nullptr);
    if (oqa::Failed(r)) return r;
  }
  if (freed) *freed = dump_size + trace_size;
  return oqa::rc::kOk;
}

}  // namespace

// Makes room in two passes over one list, oldest pair first: by number of dumps, then by free disk
// space. The first failed deletion ends the run with its code. If the listing fails, the list is
// empty, so nothing is deleted and the space query still runs.
oqa::result_t CleanDumpsFolder(const string_t& folder, std::string_view pattern,
                               std::uint32_t maximum, std::uint32_t new_dumps, std::uint64_t keep,
                               oqa::ITracer* tracer) noexcept {
  try {
    DumpPairList pairs;
    FileFind::Open(folder, pattern, tracer, pairs);
    const std::uint64_t count = pairs.size();
    OQA_TRACE(tracer, oqa::tracer::kTraceAlways)
        << static_cast<unsigned long long>(count) << " dumps in folder, " << new_dumps << " new, "
        << maximum << " allowed";

    std::uint64_t next = 0;  // the oldest pair still in the folder
    // Counts the dumps about to be written as if they were present. With 10 in the folder, 2 new
    // and 8 allowed, 4 are removed and 6 stay. The sum is made in 64 bits, so it does not wrap for
    // 32-bit arguments.
    if (count + new_dumps > maximum) {
      std::uint64_t remove = count + new_dumps - maximum;
      // More may be due than exist: 3 in the folder, 5 new and 1 allowed asks for 7, and the limit
      // keeps the index within the 3 pairs.
      if (remove > count) remove = count;
      for (; next < remove; ++next) {
        const oqa::result_t r = RemovePair(folder, pairs[next], tracer, nullptr);
        if (oqa::Failed(r)) return r;
      }
    }

    struct statfs fs {};
    const string_t where = folder.empty() ? string_t(".") : folder;
    if (::statfs(where.c_str(), &fs) != 0) {
      const oqa::result_t r = oqa::ResultFromErrno(errno);
      if (oqa::tracer::TraceRecord record;
          oqa::tracer::TraceRecord::Begin(&record, tracer, oqa::tracer::kTraceError)) {
        oqa::tracer::TraceStream stream(record);
        stream << "GetAvailableSpace(" << View(folder) << ") failed, ";
        PutResult(stream, r);
      }
      return r;
    }
    // f_bavail counts the blocks open to unprivileged processes, leaving out the reserve that
    // f_bfree includes. The cast makes the product 64 bits wide.
    std::uint64_t available = static_cast<std::uint64_t>(fs.f_bsize) * fs.f_bavail;
    OQA_TRACE(tracer, oqa::tracer::kTraceAlways)
        << static_cast<unsigned long long>(available) << " free bytes on disk, "
        << static_cast<unsigned long long>(keep) << " allowed";
    // Goes on from the first pair that the count pass left. With 100 bytes free, 250 wanted and
    // pairs of 80, 90 and 60 bytes, the total goes to 180 and then 270, so the third pair stays.
    // Running out of pairs is not an error.
    for (; next < count && available < keep; ++next) {
      std::uint64_t freed = 0;
      const oqa::result_t r = RemovePair(folder, pairs[next], tracer, &freed);
      if (oqa::Failed(r)) return r;
      // The total is updated from the file sizes instead of a new statfs call, so it is an
      // estimate: blocks really freed can differ from the lengths.
      available += freed;
    }
    return oqa::rc::kOk;
  } catch (...) {
    return oqa::HandleException(tracer, "CleanDumpsFolder: ");
  }
}

}  // namespace app_core::dump_writer
