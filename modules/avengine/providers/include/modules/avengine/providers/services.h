// The engine-side providers' rows in the service manager's table.
#pragma once

#include "modules/app_core/service_table.h"

namespace avengine_providers {

// Boot and startup scanners, the engine-side file and disk factories.
void AppendServices(app_core::ServiceTable& table);

}  // namespace avengine_providers
