// The providers' roots, read from config.qvm.
#include "modules/avengine/providers/roots.h"

namespace avengine::providers {
namespace {

// Fills a ProviderRoots from the module configuration by walking a table that ties an element and
// attribute to a member. A value that is absent or refused leaves the member at its default, so a
// new root needs a member and a table row but no new code.
struct RootField {
  const char* element;
  const char* attribute;
  std::string ProviderRoots::*field;
  bool may_be_empty;
};

const RootField kFields[] = {
    {"roots", "fs", &ProviderRoots::fs, false},
    {"roots", "sys", &ProviderRoots::sys, false},
    {"roots", "dev", &ProviderRoots::dev, false},
    {"roots", "proc", &ProviderRoots::proc, false},
    {"roots", "efivars", &ProviderRoots::efivars, false},
    {"roots", "offline", &ProviderRoots::offline, true},
    {"roots", "data", &ProviderRoots::data, true},
    {"fwt", "dpkg", &ProviderRoots::dpkg, false},
    {"fwt", "apt", &ProviderRoots::apt, false},
    {"fwt", "aptLists", &ProviderRoots::apt_lists, false},
};

}  // namespace

ProviderRoots ReadRoots(const app_core::ModuleConfig& config, std::vector<std::string>* lines) {
  ProviderRoots roots;
  for (const RootField& f : kFields) {
    const auto value = config.Element(f.element).Get(f.attribute);
    if (!value) continue;
    // Empty passes only for offline and data. Any other value must start with '/' and hold no NUL,
    // at which a C path call would cut it short.
    if ((value->empty() && f.may_be_empty) ||
        (!value->empty() && value->front() == '/' && value->find('\0') == std::string::npos)) {
      roots.*f.field = *value;
    } else if (lines) {
      lines->push_back(std::string("zph: avengine: config: ") + f.element + " " + f.attribute +
                       " is not an absolute path, the default is kept");
    }
  }
  return roots;
}

// Reads the configuration at each call and passes no list, so refused values go unreported here.
ProviderRoots CurrentRoots() { return ReadRoots(*app_core::GetModuleConfig(), nullptr); }

}  // namespace avengine::providers
