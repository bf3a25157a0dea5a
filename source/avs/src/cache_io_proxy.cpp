// The block cache in front of a scanned object's I/O.
#include "source/avs/cache_io_proxy.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/property_bag.h"

namespace oqa_helpers {
namespace {

// A Read that reached the end of the data: not a failure, fewer bytes than asked.
constexpr oqa::result_t kEndOfData = 0x00000041;

// The exception lines of the proxy carry fixed line numbers that the traces are compared by.
#define CIO_CATCH_ALL_RETURN(line)                                                              \
  catch (...) {                                                                                 \
    return ::oqa::HandleException(tracer_, "zph: cio: Exception caught at line " #line " => "); \
  }

// Tables of large blocks take their buffers from one reserved region of the whole budget,
// backed by huge pages where the kernel allows: faulting fresh memory in 4 KiB pages from inside
// the wrapped read costs more than the read itself. Small blocks come from the C heap.
constexpr std::uint32_t kArenaBlockSize = 0x100000;
constexpr std::size_t kHugePage = 0x200000;

class BufferArena {
 public:
  BufferArena() = default;
  ~BufferArena() {
    if (reserved_) munmap(reserved_, reserved_size_);
  }
  BufferArena(const BufferArena&) = delete;
  BufferArena& operator=(const BufferArena&) = delete;

  // Reserves address space only; pages arrive on first touch.
  void Reserve(std::size_t size) noexcept {
    const std::size_t reserved = size + kHugePage;
    void* p = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    reserved_ = static_cast<std::uint8_t*>(p);
    reserved_size_ = reserved;
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    base_ = reserved_ + ((kHugePage - address % kHugePage) % kHugePage);
    size_ = size;
    madvise(base_, size_, MADV_HUGEPAGE);
  }
  std::uint8_t* base() const noexcept { return base_; }
  // Gives the pages back; the region stays reserved.
  void Release() noexcept {
    if (base_) madvise(base_, size_, MADV_DONTNEED);
  }

 private:
  std::uint8_t* reserved_ = nullptr;
  std::size_t reserved_size_ = 0;
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

// A thread's one spare buffer of a small block: the table of almost every object holds one such
// buffer, made and freed again for each object unless it is kept here between them.
class SpareBlock {
 public:
  ~SpareBlock() { std::free(buffer_); }
  std::uint8_t* Take(std::uint32_t capacity) noexcept {
    if (!buffer_ || capacity_ != capacity) return nullptr;
    return std::exchange(buffer_, nullptr);
  }
  // False when the thread keeps one already: the caller frees it.
  bool Keep(std::uint8_t* buffer, std::uint32_t capacity) noexcept {
    if (buffer_) return false;
    buffer_ = buffer;
    capacity_ = capacity;
    return true;
  }

 private:
  std::uint8_t* buffer_ = nullptr;
  std::uint32_t capacity_ = 0;
};
thread_local SpareBlock t_spare_block;

struct CacheBlock {
  std::uint32_t capacity = 0;
  std::uint8_t* buffer = nullptr;  // kept across evictions and give-backs
  std::int64_t offset = 0;         // -1: given back
  std::uint32_t length = 0;
  std::uint32_t stamp = 0;
};

class BlockTable {
 public:
  BlockTable(oqa::IIO* io, std::uint32_t block_size)
      : io_(io), block_size_(block_size), slot_capacity_(kCacheBudget / block_size) {}
  ~BlockTable() { FreeBuffers(); }
  BlockTable(const BlockTable&) = delete;
  BlockTable& operator=(const BlockTable&) = delete;

  std::uint32_t block_size() const noexcept { return block_size_; }
  bool wholly_cached() const noexcept { return wholly_cached_; }

  // Finds or loads the block at base. *step is 0 for a hit and the wrapped Read's result for a
  // load; a failure gives the slot back and is returned.
  oqa::result_t Get(std::uint64_t base, CacheBlock** out, oqa::result_t* step) {
    if (!prepared_) Prepare();
    for (CacheBlock& slot : slots_) {
      if (slot.offset == static_cast<std::int64_t>(base)) {
        Stamp(slot);
        *out = &slot;
        *step = oqa::rc::kOk;
        return oqa::rc::kOk;
      }
    }
    bool fresh = false;
    CacheBlock* slot = nullptr;
    if (slots_.size() < slot_capacity_) {
      slot = Acquire(base);
      fresh = true;
    } else {
      slot = &slots_.front();
      for (CacheBlock& candidate : slots_) {
        if (candidate.stamp < slot->stamp) slot = &candidate;
      }
      slot->length = 0;
      slot->offset = static_cast<std::int64_t>(base);
    }
    const oqa::result_t r = Load(*slot, base);
    if (oqa::Failed(r)) {
      GiveBack(*slot);
      return r;
    }
    if (fresh) loaded_bytes_ += slot->length;
    Stamp(*slot);
    *out = slot;
    *step = r;
    return oqa::rc::kOk;
  }

  void CheckWhollyCached() noexcept {
    if (!wholly_cached_ && size_known_ && loaded_bytes_ == object_size_) wholly_cached_ = true;
  }

  void Invalidate() {
    wholly_cached_ = false;
    loaded_bytes_ = 0;
    use_counter_ = 0;
    FreeBuffers();
    free_list_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    if (prepared_) slots_.reserve(slot_capacity_);
  }

 private:
  // The table is made at the first read: an object answered without one (a cached verdict)
  // costs neither the slots nor the size, and the size is that of the file being read.
  void Prepare() {
    // Slots must not move while the free list refers to them.
    slots_.reserve(slot_capacity_);
    if (block_size_ >= kArenaBlockSize) {
      arena_.Reserve(static_cast<std::size_t>(slot_capacity_) * block_size_);
    }
    size_known_ = oqa::Succeeded(io_->GetSize(&object_size_));
    prepared_ = true;
  }

  void Stamp(CacheBlock& slot) noexcept { slot.stamp = use_counter_++; }

  CacheBlock* Acquire(std::uint64_t base) {
    for (std::size_t i = 0; i < free_list_.size(); ++i) {
      CacheBlock& slot = slots_[free_list_[i]];
      if (slot.offset != -1) continue;
      // Entries before it name slots that were evicted and refilled since.
      free_list_.erase(free_list_.begin(), free_list_.begin() + static_cast<std::ptrdiff_t>(i + 1));
      slot.length = 0;
      slot.stamp = 0;
      slot.offset = static_cast<std::int64_t>(base);
      return &slot;
    }
    free_list_.clear();
    CacheBlock& slot = slots_.emplace_back();
    slot.capacity = block_size_;
    slot.offset = static_cast<std::int64_t>(base);
    return &slot;
  }

  oqa::result_t Load(CacheBlock& slot, std::uint64_t base) {
    if (!slot.buffer) {
      if (arena_.base()) {
        slot.buffer = arena_.base() + static_cast<std::size_t>(&slot - slots_.data()) * block_size_;
      } else {
        slot.buffer = t_spare_block.Take(slot.capacity);
        if (!slot.buffer) slot.buffer = static_cast<std::uint8_t*>(std::malloc(slot.capacity));
      }
      if (!slot.buffer) return oqa::rc::kMediaError;
    }
    oqa::result_t r = io_->Seek(oqa::kSeekBegin, static_cast<std::int64_t>(base), nullptr);
    if (oqa::Failed(r)) return r;
    std::uint32_t delivered = 0;
    r = io_->Read(slot.buffer, block_size_, &delivered);
    if (oqa::Failed(r)) return r;
    slot.length = delivered < block_size_ ? delivered : block_size_;
    return r;
  }

  void GiveBack(CacheBlock& slot) {
    slot.length = 0;
    slot.offset = -1;
    slot.stamp = 0;
    // May throw on memory exhaustion; the proxy's catch reports it.
    free_list_.push_back(static_cast<std::uint32_t>(&slot - slots_.data()));
  }

  void FreeBuffers() noexcept {
    for (CacheBlock& slot : slots_) {
      if (!arena_.base() && slot.buffer && !t_spare_block.Keep(slot.buffer, slot.capacity)) {
        std::free(slot.buffer);
      }
      slot.buffer = nullptr;
    }
    arena_.Release();
  }

  oqa::objptr_t<oqa::IIO> io_;
  std::uint32_t block_size_;
  std::uint32_t slot_capacity_;
  BufferArena arena_;
  std::vector<CacheBlock> slots_;
  std::vector<std::uint32_t> free_list_;  // indices into slots_, oldest first
  std::uint32_t use_counter_ = 0;         // wraps at 2^32
  std::uint64_t loaded_bytes_ = 0;
  bool wholly_cached_ = false;
  bool size_known_ = false;
  bool prepared_ = false;
  std::uint64_t object_size_ = 0;
};

class CacheIoProxyImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<oqa::IIO> {
 public:
  CacheIoProxyImpl(oqa::IServiceLocator* locator, oqa::IIO* io, std::uint32_t block_size)
      : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator),
        facade_(this),
        io_(io),
        table_(std::in_place, io, block_size) {}

  // The proxy answers IIO through its facade, whose QueryInterface passes every other id on to
  // the wrapped I/O (so a holder of the proxy still reaches the file's property bag).
  void* FindInterface(oqa::iid_t iid) noexcept {
    return iid == 0 || iid == oqa::IIO::kIid ? static_cast<oqa::IIO*>(&facade_) : nullptr;
  }

  oqa::result_t Read(void* buffer, std::uint32_t count, std::uint32_t* read) override {
    try {
      if (!table_) return oqa::rc::kNotInitialized;
      if (!buffer || !read) return oqa::rc::kInvalidArgument;
      *read = 0;
      const std::uint64_t block_size = table_->block_size();
      auto* target = static_cast<std::uint8_t*>(buffer);
      std::uint64_t position = position_;
      std::uint32_t remaining = count;
      oqa::result_t result = oqa::rc::kOk;
      bool failed = false;
      while (remaining != 0) {
        const std::uint64_t base = position - position % block_size;
        CacheBlock* slot = nullptr;
        oqa::result_t step = oqa::rc::kOk;
        const oqa::result_t r = table_->Get(base, &slot, &step);
        if (oqa::Failed(r)) {
          result = r;
          failed = true;
          break;
        }
        result = step;
        const std::uint64_t within = position - static_cast<std::uint64_t>(slot->offset);
        if (within >= slot->length) {
          result = kEndOfData;
          break;
        }
        const std::uint64_t available = slot->length - within;
        const auto n = static_cast<std::uint32_t>(available < remaining ? available : remaining);
        std::memcpy(target, slot->buffer + within, n);
        target += n;
        position += n;
        remaining -= n;
        *read += n;
      }
      table_->CheckWhollyCached();
      if (!failed) position_ += *read;
      if (table_->wholly_cached() && !told_) TellFullyCached();
      return result;
    }
    CIO_CATCH_ALL_RETURN(927)
  }

  // Cached blocks never differ from the wrapped I/O (writes drop them), so bytes read past the
  // table are the bytes a Read would give.
  oqa::result_t ReadThrough(void* buffer, std::uint32_t count, std::uint32_t* read) noexcept {
    if (!io_) return oqa::rc::kNotInitialized;
    if (!buffer || !read) return oqa::rc::kInvalidArgument;
    *read = 0;
    if (position_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return oqa::rc::kMediaError;
    }
    oqa::result_t r = io_->Seek(oqa::kSeekBegin, static_cast<std::int64_t>(position_), nullptr);
    if (oqa::Failed(r)) return r;
    r = io_->Read(buffer, count, read);
    if (oqa::Succeeded(r)) position_ += *read;
    return r;
  }

  oqa::result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    try {
      if (!table_ || !io_) return oqa::rc::kNotInitialized;
      if (!data) return oqa::rc::kInvalidArgument;
      table_->Invalidate();
      std::uint64_t moved = 0;
      const oqa::result_t r =
          io_->Seek(oqa::kSeekBegin, static_cast<std::int64_t>(position_), &moved);
      if (oqa::Failed(r)) return r;
      position_ = moved;
      std::uint32_t local = 0;
      std::uint32_t* count = written ? written : &local;
      const oqa::result_t w = io_->Write(data, size, count);
      if (oqa::Succeeded(w)) position_ += *count;
      return w;
    }
    CIO_CATCH_ALL_RETURN(966)
  }

  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    try {
      if (position) *position = 0;
      std::int64_t from = 0;
      oqa::result_t result = oqa::rc::kOk;
      switch (origin) {
        case oqa::kSeekBegin:
          break;
        case oqa::kSeekCurrent:
          if (position_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return oqa::rc::kMediaError;
          }
          from = static_cast<std::int64_t>(position_);
          break;
        case oqa::kSeekEnd: {
          if (!io_) return oqa::rc::kNotInitialized;
          std::uint64_t size = 0;
          result = io_->GetSize(&size);
          if (oqa::Failed(result)) return result;
          if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return oqa::rc::kMediaError;
          }
          from = static_cast<std::int64_t>(size);
          break;
        }
        default:
          return oqa::rc::kMediaError;
      }
      std::int64_t target = 0;
      if (__builtin_add_overflow(from, offset, &target) || target < 0) {
        return oqa::rc::kMediaError;
      }
      position_ = static_cast<std::uint64_t>(target);
      if (position) *position = position_;
      return result;
    }
    CIO_CATCH_ALL_RETURN(1020)
  }

