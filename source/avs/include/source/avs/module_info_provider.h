// The file-facts service: module information (name, size, version resource, digital signature)
// and one-pass MD5 and SHA-256 digests of a file, for the engine and the scanning service.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/app_core_services.h"
#include "source/avs/avs_object.h"

namespace module_info_provider {

// The signature facts as the signature provider delivers them; the texts after the
// organisation, the values and the lists are copied by position.
struct SignatureDetails : app_core::SignatureFacts {};

// A version resource's texts and numbers; which entry of the string table each text holds is
// the extractor's.
struct VersionDetails {
  oqa::types::u16string_t text1;
  oqa::types::u16string_t text2;
  oqa::types::u16string_t text3;
  oqa::types::u16string_t text4;  // never written by the service
  std::uint16_t fileVersion[4] = {};
  oqa::types::u16string_t text5;
  std::uint16_t productVersion[4] = {};
  oqa::types::u16string_t text6;
};

struct ModuleVersion {
  oqa::types::u16string_t text1;
  oqa::types::u16string_t text2;
  oqa::types::u16string_t text3;
  oqa::types::u16string_t text4;
  std::uint16_t fileVersion[4] = {};
};

// What module information objects ask of the service for the file they hold.
class IApplicationManagerHelper : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x654dc6b7;
  virtual oqa::result_t GetSignatureInfo(oqa::IIO* io, SignatureDetails* details) = 0;
  // language: a language-and-code-page key in hexadecimal; null or empty picks the table.
  virtual oqa::result_t GetVersionInfo(oqa::IIO* io, const char16_t* language,
                                       VersionDetails* details) = 0;

 protected:
  ~IApplicationManagerHelper() = default;
};

}  // namespace module_info_provider

namespace app_ctrl {

// The facts of one file. The three module information ids answer the same object with this
// one slot layout.
class IModuleInfo : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xfcf7f7fe;
  virtual oqa::result_t Reserved3() = 0;  // 0x80000043
  virtual oqa::result_t GetFileName(oqa::types::u16string_t* name) = 0;
  virtual oqa::result_t GetFileSize(std::uint64_t* size) = 0;
  virtual oqa::result_t GetVersion(module_info_provider::ModuleVersion* version) = 0;
  virtual oqa::result_t GetSignature(zeph::avs::SignatureInfo* signature) = 0;
  virtual oqa::result_t Reserved8() = 0;  // 0x80000043
  virtual oqa::result_t Reserved9() = 0;  // 0x80000043
  virtual oqa::result_t GetVersionInfo(const char16_t* language,
                                       module_info_provider::VersionDetails* details) = 0;
  virtual oqa::result_t GetSignatureInfo(module_info_provider::SignatureDetails* details) = 0;

 protected:
  ~IModuleInfo() = default;
};

class IModuleInfo2 : public IModuleInfo {
 public:
  static constexpr oqa::iid_t kIid = 0x8bf0c768;

 protected:
  ~IModuleInfo2() = default;
};

class IModuleInfo3 : public IModuleInfo2 {
 public:
  static constexpr oqa::iid_t kIid = 0x4115f24e;

 protected:
  ~IModuleInfo3() = default;
};

class IModuleInfoProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x06b550a8;
  virtual oqa::result_t Reserved3() = 0;  // 0x80000043

 protected:
  ~IModuleInfoProvider() = default;
};

class IModuleInfoProvider2 : public IModuleInfoProvider {
 public:
  static constexpr oqa::iid_t kIid = 0x3bf386b0;
  // Opens the file for reading through the plain file factory.
  virtual oqa::result_t CreateModuleInfoByPath(const char16_t* path, IModuleInfo3** out) = 0;
  virtual oqa::result_t CreateModuleInfoByIo(oqa::IIO* io, IModuleInfo3** out) = 0;

 protected:
  ~IModuleInfoProvider2() = default;
};

// The digests read the whole I/O from its start in one pass and leave it after the last byte.
class IIoMD5HashProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xc8dbc17d;
  virtual oqa::result_t CalcMd5(oqa::IIO* io, std::uint8_t* md5) = 0;  // 16 bytes

 protected:
  ~IIoMD5HashProvider() = default;
};

class IIoSha256HashProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x6274db84;
  virtual oqa::result_t CalcSha256(oqa::IIO* io, std::uint8_t* sha256) = 0;  // 32 bytes

 protected:
  ~IIoSha256HashProvider() = default;
};

class IIoSha256Md5HashProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xf582f39b;
  // Both outputs are cleared first, also when the call fails.
  virtual oqa::result_t CalcSha256Md5(oqa::IIO* io, std::uint8_t* md5, std::uint8_t* sha256) = 0;

 protected:
  ~IIoSha256Md5HashProvider() = default;
};

}  // namespace app_ctrl

namespace module_info_provider {

// The class id and registration name of the service in the product's service table.
inline constexpr oqa::clsid_t kApplicationManagerClassId = 0x1f8f4f7b;
inline constexpr char kApplicationManagerName[] = "IModuleInfoProvider";
// The interface ids it is registered under; the helper face is reached only through the
// references that module information objects hold.
inline constexpr oqa::iid_t kApplicationManagerServiceIids[] = {
    app_ctrl::IModuleInfoProvider::kIid, app_ctrl::IModuleInfoProvider2::kIid,
    app_ctrl::IIoMD5HashProvider::kIid, app_ctrl::IIoSha256HashProvider::kIid,
    app_ctrl::IIoSha256Md5HashProvider::kIid};

// The unit's factory getter: a generic factory of the service for kApplicationManagerClassId,
// 0x80000043 for any other class id; 0xbad1bad1 ends the process.
oqa::result_t GetApplicationManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                           oqa::IObjectFactory** out) noexcept;

// A module information object over io that asks helper for version and signature; 0x80000046
// without helper, I/O or out.
oqa::result_t CreateModuleInfo(oqa::IServiceLocator* locator, IApplicationManagerHelper* helper,
                               oqa::IIO* io, app_ctrl::IModuleInfo3** out) noexcept;

// The text read as an unsigned hexadecimal number; 0 when it is not one.
std::uint32_t ParseHexNumber(const char16_t* text) noexcept;

// The names the signature dump gives the bits of zeph::avs::SignatureFlags; null for a bit
// without one.
const char* GetSignatureFlagName(std::uint32_t bit) noexcept;

}  // namespace module_info_provider
