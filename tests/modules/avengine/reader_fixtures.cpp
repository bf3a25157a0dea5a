// The writers of the readers' fixtures; GLib's and qpdf's headers stay in this file.
#include "reader_fixtures.h"

#include "container_formats_fixtures.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

namespace avengine::test {

// The VBA project compression, greedy: the longest back-reference the chunk position allows.
std::string OvbaCompress(const std::string& in) {
  std::string out(1, '\x01');
  // Each 4096-byte chunk is compressed on its own, so back-references never reach before start.
  // Empty input yields the signature byte alone.
  for (std::size_t start = 0; start < in.size(); start += 4096) {
    const std::size_t end = std::min(in.size(), start + 4096);
    std::string data;
    std::size_t pos = start;
    while (pos < end) {
      // Reserves the flag byte that precedes up to eight tokens; it is filled in once they are
      // known. An index is kept because data may reallocate as it grows.
      const std::size_t flag_at = data.size();
      data.push_back('\0');
      std::uint8_t flags = 0;
      for (int bit = 0; bit < 8 && pos < end; ++bit) {
        const std::size_t done = pos - start;
        // The offset field widens as the chunk fills, to the smallest width of at least 4 whose
        // power of two covers done: 16 bytes done need 4 bits, 17 need 5. The decoder derives the
        // same width from its own position, so the two must agree.
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < done) ++bits;
        // The bits left over hold the length minus 3: with 4 offset bits the longest copy is 4095
        // + 3 = 4098, with 12 it is 15 + 3 = 18.
        const std::size_t max_len = (0xffffu >> bits) + 3;
        std::size_t best_len = 0, best_off = 0;
        // At a chunk's first byte done is 0, so nothing is tried and a literal follows. A match
        // may overlap the bytes it produces: in "aaaa", offset 1 at the second byte gives length
        // 3. On equal lengths the nearest offset wins.
        for (std::size_t off = 1; off <= done; ++off) {
          std::size_t len = 0;
          while (len < max_len && pos + len < end && in[pos + len] == in[pos + len - off]) ++len;
          if (len > best_len) best_len = len, best_off = off;
        }
        if (best_len >= 3) {
          flags |= static_cast<std::uint8_t>(1u << bit);
          // With 4 offset bits, offset 3 and length 5 are stored as (2 << 12) | 2 = 0x2002.
          PutU16(&data, static_cast<unsigned>(((best_off - 1) << (16 - bits)) | (best_len - 3)));
          pos += best_len;
        } else {
          data.push_back(in[pos++]);
        }
      }
      data[flag_at] = static_cast<char>(flags);
    }
    // The low 12 bits hold the chunk size, its two-byte header included, minus 3; 0xb000 adds the
    // fixed signature and the compressed flag. Ten bytes of data give 0xb009.
    PutU16(&out, 0xb000u | static_cast<unsigned>(data.size() + 2 - 3));
    out += data;
  }
  return out;
}

// A VBA project's module table naming one module whose source begins at offset.
std::string VbaDir(const std::string& module, std::uint32_t offset) {
  std::string d;
  auto record = [&](unsigned id, const std::string& data) {
    PutU16(&d, id);
    PutU32(&d, static_cast<std::uint32_t>(data.size()));
    d += data;
  };
  // The explicit length is needed because the literal contains zero bytes, where a plain
  // conversion would stop.
  record(0x0001, std::string("\x01\x00\x00\x00", 4));  // system kind
  PutU16(&d, 0x0009);                                  // version: reserved size, then 6 bytes
  PutU32(&d, 4);
  d += std::string("\x01\x00\x00\x00\x02\x00", 6);
  record(0x000f, std::string("\x01\x00", 2));  // module count
  record(0x0013, std::string("\xff\xff", 2));  // cookie
  record(0x0019, module);
  // This name differs from the one in the Unicode record below, so a test can tell which of the
  // two a reader uses.
  record(0x001a, "ignored-" + module);
  std::string unicode;
  // Widens each byte with a zero, which is correct UTF-16 for ASCII names only.
  for (char c : module) unicode += std::string{c, '\0'};
  record(0x0032, unicode);
  std::string off;
  PutU32(&off, offset);
  record(0x0031, off);
  record(0x002b, "");
  record(0x0010, "");
  return OvbaCompress(d);
}

// An OLE 1.0 package holding a file under label.
std::string OlePackage(const std::string& label, const std::string& bytes) {
  std::string body;
  PutU16(&body, 2);
  body += label + '\0';
  body += "C:\\Users\\x\\" + label + '\0';
  PutU32(&body, 0x00030000);
  const std::string temp = "C:\\Temp\\" + label + '\0';
  // The length counts the terminator: for "a.txt" the path takes 8 + 5 + 1 = 14 bytes.
  PutU32(&body, static_cast<std::uint32_t>(temp.size()));
  body += temp;
  PutU32(&body, static_cast<std::uint32_t>(bytes.size()));
  body += bytes;
  std::string stream;
  // The leading size covers the body without these four bytes.
  PutU32(&stream, static_cast<std::uint32_t>(body.size()));
  return stream + body;
}

