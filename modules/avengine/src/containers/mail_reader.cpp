// Mail through GMime: an RFC 822 message gives every MIME part decoded (base64, quoted-printable,
// uuencode, binary) under its file name or part number, and each attached message whole (the
// scan of that child opens it in turn; so does the scan of a text part that holds a uuencoded
// file); an mbox file gives each of its messages whole. GMime reads through the scanned object's
// I/O, and the parts' bodies stay there until they are decoded into a child.
#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "child_feed.h"
#include "gobject_ref.h"
#include "reader.h"

// A GMimeStream over a Source for reading, or over a child being filled for writing.
struct QuiblMailStream {
  // Must stay the first member: MailStreamOf and the GObject casts treat a pointer to this struct
  // and a pointer to its parent as the same address.
  GMimeStream parent;
  avengine::containers::Source* source;   // read side
  avengine::containers::ChildFeed* feed;  // write side
  // Starts as kChild and keeps the first other answer, so Fill can still see why the writing
  // stopped after GMime has returned.
  avengine::containers::Step step;        // what the feed last answered
};

struct QuiblMailStreamClass {
  GMimeStreamClass parent_class;
};

// The macro generates quibl_mail_stream_get_type and ties it to quibl_mail_stream_class_init and
// quibl_mail_stream_init, so those two functions further down must keep these exact names.
G_DEFINE_TYPE(QuiblMailStream, quibl_mail_stream, GMIME_TYPE_STREAM)

namespace {

QuiblMailStream* MailStreamOf(GMimeStream* s) { return reinterpret_cast<QuiblMailStream*>(s); }

// A bound_end of -1 means no fixed end. A read stream then ends at the size of its source, while a
// write stream ends wherever its position stands, so its end moves with what has been written.
gint64 MailStreamEnd(GMimeStream* s) {
  if (s->bound_end != -1) return s->bound_end;
  const QuiblMailStream* m = MailStreamOf(s);
  return m->source != nullptr ? static_cast<gint64>(m->source->size()) : s->position;
}

// The caller owns the returned reference. The stream only borrows source and feed, so both must
// outlive it.
QuiblMailStream* MailStreamNew(avengine::containers::Source* source,
                               avengine::containers::ChildFeed* feed, gint64 start, gint64 end) {
  auto* m = static_cast<QuiblMailStream*>(g_object_new(quibl_mail_stream_get_type(), nullptr));
  m->source = source;
  m->feed = feed;
  m->step = avengine::containers::Step::kChild;
  g_mime_stream_construct(GMIME_STREAM(m), start, end);
  return m;
}

ssize_t MailStreamRead(GMimeStream* s, char* buf, std::size_t len) {
  QuiblMailStream* m = MailStreamOf(s);
  if (m->source == nullptr) return -1;
  const gint64 end = MailStreamEnd(s);
  if (s->position >= end) return 0;
  // Cuts the request to what is left before the end: with the position at 90, an end of 100 and a
  // len of 64, only 10 bytes are asked for. A bounded substream therefore never reads into the
  // part that follows.
  len = static_cast<std::size_t>(std::min<gint64>(static_cast<gint64>(len), end - s->position));
  const std::int64_t got = m->source->ReadAt(static_cast<std::uint64_t>(s->position), buf, len);
  if (got < 0) return -1;
  s->position += got;
  return static_cast<ssize_t>(got);
}

ssize_t MailStreamWrite(GMimeStream* s, const char* buf, std::size_t len) {
  QuiblMailStream* m = MailStreamOf(s);
  // Once the feed has answered anything but kChild, each later write fails without reaching it;
  // the -1 tells GMime to give up its copy.
  if (m->feed == nullptr || m->step != avengine::containers::Step::kChild) return -1;
  m->step = m->feed->Add(buf, len);
  if (m->step != avengine::containers::Step::kChild) return -1;
  s->position += static_cast<gint64>(len);
  return static_cast<ssize_t>(len);
}

int MailStreamFlush(GMimeStream*) { return 0; }
int MailStreamClose(GMimeStream*) { return 0; }
gboolean MailStreamEos(GMimeStream* s) {
  return MailStreamOf(s)->source == nullptr || s->position >= MailStreamEnd(s);
}
int MailStreamReset(GMimeStream* s) {
  s->position = s->bound_start;
  return 0;
}

gint64 MailStreamSeek(GMimeStream* s, gint64 offset, GMimeSeekWhence whence) {
  gint64 to = offset;
  if (whence == GMIME_STREAM_SEEK_CUR) to = s->position + offset;
  if (whence == GMIME_STREAM_SEEK_END) to = MailStreamEnd(s) + offset;
  // The position may land on the end itself but not past it, nor before bound_start; a refused
  // seek leaves the position as it was.
  if (to < s->bound_start || to > MailStreamEnd(s)) return -1;
  s->position = to;
  return to;
}

gint64 MailStreamTell(GMimeStream* s) { return s->position; }
gint64 MailStreamLength(GMimeStream* s) { return MailStreamEnd(s) - s->bound_start; }

// The new stream shares the source or feed but has its own position, bounds and step. With a
// persistent stream, GMime uses such ranges to refer to the body of a part without copying it.
GMimeStream* MailStreamSubstream(GMimeStream* s, gint64 start, gint64 end) {
  QuiblMailStream* m = MailStreamOf(s);
  return GMIME_STREAM(MailStreamNew(m->source, m->feed, start, end));
}

}  // namespace

