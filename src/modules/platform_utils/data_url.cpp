#include "modules/platform_utils/data_url.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <unicode/unistr.h>

#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform_utils {

std::string_view media_type_for(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    std::string ext = dot == std::string_view::npos || dot == 0 ? "jpg" : std::string(name.substr(dot + 1));
    std::string lowered;
    icu::UnicodeString::fromUTF8(ext).toLower().toUTF8String(lowered);
    if (lowered == "png") return "image/png";
    if (lowered == "gif") return "image/gif";
    if (lowered == "webp") return "image/webp";
    if (lowered == "svg") return "image/svg+xml";
    if (lowered == "bmp") return "image/bmp";
    return "image/jpeg";
}

std::string read_file_as_data_url(std::string_view path) {
    while (path.starts_with("file://")) path.remove_prefix(7);
    const std::string file(path);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw Error("File does not exist");
    std::string bytes;
    if (S_ISDIR(st.st_mode)) throw Error(os_error_text(EISDIR));
    // A FIFO or a device would block the read or never end.
    if (!S_ISREG(st.st_mode)) throw Error(os_error_text(EINVAL));
    // The page names the file: reading it is the job, links included.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error(last_os_error_text());
    in.seekg(0, std::ios::end);
    bytes.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in && !in.eof()) throw Error(last_os_error_text());
    std::string out = "data:";
    out += media_type_for(file);
    out += ";base64,";
    out += base64_encode(bytes);
    return out;
}

}  // namespace velquor::platform_utils
