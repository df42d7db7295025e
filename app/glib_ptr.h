/*
 * Ties GLib references and allocations to C++ scopes, so that each is given back when its holder
 * goes away. GObjectPtr shares an object by counting: a copy takes one more reference, a move
 * passes on the one it has. GUniquePtr and GUniqueOutPtr have a single owner and free through
 * GFreeDeleter, which picks the release call by type. Null is a valid state of all three and never
 * reaches a release call.
 */
#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace Brevon {

// Owns one reference to a GObject. adopt() takes a (transfer full) reference; retain() takes a new one and sinks a
// floating reference.
template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) { }
    ~GObjectPtr() { reset(); }

    static GObjectPtr adopt(T* object)
    {
        GObjectPtr pointer;
        pointer.m_object = object;
        return pointer;
    }
    static GObjectPtr retain(T* object)
    {
        GObjectPtr pointer;
        if (object)
            pointer.m_object = static_cast<T*>(g_object_ref_sink(object));
        return pointer;
    }

    GObjectPtr(const GObjectPtr& other)
        : m_object(other.m_object ? static_cast<T*>(g_object_ref(other.m_object)) : nullptr)
    {
    }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    // The by-value parameter serves copy and move alike. The old object leaves in `other` and is
    // unreferenced with it, so self-assignment is harmless.
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }

    void reset()
    {
        // The member is null before the unref runs, so code called while the object is disposed
        // finds this pointer empty.
        if (auto* object = std::exchange(m_object, nullptr))
            g_object_unref(object);
    }
    T* release() { return std::exchange(m_object, nullptr); }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object; }

private:
    T* m_object { nullptr };
};

template<typename T>
struct GFreeDeleter {
    void operator()(T* pointer) const { g_free(pointer); }
};

template<>
struct GFreeDeleter<GError> {
    void operator()(GError* error) const { g_error_free(error); }
};

// Here T is char*, so the pointer is a null-terminated array, freed together with its strings.
template<>
struct GFreeDeleter<char*> {
    void operator()(char** strings) const { g_strfreev(strings); }
};

template<>
struct GFreeDeleter<GBytes> {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

template<>
struct GFreeDeleter<GVariant> {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

template<>
struct GFreeDeleter<GUri> {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

template<typename T>
using GUniquePtr = std::unique_ptr<T, GFreeDeleter<T>>;

// Fills a T** out-parameter and owns the result afterwards.
template<typename T>
class GUniqueOutPtr {
public:
    GUniqueOutPtr() = default;
    GUniqueOutPtr(const GUniqueOutPtr&) = delete;
    GUniqueOutPtr& operator=(const GUniqueOutPtr&) = delete;
    ~GUniqueOutPtr() { reset(); }

    // Frees the earlier value first, so the same holder can serve several calls in turn.
    T*& out_ptr()
    {
        reset();
        return m_pointer;
    }
    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer; }
    T* release() { return std::exchange(m_pointer, nullptr); }

private:
    void reset()
    {
        if (auto* pointer = std::exchange(m_pointer, nullptr))
            GFreeDeleter<T> {}(pointer);
    }
    T* m_pointer { nullptr };
};

} // namespace Brevon
