#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace fw::gtk {

// Owns one reference to a GObject. Move-only; the reference is dropped when
// the pointer goes, so no code of ours calls g_object_unref by hand. Must be
// released on the loop thread for objects that GTK or WebKit use there.
template <class T>
class gobj_ptr {
 public:
  gobj_ptr() = default;
  ~gobj_ptr() { reset(); }
  gobj_ptr(const gobj_ptr&) = delete;
  gobj_ptr& operator=(const gobj_ptr&) = delete;
  gobj_ptr(gobj_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  gobj_ptr& operator=(gobj_ptr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller owns (a "transfer full" answer).
  static gobj_ptr adopt(T* p) { return gobj_ptr(p); }
  // Adds a reference of our own (a "transfer none" answer).
  static gobj_ptr ref(T* p) { return gobj_ptr(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  // Sinks a floating reference (fresh widgets) or adds one.
  static gobj_ptr sink(T* p) {
    return gobj_ptr(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  // Gives up ownership without dropping the reference.
  T* release() { return std::exchange(p_, nullptr); }

 private:
  explicit gobj_ptr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// One signal handler, disconnected when this goes. The instance is held by a
// weak pointer so that a handler outliving its object is harmless.
class Signal {
 public:
  Signal() = default;
  template <class Instance>
  Signal(Instance* instance, const char* name, GCallback callback, gpointer data)
      : instance_(G_OBJECT(instance)), id_(g_signal_connect(instance, name, callback, data)) {
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  ~Signal() { disconnect(); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  Signal(Signal&& other) noexcept { *this = std::move(other); }
  Signal& operator=(Signal&& other) noexcept {
    if (this == &other) return *this;
    disconnect();
    if (other.instance_) {
      g_object_remove_weak_pointer(other.instance_, reinterpret_cast<gpointer*>(&other.instance_));
      instance_ = std::exchange(other.instance_, nullptr);
      g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
    id_ = std::exchange(other.id_, 0);
    return *this;
  }

  void disconnect() {
    if (instance_) {
      if (id_) g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      instance_ = nullptr;
    }
    id_ = 0;
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using gerror_ptr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using gchar_ptr = std::unique_ptr<char, GFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using gbytes_ptr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using gvariant_ptr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace fw::gtk
