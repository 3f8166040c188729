#pragma once
// Owning wrappers for the GLib objects the backend holds: a reference to a GObject, a GLib
// string, a GError, and a signal connection that is disconnected when the owner goes away.
// No bare g_object_unref paths elsewhere in the backend.

#include <glib-object.h>

#include <utility>

namespace platform::gtk {

// One strong reference to a GObject (or a subclass).
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) {
        GObjectPtr ptr;
        ptr.m_object = object;
        return ptr;
    }
    // Takes a new reference of its own; a floating reference is sunk.
    static GObjectPtr retain(T* object) {
        GObjectPtr ptr;
        ptr.m_object = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
        return ptr;
    }

    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (m_object) g_object_unref(std::exchange(m_object, nullptr));
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// A string allocated by GLib.
class GCharPtr {
public:
    explicit GCharPtr(char* text = nullptr) : m_text(text) {}
    GCharPtr(const GCharPtr&) = delete;
    GCharPtr& operator=(const GCharPtr&) = delete;
    ~GCharPtr() { g_free(m_text); }
    const char* get() const { return m_text; }
    explicit operator bool() const { return m_text != nullptr; }

private:
    char* m_text;
};

// A GError filled in by a call; freed at the end of the scope.
class GErrorPtr {
public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() {
        if (m_error) g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }

private:
    GError* m_error = nullptr;
};

// A signal handler connected for as long as this value lives. The instance must outlive it
// or be disposed of together with its owner.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
        : m_instance(instance), m_id(g_signal_connect(instance, signal, callback, data)) {
        // Forget the instance when it is finalized first, so that nothing is disconnected twice.
        g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept { take(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            take(other);
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (m_instance) {
            g_object_remove_weak_pointer(G_OBJECT(m_instance), &m_instance);
            if (g_signal_handler_is_connected(m_instance, m_id)) g_signal_handler_disconnect(m_instance, m_id);
        }
        m_instance = nullptr;
        m_id = 0;
    }

private:
    void take(SignalConnection& other) {
        m_instance = other.m_instance;
        m_id = other.m_id;
        if (m_instance) {
            g_object_remove_weak_pointer(G_OBJECT(m_instance), &other.m_instance);
            g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
        }
        other.m_instance = nullptr;
        other.m_id = 0;
    }

    gpointer m_instance = nullptr;
    gulong m_id = 0;
};

}  // namespace platform::gtk
