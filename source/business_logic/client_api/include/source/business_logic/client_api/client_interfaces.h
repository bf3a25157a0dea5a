// The client interfaces: what the business logic asks of whichever client serves the user (the
// console client or the interface module's client), and how a component reaches the client the
// program holds. Every interface derives from oqa::IObject and lists its own operations after
// AddRef, Release and QueryInterface in slot order; the caller keeps what it passes, and an
// interface pointer handed out carries one reference for its receiver.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/string.h"
#include "source/business_logic/client_api/program_controller.h"
#include "source/cmdline/cmdline_helper.h"

namespace zeph {
namespace client {

// The kind of a message; a client refuses any other value with 0x80000046.
enum MessageType : std::uint32_t {
  kMessageInformation = 0,  // also the help
  kMessageWarning = 1,
  kMessageError = 2,
};

// What a message says; each client holds its own text for each value and refuses values above
// kMessageMaxId with 0x80000046.
enum MessageId : std::uint32_t {
  kMessageInvalidCommandLine = 0,
  kMessageCantStartGui = 1,
  kMessageCantInitGui = 2,
  kMessageCantLoadDriver = 3,
  kMessageCantInstallMonitoringDriver = 4,
  kMessageAnotherInstanceRunning = 5,
  kMessageCantInitLog = 6,
  kMessageCantInitQuarantine = 7,
  kMessageCantUnpackBases = 8,
  kMessageCantInitDumpWriter = 9,
  kMessageCantInitServiceManager = 10,
  kMessageCantInitServices = 11,
  kMessageCantCreateProductFolder = 12,
  kMessageCantInitRpn = 13,
  kMessageRestoreError = 14,
  kMessageCantRestoreObject = 15,
  kMessageProductFolderNotWritable = 16,
  kMessageCantCreateCleanupScript = 17,
  kMessageMaxId = kMessageCantCreateCleanupScript,
};

// How far the start-up came; the names are the words the log shows.
enum InitializationStatus : std::uint32_t {
  kStatusInternalError = 0,
  kStatusOk = 1,
  kStatusInvalidCommandLine = 2,
  kStatusCantInitTracer = 3,
  kStatusNotUniqueRun = 4,
  kStatusCantInitBaseServices = 5,
  kStatusEulaNotAccepted = 6,
  kStatusCantLoadDriver = 7,
  kStatusCantInitStorage = 8,
  kStatusCantInitDumpWriter = 9,
  kStatusCantInitOqa = 10,
  kStatusCantInitOqaServices = 11,
  kStatusCantInitUi = 12,
  kStatusCantInitRpn = 13,
  kStatusInvalidBases = 14,
  kStatusInvalidProductFolder = 15,
  kStatusCantCreateClanupScript = 16,
};

// The status's name as the log shows it; the empty text above 16.
inline const char* InitializationStatusName(std::uint32_t status) noexcept {
  static constexpr const char* kNames[] = {
      "InternalError",
      "Ok",
      "InvalidCommandLine",
      "CantInitTracer",
      "NotUniqueRun",
      "CantInitBaseServices",
      "EulaNotAccepted",
      "CantLoadDriver",
      "CantInitStorage",
      "CantInitDumpWriter",
      "CantInitOqa",
      "CantInitOqaServices",
      "CantInitUi",
      "CantInitRpn",
      "InvalidBases",
      "InvalidProductFolder",
      "CantCreateClanupScript",
  };
  return status < sizeof(kNames) / sizeof(kNames[0]) ? kNames[status] : "";
}

// What the user answers for a proxy, in the caller's allocator; the password is overwritten when
// the record goes.
struct ProxyCredentials {
  explicit ProxyCredentials(oqa::IAllocator* allocator = nullptr)
      : userName(allocator), password(allocator) {}
  ProxyCredentials(const ProxyCredentials&) = default;
  ProxyCredentials& operator=(const ProxyCredentials&) = default;
  ~ProxyCredentials() {
    volatile char16_t* units = password.data();
    for (std::uint64_t i = 0; i < password.size(); ++i) units[i] = 0;
  }

  oqa::types::u16string_t userName;
  oqa::types::u16string_t password;
};

// The questions and reports of the start-up.
class IZephInitializationClient : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xd029b636;
  virtual oqa::result_t ShowMessage(const MessageType& type, const MessageId& id) = 0;
  // accepted comes in true when "-accepteula" accepted the licence beforehand and goes out with
  // the user's answer; a failure code when the question could not be put.
  virtual oqa::result_t ShowEula(const oqa::types::u16string_t& legal_notices_folder,
                                 bool& accepted) = 0;
  // The business logic sends 15 to 100; the second value is always 0 and read by no client.
  virtual oqa::result_t SetLoadPercentage(std::uint32_t percentage, std::uint32_t reserved) = 0;
  // The console client answers an empty text.
  virtual oqa::result_t GetClientLanguage(oqa::types::u16string_t& language) = 0;
  virtual oqa::result_t SetInitializationStatus(const InitializationStatus& status) = 0;
  virtual oqa::result_t ShowHelp(const help_message_t& help) = 0;
  // 0 when the user chose to reboot now, 1 when not; reason 1: the driver could not be loaded.
  virtual oqa::result_t ShowRebootRecommended(const std::uint32_t& reason) = 0;
  // 0 with the credentials filled, 1 when the user gave none.
  virtual oqa::result_t GetProxyCredentials(const oqa::types::u16string_t& proxy_address,
                                            ProxyCredentials& credentials) = 0;
  // 0 when the user wants the network check repeated, 1 to go on without the network.
  virtual oqa::result_t NotifyNetworkUnavailable() = 0;

 protected:
  ~IZephInitializationClient() = default;
};

// The running program.
class IZephClient : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x187d741f;
  // Runs the client's main loop on the calling thread and returns when the client is done; the
  // client starts and stops tasks through the controller meanwhile.
  virtual oqa::result_t DoMainLoop(IProgramController* controller,
                                   const malware_scan::ScannerList& default_scanners,
                                   const malware_scan::ScannerList& available_scanners) = 0;
  // No client fills it.
  virtual oqa::result_t GetProductInfo(void* info) = 0;
  // Kinds 0-15 and 16-31 (bit 0x10) select two groups of update alerts.
  virtual void NotifyUpdateAvailable(std::uint32_t kind, const oqa::types::u16string_t& link) = 0;
  // Asks the client to end its main loop.
  virtual void RequestExit() = 0;
  virtual void NotifyBasesCorrupted(std::uint32_t kind, const oqa::types::u16string_t& link) = 0;

 protected:
  ~IZephClient() = default;
};

// The scan a client runs in its next main loop after an active disinfection.
class IZephPostAdClient : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x9b818f81;
  // 0 when the client keeps the list.
  virtual oqa::result_t SchedulePostAdScan(const malware_scan::ScannerList& scanners) = 0;

 protected:
  ~IZephPostAdClient() = default;
};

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