static void quibl_mail_stream_class_init(QuiblMailStreamClass* klass) {
  GMimeStreamClass* s = &klass->parent_class;
  s->read = &MailStreamRead;
  s->write = &MailStreamWrite;
  s->flush = &MailStreamFlush;
  s->close = &MailStreamClose;
  s->eos = &MailStreamEos;
  s->reset = &MailStreamReset;
  s->seek = &MailStreamSeek;
  s->tell = &MailStreamTell;
  s->length = &MailStreamLength;
  s->substream = &MailStreamSubstream;
}

// Runs inside g_object_new, before MailStreamNew fills in the pointers; with both null, reads and
// writes return -1.
static void quibl_mail_stream_init(QuiblMailStream* m) {
  m->source = nullptr;
  m->feed = nullptr;
  m->step = avengine::containers::Step::kChild;
}

namespace avengine::containers {

namespace {

constexpr std::size_t kMailChunk = 64u << 10;
constexpr std::size_t kMailSniffHeaders = 64;  // header lines the sniff looks at, at most

std::once_flag mail_once;

void MailInit() { g_mime_init(); }

// The header names that tell a message from other "Name: value" text.
bool MailHeaderName(std::string_view name) {
  static const char* const kNames[] = {
      "from",       "to",           "subject",      "date",         "received", "return-path",
      "message-id", "mime-version", "content-type", "delivered-to", "reply-to", "sender",
      "cc",         "x-mailer",     "in-reply-to",  "references",
  };
  for (const char* n : kNames) {
    // The length test comes first because name is a slice of a line with no terminating zero, and
    // because comparing name.size() characters alone would let "fro" match "from".
    if (name.size() == std::strlen(n) && g_ascii_strncasecmp(name.data(), n, name.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Whether the text from head is a block of header lines ("Name: value", folded lines) that holds
// at least one mail header; the block may run past the sniffed bytes.
bool MailHeaderBlock(const std::uint8_t* head, std::size_t n) {
  std::size_t pos = 0;
  bool mail = false;
  // Folded lines count towards the limit as well, since the counter also advances on continue.
  for (std::size_t lines = 0; lines < kMailSniffHeaders && pos < n; ++lines) {
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(head + pos, '\n', n - pos));
    if (nl == nullptr) return mail;  // the sniffed bytes end inside a line
    std::string_view line(reinterpret_cast<const char*>(head + pos),
                          static_cast<std::size_t>(nl - (head + pos)));
    pos = static_cast<std::size_t>(nl - head) + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A blank line closes the header block, so the answer rests on the names seen up to here; text
    // that opens with a blank line is refused.
    if (line.empty()) return mail && lines > 0;
    if (line[0] == ' ' || line[0] == '\t') {
      // A folded line continues the header above it, so it cannot be the first line.
      if (lines == 0) return false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      // A header name holds only printable ASCII without spaces, which rules out prose such as
      // "Dear Bob: hello" at the space after "Dear".
      if (c <= 32 || c >= 127) return false;
    }
    mail |= MailHeaderName(line.substr(0, colon));
  }
  return mail;
}

// The separator is "From " with a space, so a message that starts with "From: a@b" is not taken
// for an mbox. A header block must follow the separator line, or ordinary text starting with the
// word "From" would pass.
bool MailIsMbox(const std::uint8_t* head, std::size_t n) {
  if (n < 5 || std::memcmp(head, "From ", 5) != 0) return false;
  const auto* nl = static_cast<const std::uint8_t*>(std::memchr(head, '\n', n));
  if (nl == nullptr) return false;
  const std::size_t next = static_cast<std::size_t>(nl - head) + 1;
  return MailHeaderBlock(head + next, n - next);
}

// The user pointer is the reader's malformed_ flag. Only warnings about damaged structure set it,
// and nothing clears it; parsing goes on, and Next or NextMessage reports the damage after the
// last child.
void MailWarning(gint64, GMimeParserWarning code, const gchar*, gpointer user) {
  switch (code) {
    case GMIME_WARN_MALFORMED_MULTIPART:
    case GMIME_WARN_TRUNCATED_MESSAGE:
    case GMIME_WARN_MALFORMED_MESSAGE:
    case GMIME_CRIT_INVALID_HEADER_NAME:
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
    case GMIME_CRIT_NESTING_OVERFLOW:
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
      *static_cast<bool*>(user) = true;
      break;
    default:
      break;
  }
}

class MailReader final : public Reader {
 public:
  MailReader(Source& source, Host& host, bool mbox)
      : source_(source), host_(host), mbox_(mbox), options_(g_mime_parser_options_new()) {
    // GMime keeps the address of malformed_, so the reader must stay at one address; the deleted
    // copy operations help to ensure that.
    g_mime_parser_options_set_warning_callback(options_, &MailWarning, &malformed_);
    stream_.reset(GMIME_STREAM(MailStreamNew(&source_, nullptr, 0, -1)));
    parser_.reset(g_mime_parser_new_with_stream(stream_.get()));
    g_mime_parser_set_format(parser_.get(), mbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
    // With a persistent stream, the parsed parts refer to ranges of stream_ instead of holding
    // their content in memory. The source must therefore stay readable until the last part has
    // been decoded.
    g_mime_parser_set_persist_stream(parser_.get(), TRUE);
  }
  ~MailReader() override { g_mime_parser_options_free(options_); }
  MailReader(const MailReader&) = delete;
  MailReader& operator=(const MailReader&) = delete;

  // A message that GMime cannot read at all.
  bool Parse() {
    // An mbox is parsed one message at a time in NextMessage, so nothing can fail here.
    if (mbox_) return true;
    message_.reset(g_mime_parser_construct_message(parser_.get(), options_));
    if (!message_) return false;
    GMimeObject* top = g_mime_message_get_mime_part(message_.get());
    if (top != nullptr) parts_.push_back(Part{top, "1", true});
    return true;
  }

  std::string format_name() const override { return mbox_ ? "mbox" : "mail"; }

  // Walks the MIME tree depth first, using the front of parts_ as a stack. Multiparts are replaced
  // by their children and yield no child of their own; parts without content are passed over.
  Step Next(Child* child) override {
    if (mbox_) return NextMessage(child);
    while (!parts_.empty()) {
      const Part part = parts_.front();
      parts_.pop_front();
      if (GMIME_IS_MULTIPART(part.object)) {
        GMimeMultipart* multi = GMIME_MULTIPART(part.object);
        const int count = g_mime_multipart_get_count(multi);
        // Pushing to the front from last to first leaves the children in message order, ahead of
        // the siblings of their parent.
        for (int i = count - 1; i >= 0; --i) {
          // Children of the top multipart are numbered "1", "2" without a prefix; if the second is
          // itself a multipart, its children become "2.1" and "2.2".
          const std::string number =
              part.top ? std::to_string(i + 1) : part.number + "." + std::to_string(i + 1);
          parts_.push_front(Part{g_mime_multipart_get_part(multi, i), number, false});
        }
        continue;
      }
      if (GMIME_IS_MESSAGE_PART(part.object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part.object));
        if (inner == nullptr) continue;
        // Writes the attached message out again with its headers, its parts still encoded, so that
        // it can be scanned as a mail of its own.
        return Fill(child, NameOf(part), [&](GMimeStream* sink) {
          return g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, sink) >= 0;
        });
      }
      if (!GMIME_IS_PART(part.object)) continue;
      GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part.object));
      if (content == nullptr) continue;
      return Fill(child, NameOf(part), [&](GMimeStream* sink) {
        // The wrapper undoes the transfer encoding while it writes, so the child receives decoded
        // bytes.
        return g_mime_data_wrapper_write_to_stream(content, sink) >= 0;
      });
    }
    // Damage is reported only once the queue is empty, so the parts that could be read are
    // delivered first.
    return malformed_ ? Step::kCorrupt : Step::kEnd;
  }

 private:
  struct Part {
    GMimeObject* object;  // owned by the message
    std::string number;   // "1", "2.1", ...
    bool top;
  };

  // The part number stands in when the name is missing or empty. An attached message is not a
  // GMimePart, so its name is looked up by hand, first in the content type and then in the
  // disposition.
  static std::string NameOf(const Part& part) {
    const char* file = GMIME_IS_PART(part.object)
                           ? g_mime_part_get_filename(GMIME_PART(part.object))
                           : g_mime_object_get_content_type_parameter(part.object, "name");
    if (file == nullptr && !GMIME_IS_PART(part.object)) {
      file = g_mime_object_get_content_disposition_parameter(part.object, "filename");
    }
    return file != nullptr && *file != '\0' ? PrintableName(file) : part.number;
  }

  // Fills the child through a sink stream that write feeds.
  template <typename Write>
  Step Fill(Child* child, std::string name, Write write) {
    *child = Child();
    child->name = std::move(name);
    ChildFeed feed(host_, child);
    // Declared after feed so that the sink is released first, as it holds a bare pointer to feed.
    GRef<GMimeStream> sink(GMIME_STREAM(MailStreamNew(nullptr, &feed, 0, -1)));
    const bool written = write(sink.get());
    const Step step = MailStreamOf(sink.get())->step;
    if (step == Step::kSkipped) child->bytes.clear();
    // The feed's answer is checked before written, because a stop by the feed also makes the write
    // fail and would otherwise be reported as kCorrupt.
    if (step != Step::kChild) return step;
    if (!written) return Step::kCorrupt;
    return Step::kChild;
  }

  // The next message of an mbox file, whole, under its number.
  Step NextMessage(Child* child) {
    if (g_mime_parser_eos(parser_.get())) return malformed_ ? Step::kCorrupt : Step::kEnd;
    // The message is parsed only to find where it begins and ends; its bytes are then copied
    // unchanged from the source.
    GRef<GMimeMessage> message(g_mime_parser_construct_message(parser_.get(), options_));
    if (!message) return Step::kCorrupt;
    const gint64 begin = g_mime_parser_get_headers_begin(parser_.get());
    const gint64 end = g_mime_parser_tell(parser_.get());
    // Also protects the casts to unsigned below, where a negative offset would become a huge one.
    if (begin < 0 || end < begin) return Step::kCorrupt;
    *child = Child();
    // Numbers start at "1" and are used up only by messages whose bounds were found.
    child->name = std::to_string(++messages_);
    ChildFeed feed(host_, child);
    std::vector<std::uint8_t> buffer(kMailChunk);
    for (auto at = static_cast<std::uint64_t>(begin); at < static_cast<std::uint64_t>(end);) {
      // A message of 100000 bytes is copied as 65536 and then 34464 bytes; a short read just leads
      // to another round.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
      const std::int64_t got = source_.ReadAt(at, buffer.data(), want);
      // A read of zero bytes before the end counts as corrupt too; otherwise the loop would never
      // advance.
      if (got <= 0) return Step::kCorrupt;
      const Step step = feed.Add(buffer.data(), static_cast<std::size_t>(got));
      if (step == Step::kSkipped) child->bytes.clear();
      if (step != Step::kChild) return step;
      at += static_cast<std::uint64_t>(got);
    }
    return Step::kChild;
  }

  Source& source_;
  Host& host_;
  const bool mbox_;
  GMimeParserOptions* options_;
  GRef<GMimeStream> stream_;
  GRef<GMimeParser> parser_;
  GRef<GMimeMessage> message_;
  // Holds borrowed pointers into the tree owned by message_, which must not be replaced while
  // parts are queued.
  std::deque<Part> parts_;
  bool malformed_ = false;
  std::uint64_t messages_ = 0;
};

}  // namespace

bool MailSniff(const std::uint8_t* head, std::size_t n, std::uint64_t) {
  return MailIsMbox(head, n) || MailHeaderBlock(head, n);
}

// On a null return, failure tells the cases apart: kEnd when the content does not look like mail,
// kCorrupt when it does but GMime gives no message.
std::unique_ptr<Reader> MailOpen(Source& source, Host& host, Step* failure, bool* password) {
  *password = false;
  std::vector<std::uint8_t> head(4096);
  const std::int64_t got = source.ReadAt(0, head.data(), head.size());
  const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
  const bool mbox = MailIsMbox(head.data(), n);
  if (!mbox && !MailHeaderBlock(head.data(), n)) {
    *failure = Step::kEnd;
    return nullptr;
  }
  // Must come before the reader is built, since its constructor already calls GMime.
  InitGLibraryOnce(mail_once, &MailInit, {"gmime"});
  auto reader = std::make_unique<MailReader>(source, host, mbox);
  if (!reader->Parse()) {
    *failure = Step::kCorrupt;
    return nullptr;
  }
  return reader;
}

}  // namespace avengine::containers
