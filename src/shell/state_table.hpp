#pragma once
// The table of managed states: one shared value per type for the life of the
// application. Set-up registers the values; commands and background tasks
// look them up from any thread.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velquor::shell {

class StateTable {
public:
    // Registers value as the state of type T. When a T is already there the
    // call changes nothing and answers false.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        return insert(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }

    // The registered T, or null.
    template <typename T>
    std::shared_ptr<T> try_get() const {
        return std::static_pointer_cast<T>(find(typeid(T)));
    }

    // Type-erased lookup, for the dispatcher's state parameters.
    std::shared_ptr<void> find(std::type_index type) const;

    // Drops every value. Only for the very end of the process, after the
    // exit steps, so states that hold an application handle are freed.
    void release_all();

private:
    bool insert(std::type_index type, std::shared_ptr<void> value);

    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velquor::shell
