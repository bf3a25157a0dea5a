// The event-block and event wrappers over the XML nodes of a report: their own lock, refusal of
// changes on read-only reports and closed blocks, and a report flush after every flush of theirs.
#include <ios>
#include <string>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/tracer/trace_stream.h"
#include "report_impl.h"

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
namespace rc = oqa::rc;

namespace {

// The log texts of one wrapper kind, in the order of the storage interface.
struct WrapperTexts {
  const char* name;
  const char* node_count;
  const char* node_name;
  const char* value_name;
  const char* set_value;
  const char* get_value;
  const char* flush;
};

constexpr WrapperTexts kBlockTexts = {
    "Can't get event block name with error 0x",
    "Can't get event block nodes count with error 0x",
    "Can't get event block node name with error 0x",
    "Can't get event block value name with error 0x",
    "Can't set event block value with error 0x",
    "Can't get event block value with error 0x",
    "Can't flush event block with error 0x",
};
constexpr WrapperTexts kEventTexts = {
    "Can't get event name with error 0x",      "Can't get event nodes count with error 0x",
    "Can't get event node name with error 0x", "Can't get event value name with error 0x",
    "Can't set event value with error 0x",     "Can't get event value with error 0x",
    "Can't flush event with error 0x",
};

// One node of a report, as a block (kBlock) or as an event. An event keeps its block alive; a
// block is its own block.
template <class Interface, bool kBlock>
class ReportNodeImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                       public oqa::Implements<Interface> {
 public:
  explicit ReportNodeImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
    OQA_TRACE(GetTracer(), kTraceDebug)
        << RM_TAG << (kBlock ? "Constructing report event block " : "Constructing report event ")
        << static_cast<const void*>(this);
  }

  ~ReportNodeImpl() {
    if constexpr (kBlock) {
      // Releasing the last writable block writes the report; a read-only one refuses quietly.
      if (opened_) {
        // Only this class's own Close and Flush are meant here.
        Close();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
        Flush();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
      }
    }
    node_ = nullptr;
    block_ = nullptr;
    report_ = nullptr;
    OQA_TRACE(GetTracer(), kTraceDebug)
        << RM_TAG << (kBlock ? "Destructing report event block " : "Destructing report event ")
        << static_cast<const void*>(this);
    if (lock_created_) ::pthread_rwlock_destroy(&lock_);
  }

  result_t Bind(IReport* report, IReportEventBlock* block, oqa::IStorage* node, bool read_only) {
    if (!report || !node || (!kBlock && !block)) return rc::kInvalidArgument;
    const result_t r = oqa::sync::RwLockTraits::InitWriterPreferring(&lock_);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << RM_TAG "Can't create lock with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    lock_created_ = true;
    report_.copy_from(report);
    if (!kBlock) block_.copy_from(block);
    node_.copy_from(node);
    read_only_ = read_only;
    opened_ = true;
    return rc::kOk;
  }

  result_t AddNode(const char* name, oqa::IStorage** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!opened_) return rc::kNotInitialized;
    if (read_only_) return rc::kNotImplemented;
    if (closed_) return rc::kAccessDenied;
    std::string child_name;
    oqa::objptr_t<oqa::IStorage> child;
    {
      oqa::sync::ExclusiveLock hold(&lock_);
      if constexpr (kBlock) {
        child_name = name ? std::string(name) : "Event" + std::to_string(events_added_);
      } else {
        child_name = name ? name : "";
      }
      const result_t r = node_->AddNode(name || kBlock ? child_name.c_str() : nullptr, child.put());
      if (oqa::Failed(r)) return Fail("Can't add event with error 0x", r);
      if constexpr (kBlock) ++events_added_;
    }
    oqa::objptr_t<oqa::IStorage> event;
    const result_t r = Wrap(child.get(), false, event);
    if (oqa::Failed(r)) {
      Fail("Can't create event (rw) with error 0x", r);
      // No half-made event stays in the tree.
      oqa::sync::ExclusiveLock hold(&lock_);
      node_->RemoveNode(child_name.c_str());
      node_->Flush();
      return r;
    }
    *out = event.detach();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t RemoveNode(const char*) override { return rc::kNotImplemented; }

