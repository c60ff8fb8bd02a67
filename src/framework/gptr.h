// Owning pointers for GLib, GObject and WebKit handles: GPtr<T> releases its handle
// once with the function that type needs (g_object_unref unless a type says otherwise).
#pragma once

#include <glib-object.h>

#include <memory>

namespace framework {

template <class T>
struct GRelease {
    static void release(T* p) { g_object_unref(p); }
};
template <>
struct GRelease<GError> {
    static void release(GError* p) { g_error_free(p); }
};
template <>
struct GRelease<GBytes> {
    static void release(GBytes* p) { g_bytes_unref(p); }
};
template <>
struct GRelease<GVariant> {
    static void release(GVariant* p) { g_variant_unref(p); }
};
template <>
struct GRelease<char> {
    static void release(char* p) { g_free(p); }
};

template <class T>
struct GFree {
    void operator()(T* p) const {
        if (p) GRelease<T>::release(p);
    }
};

template <class T>
using GPtr = std::unique_ptr<T, GFree<T>>;

}  // namespace framework
