// The tagged value of property bags: destruction and assignment by tag.
#include "component/oqa/types/variant.h"

#include <cstring>
#include <utility>

#include "component/oqa/meta/descriptor.h"
#include "component/oqa/meta/serobj_descriptor.h"

namespace oqa {

// Manages a tagged value whose payload holds a scalar, a counted object pointer, a string, a byte
// vector or a blob holder. Classify turns the tag into a kind, which selects how destroy, assign
// and the move constructor treat the payload. The tag has to name what was really constructed
// there, so a change of kind ends the old value first and sets the new tag where a throwing copy
// cannot leave a false one. Blobs are copied and destroyed through a helper found in their type's
// table.
const SerObjDescriptorHelper* blob_holder::helper() const noexcept {
  return type ? static_cast<const SerObjDescriptorHelper*>(type[meta::kHelperTableIndex]) : nullptr;
}

namespace types {

namespace {

using Bytes = vector_t<std::uint8_t>;

// One kind for each way of copying and destroying; pointers that are not owned count as scalars.
enum class Kind { kNone, kScalar, kObject, kString, kU16String, kBlob, kBytes };

struct TagInfo {
  Kind kind;
  std::size_t size;  // payload bytes of a scalar
};

// Scalar tags differ only in the number of bytes to copy, for example 2 for tag 4 and 8 for tag 6.
// An unknown tag gives kNone just as kEmpty does; IsKnownTag tells the two apart.
TagInfo Classify(std::uint32_t tag) noexcept {
  switch (tag) {
    case variant_t::kEmpty:
      return {Kind::kNone, 0};
    case 1:
    case 2:
    case 3:
    case 7:
      return {Kind::kScalar, 1};
    case 4:
    case 8:
      return {Kind::kScalar, 2};
    case 5:
    case 9:
      return {Kind::kScalar, 4};
    case 6:
    case 10:
    case 11:
    case 12:
      return {Kind::kScalar, 8};
    case variant_t::kValue16:
      return {Kind::kScalar, 16};
    case variant_t::kObject:
      return {Kind::kObject, sizeof(IObject*)};
    case variant_t::kString:
      return {Kind::kString, sizeof(string_t)};
    case variant_t::kU16String:
      return {Kind::kU16String, sizeof(u16string_t)};
    case variant_t::kBlob:
      return {Kind::kBlob, sizeof(blob_holder)};
    case variant_t::kBytes:
      return {Kind::kBytes, sizeof(Bytes)};
    default:
      // Not-owned pointers to values of the other tags.
      if ((tag >= 0x4000 && tag <= 0x4011) || tag == 0x5007) return {Kind::kScalar, sizeof(void*)};
      return {Kind::kNone, 0};
  }
}

bool IsKnownTag(std::uint32_t tag) noexcept {
  return tag == variant_t::kEmpty || Classify(tag).kind != Kind::kNone;
}

// Destroys the held object (if any) through its helper and allocator; the holder ends empty.
void EmptyHolder(blob_holder& holder) noexcept {
  // The order matters: the helper needs the object's storage, and Free needs the allocator, so the
  // allocator is released last.
  if (holder.object) {
    if (const SerObjDescriptorHelper* helper = holder.helper()) helper->Destroy(holder.object);
    if (holder.allocator) holder.allocator->Free(holder.object);
  }
  if (holder.allocator) holder.allocator->Release();
  holder = blob_holder{};
}

// The holder assignment: a copy of the source's object through the source's allocator, then
// the old object goes. On failure the destination is unchanged.
void AssignHolder(blob_holder& destination, const blob_holder& source) {
  if (&destination == &source) return;
  if (!source.object) {
    EmptyHolder(destination);
    return;
  }
  IAllocator* allocator = source.allocator;
  // This reference is meant for the destination. It ends up in destination.allocator on success,
  // and both failure paths give it back.
  if (allocator) allocator->AddRef();
  const SerObjDescriptorHelper* helper = source.helper();
  void* copy = nullptr;
  try {
    // Without a helper or an allocator no copy can be made; the null result is then reported as
    // std::bad_alloc, like a creation that returns null.
    copy = helper && allocator ? helper->Create(source.object, allocator) : nullptr;
  } catch (...) {
    if (allocator) allocator->Release();
    throw;
  }
  if (!copy) {
    if (allocator) allocator->Release();
    throw std::bad_alloc();
  }
  EmptyHolder(destination);
  destination.object = copy;
  destination.type = source.type;
  destination.allocator = allocator;
}

}  // namespace

// Ends the held value but leaves tag_ as it was. Unless the object itself is going away, the
// caller has to set a new tag, or the payload would be destroyed a second time.
void variant_t::destroy() noexcept {
  switch (Classify(tag_).kind) {
    case Kind::kObject:
      if (IObject* object = get<IObject*>()) object->Release();
      break;
    case Kind::kString:
      get<string_t>().~string_t();
      break;
    case Kind::kU16String:
      get<u16string_t>().~u16string_t();
      break;
    case Kind::kBlob:
      EmptyHolder(get<blob_holder>());
      break;
    case Kind::kBytes:
      get<Bytes>().~Bytes();
      break;
    default:
      break;
  }
}

void variant_t::clear() noexcept {
  destroy();
  tag_ = kEmpty;
}

void variant_t::assign(variant_t& destination, const variant_t& source) {
  const std::uint32_t tag = source.tag_;
  // An unknown tag leaves the destination as it was instead of emptying it.
  if (!IsKnownTag(tag)) return;
  if (&destination == &source) return;
  // With equal tags the payload already holds a live value of the right type and can be assigned
  // to; otherwise a new one has to be constructed in its place.
  const bool same = destination.tag_ == tag;
  const TagInfo info = Classify(tag);
  switch (info.kind) {
    case Kind::kNone:  // the empty source
      destination.clear();
      return;
    case Kind::kScalar:
      if (!same) {
        // Nothing from here to the copy can throw, so the tag may be set ahead of the bytes.
        destination.destroy();
        destination.tag_ = tag;
      }
      std::memcpy(destination.payload_, source.payload_, info.size);
      return;
    case Kind::kObject: {
      IObject* object = source.get<IObject*>();
      // Taken before the old value goes, since releasing that one may destroy whatever owns the
      // source.
      if (object) object->AddRef();
      if (same) {
        // The new pointer is in place before the old object is released, so code run by that
        // release finds the destination valid.
        IObject* old = std::exchange(destination.get<IObject*>(), object);
        if (old) old->Release();
      } else {
        destination.destroy();
        ::new (destination.payload_) IObject*(object);
        destination.tag_ = tag;
      }
      return;
    }
    case Kind::kString:
      if (same) {
        destination.get<string_t>() = source.get<string_t>();
      } else {
        // Clearing also sets the tag to empty, so a string copy that throws leaves an empty
        // variant and not one whose tag names a missing string.
        destination.clear();
        ::new (destination.payload_) string_t(source.get<string_t>());
        destination.tag_ = tag;
      }
      return;
    case Kind::kU16String:
      if (same) {
        destination.get<u16string_t>() = source.get<u16string_t>();
      } else {
        destination.clear();
        ::new (destination.payload_) u16string_t(source.get<u16string_t>());
        destination.tag_ = tag;
      }
      return;
    case Kind::kBlob:
      if (!same) {
        destination.clear();
        ::new (destination.payload_) blob_holder();
        // An empty holder is already a complete value, so the tag can be set before the copy. If
        // the copy throws, the holder has nothing to release and the tag goes back to empty.
        destination.tag_ = tag;
        try {
          AssignHolder(destination.get<blob_holder>(), source.get<blob_holder>());
        } catch (...) {
          destination.tag_ = kEmpty;
          throw;
        }
      } else {
        // A failure here keeps the old blob, unlike the case above, where the old value is already
        // gone.
        AssignHolder(destination.get<blob_holder>(), source.get<blob_holder>());
      }
      return;
    case Kind::kBytes: {
      // The copy has exactly the source's size and shares its allocator.
      if (same) {
        Bytes copy(source.get<Bytes>());
        // The copy is complete before the destination changes, and after the swap it frees the old
        // storage on leaving the block.
        destination.get<Bytes>().swap(copy);
      } else {
        destination.clear();
        ::new (destination.payload_) Bytes(source.get<Bytes>());
        destination.tag_ = tag;
      }
      return;
    }
  }
}

variant_t::variant_t(variant_t&& other) noexcept {
  const TagInfo info = Classify(other.tag_);
  switch (info.kind) {
    case Kind::kNone:
      // With an empty or unknown tag there is nothing to take over, and other stays as it is.
      return;
    case Kind::kString:
      ::new (payload_) string_t(std::move(other.get<string_t>()));
      break;
    case Kind::kU16String:
      ::new (payload_) u16string_t(std::move(other.get<u16string_t>()));
      break;
    case Kind::kBytes:
      ::new (payload_) Bytes(std::move(other.get<Bytes>()));
      break;
    // The holder is exchanged for an empty one because it has plain pointers to what it owns;
    // otherwise other.clear() would destroy the object just taken. The object pointer below is
    // nulled for the same reason.
    case Kind::kBlob:
      ::new (payload_) blob_holder(std::exchange(other.get<blob_holder>(), blob_holder{}));
      break;
    case Kind::kObject:
      ::new (payload_) IObject*(std::exchange(other.get<IObject*>(), nullptr));
      break;
    case Kind::kScalar:
      std::memcpy(payload_, other.payload_, info.size);
      break;
  }
  tag_ = other.tag_;
  // A string or byte vector still needs its destructor after being moved from; clear runs it and
  // marks other as empty.
  other.clear();
}

variant_t& variant_t::operator=(variant_t&& other) noexcept {
  // Moving a variant onto itself would clear the value before it is read.
  if (this != &other) {
    clear();
    ::new (this) variant_t(std::move(other));
  }
  return *this;
}

variant_t variant_t::FromBool(bool value) noexcept {
  return FromScalar<std::uint8_t>(kBool, value ? 1 : 0);
}

// The variant takes a reference of its own, so the caller keeps the one it has. Null is allowed
// and is skipped on destruction.
variant_t variant_t::FromObject(IObject* object) noexcept {
  variant_t v;
  if (object) object->AddRef();
  ::new (v.payload_) IObject*(object);
  v.tag_ = kObject;
  return v;
}

variant_t variant_t::FromString(const string_t& text) {
  variant_t v;
  ::new (v.payload_) string_t(text);
  // Set only after the copy, so that if copying throws, the destructor of v finds no string to
  // destroy.
  v.tag_ = kString;
  return v;
}

variant_t variant_t::FromU16String(const u16string_t& text) {
  variant_t v;
  ::new (v.payload_) u16string_t(text);
  v.tag_ = kU16String;
  return v;
}

variant_t variant_t::FromBytes(const vector_t<std::uint8_t>& bytes) {
  variant_t v;
  ::new (v.payload_) Bytes(bytes);
  v.tag_ = kBytes;
  return v;
}

variant_t variant_t::FromBlob(const blob_holder& blob) {
  variant_t v;
  ::new (v.payload_) blob_holder();
  // Set before the copy, since the empty holder is already valid; if AssignHolder throws,
  // destroying v releases nothing.
  v.tag_ = kBlob;
  AssignHolder(v.get<blob_holder>(), blob);
  return v;
}

// Only the address is stored, so the target has to live as long as the variant or a copy of it is
// read. With the flag added, the tag has to be one that Classify accepts, 0x4000 to 0x4011 or
// 0x5007; assign ignores a source with an unknown tag.
variant_t variant_t::FromPointer(std::uint32_t tag, const void* target) noexcept {
  return FromScalar<const void*>(tag | kPointerFlag, target);
}

}  // namespace types
}  // namespace oqa
