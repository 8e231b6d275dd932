/*
 * Builds the data URL in three steps: strip the scheme, read the whole file into memory, encode
 * it. The media type is judged from the name alone, so the content is not looked at, and the
 * extension is lower-cased first. A failed case conversion falls back to the text as given, while
 * a failed check or read is thrown to the caller.
 */
#include "modules/platform_utils/data_url.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <unicode/ustring.h>

#include <vector>

#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform_utils {
namespace {

// Full Unicode lower case in the default locale; ill-formed UTF-8 becomes
// U+FFFD. Through ICU's C functions, which the program opens on first use.
std::string lower_utf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 needs no more units than UTF-8 has bytes, so this size plus one for the terminator
    // holds the text, replacements included.
    std::vector<UChar> wide(text.size() + 1);
    int32_t wide_size = 0;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_size, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);
    // Lower case may lengthen a text; ask for the room and go again.
    std::vector<UChar> lower(static_cast<std::size_t>(wide_size) + 1);
    int32_t lower_size = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_size,
                                      nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // ICU functions return at once when the status already holds a failure, so it has to be
        // cleared before the second try. The first call has left the length needed in lower_size.
        status = U_ZERO_ERROR;
        lower.resize(static_cast<std::size_t>(lower_size) + 1);
        lower_size = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_size, nullptr,
                                  &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    // One UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair, two units, becomes
    // four), so three times the length is enough.
    std::string out(static_cast<std::size_t>(lower_size) * 3, '\0');
    int32_t out_size = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_size, lower.data(), lower_size, &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(out_size));
    return out;
}

}  // namespace

std::string_view media_type_for(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A name without a dot, or with its only dot in front, counts as "jpg": ".png" gives
    // image/jpeg, while "a.b/photo.PNG" gives "PNG" and then image/png.
    std::string ext = dot == std::string_view::npos || dot == 0 ? "jpg" : std::string(name.substr(dot + 1));
    const std::string lowered = lower_utf8(ext);
    if (lowered == "png") return "image/png";
    if (lowered == "gif") return "image/gif";
    if (lowered == "webp") return "image/webp";
    if (lowered == "svg") return "image/svg+xml";
    if (lowered == "bmp") return "image/bmp";
    return "image/jpeg";
}

std::string_view without_file_scheme(std::string_view path) {
    while (path.starts_with("file://")) path.remove_prefix(7);
    return path;
}

std::string read_file_as_data_url(std::string_view path) {
    path = without_file_scheme(path);
    const std::string file(path);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw Error("File does not exist");
    std::string bytes;
    // stat follows links, so this and the next check judge the link's target.
    if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR);
    // A FIFO or a device would block the read or never end.
    if (!S_ISREG(st.st_mode)) throw_os_error(EINVAL);
    // The page names the file: reading it is the job, links included.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw_os_error(errno);
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure; without the lower bound of 0 the cast would ask for an enormous
    // buffer.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in && !in.eof()) throw_os_error(errno);
    std::string out = "data:";
    out += media_type_for(file);
    out += ";base64,";
    out += base64_encode(bytes);
    return out;
}

}  // namespace velquor::platform_utils
