// OLE2 compound files (Word, Excel, PowerPoint, installer packages, Outlook messages) through
// libgsf: every stream of every storage is a child named by its storage path; the source of each
// VBA module is given decompressed beside its stream; an embedded OLE 1.0 package stream gives
// the packaged file under its stored name.
#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-impl.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "child_feed.h"
#include "gobject_ref.h"
#include "reader.h"

// A GsfInput over a Source: libgsf reads the compound file through the scanned object's I/O.
struct QuiblOle2Input {
  GsfInput parent;
  avengine::containers::Source* source;
  guint8* buffer;  // what Read returns when the caller gives no buffer
  std::size_t buffer_size;
};

struct QuiblOle2InputClass {
  GsfInputClass parent_class;
};

G_DEFINE_TYPE(QuiblOle2Input, quibl_ole2_input, GSF_INPUT_TYPE)

namespace {

QuiblOle2Input* Ole2InputNew(avengine::containers::Source* source) {
  auto* in = static_cast<QuiblOle2Input*>(g_object_new(quibl_ole2_input_get_type(), nullptr));
  in->source = source;
  gsf_input_set_size(GSF_INPUT(in), static_cast<gsf_off_t>(source->size()));
  return in;
}

GsfInput* Ole2InputDup(GsfInput* input, GError**) {
  return GSF_INPUT(Ole2InputNew(reinterpret_cast<QuiblOle2Input*>(input)->source));
}

const guint8* Ole2InputRead(GsfInput* input, std::size_t n, guint8* out) {
  auto* in = reinterpret_cast<QuiblOle2Input*>(input);
  if (out == nullptr) {
    if (in->buffer_size < n) {
      g_free(in->buffer);
      in->buffer = static_cast<guint8*>(g_malloc(n));
      in->buffer_size = n;
    }
    out = in->buffer;
  }
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t got = in->source->ReadAt(
        static_cast<std::uint64_t>(input->cur_offset) + done, out + done, n - done);
    if (got <= 0) return nullptr;
    done += static_cast<std::size_t>(got);
  }
  return out;
}

// The base class has checked the target and moves the offset itself; nothing to do here.
gboolean Ole2InputSeek(GsfInput*, gsf_off_t, GSeekType) { return FALSE; }

void Ole2InputFinalize(GObject* object) {
  g_free(reinterpret_cast<QuiblOle2Input*>(object)->buffer);
  G_OBJECT_CLASS(quibl_ole2_input_parent_class)->finalize(object);
}

}  // namespace

static void quibl_ole2_input_class_init(QuiblOle2InputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &Ole2InputFinalize;
  GsfInputClass* input = &klass->parent_class;
  input->Dup = &Ole2InputDup;
  input->Read = &Ole2InputRead;
  input->Seek = &Ole2InputSeek;
}

static void quibl_ole2_input_init(QuiblOle2Input* in) {
  in->source = nullptr;
  in->buffer = nullptr;
  in->buffer_size = 0;
}

