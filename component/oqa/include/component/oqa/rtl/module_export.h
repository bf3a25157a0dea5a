// The one way a module makes a symbol visible: every library is built with hidden visibility,
// and only a module's entry points (`oqaGetObjectFactory`, `oqaCanUnloadModule`) carry this mark.
#pragma once

#define OQA_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
