// Reads config.qvm with pugixml; a missing file or element means every default.
#include "modules/app_core/module_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <pugixml.hpp>

namespace app_core {
namespace {

// Turns an XML file into attribute sets held by element name and shares one such configuration
// across the process. Load opens and checks the file, then hands its text to Parse;
// SetModuleConfig publishes a result and GetModuleConfig hands it out. The mutex guards only the
// shared pointer, so a reader keeps using its own reference while another thread publishes a
// replacement.
std::mutex g_mutex;
std::shared_ptr<const ModuleConfig> g_config;

}  // namespace

std::optional<std::string> ConfigElement::Get(std::string_view name) const {
  const auto it = attributes.find(name);
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const ModuleConfig> ModuleConfig::Parse(std::string_view text, std::string* error) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed) {
    *error = std::string("not XML: ") + parsed.description() + " at offset " +
             std::to_string(parsed.offset);
    return nullptr;
  }
  auto config = std::make_shared<ModuleConfig>();
  const pugi::xml_node root = doc.document_element();
  for (const pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    // Repeated elements share one entry and the later attribute wins: a=1 followed by a second
    // element of that name with a=2 b=3 leaves a=2 b=3.
    ConfigElement& element = config->elements_[child.name()];
    for (const pugi::xml_attribute a : child.attributes()) {
      element.attributes[a.name()] = a.value();
    }
  }
  return config;
}

std::shared_ptr<const ModuleConfig> ModuleConfig::Load(const std::string& path, std::string* line) {
  // O_NONBLOCK keeps a FIFO at this path from stalling the open before S_ISREG can refuse it;
  // O_NOFOLLOW makes a symbolic link as the last component fail.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT)
      line->assign("Config <" + path + "> can't be opened: " + std::strerror(errno) +
                   "; defaults are used");
    return std::make_shared<ModuleConfig>();
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20);
  if (ok && geteuid() == 0 && (st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0)) {
    ::close(fd);
    line->assign("Config <" + path +
                 "> is not owned by root or is writable by others; defaults are used");
    return std::make_shared<ModuleConfig>();
  }
  if (ok) {
    text.resize(static_cast<std::size_t>(st.st_size));
    // A short read counts as failure, so a partly read file never reaches Parse.
    ok = ::read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  std::string error;
  std::shared_ptr<const ModuleConfig> config = ok ? Parse(text, &error) : nullptr;
  if (!config) {
    line->assign("Config <" + path + "> can't be read" + (error.empty() ? "" : ": " + error) +
                 "; defaults are used");
    return std::make_shared<ModuleConfig>();
  }
  return config;
}

// The reference to a found element lives only as long as this configuration, so callers must hold
// its shared_ptr meanwhile.
const ConfigElement& ModuleConfig::Element(std::string_view name) const {
  static const ConfigElement kEmpty;
  const auto it = elements_.find(name);
  return it == elements_.end() ? kEmpty : it->second;
}

void SetModuleConfig(std::shared_ptr<const ModuleConfig> config) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_config = std::move(config);
}

std::shared_ptr<const ModuleConfig> GetModuleConfig() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_config) g_config = std::make_shared<ModuleConfig>();
  return g_config;
}

}  // namespace app_core
