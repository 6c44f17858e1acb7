/*
 * Each unique_ptr alias pairs a GLib type with its matching free or unref call, so a handle
 * releases its value when it goes out of scope.
 */
#pragma once
// Owning handles for GLib and GObject values.
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace kel {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};
struct GStrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// For functions that report through a GError**.
class ErrorSlot {
 public:
  // Pass out() to the call. Converting the slot to bool tells whether the call set an error, and
  // that error is freed when the slot is destroyed.
  GError** out() { return &error_; }
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

}  // namespace kel
