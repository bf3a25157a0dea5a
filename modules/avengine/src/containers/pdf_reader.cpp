// PDF through qpdf: every embedded file is a child under its stored file name, then every other
// stream, decoded through the generic and lossless filters, under its object number. qpdf reads
// through the scanned object's I/O; its exceptions end here.
#include <qpdf/Constants.h>
#include <qpdf/InputSource.hh>
#include <qpdf/JSON.hh>  // complete before the object handle, for clang in C++20
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "child_feed.h"
#include "reader.h"

namespace avengine::containers {

namespace {

constexpr std::size_t kPdfSniffWindow = 1024;
constexpr std::size_t kPdfCacheSize = 64u << 10;

// qpdf's input over a Source, with a read cache: the tokenizer reads in small steps.
class PdfInput final : public InputSource {
 public:
  explicit PdfInput(Source& source) : source_(source), size_(source.size()) {}

  qpdf_offset_t findAndSkipNextEOL() override {
    qpdf_offset_t eol = -1;
    char c = 0;
    while (ReadByte(pos_, &c)) {
      if (eol < 0) {
        if (c == '\r' || c == '\n') eol = pos_;
      } else if (c != '\r' && c != '\n') {
        return eol;
      }
      ++pos_;
    }
    return eol < 0 ? pos_ : eol;
  }
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return pos_; }
  void seek(qpdf_offset_t offset, int whence) override {
    qpdf_offset_t to = offset;
    if (whence == SEEK_CUR) to = pos_ + offset;
    if (whence == SEEK_END) to = static_cast<qpdf_offset_t>(size_) + offset;
    if (to < 0) throw std::runtime_error("seek before the start of the object");
    pos_ = to;
  }
  void rewind() override { pos_ = 0; }
  size_t read(char* buffer, size_t length) override {
    setLastOffset(pos_);
    std::size_t done = 0;
    while (done < length) {
      const std::size_t got = Fill(pos_ + static_cast<qpdf_offset_t>(done));
      if (got == 0) break;
      const auto at = static_cast<std::size_t>(pos_) + done - cache_at_;
      const std::size_t take = std::min(length - done, got - at);
      std::memcpy(buffer + done, cache_.data() + at, take);
      done += take;
    }
    pos_ += static_cast<qpdf_offset_t>(done);
    return done;
  }
  void unreadCh(char) override {
    if (pos_ > 0) --pos_;
  }

 private:
  // Makes the cache hold offset; the bytes cached from cache_at_ (0: offset is at the end).
  std::size_t Fill(qpdf_offset_t offset) {
    const auto at = static_cast<std::uint64_t>(offset);
    if (at >= size_) return 0;
    if (at >= cache_at_ && at < cache_at_ + cache_len_) return cache_len_;
    cache_.resize(kPdfCacheSize);
    const std::int64_t got = source_.ReadAt(at, cache_.data(), cache_.size());
    if (got < 0) throw std::runtime_error("read error");
    cache_at_ = at;
    cache_len_ = static_cast<std::size_t>(got);
    return cache_len_ == 0 ? 0 : cache_len_;
  }
  bool ReadByte(qpdf_offset_t offset, char* c) {
    if (Fill(offset) == 0) return false;
    *c = cache_[static_cast<std::size_t>(offset) - cache_at_];
    return true;
  }

  Source& source_;
  const std::uint64_t size_;
  const std::string name_ = "pdf";
  qpdf_offset_t pos_ = 0;
  std::vector<char> cache_;
  std::uint64_t cache_at_ = 0;
  std::size_t cache_len_ = 0;
};

// Thrown by the feed pipeline to end a stream's decoding at a limit; not a std::exception, so
// that qpdf does not take it for a decoding fault.
struct PdfFeedStopped {};

// Hands decoded stream data to the child; ends the decoding when a limit is met.
class PdfFeedPipeline final : public Pipeline {
 public:
  PdfFeedPipeline(Host& host, Child* child, std::uint64_t packed)
      : Pipeline("quibl feed", nullptr), feed_(host, child), packed_(packed) {}

  void write(unsigned char const* data, size_t len) override {
    if (step_ != Step::kChild) throw PdfFeedStopped();
    step_ = feed_.Add(data, len, packed_);
    if (step_ != Step::kChild) throw PdfFeedStopped();
  }
  void finish() override {}
  Step step() const { return step_; }

 private:
  ChildFeed feed_;
  std::uint64_t packed_;
  Step step_ = Step::kChild;
};

class PdfReader final : public Reader {
 public:
  PdfReader(Host& host, std::unique_ptr<QPDF> pdf) : host_(host), pdf_(std::move(pdf)) {}

  std::string format_name() const override { return "pdf"; }

  Step Next(Child* child) override {
    try {
      return NextChild(child);
    } catch (...) {
      return Step::kCorrupt;
    }
  }

