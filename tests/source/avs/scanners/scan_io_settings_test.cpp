// The settings records made from the settings manager's process settings: the 232-byte scan I/O
// settings of the boot and startup scans, read at their offsets, from hand-made 224-byte process
// settings, and the engine's form of the process settings.
#include "source/avs/scanners/scan_io_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "system_scan_doubles.h"

namespace zeph::avs::test {
namespace {

template <class T>
T At(const avengine::ProcessSettings& record, std::size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
  return value;
}

const oqa::types::u16string_t& StringAt(const avengine::ProcessSettings& record,
                                        std::size_t offset) {
  return *reinterpret_cast<const oqa::types::u16string_t*>(
      reinterpret_cast<const unsigned char*>(&record) + offset);
}

TEST(ScanIoSettingsTest, HandMadeProcessSettingsBecomeTheScanIoRecord) {
  static const struct {
    const char* name;
    std::string path;
    std::u16string wide;  // the text at offset 8
  } cases[] = {
      {"ASCII", "/dev/sda1", u"/dev/sda1"},
      {"two-byte", "/boot/caf\xC3\xA9", u"/boot/caf\u00e9"},
      {"four-byte", "/x/\xF0\x9F\x98\x80", std::u16string{u'/', u'x', u'/', 0xD83D, 0xDE00}},
      {"empty", "", u""},
      {"cut short", "/x/\xE2\x82", u""},
      {"continuation as lead", "/x/\x80", u""},
      {"over-long", "/x/\xC0\xAF", u""},
      {"encoded surrogate", "/x/\xED\xA0\x80", u""},
      {"above U+10FFFF", "/x/\xF4\x90\x80\x80", u""},
  };
  AvsEnvironment env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    avengine::ProcessSettings out;
    out.extra2 = 7;
    out.second.assign(u"left over");
    ASSERT_EQ(ConvertToScanIoSettings(&env.locator, HandMadeSettings(c.path), &out), oqa::rc::kOk);
    EXPECT_EQ(At<std::uint32_t>(out, 0), 232u);
    EXPECT_EQ(At<std::uint32_t>(out, 4), 0u);
    EXPECT_EQ(Std(StringAt(out, 8)), c.wide);
    EXPECT_EQ(StringAt(out, 8).get_allocator(), &env.allocator);
    const std::uint32_t numbers[] = {21, 22, 23, 24, 25, 26};  // type to hexelvl
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(At<std::uint32_t>(out, 56 + 4 * i), numbers[i]) << "offset " << 56 + 4 * i;
    }
    EXPECT_EQ(At<std::uint32_t>(out, 80), 28u);  // hflag
    for (std::size_t offset = 84; offset < 100; offset += 4) {
      EXPECT_EQ(At<std::uint32_t>(out, offset), 0u) << "offset " << offset;
    }
    EXPECT_EQ(At<std::uint32_t>(out, 100), 27u);  // hscrlvl
    EXPECT_EQ(At<std::uint32_t>(out, 104), 5u);   // the processing mode of boot and startup
    EXPECT_EQ(At<std::uint32_t>(out, 108), 0u);
    EXPECT_TRUE(StringAt(out, 112).empty());
    EXPECT_TRUE(StringAt(out, 160).empty());
    EXPECT_EQ(At<std::uint64_t>(out, 208), 0u);
    EXPECT_EQ(At<std::uint32_t>(out, 216), 31u);  // process-settings offset 96
    EXPECT_EQ(At<std::uint32_t>(out, 220), 32u);  // process-settings offset 100
    EXPECT_EQ(At<std::uint64_t>(out, 224), 0u);
  }
}

TEST(ScanIoSettingsTest, OnlyA224ByteRecordWithALocatorConverts) {
  AvsEnvironment env;
  static const struct {
    const char* name;
    std::uint32_t size;
    bool locator;
  } cases[] = {
      {"size 0", 0, true},
      {"size 223", 223, true},
      {"size 232", 232, true},
      {"no locator", 224, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AvengineSettings process = HandMadeSettings("/dev/sda");
    process.size = c.size;
    avengine::ProcessSettings out;
    out.type = 99;
    EXPECT_EQ(ConvertToScanIoSettings(c.locator ? &env.locator : nullptr, process, &out),
              oqa::rc::kInvalidArgument);
    EXPECT_EQ(out.type, 99u);
  }
  EXPECT_EQ(ConvertToScanIoSettings(&env.locator, HandMadeSettings(""), nullptr),
            oqa::rc::kInvalidArgument);
}

TEST(ScanIoSettingsTest, TheEngineFormCopiesEveryField) {
  const AvengineSettings process = HandMadeSettings("/efi/boot.efi");
  const avengine::ScanIoSettings settings = ToEngineScanSettings(process);
  static_assert(sizeof settings == sizeof process);
  // The two records share one layout: field by field, the bytes of the numbers agree.
  const auto* a = reinterpret_cast<const unsigned char*>(&settings);
  const auto* b = reinterpret_cast<const unsigned char*>(&process);
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
  EXPECT_EQ(std::memcmp(a + 56, b + 56, 48), 0);
  EXPECT_EQ(std::memcmp(a + 200, b + 200, 24), 0);
  EXPECT_EQ(std::string(settings.name.data(), settings.name.size()), "/efi/boot.efi");
  EXPECT_EQ(std::string(settings.second.data(), settings.second.size()), "second text");
  EXPECT_EQ(std::string(settings.third.data(), settings.third.size()), "third text");
}

}  // namespace
}  // namespace zeph::avs::test
