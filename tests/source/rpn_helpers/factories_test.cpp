// The five cloud helper units' factory getters and the interfaces their objects answer.
#include "rpn_helpers_test_support.h"

namespace rpn_helpers::test {
namespace {

using Getter = result_t (*)(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory**);

// Puts five factory getters through the same checks by walking a table of class and interface ids.
// For each row the getter yields a factory, the factory yields an object, and the object's
// interface pointers are compared with one another. The object pointer in the test keeps the
// instance alive throughout, since Query hands back pointers without a reference. A death test
// then gives each getter the reserved class id.
struct Unit {
  const char* name;
  Getter getter;
  oqa::clsid_t clsid;
  oqa::iid_t first;   // the default face
  oqa::iid_t second;  // a second face, or 0
};

const Unit kUnits[] = {
    {"helper", RPN_Lib::GetRpnHelperFactory, 0xa3b4b3e0, 0xcb1a15fb, 0},
    {"permissions", GetRpnPermissionsFactory, 0x43c84382, 0x7da3819e, 0xfe47376c},
    {"cache", GetObjectsCacheFactory, 0x93f2f96b, 0xfd330cce, 0x605283f3},
    {"facade", GetAmRpnFacadeFactory, 0xa66850ae, 0xb2e20da6, 0},
    {"hash mode", GetHashModeProviderFactory, 0xa801d4cc, 0xfba29e8e, 0},
};

// Gives back the reference that QueryInterface added, so the returned pointer is good for
// comparing, or for use while the caller holds the object some other way.
void* Query(oqa::IObject* object, oqa::iid_t iid, result_t* r) {
  void* out = nullptr;
  *r = object->QueryInterface(iid, &out);
  if (out) static_cast<oqa::IObject*>(out)->Release();
  return out;
}

TEST_F(HelperTest, FactoryGettersAndInterfaces) {
  for (const Unit& unit : kUnits) {
    SCOPED_TRACE(unit.name);
    objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(unit.getter(&product, unit.clsid, factory.put()), rc::kOk);
    objptr_t<oqa::IObject> object;
    ASSERT_EQ(factory->CreateInstance(&product, 0, object.put_void()), rc::kOk);

    result_t r = rc::kUnexpected;
    void* const by_default = Query(object.get(), 0, &r);
    EXPECT_EQ(r, rc::kOk);
    // Interface id 0 and the unit's first id must lead to the very same pointer.
    EXPECT_EQ(Query(object.get(), unit.first, &r), by_default);
    EXPECT_EQ(r, rc::kOk);
    if (unit.second) {
      void* const second = Query(object.get(), unit.second, &r);
      EXPECT_EQ(r, rc::kOk);
      EXPECT_NE(second, nullptr);
      EXPECT_NE(second, by_default);
      // The second face answers the same object's ids.
      EXPECT_EQ(Query(static_cast<oqa::IObject*>(second), unit.first, &r), by_default);
    }
    EXPECT_EQ(Query(object.get(), 0x12345678, &r), nullptr);
    EXPECT_EQ(r, rc::kInterfaceNotSupported);

    // Starts as a non-null address that is never followed, so the null found afterwards proves
    // that the getter cleared it on failure.
    oqa::IObjectFactory* other = reinterpret_cast<oqa::IObjectFactory*>(&r);
    EXPECT_EQ(unit.getter(&product, unit.clsid + 1, &other), rc::kNotImplemented);
    EXPECT_EQ(other, nullptr);
  }
}

TEST(RpnHelpersFactoryDeathTest, ReservedClassIdEndsTheProcess) {
  // This style starts the test binary afresh for the child process instead of going on from a bare
  // fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Unit& unit : kUnits) {
    SCOPED_TRACE(unit.name);
    oqa::IObjectFactory* factory = nullptr;
    EXPECT_DEATH(unit.getter(nullptr, oqa::kTerminateClassId, &factory), "");
  }
}

}  // namespace
}  // namespace rpn_helpers::test
