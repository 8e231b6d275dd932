/*
 * Turns one asset request into a response. The address is decoded to a path, the scope judges it,
 * and the file is opened without following links and checked once more by its status. Only then is
 * a Range header weighed against the size that status gave, and the bytes read. The content type
 * is chosen last, since it may depend on the bytes and on whether a range was served.
 */
#include "shell/plugins/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "config/content_type.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/percent_decode.hpp"

namespace velquor::shell::plugins {
namespace {

constexpr std::string_view kPrefix = "asset://localhost/";
// An open-ended range ("bytes=N-") is answered in parts of this size, so
// a long video is never read whole for one request.
constexpr std::uint64_t kMaxOpenRange = 4u * 1024 * 1024;

ipc::SchemeResponse status_only(int status) {
    ipc::SchemeResponse r;
    r.status = status;
    return r;
}

// The extension is lower-cased first, so "A.PNG" finds ".png"; an unknown or missing one gives the
// general binary type.
std::string_view type_for_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".webp", "image/webp"},     {".avif", "image/avif"},
        {".svg", "image/svg+xml"},    {".ico", "image/x-icon"},    {".bmp", "image/bmp"},
        {".mp4", "video/mp4"},        {".webm", "video/webm"},     {".ogv", "video/ogg"},
        {".mp3", "audio/mpeg"},       {".ogg", "audio/ogg"},       {".oga", "audio/ogg"},
        {".wav", "audio/wav"},        {".m4a", "audio/mp4"},       {".flac", "audio/flac"},
        {".json", "application/json"}, {".txt", "text/plain"},     {".css", "text/css"},
        {".html", "text/html"},       {".htm", "text/html"},       {".js", "text/javascript"},
        {".pdf", "application/pdf"},  {".woff", "font/woff"},      {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},         {".otf", "font/otf"},        {".csv", "text/csv"},
    };
    for (const auto& [e, type] : kTable)
        if (e == ext) return type;
    return "application/octet-stream";
}

// Accepts only a string that is all digits and fits 64 bits: "12x" stops early, "-1" and "+1" do
// not parse, and an overflow is an error.
std::optional<std::uint64_t> read_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// None means the range is ignored and the whole file is sent; Unsatisfiable becomes a 416.
enum class RangeKind { None, Satisfiable, Unsatisfiable };

// One "bytes=" range; a header this does not understand (several ranges,
// another unit) is ignored and the whole file is sent, as HTTP allows.
RangeKind parse_range(std::string_view header, std::uint64_t size, ByteRange& out) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return RangeKind::None;
    std::string_view range_text = header.substr(kUnit.size());
    while (!range_text.empty() && range_text.front() == ' ') range_text.remove_prefix(1);
    while (!range_text.empty() && range_text.back() == ' ') range_text.remove_suffix(1);
    if (range_text.find(',') != std::string_view::npos) return RangeKind::None;
    const auto dash = range_text.find('-');
    if (dash == std::string_view::npos) return RangeKind::None;
    const std::string_view a = range_text.substr(0, dash);
    const std::string_view b = range_text.substr(dash + 1);
    // With 1000 bytes, "bytes=-200" gives 800 to 999; "bytes=-5000" is cut to the whole file, 0 to
    // 999.
    if (a.empty()) {  // the last n bytes
        auto n = read_number(b);
        if (!n) return RangeKind::None;
        if (*n == 0 || size == 0) return RangeKind::Unsatisfiable;
        out.first = size - std::min(*n, size);
        out.last = size - 1;
        return RangeKind::Satisfiable;
    }
    auto first = read_number(a);
    if (!first) return RangeKind::None;
    // This also catches every start in an empty file, so `size - 1` below cannot wrap.
    if (*first >= size) return RangeKind::Unsatisfiable;
    out.first = *first;
    if (b.empty()) {
        // "bytes=0-" on a file of 10 MiB ends at 4194303, which is 4 MiB counted from byte 0; the
        // player asks again for the rest.
        out.last = std::min(size - 1, *first + kMaxOpenRange - 1);
    } else {
        auto last = read_number(b);
        // A backward range such as "bytes=5-2" counts as not understood, not as past the end.
        if (!last || *last < *first) return RangeKind::None;
        // An end past the file is cut: "bytes=900-2000" of 1000 bytes gives 900 to 999.
        out.last = std::min(*last, size - 1);
    }
    return RangeKind::Satisfiable;
}

