// The memory-checking allocator and factory: counting wrappers that report at their end.
#include "component/oqa/services/memcheck_allocator.h"

#include <algorithm>
#include <cstring>
#include <ios>

#include "component/oqa/format/format.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/thread_slot.h"
#include "component/oqa/tracer/trace_stream.h"

namespace anti_rootkit {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
namespace rc = oqa::rc;

namespace {

// Puts counters around another allocator: blocks come from the base, while the wrapper tracks how
// many are live, their peak and the bytes requested, and traces the figures when it is destroyed.
// The factory does the same one level up, placing each allocator its base factory makes behind a
// new MemcheckAllocator. Init has to supply the base first; before that, allocations return null
// and the factory answers kNotInitialized. Counts are spread over slots picked by thread and
// summed on demand. No list of blocks is kept, so a leak shows as a number, not as addresses.
constexpr std::uint64_t kMegabyte = 1048576;

// Appends "0x" and the address in lower-case hexadecimal without leading zeros.
void AppendHexAddress(oqa::types::u16string_t& text, const void* address) {
  oqa::format::FormatSpec hex;
  hex.radix = 16;
  hex.showbase = true;
  oqa::format::FormatUnsigned64_16(text, hex, reinterpret_cast<std::uintptr_t>(address));
}

// Trace lines name an object by the interface pointer its users hold.
const void* Address(oqa::IAllocator* self) { return self; }
const void* Address(oqa::IAllocatorFactory* self) { return self; }

}  // namespace

// ---- MemcheckAllocator ----------------------------------------------------------------------

MemcheckAllocator::MemcheckAllocator(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), tag_(GetAllocator()) {
  oqa::ITracer* const tracer = GetTracer();
  OQA_TRACE(tracer, kTraceDebug) << "alloc: MemcheckAllocator " << Address(this) << " was created";
}

MemcheckAllocator::~MemcheckAllocator() {
  oqa::ITracer* const tracer = GetTracer();
  // Reports while the counters and the tag still exist. Blocks that are still live are only
  // counted here; nothing gives them back to the base.
  ReportUsage();
  // The destructor only reports; the code is for callers that ask on their own.
  (void)ReportLeaks();
  OQA_TRACE(tracer, kTraceDebug) << "alloc: MemcheckAllocator " << Address(this)
                                 << " was destroyed";
}

result_t MemcheckAllocator::Init(oqa::IAllocator* base, const char16_t* tag) {
  oqa::ITracer* const tracer = GetTracer();
  if (!base) return rc::kInvalidArgument;
  try {
    OQA_TRACE(tracer, kTraceInfo) << "alloc: Use allocator " << static_cast<const void*>(base)
                                  << " and tag <" << tag << "> in " << Address(this);
    base_.copy_from(base);
    tag_.assign(tag ? tag : u"");
    // Set last, so that an exception from the steps above leaves a first Init undone and the other
    // methods keep refusing work.
    initialised_ = true;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, "alloc: ")
}

void* MemcheckAllocator::Alloc(std::size_t size) {
  oqa::ITracer* const tracer = GetTracer();
  if (!initialised_) return nullptr;
  void* block = base_->Alloc(size);
  if (!block) {
    OQA_TRACE(tracer, kTraceError) << "alloc: Allocator " << Address(this) << " can't allocate 0x"
                                   << std::hex << size << std::dec << " bytes";
    return nullptr;
  }
  // Callers get zeroed memory whatever the base returns. The clearing belongs to Alloc alone;
  // bytes gained through Realloc are left as the base hands them over.
  std::memset(block, 0, size);
  CountSlot& slot = OwnSlot();
  // A running total of requested sizes that Free never lowers. Alloc of 100 bytes, Realloc to 300
  // and Free leave bytes at 400 and live at 0. Relaxed order is enough, as no decision hangs on
  // this number.
  slot.bytes.fetch_add(size, std::memory_order_relaxed);
  // The total is taken only when this thread's own count reaches a new high. Sequentially
  // consistent: of threads that all hold their blocks, the one whose count comes last sees
  // every other count.
  const std::int64_t here = slot.live.fetch_add(1, std::memory_order_seq_cst) + 1;
  // Saves summing the slots on each call. With high at 3, a slot that drops to 1 live block and
  // climbs back to 3 skips the sum; its fourth live block takes it.
  if (here > slot.high.load(std::memory_order_relaxed)) {
    slot.high.store(here, std::memory_order_relaxed);
    RaisePeak();
  }
  return block;
}

void* MemcheckAllocator::Realloc(void* block, std::size_t size) {
  oqa::ITracer* const tracer = GetTracer();
  if (!initialised_) return nullptr;
  // Going through Alloc makes the new block zeroed and counted as live, which the path below would
  // not do.
  if (!block) return Alloc(size);
  // Size 0 does not free: the block stays valid and counted, and the caller still has to pass it
  // to Free.
  if (size == 0) return nullptr;
  void* moved = base_->Realloc(block, size);
  if (!moved) {
    OQA_TRACE(tracer, kTraceError)
        << "alloc: Allocator " << Address(this) << " can't reallocate 0x" << std::hex << size
        << std::dec << " bytes from " << static_cast<const void*>(block);
    return nullptr;
  }
  // Adds the whole new size, not the growth. The live count stays as it is, because one block has
  // taken the place of another.
  OwnSlot().bytes.fetch_add(size, std::memory_order_relaxed);
  return moved;
}

void MemcheckAllocator::Free(void* block) {
  if (!initialised_) return;
  base_->Free(block);
  if (!block) return;
  // Falls on the slot of the freeing thread, which need not be the one that counted the
  // allocation. If one thread allocates 5 blocks and a thread with another slot frees them, the
  // slots hold 5 and -5 and the sum is 0, so live has to be signed.
  OwnSlot().live.fetch_sub(1, std::memory_order_seq_cst);
}

// Thread numbers are taken modulo kCountSlots, so two threads can share a slot; its counters must
// stay atomic.
MemcheckAllocator::CountSlot& MemcheckAllocator::OwnSlot() noexcept {
  return slots_[oqa::sync::ThreadSlot(kCountSlots)];
}

// Raises the peak without ever lowering it. A failed exchange reloads peak, so the test runs again
// on the fresh value: with live 7 and peak 5, if another thread stores 9 first, the loop sees 9
// and stops.
void MemcheckAllocator::RaisePeak() noexcept {
  const std::uint64_t live = LiveChunks();
  std::uint64_t peak = peak_chunks_.load(std::memory_order_relaxed);
  while (peak < live &&
         !peak_chunks_.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

std::uint64_t MemcheckAllocator::LiveChunks() const noexcept {
  std::int64_t sum = 0;
  for (const CountSlot& slot : slots_) sum += slot.live.load(std::memory_order_seq_cst);
  // Slots read while blocks move between threads can add up to less than nothing.
  return sum > 0 ? static_cast<std::uint64_t>(sum) : 0;
}

std::uint64_t MemcheckAllocator::AllocatedBytes() const noexcept {
  std::uint64_t sum = 0;
  for (const CountSlot& slot : slots_) sum += slot.bytes.load(std::memory_order_relaxed);
  return sum;
}

void MemcheckAllocator::ReportUsage() {
  oqa::ITracer* const tracer = GetTracer();
  // Keeps reports from running into each other. Alloc, Realloc and Free do not take this lock, so
  // the counters can still move during a report.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Read live first: an Alloc running meanwhile raises the peak after its count, and a report
  // never shows more live chunks than its peak.
  const std::uint64_t live = LiveChunks();
  // An Alloc may have counted its block but not yet raised the peak: with 6 read as live and a
  // stored peak of 5, the report says 6.
  const std::uint64_t peak = std::max(peak_chunks_.load(std::memory_order_acquire), live);
  const std::uint64_t bytes = AllocatedBytes();
  OQA_TRACE(tracer, kTraceInfo) << "alloc: Allocator " << Address(this) << " <" << tag_.c_str()
                                << "> results:";
  OQA_TRACE(tracer, kTraceInfo) << "alloc: MEM MAX USAGE = " << peak << " chunks";
  OQA_TRACE(tracer, kTraceInfo) << "alloc: MEM LEAK = " << live << " chunks";
  // The megabyte figure is rounded down: 0x280000 bytes, two and a half megabytes, prints as 2 MB.
  OQA_TRACE(tracer, kTraceInfo) << "alloc: MEM ALLOCATED = 0x" << std::hex << bytes << std::dec
                                << " bytes (" << bytes / kMegabyte << " MB)";
}

result_t MemcheckAllocator::ReportLeaks() {
  oqa::ITracer* const tracer = GetTracer();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Goes by the live count alone, so a call made while blocks are in use reports those blocks as
  // leaks too.
  if (LiveChunks() == 0) return rc::kOk;
  OQA_TRACE(tracer, kTraceError) << "alloc: Memory leaks was detected for allocator "
                                 << Address(this) << " <" << tag_.c_str() << ">:";
  return rc::kUnspecifiedError;
}

// ---- MemcheckAllocatorFactory ---------------------------------------------------------------

MemcheckAllocatorFactory::MemcheckAllocatorFactory(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), tag_(GetAllocator()) {
  oqa::ITracer* const tracer = GetTracer();
  OQA_TRACE(tracer, kTraceDebug) << "alloc: MemcheckAllocatorFactory " << Address(this)
                                 << " was created";
}

MemcheckAllocatorFactory::~MemcheckAllocatorFactory() {
  oqa::ITracer* const tracer = GetTracer();
  OQA_TRACE(tracer, kTraceDebug) << "alloc: MemcheckAllocatorFactory " << Address(this)
                                 << " was destroyed";
}

result_t MemcheckAllocatorFactory::Init(oqa::IAllocatorFactory* base, const char16_t* tag) {
  oqa::ITracer* const tracer = GetTracer();
  if (!base) return rc::kInvalidArgument;
  try {
    OQA_TRACE(tracer, kTraceInfo) << "alloc: Use allocator factory "
                                  << static_cast<const void*>(base) << " and tag <" << tag
                                  << "> in " << Address(this);
    base_.copy_from(base);
    tag_.assign(tag ? tag : u"");
    initialised_ = true;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, "alloc: ")
}

result_t MemcheckAllocatorFactory::CreateAllocator(oqa::IAllocator** out) {
  return CreateAllocatorEx(0, out);
}

// Works in three steps: a base allocator from the base factory, a wrapper object, then the
// wrapper's Init with that base. The caller's pointer is filled only after the last one; a failure
// before that leaves it null, and the smart pointers give back what was made so far.
result_t MemcheckAllocatorFactory::CreateAllocatorEx(std::uint32_t flags, oqa::IAllocator** out) {
  oqa::ITracer* const tracer = GetTracer();
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  // Every factory the program reaches was initialised first; anything else is a caller's slip.
  if (!initialised_) return rc::kNotInitialized;
  try {
    oqa::objptr_t<oqa::IAllocator> base;
    result_t r = base_->CreateAllocatorEx(flags, base.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << "alloc: Can't create allocator using factory " << static_cast<const void*>(base_.get())
          << " with error 0x" << std::hex << static_cast<std::uint32_t>(r);
      return r;
    }

    oqa::Object<MemcheckAllocator, oqa::LocatorObjectFactory>* object = nullptr;
    oqa::objptr_t<oqa::IAllocator> checked;
    r = oqa::CreateObjectNoQuery<MemcheckAllocator>(GetServiceLocator(), &object);
    if (oqa::Succeeded(r)) {
      r = object->QueryInterface(oqa::IAllocator::kIid, checked.put_void());
      // Gives back the reference from creation. From here checked alone keeps the wrapper alive,
      // which is why object may still be used for Init below; if the query failed, this drops the
      // unused wrapper.
      object->Release();
    }
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << "alloc: Can't create memcheck allocator with error 0x"
                                     << std::hex << static_cast<std::uint32_t>(r);
      return r;
    }

    // Names the wrapper after its origin, so that its usage and leak lines can be traced back. A
    // factory tagged "net" gives "net alloc 0x5000 from 0x7000": first the base allocator, then
    // this factory.
    oqa::types::u16string_t tag(tag_);
    tag.append(u" alloc ");
    AppendHexAddress(tag, base.get());
    tag.append(u" from ");
    AppendHexAddress(tag, Address(this));
    r = static_cast<MemcheckAllocator*>(object)->Init(base.get(), tag.c_str());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << "alloc: Can't init memcheck allocator with error 0x"
                                     << std::hex << static_cast<std::uint32_t>(r);
      return r;
    }

    *out = checked.detach();
    OQA_TRACE(tracer, kTraceInfo) << "alloc: Factory " << Address(this) << " created alloc "
                                  << static_cast<const void*>(*out) << " successfully";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, "alloc: ")
}

}  // namespace anti_rootkit
