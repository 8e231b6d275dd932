#include "net/whatwg_url.hpp"

#include <vector>

#include "net/whatwg_host.hpp"

namespace velquor::net {
namespace {

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool in_c0_control_set(unsigned char c) { return c <= 0x1f || c > 0x7e; }
// As deployed parsers apply it: "^" stays as it is.
bool in_path_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
           c == '`' || c == '{' || c == '}';
}

void append_encoded(std::string& out, unsigned char c, bool (*in_set)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(c)) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0f];
    } else {
        out += static_cast<char>(c);
    }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere.
std::string preprocess(std::string_view input) {
    std::size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e; ++i) {
        const char c = input[i];
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
};

class Parser {
public:
    explicit Parser(std::string input) : in_(std::move(input)) {}

    std::optional<WhatwgUrl> run();

private:
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof;
    }
    bool remaining_starts_with(char c) const { return at(p_ + 1) == c; }
    bool special() const { return special_; }
    void shorten_path() {
        if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
        if (!path_.empty()) path_.pop_back();
    }
    bool end_of_authority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    }

    std::string in_;
    std::ptrdiff_t p_ = 0;
    WhatwgUrl url_;
    bool special_ = false;
    std::vector<std::string> path_;
    std::string opaque_;
};

std::optional<WhatwgUrl> Parser::run() {
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false;
    bool done = false;

    for (;; ++p_) {
        const int c = at(p_);
        switch (state) {
            case State::SchemeStart:
                if (!is_alpha(c)) return std::nullopt;  // no scheme, and no base to lean on
                buffer += lower(c);
                state = State::Scheme;
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(c);
                } else if (c == ':') {
                    url_.scheme = buffer;
                    special_ = is_special(url_.scheme);
                    buffer.clear();
                    if (url_.scheme == "file") {
                        state = State::File;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++p_;
                    } else {
                        url_.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return std::nullopt;
                }
                break;

            case State::SpecialAuthoritySlashes:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p_;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p_;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p_;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p_;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // Credentials are not kept; only where the host starts matters.
                    at_sign_seen = true;
                    buffer.clear();
                } else if (end_of_authority(c)) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    url_.hostname = parse_whatwg_host(buffer, !special());
                    if (!url_.hostname) return std::nullopt;
                    buffer.clear();
                    state = State::Port;
                } else if (end_of_authority(c)) {
                    --p_;
                    if (special() && buffer.empty()) return std::nullopt;
                    url_.hostname = parse_whatwg_host(buffer, !special());
                    if (!url_.hostname) return std::nullopt;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (end_of_authority(c)) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return std::nullopt;
                        }
                        if (default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p_;
                } else {
                    return std::nullopt;
                }
                break;

            case State::File:
                url_.hostname = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p_;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p_;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p_;
                    if (is_windows_drive_letter(buffer)) {
                        // A drive letter, not a host: the path state takes the buffer on.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url_.hostname = "";
                        state = State::PathStart;
                    } else {
                        url_.hostname = parse_whatwg_host(buffer, !special());
                        if (!url_.hostname) return std::nullopt;
                        if (*url_.hostname == "localhost") url_.hostname = "";
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?' || c == '#') {
                    done = true;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p_;
                }
                break;

            case State::Path:
                if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special() && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path();
                        if (!slash) path_.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        path_.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                        path_.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?' || c == '#') done = true;
                } else {
                    append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
                }
                break;

            case State::OpaquePath:
                if (c == '?' || c == '#') {
                    done = true;
                } else if (c != kEof) {
                    append_encoded(opaque_, static_cast<unsigned char>(c), in_c0_control_set);
                }
                break;
        }
        // Query and fragment do not matter here and cannot fail.
        if (done || p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }

    if (url_.opaque_path) {
        url_.pathname = std::move(opaque_);
    } else {
        for (const std::string& segment : path_) {
            url_.pathname += '/';
            url_.pathname += segment;
        }
    }
    return url_;
}

}  // namespace

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input) { return Parser(preprocess(input)).run(); }

}  // namespace velquor::net
