#include "modules/ai_proc/sidecar_file.hpp"

#include <cerrno>
#include <system_error>

#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/large_string.hpp"
#include "util/os_error.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_proc {

std::vector<Entry> read_sidecar_file(const std::filesystem::path& file) {
    const WholeFile read = read_whole_file(file);
    if (read.error == ENOENT) return {};
    // Another instance's entries may be in it: a list that could not be read
    // must not be taken for an empty one and written over.
    if (read.error != 0) throw Error("cannot read " + file.string() + ": " + os_error_text(read.error));
    try {
        return json::read_text<std::vector<Entry>>(string_copy_of(read.bytes));
    } catch (...) {
        return {};  // nothing in it can be used
    }
}

std::string sidecar_file_text(const std::vector<Entry>& entries) { return json::write_text(entries); }

void save_sidecar_file(const std::filesystem::path& file, const std::vector<Entry>& entries) noexcept {
    try {
        if (entries.empty()) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
            return;
        }
        write_file_atomic(file, sidecar_file_text(entries));
    } catch (...) {
        // Nothing to do: the next change writes the file again.
    }
}

}  // namespace velquor::ai_proc
