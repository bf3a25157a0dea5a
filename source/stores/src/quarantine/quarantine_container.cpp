// The ".zrq" container: a 64-byte little-endian header, the object's bytes and the property
// records, all but the header and the record lengths scrambled with the key table.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ios>
#include <new>
#include <string>

#include "component/oqa/io/iio.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "quarantine_object.h"
#include "quibl/constants.h"

// Turns one quarantine record into a container image in memory and back, so a file is written or
// read whole. Saving sizes the image, fills header, data and properties, passes the result through
// the same header check that loading uses, then writes it, flushes it and syncs its folder.
// Loading reads the file, checks the header, decodes the properties in place and last cuts the
// data out of the same buffer. The scrambling is an XOR, so one routine serves both directions.
// The record and the load state belong to the caller, and nothing here takes a lock.
#define QM_TAG "zph: qm: "

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::types::u16string_t;
namespace rc = oqa::rc;

namespace {

// Makes a new or renamed entry of the folder holding path (UTF-8) durable.
result_t SyncQuarantineFolderOf(const oqa::types::string_t& path) {
  std::string folder(path.data(), path.size());
  // "/q/a.zrq" gives "/q", "/a.zrq" keeps its slash and gives "/", and a bare "a.zrq" gives an
  // empty text that becomes ".".
  const std::string::size_type slash = folder.rfind('/');
  folder.resize(slash == std::string::npos ? 0 : (slash == 0 ? 1 : slash));
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return oqa::ResultFromErrno(errno);
  const int synced = ::fsync(fd);
  // Taken before close, which may overwrite errno.
  const int error = errno;
  (void)::close(fd);
  return synced == 0 ? rc::kOk : oqa::ResultFromErrno(error);
}

// VerifyHeader accepts exactly this number, so raising it makes containers already on disk
// unreadable unless the check learns to take both.
constexpr std::uint32_t kContainerVersion = 1;
constexpr std::uint64_t kContainerType = 1;
// Container sizes and record lengths are 32-bit quantities, and a file is written and read with
// one call of a 32-bit count.
constexpr std::uint64_t kMaxContainerSize = 0xffffffffu;
// Tries at a free temporary name for a replacing save.
constexpr unsigned kTemporaryNameTries = 16;

// Header fields by offset.
enum HeaderField : std::uint64_t {
  // The version takes 4 bytes at offset 4; from offset 8 on each field is 8 bytes wide, so the
  // last one, at 56, ends at 64, where the data of a saved container begins.
  kMagicAt = 0,
  kVersionAt = 4,
  kHeaderSizeAt = 8,
  kPropertiesOffsetAt = 16,
  kPropertyCountAt = 24,
  kPropertiesSizeAt = 32,
  kDataOffsetAt = 40,
  kDataSizeAt = 48,
  kContainerTypeAt = 56,
};

std::uint32_t Load32(const std::uint8_t* at) noexcept {
  // Built byte by byte, because a record may start at any address: a value with an odd length puts
  // the next record at an odd offset. The casts come before the shifts so that a high top byte is
  // not shifted into the sign bit of an int.
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint64_t Load64(const std::uint8_t* at) noexcept {
  return static_cast<std::uint64_t>(Load32(at)) | static_cast<std::uint64_t>(Load32(at + 4)) << 32;
}

void Store32(std::uint8_t* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Store64(std::uint8_t* at, std::uint64_t value) noexcept {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A zero-filled buffer of size bytes with the allocator; false when it cannot be had.
bool MakeBuffer(QuarantineBytes& buffer, std::uint64_t size) noexcept {
  // The function is noexcept, so an exception from the allocation has to end here; otherwise it
  // would terminate the program.
  try {
    buffer.append_zeros(size);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// XOR with the key undoes itself, so a second pass over the same run restores it. The key index
// starts at 0 for each call and wraps after 8 bytes: byte 9 of a run uses key[1]. A run must
// therefore be decoded from its own first byte, not from somewhere in its middle.
void ScrambleQuarantineRun(std::uint8_t* run, std::uint64_t size) noexcept {
  const auto& key = quibl::constants::kQuarantineKey;
  std::uint32_t k = 0;
  for (std::uint64_t i = 0; i < size; ++i) {
    run[i] ^= key[k];
    k = (k + 1) & 7;
  }
}

// Checks only the header fields against the image size; the property records are checked while
// they are parsed. The size test comes first because the loads below read all 64 header bytes.
result_t QuarantineObject::VerifyHeader(const QuarantineBytes& image) {
  const std::uint64_t n = image.size();
  if (n < kQuarantineHeaderSize) return rc::kInvalidSize;
  const std::uint8_t* const h = image.data();
  if (std::memcmp(h + kMagicAt, kQuarantineMagic, sizeof(kQuarantineMagic)) != 0) {
    return rc::kInvalidSignature;
  }
  if (Load32(h + kVersionAt) != kContainerVersion) return rc::kInvalidVersion;
  if (Load64(h + kHeaderSizeAt) != kQuarantineHeaderSize) return rc::kInvalidSize;
  if (Load64(h + kContainerTypeAt) != kContainerType) return rc::kInvalidType;

  const std::uint64_t data_offset = Load64(h + kDataOffsetAt);
  const std::uint64_t data_size = Load64(h + kDataSizeAt);
  // Written as a subtraction because offset plus size from a damaged header could wrap around 64
  // bits; the first test keeps n - data_offset from wrapping. With n = 100 and offset 64, size 36
  // passes and 37 is refused.
  if (data_offset > n || data_size > n - data_offset) {
    OQA_TRACE(GetTracer(), kTraceError)
        << QM_TAG "Invalid data offset <" << std::hex << data_offset << "> or size <" << data_size
        << ">. Must be less or equal than <" << n << ">";
    return rc::kUnexpected;
  }
  const std::uint64_t properties_offset = Load64(h + kPropertiesOffsetAt);
  const std::uint64_t properties_size = Load64(h + kPropertiesSizeAt);
  if (properties_offset > n || properties_size > n - properties_offset) {
    OQA_TRACE(GetTracer(), kTraceError)
        << QM_TAG "Invalid properties offset <" << std::hex << properties_offset << "> or size <"
        << properties_size << ">. Must be less than <" << n << ">";
    return rc::kUnexpected;
  }
  return rc::kOk;
}

// Walks the records and descrambles each one inside the image, so an image can be parsed only
// once. Needs an image that passed VerifyHeader. A broken record ends the walk with kOk and
// *complete still false: the properties read up to there stay in the record, and Load notes the
// damage.
result_t QuarantineObject::ParseProperties(QuarantineBytes& image, QuarantineRecord& record,
                                           bool* complete) {
  *complete = false;
  const std::uint64_t n = image.size();
  std::uint8_t* const h = image.data();
  const auto count = static_cast<std::uint32_t>(Load64(h + kPropertyCountAt));
  // Save leaves the count at zero when the record has no property with a value. Load then only
  // logs this result, leaves properties_loaded unset and still goes on to the data.
  if (count == 0) return rc::kInvalidSignature;
  const std::uint64_t properties_size = Load64(h + kPropertiesSizeAt);

  std::uint64_t at = Load64(h + kPropertiesOffsetAt);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The length field itself must lie inside the image before it can be read.
    if (at > n || n - at < 4) {
      OQA_TRACE(GetTracer(), kTraceError) << QM_TAG "Invalid property size";
      return rc::kOk;
    }
    const std::uint32_t length = Load32(h + at);
    // A record is a 4-byte length and then that many bytes of id and value. An 8-byte time value
    // has length 12 and adds 16 to the total, the same 16 that Save counted for it.
    total += 4 + static_cast<std::uint64_t>(length);
    // Both limits matter: the records must fit the size the header states and also the image
    // itself. n - at - 4 cannot wrap, since the test above made sure of 4 bytes.
    if (total > properties_size || n - at - 4 < length) {
      OQA_TRACE(GetTracer(), kTraceError) << QM_TAG "Invalid property size";
      return rc::kOk;
    }
    // A record shorter than its 4-byte id holds no property; it is stepped over and does not count
    // as damage.
    if (length >= 4) {
      std::uint8_t* const run = h + at + 4;
      ScrambleQuarantineRun(run, length);
      const std::uint32_t id = Load32(run);
      bool inserted = false;
      try {
        inserted = record.InsertProperty(id, run + 4, length - 4);
      } catch (...) {
        OQA_TRACE(GetTracer(), kTraceError)
            << QM_TAG "Can't resize buffer with error 0x" << std::hex << Hex(rc::kOutOfMemory);
        return rc::kOutOfMemory;
      }
      // An id that is already present is only logged and the walk goes on.
      if (!inserted) {
        OQA_TRACE(GetTracer(), kTraceDebug)
            << QM_TAG "Property with id = " << id << "is already exists";
      }
    }
    at += 4 + static_cast<std::uint64_t>(length);
  }
  *complete = true;
  return rc::kOk;
}

// Builds the whole container before it touches the disk, so a record that is too big or a lack of
// memory leaves no file behind. kCreateNew writes straight to the record's path; kReplace goes
// through a temporary sibling.
result_t QuarantineObject::Save(const QuarantineRecord& record, SaveMode mode) {
  oqa::ITracer* const tracer = GetTracer();
  oqa::objptr_t<oqa::IFileFactory> files;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), oqa::kPlainFileFactoryService, files);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't find file factory with error 0x" << std::hex << Hex(r);
    return r;
  }
  OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Saving quarantine object <" << record.path.c_str()
                                << ">";

  std::uint64_t count = 0;
  std::uint64_t properties_size = 0;
  for (const QuarantineProperty& p : record.properties) {
    // An empty value is not stored and so is gone after a reload. The writing loop below skips the
    // same entries; if the two differed, the count and the size in the header would not match the
    // records.
    if (p.value.empty()) continue;
    ++count;
    // 4 bytes of length and 4 of id come with each value.
    properties_size += p.value.size() + 8;
  }
  const std::uint64_t data_size = record.data.size();
  // The two parts are tested on their own first so that the sum cannot wrap. The limit also makes
  // the 32-bit casts of the record lengths and of the write count below lossless.
  if (data_size > kMaxContainerSize || properties_size > kMaxContainerSize ||
      kQuarantineHeaderSize + data_size + properties_size > kMaxContainerSize) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Quarantine object <" << record.path.c_str() << "> is too big: 0x" << std::hex
        << data_size << " data bytes and 0x" << properties_size << " property bytes";
    return rc::kFileIsTooBig;
  }

  QuarantineBytes image(GetAllocator());
  if (!MakeBuffer(image, kQuarantineHeaderSize + data_size + properties_size)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't resize buffer with error 0x" << std::hex << Hex(rc::kOutOfMemory);
    return rc::kOutOfMemory;
  }
  std::uint8_t* const h = image.data();
  std::memcpy(h + kMagicAt, kQuarantineMagic, sizeof(kQuarantineMagic));
  Store32(h + kVersionAt, kContainerVersion);
  Store64(h + kHeaderSizeAt, kQuarantineHeaderSize);
  Store64(h + kContainerTypeAt, kContainerType);
  Store64(h + kDataOffsetAt, kQuarantineHeaderSize);
  Store64(h + kDataSizeAt, data_size);
  if (data_size != 0) {
    std::memcpy(h + kQuarantineHeaderSize, record.data.data(), data_size);
    ScrambleQuarantineRun(h + kQuarantineHeaderSize, data_size);
  }
  // Without properties the count, size and offset keep the zeros of the fresh buffer, which
  // VerifyHeader accepts as an empty range.
  if (count != 0) {
    Store64(h + kPropertyCountAt, count);
    Store64(h + kPropertiesSizeAt, properties_size);
    Store64(h + kPropertiesOffsetAt, kQuarantineHeaderSize + data_size);
    std::uint8_t* at = h + kQuarantineHeaderSize + data_size;
    for (const QuarantineProperty& p : record.properties) {
      if (p.value.empty()) continue;
      const auto length = static_cast<std::uint32_t>(p.value.size() + 4);
      Store32(at, length);
      Store32(at + 4, p.id);
      std::memcpy(at + 8, p.value.data(), p.value.size());
      // The length stays readable because the parser needs it to find the end of the run; id and
      // value are scrambled together as one run.
      ScrambleQuarantineRun(at + 4, length);
      at += 4 + static_cast<std::uint64_t>(length);
    }
  }

  r = VerifyHeader(image);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't verify quarantine object with error 0x" << std::hex << Hex(r);
    return r;
  }

