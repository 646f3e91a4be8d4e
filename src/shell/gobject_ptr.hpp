#pragma once
// Owning pointers for GLib objects: one reference, released with the pointer.

#include <glib-object.h>

#include <memory>

namespace tessel::shell {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes an extra reference on an object the caller does not own.
template <class T>
GObjectPtr<T> ref_object(T* p) {
    return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

}  // namespace tessel::shell
