#include "modules/ai_proc/sidecar_file.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "util/atomic_file.hpp"

namespace velquor::ai_proc {

std::vector<Entry> read_sidecar_file(const std::filesystem::path& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return {};
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return {};
        return json::read_text<std::vector<Entry>>(text);
    } catch (...) {
        return {};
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
