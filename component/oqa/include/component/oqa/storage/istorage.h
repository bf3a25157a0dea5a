// One node of a tree document: named child nodes and typed named values.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/variant.h"

namespace oqa {

// Names are zero-terminated 8-bit (ASCII) texts; indices count from 0 in insertion order. A
// missing node or value, or a value that cannot be given in the asked type, is a negative result.
class IStorage : public IObject {
 public:
  static constexpr iid_t kIid = 0xfcbede64;
  // Appends a child node named name and hands it out with one reference.
  virtual result_t AddNode(const char* name, IStorage** out) = 0;
  // Removes the first child node named name.
  virtual result_t RemoveNode(const char* name) = 0;
  // The first child node named name.
  virtual result_t GetNode(const char* name, IStorage** out) = 0;
  // The node's own name. *size is the buffer's capacity in, the name's length (without the zero)
  // out; a null buffer only asks for the length; a buffer without room for the zero is
  // 0x80000044.
  virtual result_t GetName(char* buffer, std::uint32_t* size) = 0;
  virtual result_t GetNodeCount(std::uint32_t* count) = 0;
  // The name of the index-th child node, as GetName.
  virtual result_t GetNodeName(std::uint32_t index, char* buffer, std::uint32_t* size) = 0;
  virtual result_t GetNodeAt(std::uint32_t index, IStorage** out) = 0;
  virtual result_t GetValueCount(std::uint32_t* count) = 0;
  // The name of the index-th value, as GetName.
  virtual result_t GetValueName(std::uint32_t index, char* buffer, std::uint32_t* size) = 0;
  // Adds or replaces the named value; flags 0.
  virtual result_t SetValue(const char* name, const types::variant_t* value,
                            std::uint32_t flags) = 0;
  // Reads the named value in the type the caller preset in *value (tag 0: the stored type); the
  // empty name is the node's own text.
  virtual result_t GetValue(const char* name, types::variant_t* value, std::uint32_t flags) = 0;
  virtual result_t GetValueAt(std::uint32_t index, types::variant_t* value,
                              std::uint32_t flags) = 0;
  // Makes the node's changes durable; the root node writes the whole document to its file.
  virtual result_t Flush() = 0;

 protected:
  ~IStorage() = default;
};

}  // namespace oqa