  oqa::result_t GetPos(std::uint64_t* position) override {
    if (position) *position = position_;
    return oqa::rc::kOk;
  }

  oqa::result_t GetSize(std::uint64_t* size) override {
    try {
      if (!io_) return oqa::rc::kNotInitialized;
      return io_->GetSize(size);
    }
    CIO_CATCH_ALL_RETURN(1053)
  }

  oqa::result_t SetSize(std::int64_t size) override {
    try {
      if (!io_ || !table_) return oqa::rc::kNotInitialized;
      table_->Invalidate();
      return io_->SetSize(size);
    }
    CIO_CATCH_ALL_RETURN(1072)
  }

  oqa::result_t Flush() override {
    try {
      if (!io_) return oqa::rc::kNotInitialized;
      return io_->Flush();
    }
    CIO_CATCH_ALL_RETURN(1087)
  }

 private:
  // The interface the proxy's holders see: the proxy's operations, with a QueryInterface that
  // answers IIO and IReadThrough itself and hands every other id to the wrapped I/O.
  class Facade final : public oqa::IIO, public oqa::IReadThrough {
   public:
    explicit Facade(CacheIoProxyImpl* owner) noexcept : owner_(owner) {}
    std::uint32_t AddRef() override { return owner_->AddRef(); }
    std::uint32_t Release() override { return owner_->Release(); }
    oqa::result_t QueryInterface(oqa::iid_t iid, void** out) override {
      if (!out) return oqa::rc::kInvalidArgument;
      if (iid == oqa::IIO::kIid) {
        owner_->AddRef();
        *out = static_cast<oqa::IIO*>(this);
        return oqa::rc::kOk;
      }
      if (iid == oqa::IReadThrough::kIid) {
        owner_->AddRef();
        *out = static_cast<oqa::IReadThrough*>(this);
        return oqa::rc::kOk;
      }
      *out = nullptr;
      if (!owner_->io_) return oqa::rc::kNotInitialized;
      return owner_->io_->QueryInterface(iid, out);
    }
    oqa::result_t Read(void* b, std::uint32_t n, std::uint32_t* r) override {
      return owner_->Read(b, n, r);
    }
    oqa::result_t Write(const void* d, std::uint32_t n, std::uint32_t* w) override {
      return owner_->Write(d, n, w);
    }
    oqa::result_t Seek(std::uint32_t o, std::int64_t off, std::uint64_t* p) override {
      return owner_->Seek(o, off, p);
    }
    oqa::result_t GetPos(std::uint64_t* p) override { return owner_->GetPos(p); }
    oqa::result_t GetSize(std::uint64_t* s) override { return owner_->GetSize(s); }
    oqa::result_t SetSize(std::int64_t s) override { return owner_->SetSize(s); }
    oqa::result_t Flush() override { return owner_->Flush(); }
    oqa::result_t ReadThrough(void* b, std::uint32_t n, std::uint32_t* r) override {
      return owner_->ReadThrough(b, n, r);
    }