// A compound file written by libgsf: stream paths ("A/B/name") and their bytes.
std::string WriteCompoundFile(const std::map<std::string, std::string>& streams) {
  gsf_init();
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(sink);
  std::map<std::string, GsfOutfile*> dirs{{"", root}};
  // Returns the storage for a path, creating missing parents first. "A/B" asks for "A", which asks
  // for "", and the entry for the root ends the recursion. Each storage is remembered, so streams
  // in one folder share it.
  std::function<GsfOutfile*(const std::string&)> dir_of = [&](const std::string& path) {
    auto it = dirs.find(path);
    if (it != dirs.end()) return it->second;
    const std::size_t slash = path.rfind('/');
    GsfOutfile* parent = dir_of(slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    GsfOutfile* d = GSF_OUTFILE(gsf_outfile_new_child(parent, leaf.c_str(), TRUE));
    dirs[path] = d;
    return d;
  };
  for (const auto& [path, bytes] : streams) {
    const std::size_t slash = path.rfind('/');
    GsfOutfile* parent = dir_of(slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    GsfOutput* s = gsf_outfile_new_child(parent, leaf.c_str(), FALSE);
    EXPECT_TRUE(gsf_output_write(s, bytes.size(), reinterpret_cast<const guint8*>(bytes.data())));
    gsf_output_close(s);
    g_object_unref(s);
  }
  // Storages close innermost first; the root closes the sink with it.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    gsf_output_close(GSF_OUTPUT(it->second));
    g_object_unref(it->second);
  }
  // The bytes belong to the sink, so they are copied before it is released.
  const std::string out(
      reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink))),
      static_cast<std::size_t>(gsf_output_size(sink)));
  g_object_unref(sink);
  return out;
}

std::string WritePdf(const PdfSpec& spec) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle page = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, spec.content));
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(page), false);
  // An empty name means no attachment, whatever spec.attachment holds.
  if (!spec.attachment_name.empty()) {
    QPDFEmbeddedFileDocumentHelper files(q);
    files.replaceEmbeddedFile(
        spec.attachment_name,
        QPDFFileSpecObjectHelper::createFileSpec(
            q, spec.attachment_name, QPDFEFStreamObjectHelper::createEFStream(q, spec.attachment)));
  }
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setStaticID(true);
  w.setStreamDataMode(qpdf_s_compress);
  // Packs objects into compressed object streams, so a reader cannot find them by scanning the
  // plain bytes.
  w.setObjectStreamMode(qpdf_o_generate);
  // One password is enough to encrypt and the other becomes empty. With an owner password alone,
  // the file opens with an empty user password.
  if (spec.user_password != nullptr || spec.owner_password != nullptr) {
    w.setR6EncryptionParameters(spec.user_password ? spec.user_password : "",
                                spec.owner_password ? spec.owner_password : "", true, true, true,
                                true, true, true, qpdf_r3p_full, true);
  }
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string Base64(const std::string& in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<std::uint8_t>(in[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes gives n + 1 letters and padding for the rest: "M" becomes 0x4D0000 and
      // comes out as "TQ==".
      out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 0x3f] : '=';
    }
    // A full line is 76 letters plus its newline, 77 in all, so the remainder reaches 76 exactly
    // when a line is full, first after 57 input bytes.
    if (out.size() % 77 == 76) out += "\n";
  }
  return out + "\n";
}

// Every byte as a quoted-printable escape.
std::string QuotedPrintable(const std::string& in) {
  std::string out;
  char hex[4];
  // Unsigned matters: a negative char would be widened and print as eight hex digits instead of
  // two.
  for (unsigned char c : in) {
    std::snprintf(hex, sizeof(hex), "=%02X", c);
    out += hex;
    // Escapes add three characters at a time, so each round of 75 hits the range 72 to 74 once.
    // The first soft break comes after 24 escapes, and lines stay within 76 characters, the
    // closing "=" included.
    if (out.size() % 75 >= 72) out += "=\n";
  }
  return out + "\n";
}

std::string MailWithAttachment(const std::string& name, const std::string& bytes,
                               const std::string& encoding) {
  // Any encoding other than "base64" gets a quoted-printable body. Both encoders end with a
  // newline, which the closing boundary needs in order to start its own line.
  const std::string body = encoding == "base64" ? Base64(bytes) : QuotedPrintable(bytes);
  return "From: a@example.org\nTo: b@example.org\nSubject: report\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
         "see attached\n--b\nContent-Type: application/octet-stream\n"
         "Content-Disposition: attachment; filename=\"" +
         name + "\"\nContent-Transfer-Encoding: " + encoding + "\n\n" + body + "--b--\n";
}

}  // namespace avengine::test
