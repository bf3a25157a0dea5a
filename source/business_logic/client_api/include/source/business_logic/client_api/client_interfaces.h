// The client interfaces: what the business logic asks of whichever client serves the user, and
// how a component reaches the client the program holds.
#pragma once

#include "component/oqa/rtl/iobject.h"

namespace zeph {

namespace client {
class IZephInitializationClient;
class IZephClient;
}  // namespace client

// The clients logic's door to the clients it holds; registered under the service id kIid. Each
// client handed out carries one reference for the receiver.
class IClientRequester : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xd45f529a;
  // 0x80000046 for a null out pointer; 0x8000004c while no initialisation client is held.
  virtual oqa::result_t GetInitializationClient(client::IZephInitializationClient** out) = 0;
  // 0x80000046 for a null out pointer; 0x8000004c while no main client is held.
  virtual oqa::result_t GetClient(client::IZephClient** out) = 0;

 protected:
  ~IClientRequester() = default;
};

}  // namespace zeph
