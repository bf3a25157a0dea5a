// Archives written by libarchive at run time for the engine's tests.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace avengine::test {

// Writes archives into a string with libarchive, so that tests need no archive files of their own.
// MakeArchive opens a writer whose output passes through AppendOut, writes a header and then the
// data for each Member, and closes the writer before returning the string. Failures in setting up
// the writer or writing a header are reported as test failures without stopping the function.
struct Member {
  std::string name;
  std::string bytes;
  std::uint64_t zeros = 0;  // instead of bytes: this many zero bytes, streamed
};

// libarchive takes the returned count as the bytes written, so returning n says that the whole
// block was taken.
inline la_ssize_t AppendOut(struct archive*, void* user, const void* data, size_t n) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

// format "zip" or "tar", filter "" or "gzip"; a passphrase encrypts zip members.
inline std::string MakeArchive(const char* format, const char* filter,
                               const std::vector<Member>& members,
                               const char* passphrase = nullptr) {
  std::string out;
  struct archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format_by_name(a, format), ARCHIVE_OK);
  if (std::string(filter) == "gzip") archive_write_add_filter_gzip(a);
  if (passphrase) {
    EXPECT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK);
    EXPECT_EQ(archive_write_set_passphrase(a, passphrase), ARCHIVE_OK);
  }
  // A last block of 1 byte turns off padding, so the output ends where the archive does.
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, &AppendOut, nullptr), ARCHIVE_OK);
  for (const Member& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be set before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(m.zeros ? m.zeros : m.bytes.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (m.zeros) {
      const std::string chunk(1 << 20, '\0');
      // One 1 MiB chunk is written again and again, the last time cut to what is left: 1 GiB takes
      // 1024 rounds.
      for (std::uint64_t left = m.zeros; left > 0;
           left -= std::min<std::uint64_t>(left, chunk.size())) {
        archive_write_data(a, chunk.data(), std::min<std::uint64_t>(left, chunk.size()));
      }
    } else {
      archive_write_data(a, m.bytes.data(), m.bytes.size());
    }
    archive_entry_free(e);
  }
  // Closing writes the end of the archive, such as a zip's directory, into out.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace avengine::test
