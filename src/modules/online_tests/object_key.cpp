/*
 * Derives the cached file's name from an image address. The address becomes an object key, the
 * key's last segment gives the extension, and the rest of the key, folders included, is flattened
 * into a safe stem. Lookups rebuild the name by the same steps, so a change to any of them makes
 * files already cached unfindable.
 */
#include "modules/online_tests/object_key.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "net/whatwg_url.hpp"
#include "util/base64.hpp"

namespace velquor::online_tests {
namespace {

// Letters of any script pass by the Alphabetic property, digits and other numbers by their
// category; symbols and punctuation do not.
bool allowed_above_ascii(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool allowed_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

std::string object_key_from_url(std::string_view url) {
    std::optional<net::WhatwgUrl> parsed = net::parse_whatwg_url(url);
    if (!parsed) return base64_encode(url);
    std::string_view path = parsed->pathname;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(path);
}

bool is_absolute_url(std::string_view text) { return net::parse_whatwg_url(text).has_value(); }

std::optional<std::string_view> name_extension(std::string_view name) {
    // The last dot of ".." is at index 1, so without this test the answer would be an empty
    // extension instead of none.
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Works by character, not byte: "é" is kept with both its bytes, and the three bytes of "€" become
// a single "_".
std::string safe_stem_of(std::string_view stem) {
    std::string out;
    out.reserve(stem.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stem.data());
    const auto length = static_cast<int32_t>(stem.size());
    int32_t i = 0;
    while (i < length) {
        if (bytes[i] < 0x80) {
            const char c = static_cast<char>(bytes[i++]);
            out += allowed_ascii(c) ? c : '_';
            continue;
        }
        const int32_t start = i;
        UChar32 c;
        // Moves i past the whole sequence and sets c negative when it is ill-formed, so bad bytes
        // also end as "_".
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && allowed_above_ascii(c))
            out.append(stem.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out += '_';
    }
    return out;
}

// For the key "a/b.c.png/" the trailing slash is dropped, the segment is "b.c.png" and the
// extension "png". The stem is then "a/b.c", the safe stem "a_b.c" and the file name "a_b.c.png".
CachedImageName cached_image_name(std::string_view url) {
    CachedImageName name;
    name.key = object_key_from_url(url);
    const std::string_view key = name.key;

    // The last non-empty segment between "/" and "\" separators.
    std::size_t end = key.size();
    while (end > 0 && (key[end - 1] == '/' || key[end - 1] == '\\')) --end;
    std::size_t begin = end;
    while (begin > 0 && key[begin - 1] != '/' && key[begin - 1] != '\\') --begin;
    const std::string_view segment = key.substr(begin, end - begin);

    const std::optional<std::string_view> extension = name_extension(segment);
    if (extension) {
        name.extension = std::string(*extension);
        // Counted from end, not from the key's size, so trailing separators fall away along with
        // the extension and its dot.
        name.stem = std::string(key.substr(0, end - extension->size() - 1));
    } else {
        name.extension = "jpg";
        name.stem = std::string(key.substr(0, end));
    }
    name.safe_stem = safe_stem_of(name.stem);
    name.file_name = name.safe_stem + "." + name.extension;
    return name;
}

}  // namespace velquor::online_tests
