// The module's config.qvm: one element per library (engine, archives, memory, ...), each a set
// of attributes that the library reads with its own defaults.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app_core {

struct ConfigElement {
  std::map<std::string, std::string, std::less<>> attributes;
  std::optional<std::string> Get(std::string_view name) const;
};

class ModuleConfig {
 public:
  // The children of the document's root element; nullptr with *error when it is not XML.
  static std::shared_ptr<const ModuleConfig> Parse(std::string_view text, std::string* error);
  // Reads the file; missing gives an empty config. As root, a file not owned by root or
  // writable by others is refused: *line tells why and the config is empty.
  static std::shared_ptr<const ModuleConfig> Load(const std::string& path, std::string* line);

  // Empty when the element is missing.
  const ConfigElement& Element(std::string_view name) const;

 private:
  std::map<std::string, ConfigElement, std::less<>> elements_;
};

// The config of the service manager last created; an empty one before.
void SetModuleConfig(std::shared_ptr<const ModuleConfig> config);
std::shared_ptr<const ModuleConfig> GetModuleConfig();

}  // namespace app_core
