/*
 * Turns the store's empty answer into an exception, so callers receive a path or an Error and
 * never have to test an optional. Each call builds its own store from the app handle; nothing is
 * kept here between calls.
 */
#include "modules/languages/toolchain_lookup.hpp"

#include <string>

#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "util/error.hpp"

namespace velquor::languages::detail {

std::filesystem::path require_tool(const shell::AppHandle& app, code::Language language,
                                   std::string_view missing_text) {
    bundled_compilers::BundledCompilers store(app);
    auto found = store.find_compiler_binary(language);
    if (!found) throw Error(std::string(missing_text));
    return *found;
}

std::filesystem::path require_javac(const shell::AppHandle& app) {
    bundled_compilers::BundledCompilers store(app);
    auto found = store.find_javac();
    if (!found) throw Error("javac not found");
    return *found;
}

}  // namespace velquor::languages::detail
