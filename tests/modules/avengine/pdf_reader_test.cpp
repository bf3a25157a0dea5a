// The PDF reader over files written at run time by qpdf's own writer: compressed content streams
// and object streams, embedded files under their names, encryption with and without a user
// password, limits and damaged files.
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "reader_fixtures.h"
#include "reader_test_support.h"

namespace avengine::test {
namespace {

// Builds PDFs in memory with WritePdf, reads them back through DrainReader with the "pdf" reader,
// and checks the children given, the last step and the limit that ended the file or skipped a
// child. The password and the limits travel in the ReaderTestHost, so they are set before
// DrainReader is called. StreamHolding picks the first child whose name begins with "stream " and
// whose bytes are equal to those wanted, or null when there is none. Its pointer points into
// d.children, so the Drained must outlive it.
const DrainedChild* StreamHolding(const Drained& d, const std::string& bytes) {
  for (const DrainedChild& c : d.children) {
    if (c.name.rfind("stream ", 0) == 0 && c.bytes == bytes) return &c;
  }
  return nullptr;
}

TEST(PdfReaderTest, DecodedStreamsAndEmbeddedFilesAreChildren) {
  const std::string sample = TestSample();
  const struct {
    const char* label;
    const char* user;
    const char* owner;
    const char* given;  // the password the host gives
  } cases[] = {
      {"plain", nullptr, nullptr, ""},
      {"encrypted with an empty user password", nullptr, "owner-secret", ""},
      {"encrypted, the host gives the password", "user-secret", "owner-secret", "user-secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The same sample is both the page's content and the attachment, which is why two copies are
    // expected further down.
    const std::string pdf = WritePdf({sample, "eicar.com", sample, c.user, c.owner});
    // If the sample stood in the file as plain bytes, finding it in a child would prove nothing
    // about decoding.
    ASSERT_EQ(pdf.find(sample), std::string::npos);  // every stream is compressed or encrypted
    ReaderTestHost host;
    host.password = c.given;
    const Drained d = DrainReader("pdf", pdf, host);
    ASSERT_TRUE(d.opened) << static_cast<int>(d.failure);
    SCOPED_TRACE(d.Names());
    EXPECT_EQ(d.format, "pdf");
    EXPECT_EQ(d.end, containers::Step::kEnd);
    const DrainedChild* embedded = d.Find("eicar.com");
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->bytes, sample);
    EXPECT_NE(StreamHolding(d, sample), nullptr);  // the page's content stream
    // The embedded file is given once, under its name.
    int copies = 0;
    // One copy comes from the content stream and one from eicar.com. A third would mean that the
    // attachment's stream was also listed as an ordinary stream.
    for (const DrainedChild& child : d.children) copies += child.bytes == sample ? 1 : 0;
    EXPECT_EQ(copies, 2);
  }
}

TEST(PdfReaderTest, AUserPasswordLocksTheWholeFile) {
  const std::string pdf = WritePdf({TestSample(), "a.txt", "x", "user-secret", "owner-secret"});
  // The empty password stands for a host that has none to give. Both values must end the same way:
  // not opened, reported as skipped, with the password flag set.
  for (const char* given : {"", "wrong"}) {
    SCOPED_TRACE(given);
    ReaderTestHost host;
    host.password = given;
    const Drained d = DrainReader("pdf", pdf, host);
    EXPECT_FALSE(d.opened);
    EXPECT_EQ(d.failure, containers::Step::kSkipped);
    EXPECT_TRUE(d.password);
    // The host is asked once even when its answer is wrong, so a host that repeats the same answer
    // can't cause a loop.
    EXPECT_EQ(host.password_asks, 1);
  }
}

TEST(PdfReaderTest, LimitsDamageAndOtherObjects) {
  const std::string sample = TestSample();
  {
    SCOPED_TRACE("a stream inflating past the ratio ends the file");
    // 16 MiB of one repeated character compresses to a tiny fraction of its size, so inflating it
    // breaks the ratio limit.
    const std::string pdf = WritePdf({std::string(16u << 20, '0'), "", ""});
    ReaderTestHost host;
    const Drained d = DrainReader("pdf", pdf, host);
    ASSERT_TRUE(d.opened);
    // The ratio limit ends the whole walk with kStop. The member size limit in the next block
    // costs one child, and the walk still reaches kEnd.
    EXPECT_EQ(d.end, containers::Step::kStop);
    EXPECT_EQ(d.end_limit, ScanLimit::kRatio);
  }
  {
    SCOPED_TRACE("a stream larger than the member size is skipped, the others given");
    // The page's content is 65,536 bytes against the limit of 32,768 set below, so that stream is
    // the one meant to be skipped.
    const std::string pdf = WritePdf({std::string(64u << 10, 'c'), "eicar.com", sample});
    ReaderTestHost host;
    host.engine_limits.member_max = 32u << 10;
    const Drained d = DrainReader("pdf", pdf, host);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.end, containers::Step::kEnd);
    ASSERT_NE(d.Find("eicar.com"), nullptr);
    bool skipped = false;
    for (const DrainedChild& c : d.children) {
      // Both conditions are tested on the same child, so a skip for another reason doesn't count.
      skipped |= c.step == containers::Step::kSkipped && c.limit == ScanLimit::kMemberSize;
    }
    EXPECT_TRUE(skipped) << d.Names();
  }
  {
    SCOPED_TRACE("a cancelled scan stops within a MiB");
    std::string noise(4u << 20, '\0');
    // The product is taken before the shift, and the cast keeps the low byte: i = 5 gives 39,595
    // >> 5 = 1,237, stored as 0xD5.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 7919 >> 5);
    ExpectCancelStops("pdf", WritePdf({noise, "", ""}));
  }
  const std::string pdf = WritePdf({sample, "eicar.com", sample});
  // The cuts fall near the header, in the middle, and 40 bytes before the end, where a PDF keeps
  // its startxref offset and %%EOF marker.
  ExpectCutCopiesCorrupt("pdf", pdf, {20, pdf.size() / 2, pdf.size() - 40});
  {
    SCOPED_TRACE("the header further than 1 KiB in, or none");
    const containers::ReaderKind* kind = FindReader("pdf");
    ASSERT_NE(kind, nullptr);
    // The header starts at offset 1,000, inside the first 1,024 bytes. The refused copy below has
    // it at 1,100, just outside.
    const std::string early = std::string(1000, ' ') + "%PDF-1.7\n";
    const auto* e = reinterpret_cast<const std::uint8_t*>(early.data());
    EXPECT_TRUE(kind->sniff(e, early.size(), early.size()));
    ExpectNotOfKind("pdf", std::string(1100, ' ') + "%PDF-1.7\n");
  }
}

}  // namespace
}  // namespace avengine::test
