// Package fixtures written at run time: digests as dpkg's lists spell them, archives (a .deb
// with its data.tar.xz) written by libarchive, and a package installed from one.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace avengine::providers::test {

// The digest of the bytes in lower-case hexadecimal.
inline std::string DigestHex(const std::string& bytes, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, md, nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

inline la_ssize_t AppendArchiveBytes(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// An archive of the members: format ar for the .deb, tar.xz inside it.
inline std::string WriteArchive(bool ar,
                                const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  archive* a = archive_write_new();
  if (ar) {
    archive_write_set_format_ar_bsd(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
  }
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, &AppendArchiveBytes, nullptr), ARCHIVE_OK)
      << archive_error_string(a);
  for (const auto& [name, data] : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The .deb of the package "tool" that installs usr/bin/tool with these bytes.
inline std::string MakeDeb(const std::string& tool) {
  const std::string control = WriteArchive(false, {{"./control", "Package: tool\n"}});
  const std::string data = WriteArchive(false, {{"./usr/bin/tool", tool}});
  return WriteArchive(
      true, {{"debian-binary", "2.0\n"}, {"control.tar.xz", control}, {"data.tar.xz", data}});
}

// The bytes a test installs as the packaged tool.
inline const std::string kToolImage =
    "\x7f"
    "ELF the packaged tool";

// The package "tool" 1.0, of priority required, installed from its .deb with these bytes as
// usr/bin/tool: dpkg's status, list and md5sums under <folder>/dpkg, the .deb in
// <folder>/apt/archives and an empty <folder>/lists. Answers the attributes of the config's fwt
// element that point the FWT service at them.
inline std::string WriteInstalledTool(const std::string& folder, const std::string& tool) {
  const auto write = [&](const std::string& relative, const std::string& bytes) {
    const std::filesystem::path path(folder + "/" + relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  };
  write("dpkg/status",
        "Package: tool\nStatus: install ok installed\nPriority: required\nArchitecture: amd64\n"
        "Version: 1.0\n\n");
  write("dpkg/info/tool.list", "/usr\n/usr/bin\n/usr/bin/tool\n");
  write("dpkg/info/tool.md5sums", DigestHex(tool, EVP_md5()) + "  usr/bin/tool\n");
  write("apt/archives/tool_1.0_amd64.deb", MakeDeb(tool));
  std::filesystem::create_directories(folder + "/lists");
  return "dpkg=\"" + folder + "/dpkg\" apt=\"" + folder + "/apt\" aptLists=\"" + folder +
         "/lists\"";
}

}  // namespace avengine::providers::test
