// Owning references to GObject instances for the readers over GObject libraries, and the one
// process-wide set-up those libraries need.
#pragma once

#include <glib-object.h>

#include <initializer_list>
#include <mutex>

namespace avengine::containers {

// One reference to a GObject (or a type derived from it), released when the holder goes.
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~GRef() { reset(); }

  void reset(T* p = nullptr) {
    if (p_ != nullptr) g_object_unref(p_);
    p_ = p;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Runs init once in the process, whichever scan thread comes first, and mutes the library's own
// log domains: a malformed object is reported by the engine as corrupted, not by lines on stderr.
inline void InitGLibraryOnce(std::once_flag& once, void (*init)(),
                             std::initializer_list<const char*> log_domains) {
  std::call_once(once, [init, log_domains] {
    init();
    for (const char* domain : log_domains) {
      g_log_set_handler(
          domain,
          static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    }
  });
}

}  // namespace avengine::containers
