// The machine identifier: the PCID text computed from the system's identity files, and the
// 16-byte machine id parsed from it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"

namespace zeph {

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (length 36) or the same in braces (length 38),
// either letter case, into 16 bytes in text order. 0, or 0x80000311 with out unspecified.
oqa::result_t ParseGuid(const char* text, std::size_t length, std::uint8_t out[16]) noexcept;

namespace midcalc {

// The PCID when no source answers.
inline constexpr char16_t kDefaultPcid[] = u"{DEFA1111-2222-3333-4444-555555555555}";
// What boards without a real identity report as their UUID.
inline constexpr char kDummyMainboardId[] = "03000200-0400-0500-0006-000700080009";

// The files the sources read, in the order they are tried. The texts must outlive every user.
struct SystemFiles {
  const char* mainboard_id = "/sys/class/dmi/id/product_uuid";
  const char* dbus_machine_id = "/var/lib/dbus/machine-id";
  const char* disk_serial_page = "/sys/block/sda/device/vpd_pg80";
  const char* boot_id = "/proc/sys/kernel/random/boot_id";
};

// The sources. Each takes the tracer from the locator, writes out only on success and answers 0
// or the code of what failed; a text that is not a GUID is refused with 0x80000311, so that the
// next source is tried instead of handing a machine id that cannot be parsed.
oqa::result_t ReadMainboardId(oqa::IServiceLocator* locator, const SystemFiles& files,
                              oqa::types::string_t* out);
oqa::result_t ReadDiskSerial(oqa::IServiceLocator* locator, const SystemFiles& files,
                             oqa::types::string_t* out);
oqa::result_t FromMainboardId(oqa::IServiceLocator* locator, const SystemFiles& files,
                              oqa::types::u16string_t* out);
bool IsDummyMainboard(oqa::IServiceLocator* locator, const oqa::types::u16string_t& pcid);
oqa::result_t FromDbusMachineId(oqa::IServiceLocator* locator, const SystemFiles& files,
                                oqa::types::u16string_t* out);
oqa::result_t FromHardwareInfo(oqa::IServiceLocator* locator, const SystemFiles& files,
                               oqa::types::u16string_t* out);
oqa::result_t FromBootId(oqa::IServiceLocator* locator, const SystemFiles& files,
                         oqa::types::u16string_t* out);
// The first source that answers; 0x80000040 after "Generate PCID failed" when none does.
oqa::result_t GenerateMachineIdOnline(oqa::IServiceLocator* locator, const SystemFiles& files,
                                      oqa::types::u16string_t* out);
// The machine-id text derived from a PCID; on this platform the PCID itself.
oqa::result_t MakePseudoGuid(const oqa::types::u16string_t& pcid, oqa::types::u16string_t* out);

// The PCID and machine-id texts of one set of files, each computed once and then answered from
// its cache. Any thread may ask; each text has a recursive mutex held for the whole calculation,
// taken in the order machine id, then PCID.
class Identifiers {
 public:
  explicit Identifiers(const SystemFiles& files);
  ~Identifiers();
  Identifiers(const Identifiers&) = delete;
  Identifiers& operator=(const Identifiers&) = delete;

  // 0 with the PCID (the default one when no source answers); the code of an exception, which
  // leaves the cache empty for the next call. 0x80000046 without a locator or out.
  oqa::result_t GetPcid(oqa::IServiceLocator* locator, oqa::types::u16string_t* out);
  // 0 with the machine-id text; 0x80000046 without a locator or out; the error of GetPcid.
  oqa::result_t GetMachineId(oqa::IServiceLocator* locator, oqa::types::u16string_t* out);

 private:
  SystemFiles files_;
  pthread_mutex_t pcid_mutex_;
  pthread_mutex_t machine_id_mutex_;
  oqa::types::u16string_t pcid_;        // empty until computed
  oqa::types::u16string_t machine_id_;  // empty until computed
};

// The process's identifiers over the real system files, made on first use, gone at exit.
Identifiers& ProcessIdentifiers();

// The process's PCID and machine-id text.
oqa::result_t GetPcid(oqa::IServiceLocator* locator, oqa::types::u16string_t* out);
oqa::result_t GetMachineId(oqa::IServiceLocator* locator, oqa::types::u16string_t* out);

}  // namespace midcalc
}  // namespace zeph
