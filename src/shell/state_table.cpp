#include "shell/state_table.hpp"

namespace velquor::shell {

bool StateTable::insert(std::type_index type, std::shared_ptr<void> value) {
    if (!value) return false;
    std::lock_guard lock(mutex_);
    return values_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> StateTable::find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
}

void StateTable::release_all() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(values_);
    }
    // Destructors run outside the lock: a state may look up another one.
}

}  // namespace velquor::shell
