// The cloud-reputation library: its settings, the rows it adds to the service manager's table,
// and the JSON protocol it speaks with the cloud service (README.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/oqa/meta/serobj_descriptor.h"
#include "modules/api/rpn/cloud.h"
#include "modules/api/rpn/engine_target.h"
#include "modules/api/rpn/features.h"
#include "modules/app_core/module_config.h"
#include "modules/app_core/service_table.h"
#include "modules/rpn/http_client.h"

namespace rpn {

// The `cloud` element of config.qvm.
struct CloudSettings {
  std::string endpoint;  // "": offline, no socket is ever opened
  HttpSettings http;
  std::uint32_t status_ttl_ms = 60000;  // how long a status answer is reused
  std::size_t queue = 1000;             // statistics records kept for sending
  std::size_t p2p_cap = 32u << 20;      // largest p2p stream
};

// The settings of the services made from now on; the `cloud` element of the module's config.qvm
// is laid over them when the shared state is made.
void SetCloudSettings(const CloudSettings& settings);
// base with the values of the `cloud` element (endpoint, connectTimeout and requestTimeout in
// milliseconds, caFile, connectTo as blank-separated entries); a value that is not valid keeps
// the base's and adds a line to *notes.
CloudSettings WithModuleConfig(const CloudSettings& base, const app_core::ModuleConfig& config,
                               std::vector<std::string>* notes);
// Adds the library's rows; the second form sets the settings first.
void AppendServices(app_core::ServiceTable& table);
void AppendServices(app_core::ServiceTable& table, const CloudSettings& settings);

// The feature ids the library asks the permission checker about (the product's feature table
// holds the same names).
std::uint32_t FeatureId(const char* name);
inline constexpr const char* kFeatureReputation = requirements::kFeatureReputation;
inline constexpr const char* kFeatureP2p = requirements::kFeatureP2p;
inline constexpr const char* kFeatureRpnq = requirements::kFeatureRpnq;
inline constexpr const char* kFeatureDiscovery = requirements::kFeatureDiscovery;

// ---- protocol --------------------------------------------------------------------------------

// GET /v1/status: 0 online, 1 offline, 0x80000310 not JSON, 0x8000005d a wrong type.
oqa::result_t ParseStatusBody(const std::string& body, bool* online);
// POST /v1/reputation: exactly `count` answers in order.
std::string BuildReputationBody(const engine::ReputationItem* items, std::size_t count);
oqa::result_t ParseReputationBody(const std::string& body, std::size_t count,
                                  engine::ReputationAnswer* answers);
// A record walked through its descriptor (README.md); throws on a descriptor it cannot read.
std::string SerializeRecord(const void* record, const oqa::SerObjDescriptor* descriptor);
// "0x" and lower-case hex; false for anything else.
bool ParseStatKey(const char16_t* begin, const char16_t* end, std::uint32_t* type_id);
// The path without the user's name: kPathTemplate* and the rest.
std::uint32_t EncodePath(const std::u16string& path, std::u16string* encoded);

}  // namespace rpn
