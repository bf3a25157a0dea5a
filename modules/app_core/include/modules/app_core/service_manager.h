// The service manager: the module's creator class and the locator that answers from the table.
#pragma once

#include "component/oqa/rtl/objbase.h"
#include "modules/app_core/service_table.h"

namespace app_core::service_manager {

// Builds the table of every library the module links.
using TableBuilder = void (*)(ServiceTable& table);

// The factory getter of the creator class (0x97e38358); builders fill the table of every
// service manager the creator makes.
oqa::result_t GetServiceManagerCreatorFactory(std::span<const TableBuilder> builders,
                                              oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                              oqa::IObjectFactory** out) noexcept;

}  // namespace app_core::service_manager
