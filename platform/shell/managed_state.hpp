// Application state kept by the shell, one value per type, registered before the application is built
// and reached through a typed lookup for the life of the process.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "platform/fault_guard.hpp"

namespace velmora::platform::shell {

class ManagedState {
public:
    // Registers `value` under its type. A second registration of the same type is a programming error:
    // the process ends at once.
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
        (void)it;
        if (!inserted) internal_fault("state registered twice", typeid(T).name());
    }

    // The value registered for T. A lookup of a type never registered ends the process at once.
    template <typename T>
    T& get() {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) internal_fault("state not registered", typeid(T).name());
        return *static_cast<T*>(it->second.get());
    }

    template <typename T>
    bool has() {
        std::lock_guard lock(mutex_);
        return values_.count(std::type_index(typeid(T))) != 0;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velmora::platform::shell
