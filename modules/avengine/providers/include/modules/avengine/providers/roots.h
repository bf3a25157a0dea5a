// Where the providers find the system they look at: the folders of config.qvm's `roots` and
// `fwt` elements, so that tests point them at fixture trees.
#pragma once

#include <string>
#include <vector>

#include "modules/app_core/module_config.h"

namespace avengine::providers {

struct ProviderRoots {
  std::string fs = "/";
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
  std::string efivars = "/sys/firmware/efi/efivars";
  std::string offline;                 // another installed system; empty: none
  std::string data;                    // clean-up backups; empty: %Data% of the environment
  std::string dpkg = "/var/lib/dpkg";  // dpkg's status and info folder
  std::string apt = "/var/cache/apt";  // apt's cache: archives/ and the lists beside it
  std::string apt_lists = "/var/lib/apt/lists";
};

// Each value that is not an absolute path adds a line to *lines and keeps its default.
ProviderRoots ReadRoots(const app_core::ModuleConfig& config, std::vector<std::string>* lines);
// The roots of the module's current config.
ProviderRoots CurrentRoots();

}  // namespace avengine::providers
