/*
 * Saves a base64 document under a name proposed by the caller, and opens the file manager on a
 * saved file. A save settles the name and decodes the content before it touches the disk, so a
 * refused extension or bad base64 leaves no folder or file behind. It then checks and makes the
 * folder and tries numbered names until one can be created. Showing a file compares resolved
 * paths, and errors from the helpers are rethrown with a sentence for the user.
 */
#include "modules/platform_utils/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/private_dir.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor::platform_utils {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoDownloads = "There's no Downloads folder on this computer.";
constexpr std::array<std::string_view, 5> kAllowed = {"pdf", "csv", "png", "xlsx", "docx"};
// Linux takes at most 255 bytes per name (NAME_MAX). Room is kept for the
// longest number a taken name gains, " (9999)", so every try fits.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kNumberRoom = std::string_view(" (9999)").size();

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t sequence_length(unsigned char b) {
    // Bytes 80 to C1 and F5 to FF cannot start a valid sequence, so they count as one byte and a
    // scan still moves forward.
    if (b >= 0xf0 && b <= 0xf4) return 4;
    if (b >= 0xe0) return b <= 0xef ? 3 : 1;
    if (b >= 0xc2) return 2;
    return 1;
}

// The longest start of the text of at most `max` bytes that ends on a
// character boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    // Steps back while the first byte left out is a continuation byte: 61 C3 A9 cut to 2 would
    // split C3 A9, so end drops to 1 and only 61 stays.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string trim_dots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Slash and backslash pass through unchanged, so a caller has to cut the folder part off first, as
// save_base64_to_downloads does.
std::string sanitize_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            const bool bad = b <= 0x1f || b == 0x7f || b == '<' || b == '>' || b == ':' || b == '"' || b == '|' ||
                             b == '?' || b == '*';
            out += bad ? '-' : static_cast<char>(b);
            ++i;
            continue;
        }
        // U+0080 to U+009F are C1 controls: C2 80 to C2 9F.
        if (b == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
            out += '-';
            i += 2;
            continue;
        }
        // The minimum keeps a sequence cut short at the end of the name from reaching past it.
        const std::size_t n = std::min(sequence_length(b), name.size() - i);
        out.append(name.substr(i, n));
        i += n;
    }
    return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        i += std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    }
    return std::string(text.substr(0, i));
}

std::string save_base64_to_downloads(std::string_view file_name, std::string_view base64_data,
                                     const std::optional<fs::path>& downloads, const PathCheck& check) {
    // Both separators count whatever the platform, so "C:\docs\a.pdf" comes down to "a.pdf".
    const std::size_t sep = file_name.find_last_of("/\\");
    const std::string clean = sanitize_file_name(sep == std::string_view::npos ? file_name : file_name.substr(sep + 1));
    // Without a dot the extension is empty and fails the list below, so the stem is cut at a real
    // dot.
    const std::size_t dot = clean.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : lower_ascii(clean.substr(dot + 1));
    bool allowed = false;
    for (std::string_view a : kAllowed) allowed = allowed || extension == a;
    if (!allowed) throw Error("That kind of file can't be saved.");
    std::string stem = trim_dots(clean.substr(0, dot));
    stem = truncate_chars(stem, 150);
    // The limit of 150 characters is not enough by itself, since 150 four-byte characters take 600
    // bytes. For "xlsx" the stem may have 255 - 7 - 1 - 4 = 243 bytes.
    stem.resize(cut_to_bytes(stem, kMaxNameBytes - kNumberRoom - 1 - extension.size()).size());
    while (!stem.empty() && stem.back() == '.') stem.pop_back();
    // Reached by names such as ".pdf" or "...pdf", which become "download.pdf".
    if (stem.empty()) stem = "download";

    std::vector<std::uint8_t> bytes;
    try {
        bytes = base64_decode(base64_data);
    } catch (const Error&) {
        throw Error("The file couldn't be saved.");
    }
    if (!downloads) throw Error(std::string(kNoDownloads));
    try {
        check(*downloads);
        platform::create_owner_only_dirs(*downloads);
    } catch (const Error& e) {
        throw Error("The Downloads folder can't be used: " + e.context());
    }

    const std::string tail = "." + extension;
    fs::path path;
    UniqueFd fd;
    // The first try has no number; the next ones are "report (2).pdf", "report (3).pdf" and so on,
    // up to 9999.
    for (int n = 1; n <= 9999 && !fd; ++n) {
        path = *downloads / (n == 1 ? stem + tail : stem + " (" + std::to_string(n) + ")" + tail);
        try {
            check(path);
        } catch (const Error& e) {
            throw Error("The file couldn't be saved: " + e.context());
        }
        fd = create_new_nofollow(path, 0644);
        // Only EEXIST moves on to the next number. Creating the file is itself the test for a free
        // name, so no other program can take the name between a look and the creation.
        if (!fd && errno != EEXIST) throw Error("The file couldn't be saved: " + last_os_error_text());
    }
    if (!fd) throw Error("The file couldn't be saved: too many with that name.");
    const int err = write_all_and_sync(fd.get(), bytes);
    fd.reset();
    // The error was kept in err before the close, so neither the close nor the unlink can change
    // what is reported. Removing the partial file also frees its name.
    if (err != 0) {
        ::unlink(path.c_str());
        throw Error("The file couldn't be saved: " + write_failure_text(err));
    }
    return path.string();
}

void show_in_folder(std::string_view path, const std::optional<fs::path>& downloads,
                    const std::function<void(const fs::path&)>& open) {
    std::error_code file_error;
    // Resolves links and "..", and fails for a path that no longer exists, so the comparison below
    // sees where the file really lies.
    const fs::path file = fs::canonical(fs::path(std::string(path)), file_error);
    if (!downloads) throw Error(std::string(kNoDownloads));
    std::error_code folder_error;
    const fs::path folder = fs::canonical(*downloads, folder_error);
    constexpr std::string_view kNotInside = "That file isn't in the Downloads folder any more.";
    if (file_error || folder_error) throw Error(std::string(kNotInside));
    // Compares whole path parts, not text: "/home/u/Downloads2/a.pdf" starts with the text
    // "/home/u/Downloads" but differs at the third name.
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (f == file.end() || *f != *d) throw Error(std::string(kNotInside));
    }
    try {
        open(file);
    } catch (const Error& e) {
        throw Error("The Downloads folder couldn't be opened: " + e.context());
    }
}

}  // namespace velquor::platform_utils