namespace avengine::containers {

namespace {

constexpr std::uint8_t kOle2Magic[] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
constexpr std::size_t kOle2Chunk = 64u << 10;
constexpr std::size_t kOle2MaxStorageDepth = 64;
constexpr std::size_t kOle2MaxDirStream = 16u << 20;  // the VBA project's module table
const char kOle2NativeStream[] = "\x01Ole10Native";

std::once_flag ole2_once;

std::uint16_t Ole2U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Ole2U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The compression of VBA project streams: a signature byte, then chunks of a 2-byte header and
// up to 4 KiB of output each, made of literal bytes and back-references into the chunk's own
// output. Each chunk's output goes to emit as soon as it is complete (emit answers whether to go
// on). True when the whole container was read; false when it is malformed or emit stopped.
bool OvbaDecompress(const std::uint8_t* in, std::size_t n,
                    const std::function<bool(const std::uint8_t*, std::size_t)>& emit) {
  if (n == 0 || in[0] != 0x01) return false;
  std::size_t pos = 1;
  std::uint8_t chunk[4096];
  while (pos < n) {
    if (n - pos < 2) return false;
    const std::uint16_t header = Ole2U16(in + pos);
    const std::size_t chunk_end = pos + (header & 0x0fff) + 3;
    if (((header >> 12) & 0x7) != 0x3) return false;
    if (chunk_end > n) return false;
    pos += 2;
    std::size_t out = 0;
    if ((header & 0x8000) == 0) {
      // A chunk stored raw: 4096 bytes as they are.
      if (chunk_end - pos != 4096) return false;
      std::memcpy(chunk, in + pos, 4096);
      out = 4096;
      pos = chunk_end;
    } else {
      while (pos < chunk_end) {
        const std::uint8_t flags = in[pos++];
        for (int bit = 0; bit < 8 && pos < chunk_end; ++bit) {
          if ((flags & (1u << bit)) == 0) {
            if (out >= sizeof(chunk)) return false;
            chunk[out++] = in[pos++];
            continue;
          }
          if (chunk_end - pos < 2 || out == 0) return false;
          const std::uint16_t token = Ole2U16(in + pos);
          pos += 2;
          unsigned bits = 4;
          while ((std::size_t{1} << bits) < out) ++bits;
          const unsigned length_mask = 0xffffu >> bits;
          const std::size_t length = (token & length_mask) + 3;
          const std::size_t offset = (static_cast<unsigned>(token) >> (16 - bits)) + 1;
          if (offset > out || out + length > sizeof(chunk)) return false;
          for (std::size_t k = 0; k < length; ++k, ++out) chunk[out] = chunk[out - offset];
        }
      }
    }
    if (!emit(chunk, out)) return false;
  }
  return true;
}

struct Ole2Module {
  std::string stream;
  std::uint32_t offset = 0;
};

// The module records of a VBA project's decompressed dir stream: each module's stream name and
// where its compressed source begins.
std::vector<Ole2Module> Ole2ParseDir(const std::vector<std::uint8_t>& d) {
  std::vector<Ole2Module> modules;
  Ole2Module current;
  std::size_t pos = 0;
  while (d.size() - pos >= 6) {
    const std::uint16_t id = Ole2U16(d.data() + pos);
    std::size_t size = Ole2U32(d.data() + pos + 2);
    pos += 6;
    if (id == 0x0009) size = 6;  // the project version's size field holds a reserved value
    if (size > d.size() - pos) break;
    const std::uint8_t* data = d.data() + pos;
    switch (id) {
      case 0x001a:  // the module's stream name (code page)
        if (current.stream.empty())
          current.stream.assign(reinterpret_cast<const char*>(data), size);
        break;
      case 0x0032: {  // the same name in UTF-16
        std::vector<gunichar2> units(size / 2);
        for (std::size_t i = 0; i < units.size(); ++i) units[i] = Ole2U16(data + 2 * i);
        gchar* utf8 = g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr,
                                      nullptr, nullptr);
        if (utf8 != nullptr) {
          current.stream = utf8;
          g_free(utf8);
        }
        break;
      }
      case 0x0031:  // the module's source offset
        if (size == 4) current.offset = Ole2U32(data);
        break;
      case 0x002b:  // the module's end
        if (!current.stream.empty()) modules.push_back(current);
        current = Ole2Module();
        break;
      case 0x0010:  // the table's end
        return modules;
      default:
        break;
    }
    pos += size;
  }
  return modules;
}

// An OLE 1.0 package stream: sizes, the label (the file's name), the original and temporary
// paths, then the packaged file. Gives the range of the file's bytes and its name.
bool Ole2ParseNative(const std::vector<std::uint8_t>& d, std::size_t* begin, std::size_t* size,
                     std::string* name) {
  std::size_t pos = 6;  // the stream's own size (4 bytes) and a type (2 bytes)
  auto zstring = [&](std::string* out) {
    if (pos > d.size()) return false;
    const auto* start = d.data() + pos;
    const void* nul = std::memchr(start, 0, d.size() - pos);
    if (nul == nullptr) return false;
    const auto len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - start);
    out->assign(reinterpret_cast<const char*>(start), len);
    pos += len + 1;
    return true;
  };
  std::string label, path;
  if (!zstring(&label) || !zstring(&path)) return false;
  if (d.size() - pos < 8) return false;
  const std::uint32_t temp_length = Ole2U32(d.data() + pos + 4);
  pos += 8;
  if (temp_length > d.size() - pos) return false;
  pos += temp_length;
  if (d.size() - pos < 4) return false;
  const std::uint32_t data_size = Ole2U32(d.data() + pos);
  pos += 4;
  if (data_size > d.size() - pos) return false;
  *begin = pos;
  *size = data_size;
  if (label.empty()) {
    const std::size_t slash = path.find_last_of("\\/");
    label = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  *name = label;
  return true;
}

class Ole2Reader final : public Reader {
 public:
  Ole2Reader(Host& host, GRef<GsfInput> input, GRef<GsfInfile> root)
      : host_(host), input_(std::move(input)) {
    frames_.push_back(Frame{std::move(root), 0, std::string(), {}});
    frames_.back().modules = ModulesOf(frames_.back().dir.get());
  }

