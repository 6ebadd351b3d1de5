#pragma once
// The state objects registered at start-up, looked up by type by the commands that need them.
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace vt {

class ManagedStates {
public:
    // Registering a second object of one type is a programming error; the first one stays.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        return objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object))).second;
    }

    // The registered object of type T as a shared reference, or null.
    template <class T>
    std::shared_ptr<T> shared() const {
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    template <class T>
    T* find() const {
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace vt
