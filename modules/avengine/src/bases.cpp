// Loads the bases: every file is read once through the folder's descriptor, checked against the
// manifest, and exactly those bytes are compiled or parsed. Compiled rules are reused only from a
// cache file this process's user wrote and nobody else can change.
#include "modules/avengine/bases.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yara.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "component/oqa/system/input_file.h"
#include "rule_conditions.h"
#include "unique_fd.h"

namespace avengine {
namespace {

// Turns a bases folder into a ready Bases object: verified files, hash lookup maps, compiled YARA
// rules and the facts about each rule. Load goes in a fixed order: folder, manifest, unlisted
// entries, then each listed file, and only after all of them passed does it take rules from the
// cache or compile them. The digest of the manifest text identifies the bases and also ties a
// cache file to them. A refusal gives null and a text in *error, while trouble with the cache
// merely leads to a fresh compile. FindRule, FindHash and HashKindsFor read what Load has filled.
constexpr std::uint64_t kMaxBasesFile = 256ull << 20;
constexpr char kRulesCacheMagic[4] = {'Q', 'Y', 'R', 'C'};
constexpr std::uint64_t kTicksPerSecond = 10000000;
// Used with kTicksPerSecond to turn Unix seconds into 100-nanosecond ticks counted from 1601.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

Sha256 ComputeSha256(const void* data, std::size_t size) {
  Sha256 out{};
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::string Refused(const std::string& what) { return what + "; bases are not loaded"; }

// The folder is trusted only when nobody but root can change it (as root).
std::string CheckOwner(const struct stat& st, const std::string& name, bool folder) {
  // Under any other user the owner and mode are not looked at and the empty answer lets the load
  // go on.
  if (geteuid() != 0) return {};
  const std::string kind = folder ? "Bases folder <" : "Bases file <";
  if (st.st_uid != 0) return Refused(kind + name + "> is not owned by root");
  if ((st.st_mode & S_IWOTH) != 0) return Refused(kind + name + "> is writable by others");
  return {};
}

// Opens a relative path below dirfd without following any link on the way.
int OpenBelow(int dirfd, const std::string& path, int flags) {
  // O_NOFOLLOW guards just the last part of a path, so each folder is opened on its own. For
  // "rules/a.yar" that is "rules" as a directory below dirfd, then "a.yar" below that.
  int current = dirfd;
  std::size_t start = 0;
  int result = -1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      result = ::openat(current, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
      break;
    }
    const int next =
        ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Closes the folder of the previous step but not dirfd, which belongs to the caller.
    if (current != dirfd) ::close(current);
    if (next < 0) return -1;
    current = next;
    start = slash + 1;
  }
  // close may change errno, and ReadBasesFile reads it to tell a missing file from one that can't
  // be opened.
  const int saved = errno;
  if (current != dirfd) ::close(current);
  errno = saved;
  return result;
}

// The line for a bases folder or file the system would not let be opened or read.
std::string Unreadable(const std::string& kind, const std::string& path, int error) {
  return "Can't read bases " + kind + " <" + path + ">: " + std::strerror(error);
}

// Reads one bases file whole; "" on success, else the refusal text. A file that cannot be
// opened or read (not one that is missing) also sets *unreadable, naming it below folder.
std::string ReadBasesFile(int dirfd, const std::string& folder, const std::string& path,
                          std::string* bytes, std::string* unreadable) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The check for a regular
  // file then refuses it.
  Fd fd(OpenBelow(dirfd, path, O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return Refused("Bases file <" + path + "> is missing");
    // A link in place of a file is refused for what it is, not as unreadable.
    if (error != ELOOP) *unreadable = Unreadable("file", folder + "/" + path, error);
    return Refused("Bases file <" + path + "> can't be opened: " + std::strerror(error));
  }
  struct stat st {};
  // The checks use the open descriptor, so they are about the same file that is read below.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Refused("Bases file <" + path + "> is not a regular file");
  }
  if (std::string owner = CheckOwner(st, path, false); !owner.empty()) return owner;
  // A size over the limit is refused before reading; one that grows past it, while read.
  errno = 0;
  const oqa::result_t r = static_cast<std::uint64_t>(st.st_size) > kMaxBasesFile
                              ? oqa::rc::kFileIsTooBig
                              : oqa::filesystem::ReadInputFile(fd.get(), kMaxBasesFile, *bytes);
  if (oqa::Failed(r)) {
    // errno was cleared before the read, so a non-zero value here was set since then and can be
    // given as the cause.
    const int error = errno;
    // A read the system refused names the file and its cause; a size over the limit is a refusal.
    if (!oqa::filesystem::IsInputRefusal(r) && error != 0) {
      *unreadable = Unreadable("file", folder + "/" + path, error);
    }
    return Refused(oqa::filesystem::DescribeInputRefusal("Bases file", path, r, kMaxBasesFile));
  }
  return {};
}

// Every entry of the two bases subfolders must be listed.
std::string FindUnlisted(int dirfd, const std::set<std::string>& listed) {
  // Looks at the direct entries only, folders included. A folder "rules/x" is therefore refused
  // even when the manifest lists "rules/x/a.yar", because "rules/x" itself is not in the set.
  for (const char* sub : {"rules", "hashes"}) {
    const int fd = ::openat(dirfd, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // From here on dir owns the descriptor and closedir closes it. Only a failed fdopendir leaves
    // it to be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const std::string path = std::string(sub) + "/" + e->d_name;
      if (listed.count(path) == 0) {
        found = path;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return Refused("Bases file <" + found + "> is not listed in the manifest");
  }
  return {};
}

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// "rules/abc.yar" gives "abc". Without a slash rfind returns npos, and npos + 1 is 0, so the whole
// name is taken.
std::string Stem(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

// Keeps only the first error, the one that Load puts into its refusal.
struct CompileErrors {
  std::string first;
};

// Called by the compiler for warnings too, which are passed over and so don't stop the load.
void OnCompilerMessage(int level, const char*, int line, const YR_RULE*, const char* message,
                       void* user) {
  auto* errors = static_cast<CompileErrors*>(user);
  if (level == YARA_ERROR_LEVEL_ERROR && errors->first.empty()) {
    errors->first = "line " + std::to_string(line) + ": " + message;
  }
}

// Stands at the front of the cache file as raw memory: 4 + 4 + 32 + 32 = 72 bytes without padding,
// numbers in the machine's own byte order. A change of layout should come with a new magic, or old
// files would be read by the new layout.
struct Header {
  char magic[4];
  std::uint32_t yara_version;
  std::uint8_t manifest_sha[32];
  std::uint8_t payload_sha[32];
};

// The state behind libyara's stream callbacks: reading uses in and pos, writing uses out, and the
// unused pointer stays null.
struct MemoryStream {
  const std::string* in = nullptr;
  std::size_t pos = 0;
  std::string* out = nullptr;
};

// Counts in whole items as fread does: with 10 bytes left, size 4 and count 5 it copies 8 bytes
// and returns 2. The test for size 0 comes first because the next line divides by it.
size_t StreamRead(void* ptr, size_t size, size_t count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (size == 0) return 0;
  const std::size_t left = (s->in->size() - s->pos) / size;
  const std::size_t n = count < left ? count : left;
  std::memcpy(ptr, s->in->data() + s->pos, n * size);
  s->pos += n * size;
  return n;
}

size_t StreamWrite(const void* ptr, size_t size, size_t count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  s->out->append(static_cast<const char*>(ptr), size * count);
  return count;
}

// The compiled rules of the cache file, only when it is ours and made from these bases.
YR_RULES* LoadCachedRules(const BasesLocation& loc, const Sha256& manifest_sha) {
  // An empty folder or name turns the cache off, here and in SaveCachedRules alike.
  if (loc.cache_folder.empty() || loc.database_name.empty()) return nullptr;
  Fd dir(::open(loc.cache_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != geteuid() ||
      (st.st_mode & 0777) != 0700) {
    return nullptr;
  }
  Fd fd(::openat(dir.get(), loc.database_name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // All of this is asked of the open descriptor, so the file can't be exchanged between check and
  // read. A single link means no second name leads to it. The lower size limit makes sure that the
  // header can be copied out below.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != geteuid() || (st.st_mode & 0777) != 0600 || st.st_nlink != 1 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxBasesFile ||
      static_cast<std::size_t>(st.st_size) < sizeof(Header)) {
    return nullptr;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  // A short read counts as no cache, and Load compiles the rules instead.
  if (::read(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    return nullptr;
  }
  Header h;
  std::memcpy(&h, bytes.data(), sizeof h);
  const std::string payload = bytes.substr(sizeof h);
  const Sha256 payload_sha = ComputeSha256(payload.data(), payload.size());
  // The manifest holds the digest of each listed file, so a change to any of them comes with
  // another manifest digest and the old cache no longer fits. The payload digest catches a damaged
  // file before libyara parses it.
  if (std::memcmp(h.magic, kRulesCacheMagic, 4) != 0 || h.yara_version != YR_VERSION_HEX ||
      std::memcmp(h.manifest_sha, manifest_sha.data(), 32) != 0 ||
      std::memcmp(h.payload_sha, payload_sha.data(), 32) != 0) {
    return nullptr;
  }
  MemoryStream ms{&payload, 0, nullptr};
  YR_STREAM stream{&ms, &StreamRead, nullptr};
  YR_RULES* rules = nullptr;
  if (yr_rules_load_stream(&stream, &rules) != ERROR_SUCCESS) return nullptr;
  return rules;
}

// Writes the cache file through a temp file renamed, so a reader never sees half of it.
void SaveCachedRules(const BasesLocation& loc, const Sha256& manifest_sha, YR_RULES* rules) {
  // Reports nothing to the caller: the compiled rules are usable without a cache file, and the
  // next load simply compiles again.
  if (loc.cache_folder.empty() || loc.database_name.empty()) return;
  ::mkdir(loc.cache_folder.c_str(), 0700);
  // The result of mkdir is not needed, as the folder usually exists already. What counts is the
  // owner and mode of the folder that was opened.
  Fd dir(::open(loc.cache_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != geteuid() ||
      (st.st_mode & 0777) != 0700) {
    return;
  }
  std::string payload;
  MemoryStream ms{nullptr, 0, &payload};
  YR_STREAM stream{&ms, nullptr, &StreamWrite};
  if (yr_rules_save_stream(rules, &stream) != ERROR_SUCCESS) return;
  Header h{};
  std::memcpy(h.magic, kRulesCacheMagic, 4);
  h.yara_version = YR_VERSION_HEX;
  std::memcpy(h.manifest_sha, manifest_sha.data(), 32);
  const Sha256 payload_sha = ComputeSha256(payload.data(), payload.size());
  std::memcpy(h.payload_sha, payload_sha.data(), 32);
  // The process id keeps two processes from writing the same temp file, and O_EXCL refuses one
  // that is already there.
  const std::string temp = loc.database_name + ".tmp" + std::to_string(::getpid());
  Fd fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0600));
  if (fd.get() < 0) return;
  std::string all(reinterpret_cast<const char*>(&h), sizeof h);
  all += payload;
  // The umask can take bits away from the mode given to openat, while LoadCachedRules wants
  // exactly 0600, hence the fchmod. The fsync comes before the rename so that the final name
  // doesn't point at data that hasn't reached the disk.
  const bool written =
      ::write(fd.get(), all.data(), all.size()) == static_cast<ssize_t>(all.size()) &&
      ::fchmod(fd.get(), 0600) == 0 && ::fsync(fd.get()) == 0;
  if (!written || ::renameat(dir.get(), temp.c_str(), dir.get(), loc.database_name.c_str()) != 0) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
  }
}

// Takes the first 8 digest bytes, highest first, so bytes 01 02 03 and on give 0x010203 and on.
// The id depends on the two names alone and stays the same when the rule's body changes.
std::uint64_t RecordIdOf(const std::string& ns, const std::string& rule) {
  const std::string key = ns + ":" + rule;
  const Sha256 d = ComputeSha256(key.data(), key.size());
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | d[i];
  return id;
}

}  // namespace

YaraLibrary::YaraLibrary() : ok_(yr_initialize() == ERROR_SUCCESS) {}
// yr_finalize has to pair with a successful yr_initialize, so a failed start is not undone.
YaraLibrary::~YaraLibrary() {
  if (ok_) yr_finalize();
}

Bases::~Bases() {
  // rules_ is null when Load gave up before the rules were there.
  if (rules_) yr_rules_destroy(rules_);
}

// Unix time 0 gives 116444736000000000. The seconds are added before the multiplication, so the
// result counts from 1601.
std::uint64_t Bases::time_ticks() const {
  return static_cast<std::uint64_t>(manifest_.time + kSecondsFrom1601To1970) * kTicksPerSecond;
}

// The key is the rule's address, so only rules of this object's own rules_ are found. The same
// rule loaded by another Bases has another address.
const RuleInfo* Bases::FindRule(const YR_RULE* rule) const {
  const auto it = rule_info_.find(rule);
  return it == rule_info_.end() ? nullptr : &it->second;
}

// digest must hold 16 raw bytes for MD5 and 32 otherwise, not hex text. A record that names a size
// matches only an object of that size, and one without a size matches any.
const HashRecord* Bases::FindHash(HashKind kind, const std::uint8_t* digest,
                                  std::uint64_t size) const {
  const auto& map = kind == HashKind::kMd5 ? md5_ : sha256_;
  if (map.empty()) return nullptr;
  const auto it = map.find(
      std::string(reinterpret_cast<const char*>(digest), kind == HashKind::kMd5 ? 16 : 32));
  if (it == map.end() || (it->second.size && *it->second.size != size)) return nullptr;
  return &it->second;
}

// Tells which digests can lead to a hit for this size, so that a caller needn't compute the
// others. If the only record is an MD5 one for 100 bytes, size 100 asks for MD5 and size 200 for
// nothing.
HashKinds Bases::HashKindsFor(std::uint64_t size) const {
  HashKinds kinds = unsized_;
  if (sized_.empty()) return kinds;
  if (const auto it = sized_.find(size); it != sized_.end()) {
    kinds.md5 = kinds.md5 || it->second.md5;
    kinds.sha256 = kinds.sha256 || it->second.sha256;
  }
  return kinds;
}

// error must point to a string, while note and unreadable may be null. Each early return also
// frees the partly filled object through its unique_ptr.
std::unique_ptr<Bases> Bases::Load(const BasesLocation& loc, std::string* error, std::string* note,
                                   std::string* unreadable) {
  std::string unread;
  if (!unreadable) unreadable = &unread;
  unreadable->clear();
  std::unique_ptr<Bases> bases(new Bases());
  Fd dir(::open(loc.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) {
    // Copied at once, since building the strings below could change errno.
    const int failure = errno;
    if (failure != ENOENT) *unreadable = Unreadable("folder", loc.folder, failure);
    *error =
        Refused("Bases folder <" + loc.folder + "> can't be opened: " + std::strerror(failure));
    return nullptr;
  }
  if (std::string owner = CheckOwner(st, loc.folder, true); !owner.empty()) {
    *error = owner;
    return nullptr;
  }
  std::string text;
  if (std::string why = ReadBasesFile(dir.get(), loc.folder, loc.manifest_name, &text, unreadable);
      !why.empty()) {
    *error = why;
    return nullptr;
  }
  // Taken from the very bytes that are parsed next, so the identity and the manifest's content
  // can't differ.
  bases->identity_ = ComputeSha256(text.data(), text.size());
  std::string why;
  if (!ParseManifest(text, &bases->manifest_, &why)) {
    *error = Refused("Bases manifest <" + loc.manifest_name + "> is malformed: " + why);
    return nullptr;
  }
  std::set<std::string> listed;
  for (const ManifestFile& f : bases->manifest_.files) listed.insert(f.path);
  if (std::string unlisted = FindUnlisted(dir.get(), listed); !unlisted.empty()) {
    *error = unlisted;
    return nullptr;
  }

  // The texts are kept after they are read because both the compiler and the check for rules
  // without strings need them, the latter even when the rules come from the cache.
  struct RuleSource {
    std::string path;
    std::string text;
  };
  std::vector<RuleSource> sources;
  for (const ManifestFile& f : bases->manifest_.files) {
    std::string bytes;
    if (std::string e = ReadBasesFile(dir.get(), loc.folder, f.path, &bytes, unreadable);
        !e.empty()) {
      *error = e;
      return nullptr;
    }
    const Sha256 found = ComputeSha256(bytes.data(), bytes.size());
    // Compares the bytes in memory, the same ones that are parsed or compiled later, so the file
    // isn't read a second time.
    if (found != f.sha256) {
      *error = Refused("Bases file <" + f.path + "> hash mismatch: expected <" +
                       ToHex(f.sha256.data(), 32) + ">, found <" + ToHex(found.data(), 32) + ">");
      return nullptr;
    }
    if (bytes.size() != f.size) {
      *error = Refused("Bases file <" + f.path + "> size mismatch: expected <" +
                       std::to_string(f.size) + ">, found <" + std::to_string(bytes.size()) + ">");
      return nullptr;
    }
    if (f.path.rfind("rules/", 0) == 0 && EndsWith(f.path, ".yar")) {
      // The compiler takes a C string and would stop at the NUL, leaving out the rest of a file
      // whose digest covers all of it.
      if (bytes.find('\0') != std::string::npos) {
        *error = Refused("Bases file <" + f.path + "> holds a NUL byte");
        return nullptr;
      }
      sources.push_back({f.path, std::move(bytes)});
    } else if (f.path.rfind("hashes/", 0) == 0 && EndsWith(f.path, ".hsh")) {
      std::vector<HashRecord> records;
      if (!ParseHashList(bytes, &records, &why)) {
        *error = Refused("Bases file <" + f.path + "> is malformed: " + why);
        return nullptr;
      }
      for (HashRecord& r : records) {
        // Notes per size which kinds of digest are needed, for HashKindsFor. It reads r before the
        // emplace below moves it away.
        HashKinds& kinds = r.size ? bases->sized_[*r.size] : bases->unsized_;
        (r.kind == HashKind::kMd5 ? kinds.md5 : kinds.sha256) = true;
        auto& map = r.kind == HashKind::kMd5 ? bases->md5_ : bases->sha256_;
        std::string key(r.digest.begin(), r.digest.end());
        // emplace keeps the record already there when a digest is listed twice, so the first one
        // in manifest order wins.
        map.emplace(std::move(key), std::move(r));
      }
    }
  }

  // Tried only after every listed file has been verified, so a cache file can't stand in for a
  // missing or changed source.
  bases->rules_ = LoadCachedRules(loc, bases->identity_);
  if (!bases->rules_) {
    YR_COMPILER* compiler = nullptr;
    if (yr_compiler_create(&compiler) != ERROR_SUCCESS) {
      *error = Refused("Rules compiler can't be created");
      return nullptr;
    }
    CompileErrors errors;
    yr_compiler_set_callback(compiler, &OnCompilerMessage, &errors);
    // The external variables have to be defined before any source is added, as a rule that names
    // an unknown identifier doesn't compile.
    yr_compiler_define_integer_variable(compiler, "object_type", 3);
    yr_compiler_define_string_variable(compiler, "object_path", "");
    yr_compiler_define_boolean_variable(compiler, "in_archive", 0);
    // Each file's stem is its namespace, so two files may use the same rule name. It also goes
    // into the rule's fallback name and derived id, and renaming a file changes both.
    for (const RuleSource& s : sources) {
      if (yr_compiler_add_string(compiler, s.text.c_str(), Stem(s.path).c_str()) != 0 ||
          !errors.first.empty()) {
        yr_compiler_destroy(compiler);
        *error = Refused("Bases file <" + s.path + "> does not compile: " + errors.first);
        return nullptr;
      }
    }
    // The finished rules don't depend on the compiler, which can be destroyed whether or not this
    // succeeded.
    const int r = yr_compiler_get_rules(compiler, &bases->rules_);
    yr_compiler_destroy(compiler);
    if (r != ERROR_SUCCESS) {
      *error = Refused("Rules can't be built");
      return nullptr;
    }
    SaveCachedRules(loc, bases->identity_, bases->rules_);
  }

  // The quick pass before the rules holds only while no rule can match without a string.
  std::vector<std::string_view> texts;
  texts.reserve(sources.size());
  for (const RuleSource& s : sources) texts.emplace_back(s.text);
  // If a rule could match without any string, a buffer without atoms might still be a hit, and
  // skipping the rules for it would lose that hit. In that case atoms_ is left as it was created.
  if (EveryRuleNeedsAStringMatch(texts, bases->rules_->num_rules)) {
    bases->atoms_ = AtomFilter::FromRules(bases->rules_);
  }

  const YR_RULE* rule = nullptr;
  yr_rules_foreach(bases->rules_, rule) {
    RuleInfo info;
    const std::string ns = rule->ns->name;
    const YR_META* meta = nullptr;
    yr_rule_metas_foreach(rule, meta) {
      std::string meta_error;
      // Everything but a string is passed as a number, booleans included.
      const bool is_int = meta->type != META_TYPE_STRING;
      // The call stands before the test of note because it also fills info.meta, which is needed
      // when no note is wanted. A bad meta is only noted and the rule stays in use.
      if (!ApplyRuleMeta(meta->identifier, is_int ? "" : meta->string, meta->integer, is_int,
                         &info.meta, &meta_error) &&
          note) {
        *note += "Rule <" + ns + "." + rule->identifier + "> meta <" + meta->identifier +
                 ">: " + meta_error + "\n";
      }
    }
    // Without a threat name in its meta, rule Foo of abc.yar is called "abc.Foo".
    info.name = info.meta.threat.empty() ? ns + "." + rule->identifier : info.meta.threat;
    // An id of 0 counts as not given, and one is derived from the namespace and rule name.
    info.record = info.meta.id != 0 ? info.meta.id : RecordIdOf(ns, rule->identifier);
    bases->rule_info_.emplace(rule, std::move(info));
  }
  if (note) {
    *note += "Bases <" + loc.manifest_name + "> version <" + bases->manifest_.version +
             "> loaded: <" + std::to_string(bases->rule_count()) + "> rules, <" +
             std::to_string(bases->hash_count()) + "> hash records";
  }
  return bases;
}

}  // namespace avengine
