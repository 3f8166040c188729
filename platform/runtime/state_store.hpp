#pragma once
// The typed state store: values that the running application owns, one per type, registered
// once and looked up by type for the rest of the application's life.

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace platform {

// The unqualified name of a type, for messages ("ServerProcess").
std::string short_type_name(const std::type_info& type);

class StateStore {
public:
    StateStore() = default;
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Registers `value` under its type. When a value of that type is already registered, the
    // store's lock is released first and only then is the new value destroyed; answers false.
    template <class T>
    bool manage(T value) {
        auto boxed = std::make_unique<T>(std::move(value));
        {
            std::lock_guard lock(m_mutex);
            auto [it, inserted] = m_values.try_emplace(std::type_index(typeid(T)));
            if (inserted) {
                it->second = Entry{boxed.get(),
                                   std::shared_ptr<void>(boxed.release(), [](void* p) { delete static_cast<T*>(p); })};
                return true;
            }
        }
        boxed.reset();  // destroyed outside the lock
        return false;
    }

    // The registered value, or nullptr. The reference lives as long as the store.
    template <class T>
    T* try_get() const {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        return it == m_values.end() ? nullptr : static_cast<T*>(it->second.raw);
    }

private:
    struct Entry {
        void* raw = nullptr;
        std::shared_ptr<void> owner;  // runs the type's own destructor
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, Entry> m_values;
};

}  // namespace platform
