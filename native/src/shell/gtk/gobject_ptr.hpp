/*
 * Move-only holder that gives up its single reference on destruction, on reset and when another
 * holder is moved in.
 */
#pragma once
// Ownership of one GObject reference.
#include <glib-object.h>

#include <utility>

namespace shell::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over the caller's reference without adding one, so a borrowed pointer needs its own
  // g_object_ref first.
  explicit GObjectPtr(T* owned) : ptr_(owned) {}
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset(T* owned = nullptr) {
    if (ptr_ != nullptr) g_object_unref(ptr_);
    ptr_ = owned;
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace shell::gtk
