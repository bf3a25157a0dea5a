// The mail reader over messages written at run time (by hand, by mpack and by uuencode): every
// MIME part decoded under its file name or number, attached messages and mbox messages whole,
// limits, malformed mail and text that only looks like headers.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "container_formats_fixtures.h"
#include "engine_test_support.h"
#include "reader_fixtures.h"
#include "reader_test_support.h"

namespace avengine::test {
namespace {

// Each test gets a temp folder of its own, removed again even when a fatal assertion ends the test
// early. The outside tools work in its work subfolder.
class MailReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = oqa::test::MakeTempFolder("avengine-mail"); }
  void TearDown() override { oqa::test::RemoveTempFolder(root_); }

  // The sample uuencoded by uuencode(1) under name.
  std::string Uuencoded(const std::string& name) {
    // The first name is the input file and the second the one written into the encoded text, which
    // the reader later finds. If the tool fails, the result is empty and the checks on the decoded
    // part fail.
    return WithTool(root_ + "/work", {name, TestSample()}, {"uuencode", name, name}, "out.uu",
                    ToolIo::kToStdout)
        .value_or("");
  }

  // Builds a mail of five parts, numbered from 1 in this order: quoted-printable text, base64,
  // uuencode as the transfer encoding, text with a uuencoded file in its midst, and an attached
  // message. A boundary counts only at the start of a line, so the encoded texts joined directly
  // to "--b1" must end with a line break themselves.
  std::string Message() {
    const std::string sample = TestSample();
    // The attached message has its own boundary, "in", distinct from the outer "b1", so that its
    // parts can't be taken for parts of the outer mail.
    const std::string inner =
        "From: inner@example.org\nSubject: forwarded\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"in\"\n\n--in\nContent-Type: text/plain\n\n"
        "see attached\n--in\nContent-Type: application/octet-stream\n"
        "Content-Disposition: attachment; filename=\"deep.com\"\n"
        "Content-Transfer-Encoding: base64\n\n" +
        Base64(sample) + "--in--\n";
    // The line "preamble" stands before the first boundary and so belongs to no part; the
    // numbering begins after it.
    return "From: a@example.org\nTo: b@example.org\nSubject: parts\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n"
           "--b1\nContent-Type: text/plain; charset=us-ascii\n"
           "Content-Transfer-Encoding: quoted-printable\n\n" +
           QuotedPrintable(sample) +
           "--b1\nContent-Type: application/octet-stream; name=\"eicar.com\"\n"
           "Content-Disposition: attachment; filename=\"eicar.com\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           Base64(sample) +
           "--b1\nContent-Type: application/octet-stream\n"
           "Content-Disposition: attachment; filename=\"cte.com\"\n"
           "Content-Transfer-Encoding: x-uuencode\n\n" +
           Uuencoded("cte.com") + "--b1\nContent-Type: text/plain\n\nHere it is:\n" +
           Uuencoded("inline.com") + "bye\n--b1\nContent-Type: message/rfc822\n\n" + inner +
           "\n--b1--\n";
  }

  std::string root_;
};

TEST_F(MailReaderTest, EveryPartDecodedUnderItsNameOrNumber) {
  const std::string sample = TestSample();
  const std::string mail = Message();
  ReaderTestHost host;
  const Drained d = DrainReader("mail", mail, host);
  ASSERT_TRUE(d.opened);
  SCOPED_TRACE(d.Names());
  EXPECT_EQ(d.format, "mail");
  EXPECT_EQ(d.end, containers::Step::kEnd);
  // A part with a file name is looked up by it, the first one by its number. All three must decode
  // to exactly the sample's bytes, with no line break added or lost by the encoding.
  const struct {
    const char* name;
    const char* how;
  } cases[] = {
      {"1", "quoted-printable, no file name: its part number"},
      {"eicar.com", "base64"},
      {"cte.com", "uuencode as the transfer encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const DrainedChild* child = d.Find(c.name);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->bytes, sample);
  }
  // The attached message is given whole; its own scan opens it in turn.
  const DrainedChild* inner = d.Find("5");
  ASSERT_NE(inner, nullptr);
  ReaderTestHost inner_host;
  // Only the bytes handed out for part 5 go into this second walk, so finding deep.com there
  // proves that the attached message came through with its headers and its inner boundaries.
  const Drained nested = DrainReader("mail", inner->bytes, inner_host);
  ASSERT_TRUE(nested.opened);
  ASSERT_NE(nested.Find("deep.com"), nullptr) << nested.Names();
  EXPECT_EQ(nested.Find("deep.com")->bytes, sample);
  EXPECT_EQ(nested.Find("1")->bytes,
            "see attached");  // the line break before a boundary is the boundary's
}

TEST_F(MailReaderTest, MboxGivesEachMessageWholeAndMpackMailOpens) {
  const std::string sample = TestSample();
  // Here mpack writes its result to the file named by -o, so the output is taken from that file
  // and not from standard output.
  const std::string packed = WithTool(root_ + "/work", {"sample", sample},
                                      {"mpack", "-s", "packed", "-o", "packed.eml", "-c",
                                       "application/octet-stream", "sample"},
                                      "packed.eml", ToolIo::kFiles)
                                 .value_or("");
  ASSERT_FALSE(packed.empty());
  {
    // The packed mail is read by itself first, so that a failure further down points to the mbox
    // handling and not to mpack's message.
    ReaderTestHost host;
    const Drained d = DrainReader("mail", packed, host);
    ASSERT_TRUE(d.opened);
    ASSERT_NE(d.Find("sample"), nullptr) << d.Names();
    EXPECT_EQ(d.Find("sample")->bytes, sample);
  }
  // The body holds a line quoted as ">From", as mbox files do with text that would otherwise look
  // like a separator. It must not split the message, which the count of two children below
  // confirms.
  const std::string first = "From: a@example.org\nSubject: one\n\nhello\n>From the start\n";
  // A separator is "From" with a space, an address and a date, while the header right after it is
  // "From:" with a colon. A blank line stands before the second separator.
  const std::string mbox = "From a@example.org Thu Dec 17 10:00:00 2026\n" + first +
                           "\nFrom b@example.org Thu Dec 17 11:00:00 2026\n" + packed;
  ReaderTestHost host;
  const Drained d = DrainReader("mail", mbox, host);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.format, "mbox");
  SCOPED_TRACE(d.Names());
  // Fatal, because the two children are indexed directly below.
  ASSERT_EQ(d.children.size(), 2u);
  EXPECT_EQ(d.children[0].name, "1");
  // A search for the text at position 0 only, so this asks whether the message starts with its
  // header. Had the separator line been left in, the text would begin "From a@" and the search
  // would fail.
  EXPECT_EQ(d.children[0].bytes.rfind("From: a@example.org", 0), 0u);
  EXPECT_EQ(d.children[1].name, "2");
  ReaderTestHost second_host;
  const Drained second = DrainReader("mail", d.children[1].bytes, second_host);
  ASSERT_TRUE(second.opened);
  ASSERT_NE(second.Find("sample"), nullptr) << second.Names();
  EXPECT_EQ(second.Find("sample")->bytes, sample);
}

