#pragma once
// Header lists for requests and answers: order kept, names compared without
// case, and the checks that keep a header from splitting a request.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor::net {

class Headers {
public:
    using Entry = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Entry> entries) : entries_(entries) {}

    void add(std::string name, std::string value);
    // Removes every entry with this name.
    void remove(std::string_view name);

    // First value with this name.
    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

bool header_name_equals(std::string_view a, std::string_view b);

// Why this header may not be sent, or nothing when it may. Names must be HTTP
// tokens; values may hold tabs and visible bytes only (no CR, LF, NUL or other
// controls), so no value can add a header or end the request early.
std::optional<std::string> header_problem(std::string_view name, std::string_view value);

}  // namespace velquor::net
