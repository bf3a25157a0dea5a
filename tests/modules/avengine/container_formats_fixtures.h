// Containers of every format the engine opens, each written at run time by the format's own
// writer: libarchive's writers, the Debian tools for cabinets, SZDD and binary cpio, and the few
// bytes of a KWAJ file and a compiled help file laid out by hand.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "engine_test_support.h"

extern char** environ;

namespace avengine::test {

// Writes the members with libarchive in the named format, through the named filters (outermost
// last) and with the writer's options.
inline std::string WriteArchive(const char* format, const std::vector<std::string>& filters,
                                const char* options, const std::vector<Member>& members) {
  std::string out;
  struct archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format_by_name(a, format), ARCHIVE_OK) << format;
  for (const std::string& f : filters) {
    EXPECT_EQ(archive_write_add_filter_by_name(a, f.c_str()), ARCHIVE_OK) << f;
  }
  if (options && *options) {
    EXPECT_EQ(archive_write_set_options(a, options), ARCHIVE_OK) << archive_error_string(a);
  }
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, &AppendOut, nullptr), ARCHIVE_OK)
      << archive_error_string(a);
  for (const Member& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, m.bytes.data(), m.bytes.size());
    archive_entry_free(e);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
  return out;
}

// Runs a tool in a folder, its standard input and output from and to files there (empty: none);
// true when it exits 0.
inline bool RunTool(const std::vector<std::string>& args, const std::string& folder,
                    const std::string& in = "", const std::string& out = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How a tool takes its file and gives what it made.
enum class ToolIo {
  kFiles,      // both named on its command line
  kToStdout,   // what it made on its standard output
  kListStdin,  // the file's name on its standard input, what it made on its standard output
};

// One file written in a fresh folder and a tool run on it there; the bytes of what it made.
inline std::optional<std::string> WithTool(const std::string& work, const Member& m,
                                           const std::vector<std::string>& args,
                                           const std::string& made, ToolIo io) {
  std::filesystem::remove_all(work);
  WriteFile(work + "/" + m.name, m.bytes);
  if (io == ToolIo::kListStdin) WriteFile(work + "/list", m.name + "\n");
  const std::string in = io == ToolIo::kListStdin ? work + "/list" : "";
  const std::string out = io != ToolIo::kFiles ? work + "/" + made : "";
  if (!RunTool(args, work, in, out)) return std::nullopt;
  return ReadWhole(work + "/" + made);
}

inline void PutU16(std::string* s, std::uint16_t v) {
  s->push_back(static_cast<char>(v & 0xff));
  s->push_back(static_cast<char>(v >> 8));
}
inline void PutU32(std::string* s, std::uint32_t v) {
  PutU16(s, static_cast<std::uint16_t>(v & 0xffff));
  PutU16(s, static_cast<std::uint16_t>(v >> 16));
}
inline void PutU64(std::string* s, std::uint64_t v) {
  PutU32(s, static_cast<std::uint32_t>(v));
  PutU32(s, static_cast<std::uint32_t>(v >> 32));
}

// A KWAJ file, stored: the magic, method 0, the data offset, the header flags (length, name,
// extension), then the bytes.
inline std::string MakeKwaj(const std::string& stem, const std::string& ext,
                            const std::string& bytes) {
  std::string out("KWAJ\x88\xf0\x27\xd1", 8);
  PutU16(&out, 0);
  PutU16(&out, static_cast<std::uint16_t>(14 + 4 + stem.size() + 1 + ext.size() + 1));
  PutU16(&out, 0x01 | 0x08 | 0x10);
  PutU32(&out, static_cast<std::uint32_t>(bytes.size()));
  out += stem;
  out.push_back('\0');
  out += ext;
  out.push_back('\0');
  return out + bytes;
}

// A compiled help file whose files all lie in its uncompressed section: the ITSF header (version
// 3), the file-size section, one directory (ITSP) of one listing chunk (PMGL), then the content.
inline std::string MakeChm(const std::vector<Member>& members) {
  constexpr std::uint32_t kChunk = 4096;
  auto encint = [](std::string* s, std::uint64_t v) {
    std::string bytes(1, static_cast<char>(v & 0x7f));
    while ((v >>= 7) != 0) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    *s += bytes;
  };
  std::string entries;
  std::string content;
  for (const Member& m : members) {
    const std::string name = "/" + m.name;
    encint(&entries, name.size());
    entries += name;
    encint(&entries, 0);
    encint(&entries, content.size());
    encint(&entries, m.bytes.size());
    content += m.bytes;
  }
  std::string chunk("PMGL", 4);
  PutU32(&chunk, static_cast<std::uint32_t>(kChunk - 0x14 - entries.size()));
  PutU32(&chunk, 0);
  PutU32(&chunk, 0xffffffff);
  PutU32(&chunk, 0xffffffff);
  chunk += entries;
  chunk.resize(kChunk - 2, '\0');
  PutU16(&chunk, static_cast<std::uint16_t>(members.size()));

  const std::string guid_dir("\x6a\x92\x02\x5d\x2e\x21\xd0\x11\x9d\xf9\x00\xa0\xc9\x22\xe6\xec",
                             16);
  std::string itsp("ITSP", 4);
  PutU32(&itsp, 1);
  PutU32(&itsp, 0x54);
  PutU32(&itsp, 0x0a);
  PutU32(&itsp, kChunk);
  PutU32(&itsp, 2);           // density
  PutU32(&itsp, 1);           // depth: no index chunk
  PutU32(&itsp, 0xffffffff);  // root index chunk
  PutU32(&itsp, 0);           // first listing chunk
  PutU32(&itsp, 0);           // last listing chunk
  PutU32(&itsp, 0xffffffff);
  PutU32(&itsp, 1);  // chunks
  PutU32(&itsp, 0x409);
  itsp += guid_dir;
  PutU32(&itsp, 0x54);
  PutU32(&itsp, 0xffffffff);
  PutU32(&itsp, 0xffffffff);
  PutU32(&itsp, 0xffffffff);
  const std::string directory = itsp + chunk;

  constexpr std::uint64_t kHeader = 0x60;
  constexpr std::uint64_t kSizeSection = 0x18;
  const std::uint64_t content_at = kHeader + kSizeSection + directory.size();
  std::string out("ITSF", 4);
  PutU32(&out, 3);
  PutU32(&out, kHeader);
  PutU32(&out, 1);
  PutU32(&out, 0);
  PutU32(&out, 0x409);
  out += std::string("\x10\xfd\x01\x7c\xaa\x7b\xd0\x11\x9e\x0c\x00\xa0\xc9\x22\xe6\xec", 16);
  out += std::string("\x11\xfd\x01\x7c\xaa\x7b\xd0\x11\x9e\x0c\x00\xa0\xc9\x22\xe6\xec", 16);
  PutU64(&out, kHeader);
  PutU64(&out, kSizeSection);
  PutU64(&out, kHeader + kSizeSection);
  PutU64(&out, directory.size());
  PutU64(&out, content_at);
  PutU32(&out, 0x1fe);
  PutU32(&out, 0);
  PutU64(&out, content_at + content.size());
  PutU32(&out, 0);
  PutU32(&out, 0);
  return out + directory + content;
}

}  // namespace avengine::test