TEST_F(MailReaderTest, LimitsMalformedMailAndLookAlikes) {
  const std::string mail = Message();
  {
    SCOPED_TRACE("a part larger than the member size is skipped, the rest still given");
    // Two parts against a limit of 50000: the first has 100000 bytes and is over it, the second
    // has 2 and fits.
    const std::string big =
        "From: a@x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
        "boundary=z\n\n--z\nContent-Type: text/plain\n\n" +
        std::string(100000, 'a') +
        "\n--z\nContent-Type: text/plain\n\nok\n"
        "--z--\n";
    ReaderTestHost host;
    host.engine_limits.member_max = 50000;
    const Drained d = DrainReader("mail", big, host);
    ASSERT_TRUE(d.opened);
    // The skipped part still appears as a child carrying its limit, so there are two children and
    // "ok" is the second. The walk then goes on to its ordinary end.
    ASSERT_EQ(d.children.size(), 2u) << d.Names();
    EXPECT_EQ(d.children[0].step, containers::Step::kSkipped);
    EXPECT_EQ(d.children[0].limit, ScanLimit::kMemberSize);
    EXPECT_EQ(d.children[1].bytes, "ok");
    EXPECT_EQ(d.end, containers::Step::kEnd);
  }
  {
    SCOPED_TRACE("the total ends the message");
    // Two decoded samples alone are 136 bytes, more than the 100 allowed. Unlike the member size,
    // which costs one part, this limit must end the walk with kStop.
    ExpectWalkEnds(
        "mail", mail, [](ReaderTestHost& host) { host.engine_limits.total_max = 100; },
        containers::Step::kStop, ScanLimit::kTotal);
  }
  {
    SCOPED_TRACE("a cancelled scan stops within a MiB");
    // A single body of 3 MiB, about 4 MiB in base64, so that plenty is still unread when the
    // cancel has to take effect.
    ExpectCancelStops("mail", "From: a@x\nContent-Transfer-Encoding: base64\n\n" +
                                  Base64(std::string(3u << 20, 'q')));
  }
  // One copy ends halfway. The other loses 12 bytes: the 8 of the line break and "--b1--" line at
  // the end, and 4 of the attached message's own closing boundary, so neither multipart is closed.
  // Both must be reported as corrupt, not as a mail that ended normally.
  ExpectCutCopiesCorrupt("mail", mail, {mail.size() / 2, mail.size() - 12});
  const containers::ReaderKind* kind = FindReader("mail");
  ASSERT_NE(kind, nullptr);
  // The rows come in near pairs. A folded second line is accepted but a folded first line isn't; a
  // "From" line with a date opens an mbox but plain prose starting with "From" doesn't. Lines in
  // header form aren't enough either, as the package list shows, while a lone "From:" line is
  // enough without a blank line after it.
  const struct {
    const char* text;
    bool mail;
  } looks[] = {
      {"From: a@example.org\nSubject: hi\n\nbody\n", true},
      {"Received: from x\n\tby y\nFrom: a\n\n", true},
      {"From someone Thu Dec 17 10:00:00 2026\nFrom: a\n\nx\n", true},
      {"Package: foo\nVersion: 1.0\nDepends: bar\n\n", false},  // dpkg's own lists
      {"Subject line without a colon\nbody\n", false},
      {"From: a\n", true},
      {" From: a\n\n", false},
      {"From the desk of\nnobody\n", false},
      {"HTTP/1.1 200 OK\nContent-Type: text/html\n\n", false},
  };
  for (const auto& l : looks) {
    // The check below is the same line for each row, so the trace is what tells which text was
    // judged wrongly.
    SCOPED_TRACE(l.text);
    const std::string text = l.text;
    EXPECT_EQ(
        kind->sniff(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size()),
        l.mail);
  }
}

}  // namespace
}  // namespace avengine::test