 private:
  struct Item {
    QPDFObjGen id;
    std::string name;
  };

  // Lists the embedded files, then the other streams, on the first call.
  void List() {
    listed_ = true;
    std::set<QPDFObjGen> embedded;
    QPDFEmbeddedFileDocumentHelper files(*pdf_);
    for (auto& [key, spec] : files.getEmbeddedFiles()) {
      QPDFObjectHandle stream = spec->getEmbeddedFileStream();
      if (!stream.isStream()) continue;
      std::string name = PrintableName(spec->getFilename());
      if (name.empty()) name = PrintableName(key);
      items_.push_back(Item{stream.getObjGen(), name});
      embedded.insert(stream.getObjGen());
    }
    for (const auto& [id, entry] : pdf_->getXRefTable()) {
      (void)entry;
      if (embedded.count(id) != 0) continue;
      items_.push_back(
          Item{id, "stream " + std::to_string(id.getObj()) + " " + std::to_string(id.getGen())});
    }
  }

  Step NextChild(Child* child) {
    if (!listed_) List();
    while (next_ < items_.size()) {
      const Item& item = items_[next_++];
      QPDFObjectHandle object = pdf_->getObjectByObjGen(item.id);
      if (!object.isStream()) continue;
      QPDFObjectHandle dict = object.getDict();
      if (dict.getKey("/Type").isNameAndEquals("/XRef")) continue;
      QPDFObjectHandle length = dict.getKey("/Length");
      const long long packed = length.isInteger() ? length.getIntValue() : 0;
      *child = Child();
      child->name = item.name;
      PdfFeedPipeline sink(host_, child, packed > 0 ? static_cast<std::uint64_t>(packed) : 1);
      bool decoded = false;
      try {
        decoded = object.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true, false);
      } catch (const PdfFeedStopped&) {
      }
      switch (sink.step()) {
        case Step::kChild:
          break;
        case Step::kSkipped:
          child->bytes.clear();
          return Step::kSkipped;
        default:
          return sink.step();
      }
      if (!decoded) damaged_ = true;
      return Step::kChild;
    }
    // A file qpdf had to repair (a broken cross-reference table, a truncated end) or a stream
    // that would not decode: what could be read was given, and the object is malformed.
    if (damaged_ || pdf_->anyWarnings()) return Step::kCorrupt;
    return Step::kEnd;
  }

  Host& host_;
  std::unique_ptr<QPDF> pdf_;
  bool listed_ = false;
  std::vector<Item> items_;
  std::size_t next_ = 0;
  bool damaged_ = false;
};

enum class PdfOpened { kOpened, kPassword, kCorrupt };

PdfOpened PdfProcess(Source& source, const std::string& password, std::unique_ptr<QPDF>* out) {
  auto pdf = std::make_unique<QPDF>();
  // Damage is reported as the object's corruption; nothing of qpdf's goes to the console.
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  pdf->setLogger(logger);
  pdf->setSuppressWarnings(true);
  try {
    pdf->processInputSource(std::make_shared<PdfInput>(source),
                            password.empty() ? nullptr : password.c_str());
  } catch (const QPDFExc& e) {
    return e.getErrorCode() == qpdf_e_password ? PdfOpened::kPassword : PdfOpened::kCorrupt;
  } catch (...) {
    return PdfOpened::kCorrupt;
  }
  *out = std::move(pdf);
  return PdfOpened::kOpened;
}

}  // namespace

bool PdfSniff(const std::uint8_t* head, std::size_t n, std::uint64_t) {
  return HasText(head, std::min(n, kPdfSniffWindow), "%PDF-", 5);
}

std::unique_ptr<Reader> PdfOpen(Source& source, Host& host, Step* failure, bool* password) {
  *password = false;
  std::uint8_t head[kPdfSniffWindow];
  const std::int64_t got = source.ReadAt(0, head, sizeof(head));
  if (got <= 0 || !PdfSniff(head, static_cast<std::size_t>(got), source.size())) {
    *failure = Step::kEnd;
    return nullptr;
  }
  std::unique_ptr<QPDF> pdf;
  PdfOpened opened = PdfProcess(source, std::string(), &pdf);
  if (opened == PdfOpened::kPassword) {
    const std::string given = host.Password();
    if (!given.empty()) opened = PdfProcess(source, given, &pdf);
  }
  switch (opened) {
    case PdfOpened::kOpened:
      return std::make_unique<PdfReader>(host, std::move(pdf));
    case PdfOpened::kPassword:
      *password = true;
      *failure = Step::kSkipped;
      return nullptr;
    case PdfOpened::kCorrupt:
      break;
  }
  *failure = Step::kCorrupt;
  return nullptr;
}

}  // namespace avengine::containers
