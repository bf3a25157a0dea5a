// The statistics records and their descriptors: every table against the field list the cloud
// service knows, the layouts, the defaults, copies and moves through the helper objects, and the
// four sent records read back after the library's serializer has walked them.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modules/rpn/cloud_library.h"
#include "rpn_helpers_test_support.h"
#include "source/rpn_helpers/stat_records.h"

namespace rpn_helpers::test {
namespace {

using rpn::stat::LicenseInfo;
using rpn::stat::PMX2Statistics;
using rpn_threat_stat::byte_vector_t;
using rpn_threat_stat::CommonHeader;
using rpn_threat_stat::RpnAmsiDetectInfo;
using rpn_threat_stat::RpnIdsEventInfo;
using rpn_threat_stat::RpnMavDetectInfo;
using rpn_threat_stat::RpnMavDetectInfoFA;
using rpn_threat_stat::RpnOasDetectInfo;
using rpn_threat_stat::RpnOasDetectInfoFA;
using rpn_threat_stat::RpnOdsDetectInfo;
using rpn_threat_stat::RpnOdsDetectInfoFA;
using rpn_threat_stat::RpnPdmDetectInfo;
using rpn_threat_stat::RpnPdmDetectInfoFA;
using rpn_threat_stat::RpnRevokedDetectInfo;
using rpn_threat_stat::RpnScDetectInfo;
using rpn_threat_stat::RpnWavDetectInfo;
using rpn_threat_stat::RpnWavDetectInfoFA;
using rpn_threat_stat::verdict_info_t;

// What one record's descriptor is expected to hold. The cell is kept by address and read when a
// test runs, so building this list doesn't depend on the descriptor pointer being filled in
// already.
struct Family {
  const char* name;
  const oqa::SerObjDescriptor* const* cell;
  std::uint32_t type_id;
  std::uint64_t size;
  // Names stand in row order, because the test compares them with the descriptor by index.
  std::vector<std::string> fields;  // "" for the base row
};

// Type id and size are taken from T itself, so only the name and the field list are written by
// hand and can disagree with the descriptor.
template <class T>
Family Of(const char* name, std::vector<std::string> fields) {
  return {name, &oqa::DescriptorOf<T>::cell, T::kTypeId, sizeof(T), std::move(fields)};
}

// Built on the first call and shared afterwards. A record that gains, loses or reorders a field
// needs the same change in its list here.
const std::vector<Family>& Records() {
  static const std::vector<Family> records = {
      Of<verdict_info_t>("verdict_info_t", {"base_rec_id", "base_rec_revision", "base_rec_type",
                                            "last_base_update_time"}),
      Of<CommonHeader>("CommonHeader", {"os_version", "os_sp"}),
      Of<RpnOdsDetectInfo>(
          "RpnOdsDetectInfo",
          {"hdr", "version", "flags", "verdict", "verdict_info", "vulnerability_code",
           "vulnerability_severity", "object_md5", "object_size", "object_name", "object_base_path",
           "object_path_template", "object_type", "object_is_pe", "file_type_ex", "action_id",
           "object_sha2", "detect_flags", "object_path_template2"}),
      Of<RpnRevokedDetectInfo>(
          "RpnRevokedDetectInfo",
          {"hdr", "version", "verdict", "verdict_info", "object_md5", "object_size", "object_name",
           "object_base_path", "object_path_template", "object_type", "file_type_ex",
           "detection_method", "fa_type", "object_sha2", "object_path_template2"}),
      Of<RpnOasDetectInfo>(
          "RpnOasDetectInfo",
          {"hdr", "version", "flags", "verdict", "verdict_info", "object_md5", "object_size",
           "object_name", "object_base_path", "object_path_template", "object_type", "object_is_pe",
           "file_type_ex", "object_sha2", "detect_flags", "object_path_template2"}),
      Of<RpnMavDetectInfo>("RpnMavDetectInfo",
                           {"hdr", "version", "flags", "verdict", "verdict_info", "object_md5",
                            "object_size", "object_type", "object_is_pe", "app_file_md5",
                            "app_file_size", "app_file_name", "file_type_ex", "object_sha2",
                            "detect_flags", "app_file_sha256", "mail_source", "object_file_name"}),
      Of<RpnWavDetectInfo>("RpnWavDetectInfo", {"hdr",
                                                "version",
                                                "flags",
                                                "verdict",
                                                "verdict_info",
                                                "object_md5",
                                                "object_size",
                                                "object_type",
                                                "object_is_pe",
                                                "url",
                                                "referer",
                                                "app_file_md5",
                                                "app_file_size",
                                                "app_file_name",
                                                "safestream_hash",
                                                "mime_file_name",
                                                "host_ip",
                                                "host_ipv6",
                                                "file_type_ex",
                                                "object_sha2",
                                                "detect_flags",
                                                "app_file_sha256"}),
      Of<RpnScDetectInfo>("RpnScDetectInfo",
                          {"hdr", "version", "flags", "verdict", "verdict_info", "object_md5",
                           "object_size", "url", "object_index", "referer", "app_file_md5",
                           "app_file_size", "app_file_name", "file_type_ex", "host_ip", "host_ipv6",
                           "object_sha2", "detected_url", "app_file_sha256"}),
      Of<RpnPdmDetectInfo>("RpnPdmDetectInfo",
                           {"hdr", "version", "flags", "verdict", "verdict_info", "object_md5",
                            "object_size", "object_type", "object_is_pe", "object_sha2"}),
      Of<RpnIdsEventInfo>("RpnIdsEventInfo",
                          {"hdr", "version", "verdict", "verdict_info", "proto", "local_port",
                           "remote_ip", "flags", "position", "connectionType", "trafficSource"}),
      Of<RpnAmsiDetectInfo>(
          "RpnAmsiDetectInfo",
          {"version", "flags", "verdict", "verdict_info", "object_md5", "object_size",
           "object_name", "object_base_path", "object_path_template", "object_type", "object_is_pe",
           "app_file_md5", "app_file_size", "app_file_name", "file_type_ex", "object_sha2",
           "detect_flags", "object_path_template2"}),
      Of<RpnOasDetectInfoFA>("RpnOasDetectInfoFA", {""}),
      Of<RpnOdsDetectInfoFA>("RpnOdsDetectInfoFA", {""}),
      Of<RpnMavDetectInfoFA>("RpnMavDetectInfoFA", {""}),
      Of<RpnWavDetectInfoFA>("RpnWavDetectInfoFA", {""}),
      Of<RpnPdmDetectInfoFA>("RpnPdmDetectInfoFA", {""}),
      Of<PMX2Statistics>("PMX2Statistics",
                         {"ppcsId", "isStartedByUser", "scanTaskResult", "isSilentVisibilityMode",
                          "isFullScan", "caseNumber", "AVTitle", "AVState", "FWTitle", "FWIsOn",
                          "operationSystem", "servicePack", "productLang", "scheduleWasChanged"}),
      Of<LicenseInfo>("LicenseInfo", {"ProdInstYear",     "ProdInstMonth",  "ProdInstDay",
                                      "KeyActYear",       "KeyActMonth",    "KeyActDay",
                                      "MemberID",         "AppID",          "KeySerNum",
                                      "ProdLocalization", "UseRpn",         "RealAppId",
                                      "MachineId",        "LicenseId",      "RpnEnqueueTime",
                                      "SequenceId",       "PpcsId",         "FullProdLocalization",
                                      "ProdInstHour",     "ProdInstMinute", "ProdInstSecond",
                                      "KeyActHour",       "KeyActMinute",   "KeyActSecond",
                                      "ConnectedToVJN"}),
  };
  return records;
}

// How many bytes a row's member takes, from its row and link.
std::uint64_t MemberSize(const oqa::SerFieldDescriptor& row) {
  // Nested and base rows carry a size of 0, so their real extent has to come from the linked type
  // reference. Without this a row such as hdr would seem to take no room, and an overlap with the
  // next member would go unnoticed.
  if (row.flags == oqa::kSerFieldNested || row.flags == oqa::kSerFieldBase) {
    return static_cast<const oqa::SerTypeReference*>(row.link)->size;
  }
  return row.size;
}

// Walks each descriptor row by row up to its end marker, checking the name and place of the member
// and then the rules that depend on the kind of row.
TEST(StatRecordsTest, EveryTableHoldsTheFieldsOfItsRecord) {
  EXPECT_EQ(Records().size(), 18u);
  for (const Family& family : Records()) {
    SCOPED_TRACE(family.name);
    const oqa::SerObjDescriptor* d = *family.cell;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->typeId, family.type_id);
    EXPECT_STREQ(d->name, family.name);
    EXPECT_EQ(d->size, family.size);
    // Both members must hold the same address; the casts to void pointers allow comparing them
    // whatever their declared types are.
    EXPECT_EQ(static_cast<const void*>(d->helper), static_cast<const void*>(d->helperObject));
    EXPECT_EQ(d->reserved1, 0u);

    std::size_t n = 0;
    std::uint64_t end = 0;  // where the previous member ended
    for (; d->fields[n].flags != oqa::kSerFieldEnd; ++n) {
      const oqa::SerFieldDescriptor& row = d->fields[n];
      // Stops the test before an extra row could index past the expected names. Missing rows are
      // caught after the loop, by the comparison of n.
      ASSERT_LT(n, family.fields.size());
      SCOPED_TRACE(family.fields[n]);
      EXPECT_EQ(row.name ? std::string(row.name) : std::string(), family.fields[n]);
      // Rows must follow the memory layout: a gap left by padding is fine, but a member may not
      // begin before the previous one has ended.
      EXPECT_GE(row.offset, end);
      const std::uint64_t size = MemberSize(row);
      end = row.offset + size;
      // The last member may end before the record does, since the compiler can pad the tail.
      EXPECT_LE(end, d->size);
      switch (row.flags) {
        case oqa::kSerFieldPlain:
          EXPECT_EQ(row.size, oqa::SerFieldTypeSize(static_cast<oqa::SerFieldType>(row.type)));
          // Alignment follows the size up to a limit of 8: a 4-byte value needs a multiple of 4,
          // while a 32-byte one needs only a multiple of 8.
          EXPECT_EQ(row.offset % std::min<std::uint64_t>(row.size, 8), 0u);
          EXPECT_EQ(row.link, nullptr);
          break;
        case oqa::kSerFieldFixedArray: {
          std::uint32_t count = 0;
          // The helper wants an object to count, so a zeroed buffer of the row's size takes the
          // member's place. The elements are bytes, which is why the count must equal the size.
          std::vector<unsigned char> storage(row.size);
          EXPECT_EQ(
              static_cast<const oqa::SerVectorHelper*>(row.link)->GetCount(storage.data(), &count),
              oqa::rc::kOk);
          EXPECT_EQ(count, row.size);
          EXPECT_EQ(row.type, static_cast<std::uint32_t>(oqa::SerFieldType::UInt8));
          break;
        }
        case oqa::kSerFieldVector:
          EXPECT_EQ(row.size, 32u);
          EXPECT_EQ(row.offset % 8, 0u);
          // Byte vectors share one helper object, so its address identifies the element type as
          // well.
          EXPECT_EQ(row.link, &oqa::kSerVectorHelper<byte_vector_t>);
          break;
        case oqa::kSerFieldOptional: {
          const auto* ref = static_cast<const oqa::SerTypeReference*>(row.link);
          EXPECT_EQ(ref->flags, oqa::kSerReferenceOptionalValue);
          // An optional is its value plus a flag, padded to the value's alignment: 8 bytes become
          // 16, and a single byte becomes 2. Supporting an optional of another width means
          // extending this expression.
          EXPECT_EQ(row.size, ref->size == 8 ? 16u : 2u);
          ASSERT_NE(ref->element, nullptr);
          // An optional is described in two steps: the outer reference says that the value may be
          // absent, and its element describes the plain value, with the same size.
          EXPECT_EQ(ref->element->flags, oqa::kSerReferencePlainValue);
          EXPECT_EQ(ref->element->size, ref->size);
          EXPECT_NE(ref->helper, nullptr);
          // The value inside an optional is no record, so there is no descriptor to point to,
          // unlike the nested and base rows below.
          EXPECT_EQ(*ref->cell, nullptr);
          break;
        }
        case oqa::kSerFieldNested:
        case oqa::kSerFieldBase: {
          const auto* ref = static_cast<const oqa::SerTypeReference*>(row.link);
          EXPECT_EQ(ref->flags, row.flags);
          EXPECT_EQ(row.size, 0u);
          // Has to hold before the next lines follow the pointer. The row's type is the type id of
          // the record it leads to.
          ASSERT_NE(*ref->cell, nullptr);
          EXPECT_EQ((*ref->cell)->typeId, row.type);
          EXPECT_EQ((*ref->cell)->size, ref->size);
          if (row.flags == oqa::kSerFieldBase) {
            // A base row starts at offset 0 and is as large as the whole record, so a derived
            // record checked here can't add members of its own.
            EXPECT_EQ(row.offset, 0u);
            EXPECT_EQ(ref->size, d->size);
          }
          break;
        }
        default:
          ADD_FAILURE() << "flags 0x" << std::hex << row.flags;
      }
    }
    // Fails when the descriptor ends early; together with the limit inside the loop this makes the
    // two lists equally long.
    EXPECT_EQ(n, family.fields.size());
    // Apart from its flags the end marker is empty, so nothing in it can be taken for a field.
    const oqa::SerFieldDescriptor& last = d->fields[n];
    EXPECT_EQ(last.type, 0u);
    EXPECT_EQ(last.name, nullptr);
    EXPECT_EQ(last.offset, 0u);
    EXPECT_EQ(last.size, 0u);
    EXPECT_EQ(last.link, nullptr);
  }
  // Spot checks of the offsets against the structures.
  EXPECT_EQ(oqa::DescriptorOf<RpnOdsDetectInfo>::cell->fields[16].offset,
            offsetof(RpnOdsDetectInfo, object_sha2));
  // Indexes count from 0, so 24 is the last of the 25 license rows. Inserting a field ahead of it
  // moves the index.
  EXPECT_EQ(oqa::DescriptorOf<LicenseInfo>::cell->fields[24].offset,
            offsetof(LicenseInfo, ConnectedToVJN));
  // Row 12 is the language array, which follows three text fields and several flags, so a slip in
  // the earlier layout would show here.
  EXPECT_EQ(oqa::DescriptorOf<PMX2Statistics>::cell->fields[12].offset,
            offsetof(PMX2Statistics, productLang));
}

// A false alarm record has a single row, which leads to the descriptor of the record it derives
// from. A reader of the descriptor has to follow that link to reach the fields.
TEST(StatRecordsTest, FalseAlarmRecordWalksThroughItsBase) {
  const oqa::SerObjDescriptor* fa = oqa::DescriptorOf<RpnOdsDetectInfoFA>::cell;
  ASSERT_EQ(fa->fields[0].flags, oqa::kSerFieldBase);
  EXPECT_EQ(fa->fields[1].flags, oqa::kSerFieldEnd);
  const auto* ref = static_cast<const oqa::SerTypeReference*>(fa->fields[0].link);
  const oqa::SerObjDescriptor* base = *ref->cell;
  // It must be the very same descriptor, not an equal copy, so a change to the base table reaches
  // the derived record too.
  EXPECT_EQ(base, oqa::DescriptorOf<RpnOdsDetectInfo>::cell);
  std::size_t rows = 0;
  while (base->fields[rows].flags != oqa::kSerFieldEnd) ++rows;
  EXPECT_EQ(rows, 19u);
  RpnOdsDetectInfoFA record;
  // The derived type keeps the base default for version.
  EXPECT_EQ(record.version, 8);
}

// A record built in raw storage through its descriptor's helper.
template <class T>
struct Built {
  Built() { oqa::DescriptorOf<T>::cell->helper->Construct(&storage, nullptr); }
  ~Built() { oqa::DescriptorOf<T>::cell->helper->Destroy(&storage); }
  T& get() { return *reinterpret_cast<T*>(&storage); }
  // A plain byte array has no alignment to speak of, so alignas is what allows treating it as a T.
  alignas(T) unsigned char storage[sizeof(T)];
};

TEST(StatRecordsTest, DefaultsCopiesAndMoves) {
  // The temporary lives until the end of the full expression, so the reference from get() is still
  // valid while version is compared.
  EXPECT_EQ(Built<RpnOdsDetectInfo>().get().version, 8);
  EXPECT_EQ(Built<RpnOdsDetectInfo>().get().flags, 0);
  EXPECT_EQ(Built<RpnRevokedDetectInfo>().get().version, 2);
  {
    Built<RpnAmsiDetectInfo> amsi;
    // This record has no hdr in front, so version comes first and its default of 2 can be read
    // from the first byte.
    EXPECT_EQ(amsi.storage[0], 2);
  }
  EXPECT_FALSE(Built<RpnIdsEventInfo>().get().position.has_value());

  const oqa::SerObjDescriptorHelper* helper = oqa::DescriptorOf<LicenseInfo>::cell->helper;
  Built<LicenseInfo> source;
  EXPECT_FALSE(source.get().ConnectedToVJN.has_value());
  // An unset optional is copied as unset, whatever its value byte holds.
  const unsigned char odd = 0x7f;
  // Writes only the value byte and leaves the flag unset, a state that ordinary assignment doesn't
  // produce. The copy must come out as false, which shows that the stray 0x7f isn't carried over.
  std::memcpy(&source.get().ConnectedToVJN.value, &odd, 1);
  Built<LicenseInfo> copy;
  helper->Copy(&source.get(), &copy.get());
  EXPECT_FALSE(copy.get().ConnectedToVJN.has_value());
  EXPECT_FALSE(copy.get().ConnectedToVJN.value);
  source.get().ConnectedToVJN.reset();

  static const unsigned char kId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The vector is first grown to 16 bytes so that memcpy has room; writing through data() doesn't
  // change the size.
  source.get().MachineId.append_zeros(16);
  std::memcpy(source.get().MachineId.data(), kId, 16);
  source.get().ConnectedToVJN = true;
  source.get().FullProdLocalization = "en-US";
  helper->Copy(&source.get(), &copy.get());
  ASSERT_EQ(copy.get().MachineId.size(), 16u);
  // Differing addresses show that the copy owns its own buffer, so either record can be destroyed
  // without harming the other.
  EXPECT_NE(copy.get().MachineId.data(), source.get().MachineId.data());
  EXPECT_TRUE(copy.get().ConnectedToVJN.has_value());

  Built<LicenseInfo> target;
  // A move returns 1 and takes the contents out of the source. The optional is reset as well,
  // unlike std::optional, which stays engaged after being moved from.
  EXPECT_EQ(helper->Move(&source.get(), &target.get()), 1);
  EXPECT_TRUE(source.get().MachineId.empty());
  ASSERT_EQ(target.get().MachineId.size(), 16u);
  EXPECT_EQ(std::memcmp(target.get().MachineId.data(), kId, 16), 0);
  EXPECT_FALSE(source.get().ConnectedToVJN.has_value());
  EXPECT_TRUE(target.get().ConnectedToVJN.has_value());
  EXPECT_TRUE(target.get().ConnectedToVJN.value);
  EXPECT_EQ(std::string(target.get().FullProdLocalization.c_str()), "en-US");
  // The same object: left alone.
  EXPECT_EQ(helper->Move(&target.get(), &target.get()), 1);
  EXPECT_EQ(target.get().MachineId.size(), 16u);
  EXPECT_TRUE(target.get().ConnectedToVJN.has_value());

  // Create and construct from a source; a refused allocation gives null.
  oqa::test::CountingAllocator allocator;
  // Create takes the memory from the given allocator and copies the first argument into it; the
  // 16-byte id shows that the source was used.
  void* created = helper->Create(&target.get(), &allocator);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(static_cast<LicenseInfo*>(created)->MachineId.size(), 16u);
  // Destroy ends the object's lifetime but doesn't return its memory, so Free has to follow on the
  // same allocator. In the opposite order the destructor would work on freed memory.
  helper->Destroy(created);
  allocator.Free(created);
  allocator.fail_allocations = true;
  EXPECT_EQ(helper->Create(nullptr, &allocator), nullptr);
  // Zero live blocks means that the first record was given back and that the refused call left
  // nothing behind.
  EXPECT_EQ(allocator.live.load(), 0);
}

// The four records the program sends, each field set to a value of its own, as the library's
// serializer writes them and the server's decoder reads them back.
TEST(StatRecordsTest, SentRecordsReadBackFieldByField) {
  // The numbers differ from field to field, so two swapped rows would show up as wrong values.
  // version isn't set and must arrive as its default, 8.
  RpnOdsDetectInfo ods;
  ods.hdr.os_version = "Linux 6.1.0 x86_64";
  ods.hdr.os_sp = "sp";
  ods.flags = 1;
  ods.verdict = "V";
  ods.verdict_info = {11, 12, 13, 14};
  ods.vulnerability_code = 15;
  ods.vulnerability_severity = 16;
  // Only the first byte of this hash and, further down, only the last byte of object_sha2 are set.
  // The text therefore begins with 17 in one and ends with 23 in the other, which checks both byte
  // order and full length.
  ods.object_md5[0] = 0x17;
  ods.object_size = 18;
  // The names are UTF-16 here but come back as ordinary narrow text.
  ods.object_name = u"name";
  ods.object_base_path = u"base";
  ods.object_path_template = 19;
  ods.object_type = 20;
  ods.object_is_pe = true;
  ods.file_type_ex = 21;
  ods.action_id = 22;
  ods.object_sha2[31] = 0x23;
  ods.detect_flags = 24;
  ods.object_path_template2 = 25;
  // The decoder returns a flat map from field name to text. Members of nested records get a dotted
  // key such as hdr.os_sp, strings and byte arrays are quoted, and some integers, object_size
  // among them, are quoted too.
  std::map<std::string, std::string> f = rpn::test::DecodeStatBody(
      rpn::SerializeRecord(&ods, oqa::DescriptorOf<RpnOdsDetectInfo>::cell));
  const std::map<std::string, std::string> expected_ods = {
      {"hdr.os_version", "\"Linux 6.1.0 x86_64\""},
      {"hdr.os_sp", "\"sp\""},
      {"version", "8"},
      {"flags", "1"},
      {"verdict", "\"V\""},
      {"verdict_info.base_rec_id", "\"11\""},
      {"verdict_info.base_rec_revision", "12"},
      {"verdict_info.base_rec_type", "13"},
      {"verdict_info.last_base_update_time", "\"14\""},
      {"vulnerability_code", "15"},
      {"vulnerability_severity", "16"},
      {"object_md5", "\"17000000000000000000000000000000\""},
      {"object_size", "\"18\""},
      {"object_name", "\"name\""},
      {"object_base_path", "\"base\""},
      {"object_path_template", "19"},
      {"object_type", "20"},
      {"object_is_pe", "true"},
      {"file_type_ex", "21"},
      {"action_id", "22"},
      {"object_sha2", "\"" + std::string(62, '0') + "23\""},
      {"detect_flags", "24"},
      {"object_path_template2", "25"},
  };
  // Comparing whole maps also fails on a field that nobody expected, not just on a wrong or
  // missing one.
  EXPECT_EQ(f, expected_ods);

  RpnRevokedDetectInfo revoked;
  revoked.detection_method = 31;
  revoked.fa_type = 32;
  revoked.file_type_ex = 33;
  revoked.object_path_template2 = 34;
  f = rpn::test::DecodeStatBody(
      rpn::SerializeRecord(&revoked, oqa::DescriptorOf<RpnRevokedDetectInfo>::cell));
  // Two of the 15 rows are nested and give way to their own fields: 13 + 2 from hdr + 4 from
  // verdict_info = 19. Most of them were never assigned, so default values are written as well.
  EXPECT_EQ(f.size(), 19u);  // 15 rows, the two nested records flattened
  EXPECT_EQ(f["version"], "2");
  EXPECT_EQ(f["detection_method"], "31");
  EXPECT_EQ(f["fa_type"], "32");
  EXPECT_EQ(f["file_type_ex"], "33");
  EXPECT_EQ(f["object_path_template2"], "34");

  // isSilentVisibilityMode is the one field left alone, and it's still expected in the output, as
  // false.
  PMX2Statistics pmx2;
  pmx2.ppcsId = 41;
  pmx2.isStartedByUser = true;
  pmx2.scanTaskResult = 2;
  pmx2.isFullScan = true;
  pmx2.caseNumber = 5;
  pmx2.AVTitle = u"av";
  pmx2.AVState = 3;
  pmx2.FWTitle = u"fw";
  pmx2.FWIsOn = true;
  pmx2.operationSystem = u"os";
  pmx2.servicePack = u"sp";
  // The array is sent as bytes and not as text, so 'e' and 'n' come back as their hexadecimal
  // codes, 0x65 and 0x6e, joined to 656e.
  pmx2.productLang[0] = 'e';
  pmx2.productLang[1] = 'n';
  pmx2.scheduleWasChanged = true;
  f = rpn::test::DecodeStatBody(
      rpn::SerializeRecord(&pmx2, oqa::DescriptorOf<PMX2Statistics>::cell));
  const std::map<std::string, std::string> expected_pmx2 = {
      {"ppcsId", "41"},
      {"isStartedByUser", "true"},
      {"scanTaskResult", "2"},
      {"isSilentVisibilityMode", "false"},
      {"isFullScan", "true"},
      {"caseNumber", "5"},
      {"AVTitle", "\"av\""},
      {"AVState", "3"},
      {"FWTitle", "\"fw\""},
      {"FWIsOn", "true"},
      {"operationSystem", "\"os\""},
      {"servicePack", "\"sp\""},
      {"productLang", "\"656e\""},
      {"scheduleWasChanged", "true"},
  };
  EXPECT_EQ(f, expected_pmx2);

  LicenseInfo license;
  license.ProdInstYear = 2024;
  license.KeyActSecond = 59;
  license.MemberID = 51;
  license.ProdLocalization = 453;
  license.UseRpn = true;
  license.RealAppId = 52;
  license.MachineId.push_back(0xab);
  license.RpnEnqueueTime = 53;
  license.PpcsId = 54;
  license.FullProdLocalization = "en";
  // Assigning false engages the optional, which differs from leaving it unset: the field now holds
  // a real answer, and that answer is no.
  license.ConnectedToVJN = false;
  f = rpn::test::DecodeStatBody(
      rpn::SerializeRecord(&license, oqa::DescriptorOf<LicenseInfo>::cell));
  // The size is checked before the lookups because operator[] on a map inserts a missing key. A
  // lost field would then read as an empty text and fail its comparison.
  EXPECT_EQ(f.size(), 25u);
  EXPECT_EQ(f["ProdInstYear"], "2024");
  EXPECT_EQ(f["KeyActSecond"], "59");
  EXPECT_EQ(f["MemberID"], "51");
  EXPECT_EQ(f["ProdLocalization"], "453");
  EXPECT_EQ(f["UseRpn"], "true");
  EXPECT_EQ(f["RealAppId"], "52");
  EXPECT_EQ(f["MachineId"], "\"ab\"");
  // Nothing was put into this byte vector, yet the field is still present, as a quoted empty text.
  EXPECT_EQ(f["SequenceId"], "\"\"");
  EXPECT_EQ(f["RpnEnqueueTime"], "\"53\"");
  EXPECT_EQ(f["PpcsId"], "54");
  EXPECT_EQ(f["FullProdLocalization"], "\"en\"");
  EXPECT_EQ(f["ConnectedToVJN"], "false");
}

}  // namespace
}  // namespace rpn_helpers::test