  // A replacing save writes a sibling first and renames it over the container, so that the
  // container on disk is always a complete one.
  u16string_t target(record.path);
  oqa::objptr_t<oqa::IIO> io;
  if (mode == SaveMode::kCreateNew) {
    r = files->CreateFile(target.c_str(), oqa::kAccessReadWrite, 0, oqa::kCreateNew, 0, io.put());
  } else {
    // Set so that the loop runs at least once. Only a name already taken leads to another try; any
    // other result ends the loop, and after 16 taken names the save fails with kAlreadyExists.
    r = rc::kAlreadyExists;
    for (unsigned i = 0; i < kTemporaryNameTries && r == rc::kAlreadyExists; ++i) {
      // Starts again from the record's path, so that the suffix of the last try does not stay. Try
      // 3 gives ".new3", try 12 gives ".newc".
      target.assign(record.path.view());
      target.append(u".new");
      target.append(1, static_cast<std::uint32_t>(i < 10 ? u'0' + i : u'a' + (i - 10)));
      r = files->CreateFile(target.c_str(), oqa::kAccessReadWrite, 0, oqa::kCreateNew, 0, io.put());
    }
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't create quarantine object <" << target.c_str()
                                   << "> with error 0x" << std::hex << Hex(r);
    return r;
  }

