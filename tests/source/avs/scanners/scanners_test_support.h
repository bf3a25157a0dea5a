// What the scanners' tests share: the lines a component wrote, the product's settings manager
// over a test locator, and scanners made directly from their class.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avs_test_support.h"
#include "source/avs/scanner.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs::test {

// The committed lines that begin with prefix, in order.
inline std::vector<std::string> LinesWith(oqa::test::RecordingTracerImpl& tracer,
                                          const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : tracer.Lines()) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// The product's settings manager, uninitialised: its switches keep what the test sets.
inline oqa::objptr_t<ISettingsManager> MakeSettingsManager(oqa::IServiceLocator* locator) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  oqa::objptr_t<ISettingsManager> settings;
  EXPECT_EQ(GetSettingsManagerFactory(locator, kSettingsManagerClassId, factory.put()),
            oqa::rc::kOk);
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(locator, ISettingsManager::kIid, settings.put_void()),
              oqa::rc::kOk);
  }
  return settings;
}

// A scanner of class T made through the locator's allocator and initialised by init(T&); null
// when either fails.
template <class T, class Init>
oqa::objptr_t<IScanner> MakeScanner(oqa::IServiceLocator* locator, Init&& init,
                                    oqa::result_t* init_result = nullptr) {
  oqa::Object<T, oqa::LocatorObjectFactory>* object = nullptr;
  oqa::objptr_t<IScanner> scanner;
  if (oqa::Failed(oqa::CreateObjectNoQuery<T>(locator, &object))) return scanner;
  scanner.attach(static_cast<IScanner*>(object));
  const oqa::result_t r = init(static_cast<T&>(*object));
  if (init_result) *init_result = r;
  return scanner;
}

}  // namespace zeph::avs::test