// The result points into `headers`, so it is good only as long as that list; the first match wins.
const std::string* find_header(const ipc::HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); }))
            return &v;
    }
    return nullptr;
}

// Loops because pread may return fewer bytes than asked. A zero before `count` is reached means
// the file has shrunk since its size was taken, and that is a failure.
bool read_at(int fd, std::uint8_t* to, std::uint64_t count, std::uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, to, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        count -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path asset_protocol_path(std::string_view uri) {
    if (!uri.starts_with(kPrefix)) return {};
    std::string_view rest = uri.substr(kPrefix.size());
    // Cut before decoding, so an encoded "%3F" or "%23" stays part of the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto decoded = percent_decode_strict(rest);
    // A NUL would end the name early in the system calls, which would then see another path than
    // the scope did.
    if (!decoded || decoded->find('\0') != std::string::npos) return {};
    return std::filesystem::path(*decoded);
}

ipc::SchemeResponse answer_asset_protocol(const config::PathScope& scope, const ipc::SchemeRequest& request) {
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) return status_only(405);
    const std::filesystem::path asked = asset_protocol_path(request.uri);
    if (asked.empty() || !asked.is_absolute() || !scope.allows(asked)) return status_only(403);
    const std::filesystem::path path = config::PathScope::normalize(asked);
    if (path.empty()) return status_only(403);

    // The scope judged the path with its links followed; what is opened is
    // that same path, never through a link put there since.
    const RegularFile file = open_regular_nofollow(path, O_RDONLY | O_NOCTTY);
    // ELOOP is what a refused link gives, so it counts as forbidden like EACCES; other failures,
    // and things that are not regular files, read as not found.
    if (!file) return status_only(!file.not_regular && (file.error == EACCES || file.error == ELOOP) ? 403 : 404);
    const struct stat& st = file.status;
    if (scope.refuses_file(st)) return status_only(403);  // a refused file under another name
    const auto size = static_cast<std::uint64_t>(st.st_size);

    ipc::SchemeResponse r;
    r.headers.emplace_back("Accept-Ranges", "bytes");
    // Stands for the whole file unless a range replaces it. An empty file has no last byte, so its
    // count is set to 0 separately below.
    ByteRange range{0, size == 0 ? 0 : size - 1};
    RangeKind kind = RangeKind::None;
    if (const std::string* header = find_header(request.headers, "Range")) kind = parse_range(*header, size, range);
    if (kind == RangeKind::Unsatisfiable) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }
    // Both ends are inclusive: 800 to 999 is 200 bytes.
    const std::uint64_t count = size == 0 ? 0 : range.last - range.first + 1;
    // HEAD reads nothing, yet `count` still goes into Content-Length.
    if (!head) {
        r.body.resize(count);
        if (!read_at(file.fd.get(), r.body.data(), count, range.first)) return status_only(500);
    }
    std::string type(config::sniff_content_type(std::span<const std::uint8_t>(r.body.data(), std::min<std::size_t>(r.body.size(), 512))));
    // A part from the middle does not show how the file begins, so a range goes by the extension.
    // So does plain text, which lets a .css file be sent as text/css.
    if (type.empty() || type == "text/plain" || kind == RangeKind::Satisfiable) type = type_for_extension(path);
    r.headers.emplace_back("Content-Type", type);
    if (kind == RangeKind::Satisfiable) {
        r.status = 206;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" + std::to_string(size));
    }
    r.headers.emplace_back("Content-Length", std::to_string(count));
    return r;
}

}  // namespace velquor::shell::plugins
