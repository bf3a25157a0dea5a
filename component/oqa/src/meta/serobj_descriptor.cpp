// The byte vector's helper of the serialisation descriptors.
#include "component/oqa/meta/serobj_descriptor.h"

#include "component/oqa/rtl/error_handling/handle_exception.h"

namespace oqa {

using ByteVector = types::vector_t<unsigned char>;

// Sets the length of the vector in place. Shrinking 5 bytes to 3 erases the range from index 3 to
// the end, while growing 3 to 5 appends two zero bytes, so the new elements are never
// uninitialised. An equal count appends nothing.
result_t SerVectorHelperImpl<ByteVector>::Resize(void* container, std::uint32_t count) const {
  if (!container) return rc::kInvalidArgument;
  try {
    auto* bytes = static_cast<ByteVector*>(container);
    if (count < bytes->size()) {
      bytes->erase(bytes->begin() + count, bytes->end());
    } else {
      // Grows through the vector's own allocator (the C heap when it has none).
      bytes->append_zeros(count - bytes->size());
    }
    return rc::kOk;
  } catch (...) {
    // Must stay inside the handler, because it translates the exception in flight, such as a
    // failed allocation, into a result.
    return CurrentExceptionResult();
  }
}

result_t SerVectorHelperImpl<ByteVector>::GetCount(const void* container,
                                                   std::uint32_t* count) const {
  if (!container || !count) return rc::kInvalidArgument;
  *count = static_cast<std::uint32_t>(static_cast<const ByteVector*>(container)->size());
  return rc::kOk;
}

// The pointer handed out aims into the vector's own storage, so a later Resize can invalidate it.
// An index equal to the size is refused.
result_t SerVectorHelperImpl<ByteVector>::GetElement(void* container, std::uint32_t index,
                                                     void** element) const {
  if (!container || !element) return rc::kInvalidArgument;
  auto* bytes = static_cast<ByteVector*>(container);
  if (index >= bytes->size()) return rc::kInvalidArgument;
  *element = bytes->data() + index;
  return rc::kOk;
}

// Clears the caller's pointer before reporting kNotFound, so no stale descriptor is left behind.
result_t SerVectorHelperImpl<ByteVector>::GetElementDescriptor(const SerObjDescriptor** out) const {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  return rc::kNotFound;
}

result_t SerVectorHelperImpl<ByteVector>::GetKind(std::uint32_t* out) const {
  if (!out) return rc::kInvalidArgument;
  *out = 1;
  return rc::kOk;
}

}  // namespace oqa