  result_t GetNode(const char* name, oqa::IStorage** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!opened_) return rc::kNotInitialized;
    oqa::objptr_t<oqa::IStorage> child;
    {
      oqa::sync::ExclusiveLock hold(&lock_);
      const result_t r = node_->GetNode(name, child.put());
      if (oqa::Failed(r)) return Fail("Can't get event with error 0x", r);
    }
    return HandOutReadOnly(child.get(), out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetName(char* buffer, std::uint32_t* size) override try {
    if (!opened_) return rc::kNotInitialized;
    oqa::sync::SharedLock hold(&lock_);
    return Pass(Texts().name, node_->GetName(buffer, size));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetNodeCount(std::uint32_t* count) override try {
    if (!opened_) return rc::kNotInitialized;
    oqa::sync::SharedLock hold(&lock_);
    return Pass(Texts().node_count, node_->GetNodeCount(count));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetNodeName(std::uint32_t index, char* buffer, std::uint32_t* size) override try {
    if (!opened_) return rc::kNotInitialized;
    oqa::sync::SharedLock hold(&lock_);
    return Pass(Texts().node_name, node_->GetNodeName(index, buffer, size));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetNodeAt(std::uint32_t index, oqa::IStorage** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!opened_) return rc::kNotInitialized;
    oqa::objptr_t<oqa::IStorage> child;
    {
      oqa::sync::ExclusiveLock hold(&lock_);
      const result_t r = node_->GetNodeAt(index, child.put());
      if (oqa::Failed(r)) return Fail("Can't get event with error 0x", r);
    }
    return HandOutReadOnly(child.get(), out);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetValueCount(std::uint32_t* count) override try {
    if (!opened_) return rc::kNotInitialized;
    oqa::sync::SharedLock hold(&lock_);
    return Pass("Can't get event values count with error 0x", node_->GetValueCount(count));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetValueName(std::uint32_t index, char* buffer, std::uint32_t* size) override try {
    if (!opened_) return rc::kNotInitialized;
    oqa::sync::SharedLock hold(&lock_);
    return Pass(Texts().value_name, node_->GetValueName(index, buffer, size));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t SetValue(const char* name, const oqa::types::variant_t* value,
                    std::uint32_t flags) override try {
    if (!opened_) return rc::kNotInitialized;
    if (read_only_) return rc::kNotImplemented;
    if (closed_) return rc::kAccessDenied;
    oqa::sync::ExclusiveLock hold(&lock_);
    return Pass(Texts().set_value, node_->SetValue(name, value, flags));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetValue(const char* name, oqa::types::variant_t* value, std::uint32_t flags) override
      try {
    if (!opened_) return rc::kNotInitialized;
    oqa::sync::SharedLock hold(&lock_);
    return Pass(Texts().get_value, node_->GetValue(name, value, flags));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t GetValueAt(std::uint32_t index, oqa::types::variant_t* value,
                      std::uint32_t flags) override try {
    if (!opened_) return rc::kNotInitialized;
    oqa::sync::SharedLock hold(&lock_);
    return Pass(Texts().get_value, node_->GetValueAt(index, value, flags));
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  result_t Flush() override try {
    if (!opened_) return rc::kNotInitialized;
    if (read_only_) return rc::kNotImplemented;
    oqa::sync::ExclusiveLock hold(&lock_);
    const result_t r = node_->Flush();
    if (oqa::Failed(r)) return Fail(Texts().flush, r);
    report_->Flush();
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

  // Overrides only for the interfaces that declare Close.
  result_t Close() try {  // NOLINT(modernize-use-override)
    if (!opened_) return rc::kNotInitialized;
    if (closed_) return rc::kOk;
    oqa::sync::ExclusiveLock hold(&lock_);
    closed_ = true;
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), RM_TAG)

 private:
  static constexpr const WrapperTexts& Texts() { return kBlock ? kBlockTexts : kEventTexts; }

  result_t Fail(const char* text, result_t r) {
    OQA_TRACE(GetTracer(), kTraceError) << RM_TAG << text << std::hex << static_cast<unsigned>(r);
    return r;
  }
  result_t Pass(const char* text, result_t r) { return oqa::Failed(r) ? Fail(text, r) : rc::kOk; }

  // The block that events made here belong to.
  IReportEventBlock* OwningBlock();

  result_t Wrap(oqa::IStorage* child, bool read_only, oqa::objptr_t<oqa::IStorage>& out);

  result_t HandOutReadOnly(oqa::IStorage* child, oqa::IStorage** out) {
    oqa::objptr_t<oqa::IStorage> event;
    const result_t r = Wrap(child, true, event);
    if (oqa::Failed(r)) return Fail("Can't create event (ro) with error 0x", r);
    *out = event.detach();
    return rc::kOk;
  }

  pthread_rwlock_t lock_;
  bool lock_created_ = false;
  bool opened_ = false;
  bool read_only_ = true;
  bool closed_ = false;
  oqa::objptr_t<IReport> report_;
  oqa::objptr_t<IReportEventBlock> block_;
  oqa::objptr_t<oqa::IStorage> node_;
  std::uint32_t events_added_ = 0;
};

using ReportEventBlockImpl = ReportNodeImpl<IReportEventBlock, true>;
using ReportEventImpl = ReportNodeImpl<oqa::IStorage, false>;

template <class Interface, bool kBlock>
IReportEventBlock* ReportNodeImpl<Interface, kBlock>::OwningBlock() {
  if constexpr (kBlock) {
    return this;
  } else {
    return block_.get();
  }
}

template <class Interface, bool kBlock>
result_t ReportNodeImpl<Interface, kBlock>::Wrap(oqa::IStorage* child, bool read_only,
                                                 oqa::objptr_t<oqa::IStorage>& out) {
  out = nullptr;
  oqa::Object<ReportEventImpl, oqa::LocatorObjectFactory>* event = nullptr;
  result_t r = oqa::CreateObjectNoQuery<ReportEventImpl>(GetServiceLocator(), &event);
  if (oqa::Failed(r)) return r;
  if (!event) return rc::kUnexpected;
  oqa::objptr_t<oqa::IStorage> held;
  held.attach(static_cast<oqa::IStorage*>(event));
  r = event->Bind(report_.get(), OwningBlock(), child, read_only);
  if (oqa::Failed(r)) return r;
  out = std::move(held);
  return rc::kOk;
}

}  // namespace

result_t CreateReportEventBlock(oqa::IServiceLocator* locator, IReport* report, oqa::IStorage* node,
                                bool read_only, IReportEventBlock** out) {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  if (!report || !node) return rc::kInvalidArgument;
  oqa::Object<ReportEventBlockImpl, oqa::LocatorObjectFactory>* block = nullptr;
  result_t r = oqa::CreateObjectNoQuery<ReportEventBlockImpl>(locator, &block);
  if (oqa::Failed(r)) return r;
  if (!block) return rc::kUnexpected;
  oqa::objptr_t<IReportEventBlock> held;
  held.attach(static_cast<IReportEventBlock*>(block));
  r = block->Bind(report, nullptr, node, read_only);
  if (oqa::Failed(r)) return r;
  *out = held.detach();
  return rc::kOk;
}

}  // namespace zeph