  oqa::types::string_t target8(GetAllocator());
  // A failed conversion does not stop the write; it is kept and becomes the result of the later
  // steps that need the UTF-8 path: cleanup, rename and folder sync.
  const result_t converted = oqa::text::Utf16ToUtf8(target.view(), target8);
  std::uint32_t written = 0;
  r = io->Write(image.data(), static_cast<std::uint32_t>(image.size()), &written);
  // A short write counts as a failure, so the partial file is removed below.
  if (oqa::Succeeded(r) && written != image.size()) r = rc::kOutOfSpace;
  // The object may be removed from its place once this returns: the container is on the disk
  // first.
  if (oqa::Succeeded(r)) r = io->Flush();
  io = nullptr;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't write io with error 0x" << std::hex << Hex(r);
    // Removes only the file created above: with kReplace that is the sibling, and the previous
    // container stays as it was.
    const result_t removed =
        oqa::Failed(converted) ? converted : oqa::filesystem::RemoveFile(target8.c_str());
    if (oqa::Failed(removed)) {
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't cleanup with error 0x" << std::hex << Hex(removed);
    }
    return r;
  }

  if (mode == SaveMode::kReplace) {
    oqa::types::string_t path8(GetAllocator());
    r = oqa::Failed(converted) ? converted : oqa::text::Utf16ToUtf8(record.path.view(), path8);
    // The sibling lies in the same folder, so the rename stays within one file system and swaps
    // the name in one step. It must follow the flush, or a crash could leave the container's name
    // on a file whose bytes never reached the disk.
    if (oqa::Succeeded(r) && ::rename(target8.c_str(), path8.c_str()) != 0) {
      r = oqa::ResultFromErrno(errno);
    }
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't replace quarantine object <" << record.path.c_str() << "> with error 0x"
          << std::hex << Hex(r);
      const result_t removed =
          oqa::Failed(converted) ? converted : oqa::filesystem::RemoveFile(target8.c_str());
      if (oqa::Failed(removed)) {
        OQA_TRACE(tracer, kTraceError)
            << QM_TAG "Can't cleanup with error 0x" << std::hex << Hex(removed);
      }
      return r;
    }
  }
  // And so is its name in the folder.
  r = oqa::Failed(converted) ? converted : SyncQuarantineFolderOf(target8);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't sync quarantine folder with error 0x" << std::hex << Hex(r);
    return r;
  }
  OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Quarantine object saved";
  return rc::kOk;
}

