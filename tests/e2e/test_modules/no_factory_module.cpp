// A loadable module that offers no object factory: a client module the program must refuse.
#include "component/oqa/rtl/module_export.h"
#include "component/oqa/rtl/objbase.h"

OQA_MODULE_EXPORT oqa::result_t oqaCanUnloadModule() { return oqa::rc::kOk; }