   private:
    CacheIoProxyImpl* owner_;
  };

  // The outcome of the Set is not checked; whether or not the wrapped I/O has a bag, the proxy
  // has told.
  void TellFullyCached() noexcept {
    told_ = true;
    oqa::objptr_t<oqa::IPropertyBag> bag = oqa::QueryInterfaceAs<oqa::IPropertyBag>(io_.get());
    if (!bag) return;
    const oqa::PropertyValue value = oqa::PropertyValue::FromBool(true);
    bag->SetProperty(kFullIOCachedProperty, &value);
  }

  Facade facade_;
  oqa::objptr_t<oqa::IIO> io_;
  std::optional<BlockTable> table_;
  std::uint64_t position_ = 0;
  bool told_ = false;
};

#undef CIO_CATCH_ALL_RETURN

}  // namespace

oqa::result_t CreateCacheIoProxy(oqa::IServiceLocator* locator, oqa::IIO* io,
                                 std::uint32_t block_size, oqa::IIO** out) noexcept {
  if (!locator || !io || !out) return oqa::rc::kInvalidArgument;
  // The table needs at least one slot and a block size to divide by.
  if (block_size == 0 || block_size > kCacheBudget) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  oqa::objptr_t<oqa::IIO> proxy;
  const oqa::result_t r =
      oqa::CreateSimpleObject<CacheIoProxyImpl>(proxy, locator, locator, io, block_size);
  if (oqa::Failed(r)) return r;
  *out = proxy.detach();
  return oqa::rc::kOk;
}

}  // namespace oqa_helpers