  std::string format_name() const override { return "ole2"; }

  Step Next(Child* child) override {
    if (pending_) {
      *child = std::move(*pending_);
      pending_.reset();
      if (child->limit == ScanLimit::kNone) return Step::kChild;
      child->bytes.clear();
      return Step::kSkipped;
    }
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      const int count = gsf_infile_num_children(f.dir.get());
      if (f.next >= count) {
        frames_.pop_back();
        continue;
      }
      const int index = f.next++;
      const char* raw_name = gsf_infile_name_by_index(f.dir.get(), index);
      const std::string name = raw_name != nullptr ? raw_name : std::to_string(index);
      const std::string shown = PrintableName(name);
      const std::string path = f.path.empty() ? shown : f.path + "/" + shown;
      GRef<GsfInput> entry(gsf_infile_child_by_index(f.dir.get(), index));
      if (!entry) return Step::kCorrupt;
      if (GSF_IS_INFILE(entry.get()) && gsf_infile_num_children(GSF_INFILE(entry.get())) >= 0) {
        if (frames_.size() >= kOle2MaxStorageDepth) return Step::kCorrupt;
        GRef<GsfInfile> dir(GSF_INFILE(entry.get()));
        g_object_ref(dir.get());
        std::vector<Ole2Module> modules = ModulesOf(dir.get());
        frames_.push_back(Frame{std::move(dir), 0, path, std::move(modules)});
        continue;
      }
      const Ole2Module* module = nullptr;
      for (const Ole2Module& m : f.modules) {
        if (g_ascii_strcasecmp(m.stream.c_str(), name.c_str()) == 0) module = &m;
      }
      const std::string parent = f.path;
      const Ole2Module found = module != nullptr ? *module : Ole2Module();
      *child = Child();
      child->name = path;
      const Step read = ReadStream(entry.get(), child);
      if (read != Step::kChild) return read;
      if (name == kOle2NativeStream) return Unpackage(parent, child);
      if (module != nullptr) return QueueSource(found, *child);
      return Step::kChild;
    }
    return Step::kEnd;
  }

 private:
  struct Frame {
    GRef<GsfInfile> dir;
    int next;
    std::string path;
    std::vector<Ole2Module> modules;  // when the storage is a VBA project
  };

  Step ReadStream(GsfInput* in, Child* child) {
    ChildFeed feed(host_, child);
    std::vector<guint8> buffer(kOle2Chunk);
    gsf_off_t left = gsf_input_size(in);
    while (left > 0) {
      const auto n = static_cast<std::size_t>(std::min<gsf_off_t>(left, kOle2Chunk));
      if (gsf_input_read(in, n, buffer.data()) == nullptr) return Step::kCorrupt;
      const Step step = feed.Add(buffer.data(), n);
      if (step != Step::kChild) return step;
      left -= static_cast<gsf_off_t>(n);
    }
    return Step::kChild;
  }

