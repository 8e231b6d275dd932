/*
 * Hands out numeric ids for shared resources and looks them up again, with one mutex guarding both
 * the map and the counter. `find` answers null for an unknown id, while `close` throws.
 */
#include "shell/plugins/resource_table.hpp"

#include <string>

#include "util/error.hpp"

namespace velquor::shell::plugins {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_++;
    items_.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<Resource> ResourceTable::find(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    return it == items_.end() ? nullptr : it->second;
}

void ResourceTable::close(std::uint64_t rid) {
    // Declared outside the locked block so that, if this was the last owner, the resource is
    // destroyed after the mutex is released. Its destructor may then take time or use the table
    // without deadlock.
    std::shared_ptr<Resource> dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = items_.find(rid);
        if (it == items_.end()) throw_invalid(rid);
        dropped = std::move(it->second);
        items_.erase(it);
    }
}

void ResourceTable::throw_invalid(std::uint64_t rid) {
    throw Error("resource id " + std::to_string(rid) + " is invalid");
}

}  // namespace velquor::shell::plugins
