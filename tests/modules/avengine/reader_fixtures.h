// Containers written at run time by the formats' own writers (libgsf, qpdf) or by hand where the
// format is text, for the tests of the OLE2, PDF and mail readers and of the engine over them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace avengine::test {

// The VBA project compression, greedy: the longest back-reference the chunk position allows.
std::string OvbaCompress(const std::string& in);
// A VBA project's module table naming one module whose source begins at offset.
std::string VbaDir(const std::string& module, std::uint32_t offset);
// An OLE 1.0 package holding a file under label.
std::string OlePackage(const std::string& label, const std::string& bytes);
// A compound file written by libgsf: stream paths ("A/B/name") and their bytes.
std::string WriteCompoundFile(const std::map<std::string, std::string>& streams);

struct PdfSpec {
  std::string content;  // the page's content stream
  std::string attachment_name;
  std::string attachment;
  const char* user_password = nullptr;
  const char* owner_password = nullptr;
};

std::string WritePdf(const PdfSpec& spec);

// Mail bodies: base64 in lines of 76, and quoted-printable with every byte escaped.
std::string Base64(const std::string& in);
std::string QuotedPrintable(const std::string& in);
// A message with a text part and the file attached in encoding ("base64", "quoted-printable").
std::string MailWithAttachment(const std::string& name, const std::string& bytes,
                               const std::string& encoding);

}  // namespace avengine::test
