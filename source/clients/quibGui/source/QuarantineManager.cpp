// The quarantine access object.
#include "QuarantineManager.h"

#include <time.h>

#include <cwchar>
#include <limits>

#include "component/oqa/tracer/trace_stream.h"
#include "source/stores/quarantine.h"
#include "wide_text.h"

namespace {

using oqa::tracer::kTraceError;

// Keeps a list of quarantined objects with ready display texts and carries out the actions marked
// on them. Refresh walks the store's enumerator, turns each object's raw properties into text and
// then replaces the list in one step. ApplyActions later hands the same objects back to the store
// for deleting or restoring. Each list item holds one reference to its object, and ReleaseItems is
// the one place that gives these back. The store itself is not kept between calls.
constexpr char kQuarantineTag[] = "zeph: QuarantineManager: ";
// The 100-nanosecond steps between the start of 1601, where file times begin, and the start of
// 1970, where time_t begins: 11644473600 seconds times 10000000.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;

// A UTF-16LE property as code points, without one trailing zero unit.
std::wstring QuarantineText(const zeph::QuarantineBytes& bytes) {
  // Two bytes make one unit, and an odd last byte is dropped: 5 bytes give 2 units.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // The low byte comes first, so the bytes 0x41 0x04 become 0x0441 whatever the byte order of
    // the machine.
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return gui_text::WideFromUtf16(units.data(), units.size());
}

// Returns the service with a reference that the caller must release, or null. A null return always
// comes with a failure code, since a lookup that succeeds without an object is turned into
// kUnexpected.
template <class I>
I* QuarantineLookup(oqa::IServiceLocator* locator, oqa::result_t* result) {
  void* service = nullptr;
  *result = locator != nullptr ? locator->GetService(I::kIid, 0, &service) : oqa::rc::kUnexpected;
  if (oqa::Failed(*result) || service == nullptr) {
    if (oqa::Succeeded(*result)) *result = oqa::rc::kUnexpected;
    return nullptr;
  }
  return static_cast<I*>(service);
}

}  // namespace

CQuarantineManager::CQuarantineManager(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

CQuarantineManager::~CQuarantineManager() { ReleaseItems(m_items); }

// Clears the pointers and the list after the release, so a second call on the same list does
// nothing.
void CQuarantineManager::ReleaseItems(std::vector<QuarantineListItem>& items) {
  for (QuarantineListItem& item : items) {
    if (item.object != nullptr) item.object->Release();
    item.object = nullptr;
  }
  items.clear();
}

oqa::result_t CQuarantineManager::Init() {
  oqa::result_t result = 0;
  if (auto* store = QuarantineLookup<zeph::IQuarantineManager>(GetServiceLocator(), &result)) {
    store->Release();
    return 0;
  }
  return result;
}

std::wstring CQuarantineManager::FormatQuarantineTime(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr || size < 8) return {};
  std::uint64_t raw = 0;
  // Starts at the highest byte and shifts down to the lowest, as the property is stored
  // little-endian.
  for (int i = 7; i >= 0; --i) raw = (raw << 8) | bytes[i];
  const auto fileTime = static_cast<std::int64_t>(raw);
  // Below -1 the file-time conversion refuses the value; the subtraction must not overflow.
  if (fileTime < -1 || fileTime < std::numeric_limits<std::int64_t>::min() + kFileTimeOf1970) {
    return {};
  }
  const std::int64_t since1970 = fileTime - kFileTimeOf1970;
  const std::int64_t seconds = since1970 / 10000000;
  // Matters where time_t is narrower than 64 bits; there the cast below would change the date
  // without notice.
  if (seconds < std::numeric_limits<time_t>::min() ||
      seconds > std::numeric_limits<time_t>::max()) {
    return {};
  }
  const auto whole = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&whole, &local) == nullptr) return {};
  // Whole milliseconds within the second: 15005000 steps after 1970 give 1 second above and 1500 %
  // 1000 = 500 here.
  const int milliseconds = static_cast<int>((since1970 / 10000) % 1000);
  wchar_t text[32] = {};
  if (std::swprintf(text, 32, L"%04d.%02d.%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                    milliseconds) < 0) {
    return {};
  }
  return text;
}