// Reads the whole file even when only the data or only the properties are wanted. The flags in
// state are set one by one, so kOk alone does not mean that the properties were loaded: the caller
// has to look at properties_loaded and damage too.
result_t QuarantineObject::Load(QuarantineRecord& record, bool load_data, bool load_properties,
                                QuarantineLoadState& state) {
  oqa::ITracer* const tracer = GetTracer();
  oqa::objptr_t<oqa::IFileFactory> files;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), oqa::kPlainFileFactoryService, files);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't find file factory with error 0x" << std::hex << Hex(r);
    return r;
  }
  oqa::objptr_t<oqa::IIO> io;
  r = files->CreateFile(record.path.c_str(), oqa::kAccessRead, oqa::kShareRead, oqa::kOpenExisting,
                        oqa::kOpenInputFile, io.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't open quarantined object <" << record.path.c_str() << "> with error 0x"
        << std::hex << Hex(r);
    return r;
  }
  OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Processing quarantined object <" << record.path.c_str()
                                << ">";

  std::uint64_t size = 0;
  r = io->GetSize(&size);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't get io size with error 0x" << std::hex << Hex(r);
    return r;
  }
  // Only the first 4 GiB could be read: such a file is no container this program wrote.
  if (size > kMaxContainerSize) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Quarantined object <" << record.path.c_str()
                                   << "> is too big: 0x" << std::hex << size << " bytes";
    return rc::kFileIsTooBig;
  }
  r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't seek begin io with error 0x" << std::hex << Hex(r);
    return r;
  }
  QuarantineBytes image(GetAllocator());
  if (!MakeBuffer(image, size)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't resize buffer with error 0x" << std::hex << Hex(rc::kOutOfMemory);
    return rc::kOutOfMemory;
  }
  std::uint32_t read = 0;
  // An empty file skips the read and is then refused by VerifyHeader as shorter than a header.
  r = size == 0 ? rc::kOk : io->Read(image.data(), static_cast<std::uint32_t>(size), &read);
  if (oqa::Succeeded(r) && read != size) r = rc::kUnexpected;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't read io with error 0x" << std::hex << Hex(r);
    return r;
  }
  io = nullptr;

  r = VerifyHeader(image);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't verify quarantine object with error 0x" << std::hex << Hex(r);
    // Damage is recorded for a bad header or a broken property list. Failures to open, size or
    // read the file return earlier and leave state untouched, so they do not mark the object as
    // damaged.
    state.damage = r;
    return r;
  }

  // Where the data lies is taken as it was verified: the properties are decoded in place, and
  // in a damaged container they may lie over the header.
  const std::uint64_t data_offset = Load64(image.data() + kDataOffsetAt);
  const std::uint64_t data_size = Load64(image.data() + kDataSizeAt);
  // The properties are decoded first: the data then takes the image's storage.
  if (load_properties) {
    bool complete = false;
    const result_t parsed = ParseProperties(image, record, &complete);
    if (oqa::Succeeded(parsed)) {
      state.properties_loaded = true;
      // The properties read before the break are kept and count as loaded; the damage mark tells
      // the caller that the list is cut short.
      if (!complete) state.damage = rc::kInvalidSize;
    } else {
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't get properties with error 0x" << std::hex << Hex(parsed);
    }
  }
  if (load_data) {
    std::uint8_t* const first = image.data();
    // The tail goes first, while data_offset still counts from the start of the image. With 64
    // header, 100 data and 30 property bytes, this drops 164 to 193 and the next line drops 0 to
    // 63, which leaves the 100 data bytes.
    image.erase(first + data_offset + data_size, image.end());
    image.erase(image.data(), image.data() + data_offset);
    // Runs after the header is cut off, so that key byte 0 meets data byte 0 as it did in Save.
    ScrambleQuarantineRun(image.data(), image.size());
    record.data = std::move(image);
    state.data_loaded = true;
  }
  return rc::kOk;
}

}  // namespace zeph
