// Runs every fuzz entry over its seeds and over deterministic mutations of them, so the parsers'
// hard inputs are checked in every test run.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_entry.h"

// Links the fuzz entries as ordinary functions into one test, which feeds each its seed files
// unchanged and then 500 mutated copies of every seed. An entry needs a declaration here, a row in
// the table and a seed folder of the row's name. Entries report a broken rule by trapping, which
// ends the whole test process instead of failing one expectation.
int manifest_fuzz_entry(const std::uint8_t* data, std::size_t size);
int hash_list_fuzz_entry(const std::uint8_t* data, std::size_t size);
int config_fuzz_entry(const std::uint8_t* data, std::size_t size);
int rule_meta_fuzz_entry(const std::uint8_t* data, std::size_t size);
int load_option_fuzz_entry(const std::uint8_t* data, std::size_t size);
int startup_file_fuzz_entry(const std::uint8_t* data, std::size_t size);
int dpkg_fuzz_entry(const std::uint8_t* data, std::size_t size);
int apt_fuzz_entry(const std::uint8_t* data, std::size_t size);
int libarchive_reader_fuzz_entry(const std::uint8_t* data, std::size_t size);
int mspack_reader_fuzz_entry(const std::uint8_t* data, std::size_t size);
int ole2_reader_fuzz_entry(const std::uint8_t* data, std::size_t size);
int pdf_reader_fuzz_entry(const std::uint8_t* data, std::size_t size);
int mail_reader_fuzz_entry(const std::uint8_t* data, std::size_t size);
int list_file_fuzz_entry(const std::uint8_t* data, std::size_t size);
int settings_fuzz_entry(const std::uint8_t* data, std::size_t size);
int proxy_config_fuzz_entry(const std::uint8_t* data, std::size_t size);
int progress_fuzz_entry(const std::uint8_t* data, std::size_t size);
int quarantine_container_fuzz_entry(const std::uint8_t* data, std::size_t size);
int escape_fuzz_entry(const std::uint8_t* data, std::size_t size);

namespace {

// Reads each file of the entry's seed folder whole, as binary. The order is whatever the directory
// iterator gives, and a missing folder throws.
std::vector<std::string> Seeds(const char* name) {
  std::vector<std::string> seeds;
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(QUIBL_FUZZ_SEEDS) + "/" + name)) {
    std::ifstream in(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

TEST(FuzzSeedsTest, EveryEntryTakesItsSeedsAndTheirMutations) {
  static const struct {
    const char* name;
    int (*entry)(const std::uint8_t*, std::size_t);
  } cases[] = {
      {"manifest", &manifest_fuzz_entry},
      {"hash_list", &hash_list_fuzz_entry},
      {"config", &config_fuzz_entry},
      {"rule_meta", &rule_meta_fuzz_entry},
      {"load_option", &load_option_fuzz_entry},
      {"startup_file", &startup_file_fuzz_entry},
      {"dpkg", &dpkg_fuzz_entry},
      {"apt", &apt_fuzz_entry},
      {"libarchive_reader", &libarchive_reader_fuzz_entry},
      {"mspack_reader", &mspack_reader_fuzz_entry},
      {"ole2_reader", &ole2_reader_fuzz_entry},
      {"pdf_reader", &pdf_reader_fuzz_entry},
      {"mail_reader", &mail_reader_fuzz_entry},
      {"list_file", &list_file_fuzz_entry},
      {"settings", &settings_fuzz_entry},
      {"proxy_config", &proxy_config_fuzz_entry},
      {"progress", &progress_fuzz_entry},
      {"quarantine_container", &quarantine_container_fuzz_entry},
      {"escape", &escape_fuzz_entry},
  };
  // The fixed seed makes the number sequence repeat from run to run. One generator serves all the
  // cases, so adding a row or a seed file changes the mutations of whatever runs after it.
  std::mt19937 random(12345);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> seeds = Seeds(c.name);
    // An entry without seeds would pass untested; the assertion ends the test there, so later rows
    // do not run.
    ASSERT_FALSE(seeds.empty());
    for (const std::string& seed : seeds) {
      EXPECT_EQ(c.entry(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()), 0);
      for (int round = 0; round < 500; ++round) {
        // Every round starts again from the seed, so edits never pile up beyond the 1 to 4 of one
        // round.
        std::string m = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
          // The check for empty avoids a remainder by zero, since earlier erasures may have left
          // nothing. Position 0 is then valid only for the insertion, which is why the other two
          // edits check again.
          const std::size_t at = m.empty() ? 0 : random() % m.size();
          switch (random() % 3) {
            case 0:
              if (!m.empty()) m[at] = static_cast<char>(random());
              break;
            case 1:
              m.insert(at, 1, static_cast<char>(random()));
              break;
            default:
              // Removes 1 to 8 bytes, cut off at the end of the string: with 10 bytes and at = 7,
              // a count of 8 removes just the last 3.
              if (!m.empty()) m.erase(at, 1 + random() % 8);
              break;
          }
        }
        EXPECT_EQ(c.entry(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()), 0);
      }
    }
  }
}

}  // namespace
