// Fuzz entry: the hash-list parser.
#include <string_view>

#include "fuzz_entry.h"
#include "modules/avengine/parsers.h"

// A rejected list simply ends the run, while each record of an accepted one must have a name and a
// digest of 16 bytes for kMd5 or 32 otherwise.
QUIBL_FUZZ_ENTRY(hash_list) {
  std::vector<avengine::HashRecord> records;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (avengine::ParseHashList(text, &records, &error)) {
    for (const avengine::HashRecord& r : records) {
      const std::size_t want = r.kind == avengine::HashKind::kMd5 ? 16 : 32;
      if (r.digest.size() != want || r.name.empty()) __builtin_trap();
    }
  }
  return 0;
}
