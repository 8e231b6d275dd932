#pragma once
// Open things the front end refers to by number (files opened through the
// file plug-in, line readers), closed by "plugin:resources|close".
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace velquor::shell::plugins {

class Resource {
public:
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<Resource> resource);
    // Throws velquor::Error "resource id <rid> is invalid" when there is none
    // of that number and type.
    template <class T>
    std::shared_ptr<T> get(std::uint64_t rid) const {
        auto r = std::dynamic_pointer_cast<T>(find(rid));
        if (!r) throw_invalid(rid);
        return r;
    }
    // Drops it; the thing closes once no command still uses it.
    void close(std::uint64_t rid);

private:
    std::shared_ptr<Resource> find(std::uint64_t rid) const;
    [[noreturn]] static void throw_invalid(std::uint64_t rid);

    mutable std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Resource>> items_;
};

}  // namespace velquor::shell::plugins
