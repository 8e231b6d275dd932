/*
 * Turns the host text of a URL into one serialised form. parse_whatwg_host picks the reading:
 * bracketed text goes through the IPv6 parser and back to text, an opaque host only has bytes
 * escaped, and other input is percent-decoded, mapped to ASCII and, if its last label is a number,
 * read as IPv4. A failed step ends the parse with nothing; the host is not tried again under
 * another reading. The one piece of shared state is the ICU handle, opened on first use and kept.
 */
#include "net/whatwg_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/percent_decode.hpp"

namespace velquor::net {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed is_ascii_hex; the last line takes for granted that it is 'A' to
// 'F'.
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0a: case 0x0d: case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_byte(unsigned char c) {
    // A '%' is refused in a domain, since decoding has already happened by then; an opaque host
    // may keep it.
    return is_forbidden_host_byte(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

void percent_encode_byte(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
}

// ---------------------------------------------------------------- IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    // Pieces not written stay zero, which is what "::" stands for. `piece` is the next index to
    // fill and `compress` the index just after the "::".
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Past the end this gives -1, which no byte can equal, so looking ahead needs no bounds check
    // of its own.
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        // Keeps the writes to address[piece] below in range: a ninth piece fails here.
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // Only one "::" is allowed, as two would leave the length of each gap open.
            if (compress) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex belong to a dotted IPv4 tail, so go back and read them
            // as decimal. The tail fills two pieces, hence at most six before it.
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const unsigned n = static_cast<unsigned>(at(p) - '0');
                    // A leading zero is refused: "0" passes, while "01" fails at its second digit.
                    if (!v4)
                        v4 = n;
                    else if (*v4 == 0)
                        return std::nullopt;
                    else
                        v4 = *v4 * 10 + n;
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one piece: for "192.168" it becomes 192 * 0x100 + 168
                // = 0xc0a8. The index moves on after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ':' must have something after it: "1:" fails, while "1::" goes on to the
            // compression branch.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces read after "::" to the end, last one first, leaving the zeros in the gap.
    // For "1::2", piece is 3 and compress 2, so one swap exchanges address[2] with address[7].
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a lone zero piece written out, and the strict comparison below keeps the
    // first of two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (compress && *compress == i) {
            // After an earlier piece its ':' is already written, so one more completes the "::";
            // at the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned v = a[i];
        do {
            piece.insert(piece.begin(), kHex[v & 0xf]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---------------------------------------------------------------- IPv4

// Values past 2^32 are kept at a ceiling: they fail whatever they are.
constexpr std::uint64_t kCeiling = std::uint64_t{1} << 40;

// Reads one number of an IPv4 address, in hex after "0x", octal after "0" and decimal otherwise:
// "0x10" is 16, "010" is 8 and "08" fails. A lone "0" is too short for the octal branch and reads
// as decimal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty()) return std::nullopt;
    unsigned radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        radix = 16;
        in.remove_prefix(2);
    } else if (in.size() >= 2 && in[0] == '0') {
        radix = 8;
        in.remove_prefix(1);
    }
    // Only the prefix was there: "0x" counts as zero.
    if (in.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : in) {
        unsigned d;
        if (radix == 16 && is_ascii_hex(c))
            d = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            d = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            d = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        value = value * radix + d;
        // Capping at each digit keeps the product far from 64-bit overflow however long the text
        // is.
        if (value > kCeiling) value = kCeiling;
    }
    return value;
}

// The result has at least one element, so callers may use back() unchecked: "" gives one empty
// part, and "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view in) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = in.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(in.substr(start));
            return parts;
        }
        parts.push_back(in.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view in) {
    std::vector<std::string_view> parts = split_dots(in);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_ascii_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view in) {
    std::vector<std::string_view> parts = split_dots(in);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Each number but the last stands for a single byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t scale = 1;
        for (std::size_t k = 0; k < 3 - i; ++k) scale *= 256;
        ipv4 += numbers[i] * scale;
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xff);
        if (shift) out += '.';
    }
    return out;
}

// ---------------------------------------------------------------- IDNA

struct IdnaClose {
    void operator()(UIDNA* p) const { uidna_close(p); }
};

// Opened once; the static's initialisation is thread-safe. A failed open is kept as null too, so
// every later call gets null and the caller has to check.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return std::unique_ptr<UIDNA, IdnaClose>(U_SUCCESS(status) ? p : nullptr);
    }();
    return idna.get();
}

bool has_xn_label(std::string_view domain) {
    for (std::string_view label : split_dots(domain)) {
        // Setting bit 0x20 lowers an ASCII letter, so "XN--" is found as well.
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
            label[3] == '-')
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> whatwg_domain_to_ascii(std::string_view domain) {
    std::string result;
    bool ascii = true;
    for (unsigned char c : domain) ascii = ascii && c < 0x80;
    // Plain ASCII only needs lower-casing. A label with "xn--" is ASCII too, but its encoded
    // content has to be checked, so it goes through ICU.
    if (ascii && !has_xn_label(domain)) {
        result.assign(domain);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    } else {
        const UIDNA* idna = uts46();
        if (!idna) return std::nullopt;
        // Hyphen places and DNS lengths are not checked when not strict.
        constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        std::vector<char> out(domain.size() * 4 + 64);
        // The first size is a guess. On overflow ICU reports the length it needs, and the second
        // round uses that; if it overflowed again, the result would stay empty and be refused
        // below.
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                out.resize(static_cast<std::size_t>(n) + 1);
                continue;
            }
            if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
            result.assign(out.data(), static_cast<std::size_t>(n));
            break;
        }
    }
    if (result.empty()) return std::nullopt;
    // Checked after decoding and mapping, because either can bring in a delimiter: "a%2Fb" arrives
    // here as "a/b" and is refused.
    for (unsigned char c : result) {
        if (is_forbidden_domain_byte(c)) return std::nullopt;
    }
    return result;
}

std::optional<std::string> parse_whatwg_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        // "[]" gives empty text, which fails in the parser for want of eight pieces.
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    // No decoding, lower-casing or IPv4 reading here: existing escapes stay as they are, and an
    // empty host comes back empty rather than failing.
    if (is_opaque) {
        std::string out;
        for (unsigned char c : input) {
            if (is_forbidden_host_byte(c)) return std::nullopt;
            if (c <= 0x1f || c > 0x7e)
                percent_encode_byte(out, c);
            else
                out += static_cast<char>(c);
        }
        return out;
    }
    // Decoding comes first so that escaped letters are mapped like written ones: "%41.com" becomes
    // "a.com".
    const std::string domain = percent_decode(input);
    std::optional<std::string> ascii = whatwg_domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace velquor::net
