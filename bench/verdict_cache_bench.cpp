// The verdict cache's per-run costs with a file of many keys: the load at the start of a run, the
// save at its end when nothing was added and when one key was, and the look-ups of a rescan.
//
//   verdict_cache_bench [keys]   (default 200000; at most the cache's bound)
//
// Each step runs five times in a temporary folder and the best run counts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "modules/avengine/engine_core.h"

namespace {

using avengine::CacheKey;
using avengine::VerdictCache;

double BestMs(const std::function<void()>& step) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

CacheKey KeyOf(std::uint64_t n) {
  // Digest-like keys: the bits of n spread over the whole key.
  CacheKey k{};
  std::uint64_t z = n + 0x9e3779b97f4a7c15ull;
  for (std::size_t at = 0; at < k.size(); at += 8) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    std::memcpy(k.data() + at, &z, 8);
  }
  return k;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t keys = std::min<std::size_t>(
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000, VerdictCache::kMaxEntries);
  char pattern[] = "/tmp/verdict-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string folder = pattern;
  VerdictCache& cache = VerdictCache::Instance();
  std::vector<std::string> lines;
  avengine::Sha256 identity{};
  identity[0] = 0x42;
  cache.Open(identity, {folder}, &lines);
  for (std::size_t n = 0; n < keys; ++n) cache.Add(KeyOf(n));
  if (!cache.Save()) return 1;
  const auto file_size = std::filesystem::file_size(folder + "/" + VerdictCache::kFileName);

  // A new run: what the process held is gone, the file is read.
  const double load = BestMs([&] {
    cache.Clear();
    cache.Open(identity, {folder}, &lines);
  });
  const double save_unchanged = BestMs([&] { cache.Save(); });
  std::uint64_t n = keys;
  const double save_changed = BestMs([&] {
    cache.Add(KeyOf(n++));
    cache.Save();
  });
  std::size_t found = 0;
  const double lookups = BestMs([&] {
    for (std::size_t i = 0; i < keys; ++i) found += cache.Contains(KeyOf(i)) ? 1 : 0;
  });
  std::printf("verdict cache of %zu keys, file %llu bytes\n", cache.size(),
              static_cast<unsigned long long>(file_size));
  std::printf("  load (open and read)       %8.2f ms\n", load);
  std::printf("  save, nothing added        %8.3f ms\n", save_unchanged);
  std::printf("  save, one key added        %8.2f ms (write, fsync, rename)\n", save_changed);
  std::printf("  look-ups of every key      %8.2f ms (%.0f ns each)\n", lookups,
              lookups * 1e6 / static_cast<double>(keys));
  cache.Clear();
  std::filesystem::remove_all(folder);
  return found == 5 * keys ? 0 : 2;
}