oqa::result_t CQuarantineManager::Refresh() {
  oqa::result_t result = 0;
  auto* store = QuarantineLookup<zeph::IQuarantineManager>(GetServiceLocator(), &result);
  if (store == nullptr) {
    OQA_TRACE(GetTracer(), kTraceError)
        << kQuarantineTag << "QuarantineManager interface not found";
    return result;
  }
  zeph::IQuarantineEnumerator* enumerator = nullptr;
  result = store->Enumerate(&enumerator);
  if (oqa::Failed(result) || enumerator == nullptr) {
    if (oqa::Succeeded(result)) result = oqa::rc::kUnexpected;
    OQA_TRACE(GetTracer(), kTraceError)
        << kQuarantineTag << "Error query QuarantineEnumerator interface 0x" << std::hex << result
        << std::dec;
    store->Release();
    return result;
  }
  // Filled apart from m_items, so the failures above leave the old list and its references
  // untouched.
  std::vector<QuarantineListItem> items;
  zeph::IQuarantineObject* object = nullptr;
  while (enumerator->Next(&object) == 0 && object != nullptr) {
    QuarantineListItem item;
    item.object = object;  // the reference Next handed out
    // Reset so that the loop test sees a null, not the previous object, if Next reports success
    // without setting the pointer.
    object = nullptr;
    zeph::QuarantineBytes bytes(GetAllocator());
    // A property that cannot be read leaves its text empty; the object stays in the list and can
    // still be acted on.
    if (oqa::Succeeded(item.object->GetProperty(zeph::kQuarantineOriginalName, &bytes))) {
      item.name = QuarantineText(bytes);
    }
    bytes.clear();
    if (oqa::Succeeded(item.object->GetProperty(zeph::kQuarantineDetectName, &bytes))) {
      item.detectName = QuarantineText(bytes);
    }
    bytes.clear();
    if (oqa::Succeeded(item.object->GetProperty(zeph::kQuarantineTime, &bytes))) {
      item.dateText = FormatQuarantineTime(bytes.data(), bytes.size());
    }
    items.push_back(std::move(item));
  }
  // After the swap the local list holds the old items, and these are released next. References
  // taken earlier through GetItems are no longer valid after this.
  m_items.swap(items);
  ReleaseItems(items);
  enumerator->Release();
  store->Release();
  return 0;
}

oqa::result_t CQuarantineManager::ApplyActions() {
  oqa::result_t result = 0;
  auto* store = QuarantineLookup<zeph::IQuarantineManager>(GetServiceLocator(), &result);
  if (store == nullptr) return result;
  // A failed delete or restore does not stop the batch; the first one is the batch's answer.
  oqa::result_t firstFailure = 0;
  for (QuarantineListItem& item : m_items) {
    // Set back for each item, so the test after the switch sees this item's result only.
    result = 0;
    switch (item.action) {
      case 0:
        break;
      case 1:
        result = store->Delete(item.object);
        if (oqa::Failed(result)) {
          OQA_TRACE(GetTracer(), kTraceError)
              << kQuarantineTag << "DeleteObject return 0x" << std::hex << result << std::dec;
        }
        break;
      case 2:
        result = store->Restore(item.object);
        if (oqa::Failed(result)) {
          OQA_TRACE(GetTracer(), kTraceError)
              << kQuarantineTag << "RestoreObject return 0x" << std::hex << result << std::dec;
        }
        break;
      default:
        // Only logged: the result stays 0, so an unsupported mark does not change the batch's
        // answer.
        OQA_TRACE(GetTracer(), kTraceError)
            << kQuarantineTag << "Unsupported action " << item.action;
        break;
    }
    // Keeps the earliest failure: with results 0, A, B, where A and B are failures, the batch
    // returns A.
    if (oqa::Failed(result) && !oqa::Failed(firstFailure)) firstFailure = result;
  }
  store->Release();
  return firstFailure;
}

void CQuarantineManager::ClearItems() { ReleaseItems(m_items); }
