// What the system-file question of a threat costs the first time in a run, over a real dpkg
// folder: for a path that no required or important package lists (the usual threat: only the
// status and those packages' lists are read) against the question that needs the owner from
// every list (the whole index built).
//   package_owners_bench [dpkg folder] [path]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "package_owners.h"

namespace {

constexpr int kRounds = 9;

template <class Run>
double MedianMs(Run run) {
  std::vector<double> ms;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using avengine::providers::PackageOwners;
  const std::string dpkg = argc > 1 ? argv[1] : "/var/lib/dpkg";
  const std::string path = argc > 2 ? argv[2] : "/srv/quibl-bench/not-a-package-file";
  std::size_t packages = 0;
  bool essential = false, owned = false;
  const double first = MedianMs([&] {
    PackageOwners owners(dpkg);
    packages = owners.Packages().size();
    essential = owners.OwnedByEssential(path);
  });
  const double whole = MedianMs([&] {
    PackageOwners owners(dpkg);
    owned = owners.Owner(path).has_value();
  });
  std::printf("%s: %zu installed packages, <%s> %s, %s\n", dpkg.c_str(), packages, path.c_str(),
              essential ? "critical" : "not critical", owned ? "owned" : "not owned");
  std::printf("first question (status, essential lists) %8.2f ms, median of %d\n", first, kRounds);
  std::printf("owner from every list (whole index)      %8.2f ms, median of %d\n", whole, kRounds);
  std::printf("ratio whole / first                      %8.1f\n", whole / first);
  return 0;
}
