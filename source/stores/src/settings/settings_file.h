// The reading of the settings file "settings_quibl.dat": its twelve sections, each key over one
// built-in default.
#pragma once

#include <string>

#include "component/oqa/storage/istorage.h"
#include "component/oqa/tracer/itracer.h"
#include "settings_values.h"

namespace zeph {

// Reads the sections of the opened document in their fixed order into values. *avengine_read
// tells, as soon as that first section is done, whether it was read completely. A name of an
// environment variable that does not convert throws, which ends the reading there. A text value
// (or a variable's name) longer than kSettingsValueLimit ends the reading too, logged, with its
// key in *long_key.
void ReadSettingsSections(oqa::ITracer* tracer, oqa::IStorage* root, SettingsValues& values,
                          bool* avengine_read, std::string* long_key);

}  // namespace zeph