  // The module table of a storage that holds a VBA project (its dir stream), else none.
  std::vector<Ole2Module> ModulesOf(GsfInfile* dir) {
    GRef<GsfInput> project(gsf_infile_child_by_name(dir, "_VBA_PROJECT"));
    GRef<GsfInput> table(gsf_infile_child_by_name(dir, "dir"));
    if (!project || !table) return {};
    const gsf_off_t size = gsf_input_size(table.get());
    if (size <= 0 || size > static_cast<gsf_off_t>(kOle2MaxDirStream)) return {};
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
    if (gsf_input_read(table.get(), packed.size(), packed.data()) == nullptr) return {};
    std::vector<std::uint8_t> plain;
    OvbaDecompress(packed.data(), packed.size(), [&](const std::uint8_t* d, std::size_t n) {
      if (plain.size() + n > kOle2MaxDirStream) return false;
      plain.insert(plain.end(), d, d + n);
      return true;
    });
    return Ole2ParseDir(plain);
  }

  // Keeps the packaged file of an OLE 1.0 package stream in place of the stream's bytes.
  static Step Unpackage(const std::string& parent, Child* child) {
    std::size_t begin = 0, size = 0;
    std::string name;
    if (!Ole2ParseNative(child->bytes, &begin, &size, &name)) return Step::kChild;
    if (name.empty()) name = "Ole10Native";
    name = PrintableName(name);
    child->name = parent.empty() ? name : parent + "/" + name;
    child->bytes.erase(child->bytes.begin() + static_cast<std::ptrdiff_t>(begin + size),
                       child->bytes.end());
    child->bytes.erase(child->bytes.begin(),
                       child->bytes.begin() + static_cast<std::ptrdiff_t>(begin));
    return Step::kChild;
  }

  // Decompresses a module's source into the child given after its stream.
  Step QueueSource(const Ole2Module& module, const Child& stream) {
    if (module.offset >= stream.bytes.size()) return Step::kChild;
    pending_ = std::make_unique<Child>();
    pending_->name = stream.name + ":source";
    ChildFeed feed(host_, pending_.get());
    const std::uint8_t* packed = stream.bytes.data() + module.offset;
    const std::size_t packed_size = stream.bytes.size() - module.offset;
    Step step = Step::kChild;
    const bool whole =
        OvbaDecompress(packed, packed_size, [&](const std::uint8_t* d, std::size_t n) {
          step = feed.Add(d, n, packed_size);
          return step == Step::kChild;
        });
    if (step == Step::kStop || step == Step::kCancelled) {
      pending_.reset();
      return step;
    }
    // A malformed source: what was decompressed before the fault is still scanned.
    if (!whole && step == Step::kChild && pending_->bytes.empty()) pending_.reset();
    return Step::kChild;
  }

  Host& host_;
  GRef<GsfInput> input_;
  std::vector<Frame> frames_;
  std::unique_ptr<Child> pending_;
};

}  // namespace

bool Ole2Sniff(const std::uint8_t* head, std::size_t n, std::uint64_t) {
  return n >= sizeof(kOle2Magic) && std::memcmp(head, kOle2Magic, sizeof(kOle2Magic)) == 0;
}

std::unique_ptr<Reader> Ole2Open(Source& source, Host& host, Step* failure, bool* password) {
  *password = false;
  std::uint8_t head[sizeof(kOle2Magic)];
  if (source.ReadAt(0, head, sizeof(head)) != static_cast<std::int64_t>(sizeof(head)) ||
      !Ole2Sniff(head, sizeof(head), source.size())) {
    *failure = Step::kEnd;
    return nullptr;
  }
  // libgsf also logs without a domain.
  InitGLibraryOnce(ole2_once, &gsf_init, {"libgsf", "libgsf:msole", nullptr});
  GRef<GsfInput> input(GSF_INPUT(Ole2InputNew(&source)));
  GError* error = nullptr;
  GRef<GsfInfile> root(gsf_infile_msole_new(input.get(), &error));
  if (error != nullptr) g_error_free(error);
  if (!root) {
    *failure = Step::kCorrupt;
    return nullptr;
  }
  return std::make_unique<Ole2Reader>(host, std::move(input), std::move(root));
}

}  // namespace avengine::containers
