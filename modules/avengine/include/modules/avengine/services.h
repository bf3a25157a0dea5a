// The engine library's rows in the service manager's table.
#pragma once

#include "modules/app_core/service_table.h"

namespace avengine {

// The engine (with its information and init interfaces) and the catalog cache manager.
void AppendServices(app_core::ServiceTable& table);

}  // namespace avengine
