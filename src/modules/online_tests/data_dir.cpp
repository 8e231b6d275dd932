/*
 * Turns whatever the resolver throws into one Error, so that callers have a single type to handle.
 */
#include "modules/online_tests/data_dir.hpp"

#include <string>

#include "util/error.hpp"

namespace velquor::online_tests {

std::filesystem::path data_dir_or_fail(const shell::AppHandle& app, std::string_view prefix) {
    try {
        return app.data_dir();
    } catch (...) {
        throw Error(std::string(prefix) + describe(std::current_exception()));
    }
}

}  // namespace velquor::online_tests
