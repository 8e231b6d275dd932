/*
 * Splits URL text into its parts with a state machine that reads it byte by byte, on its own or
 * against a base address. parse_whatwg_url trims the text and hands it to a Parser used for one
 * run; run() moves p_ along, gathers the current piece in a buffer and stores finished pieces in
 * url_. A state that leaves its byte to the next one steps p_ back, and the loop's own step
 * returns to it. Path segments are kept as a list until the end, so that ".." can drop one, and
 * are then joined into pathname. A failure returns nothing, not a partial result.
 */
#include "net/whatwg_url.hpp"

#include <vector>

#include "net/whatwg_host.hpp"
#include "net/whatwg_percent_encode.hpp"

namespace velquor::net {
namespace {

// Bytes are read as 0 to 255, so -1 cannot be mistaken for one.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower_ascii(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// "file" is special but has no default port, so the answer is optional rather than zero.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// For these schemes '\' counts as '/', the host is read as a domain or IP address instead of
// opaque text, and the path is at least "/".
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower_ascii(static_cast<unsigned char>(a[i])) != to_lower_ascii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Escaped dots count as dots. The path state leaves '%' as it is, so "%2e" reaches these checks in
// its written form.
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
// The letter pair must end the text or be followed by a delimiter: "C:/x" and "C|" match, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere.
std::string preprocess(std::string_view input) {
    // The casts matter where char is signed: bytes of UTF-8 text would be negative and be trimmed
    // as if they were controls.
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

// "" is no segment, "/" one empty segment.
std::vector<std::string> path_segments(const WhatwgUrl& url) {
    std::vector<std::string> out;
    if (url.opaque_path || url.pathname.empty()) return out;
    // Drops the leading '/', which a path that is neither opaque nor empty has because run()
    // writes one before each segment. "/a/b/" gives "a", "b" and "".
    std::string_view rest = std::string_view(url.pathname).substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        out.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Holds the state of one parse and is good for a single run(), since p_, url_ and path_ are not
// reset. The base is only pointed to and must outlive the run; it is null when there is none.
class Parser {
public:
    Parser(std::string input, const WhatwgUrl* base) : in_(std::move(input)), base_(base) {}

    std::optional<WhatwgUrl> run();

private:
    // Takes an index outside the text on either side, so states can look ahead, and p_ may stand
    // at -1 for a moment.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof;
    }
    bool remaining_starts_with(char c) const { return at(p_ + 1) == c; }
    std::string_view from_pointer() const {
        return p_ >= 0 && static_cast<std::size_t>(p_) < in_.size() ? std::string_view(in_).substr(p_) : "";
    }
    // Scheme and special_ must change together; run() sets the scheme only through here.
    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special(url_.scheme);
    }
    bool special() const { return special_; }
    bool base_is_file() const { return base_ && base_->scheme == "file"; }
    void shorten_path() {
        if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
        if (!path_.empty()) path_.pop_back();
    }
    bool end_of_authority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    }
    // Like take_base_path, needs a base; run() gets here only in states that have checked for one.
    void take_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.hostname = base_->hostname;
        url_.port = base_->port;
    }
    // Replaces the path with the base's: as segments when it has them, as one text when it is
    // opaque.
    void take_base_path() {
        path_ = path_segments(*base_);
        if (base_->opaque_path) {
            url_.opaque_path = true;
            opaque_ = base_->pathname;
        }
    }
    void add_userinfo(std::string_view buffer, bool& password_seen) {
        for (char ch : buffer) {
            // Only the first ':' separates name from password; later ones are escaped. The flag
            // belongs to the caller because userinfo holding an '@' arrives in several calls.
            if (ch == ':' && !password_seen) {
                password_seen = true;
                continue;
            }
            percent_encode(password_seen ? url_.password : url_.username, static_cast<unsigned char>(ch),
                           in_userinfo_set);
        }
    }

    std::string in_;
    const WhatwgUrl* base_;
    std::ptrdiff_t p_ = 0;
    WhatwgUrl url_;
    bool special_ = false;
    std::vector<std::string> path_;
    std::string opaque_;
};

std::optional<WhatwgUrl> Parser::run() {
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_seen = false;

    // The end of the text is handed to the states as a byte of its own, kEof, so that each can
    // finish its piece. A state that steps back at kEof passes it on to the next state.
    for (;; ++p_) {
        const int c = at(p_);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += to_lower_ascii(c);
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p_;
                }
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower_ascii(c);
                } else if (c == ':') {
                    // The buffer is moved from here, so the clear() after it is what makes it
                    // reliably empty for the next state.
                    set_scheme(std::move(buffer));
                    buffer.clear();
                    if (url_.scheme == "file") {
                        state = State::File;
                    } else if (special() && base_ && base_->scheme == url_.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++p_;
                    } else {
                        // No slash follows the scheme, as in "mailto:a", so the rest is one text
                        // without segments.
                        url_.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    // Not a scheme after all: read the whole text as a reference.
                    buffer.clear();
                    state = State::NoScheme;
                    p_ = -1;
                }
                break;

            case State::NoScheme:
                // Text without a scheme needs a base, and a base with an opaque path has nothing
                // to resolve against, so only a fragment may be put on it.
                if (!base_ || (base_->opaque_path && c != '#')) return std::nullopt;
                if (base_->opaque_path) {
                    set_scheme(base_->scheme);
                    take_base_path();
                    url_.query = base_->query;
                    url_.fragment.emplace();
                    state = State::Fragment;
                } else {
                    state = base_is_file() ? State::File : State::Relative;
                    --p_;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p_;
                } else {
                    state = State::Relative;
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

            case State::Relative:
                set_scheme(base_->scheme);
                if (c == '/' || (special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    take_base_authority();
                    take_base_path();
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        shorten_path();
                        state = State::Path;
                        --p_;
                    }
                }
                break;

            case State::RelativeSlash:
                // Two slashes bring a new authority and keep only the base's scheme; a single one
                // keeps the authority and starts the path afresh.
                if (special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    take_base_authority();
                    state = State::Path;
                    --p_;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts_with('/'))
                    ++p_;
                else
                    --p_;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p_;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // Another '@' shows that the earlier one was part of the userinfo, so it is
                    // put back escaped: "a@b@c" gives the user name "a%40b" and the host "c". The
                    // '%' is not in the userinfo set and is not escaped again.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    add_userinfo(buffer, password_seen);
                    buffer.clear();
                } else if (end_of_authority(c)) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // What was gathered since the last '@' is the host and perhaps a port. Go back
                    // to its first byte so that the host state reads it again: for "h/" the buffer
                    // holds one byte, p_ drops by 2 and the loop's step lands on the "h".
                    p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                // Inside brackets a ':' belongs to an IPv6 address and does not start a port.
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
                    // A ':' with no digits after it is accepted and leaves the port unset.
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checked after each digit, so a long run of digits fails before it
                            // can overflow, while leading zeros do no harm: "00080" is 80.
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
                set_scheme("file");
                // A file URL gets an empty host rather than none; the states after this may
                // replace it.
                url_.hostname = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base_is_file()) {
                    url_.hostname = base_->hostname;
                    take_base_path();
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url_.query.reset();
                        if (!starts_with_windows_drive_letter(from_pointer()))
                            shorten_path();
                        else
                            path_.clear();
                        state = State::Path;
                        --p_;
                    }
                } else {
                    state = State::Path;
                    --p_;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base_is_file()) {
                        url_.hostname = base_->hostname;
                        const std::vector<std::string> base_path = path_segments(*base_);
                        if (!starts_with_windows_drive_letter(from_pointer()) && !base_path.empty() &&
                            is_normalized_windows_drive_letter(base_path[0]))
                            path_.push_back(base_path[0]);
                    }
                    state = State::Path;
                    --p_;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    // The byte that ended the host also matters to the path, so the next state
                    // gets to see it.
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
                } else if (c == '?') {
                    url_.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state = State::Fragment;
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
                        // With no slash after it, a dot segment still leaves an empty last
                        // segment, so the path keeps its closing slash: "/a/b/.." becomes "/a/"
                        // and "/a/." does too.
                        if (!slash) path_.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        path_.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // A drive is stored with ':' even if written "C|", the form shorten_path
                        // looks for when it keeps the drive. Only the first segment of a file path
                        // can be one.
                        if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                        path_.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    // '%' is not in the set, so escapes already in the text stay as they are.
                    percent_encode(buffer, static_cast<unsigned char>(c), in_path_set);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url_.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A space the query or fragment would otherwise end in.
                    const int next = at(p_ + 1);
                    opaque_ += next == '?' || next == '#' ? "%20" : " ";
                } else if (c != kEof) {
                    // Only controls and bytes past ASCII are escaped here, and dot segments have
                    // no meaning in an opaque path.
                    percent_encode(opaque_, static_cast<unsigned char>(c), in_c0_control_set);
                }
                break;

            case State::Query:
                if (c == '#' || c == kEof) {
                    // Escaped in one go once the query is complete. Special schemes also escape
                    // the apostrophe, which others keep.
                    for (char ch : buffer)
                        percent_encode(*url_.query, static_cast<unsigned char>(ch),
                                       special() ? in_special_query_set : in_query_set);
                    buffer.clear();
                    if (c == '#') {
                        url_.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Fragment:
                if (c != kEof) percent_encode(*url_.fragment, static_cast<unsigned char>(c), in_fragment_set);
                break;
        }
        // Compared as signed numbers: the scheme state leaves p_ at -1 to start over, which as an
        // unsigned value would lie past the end and stop the loop.
        if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }

    if (url_.opaque_path) {
        url_.pathname = std::move(opaque_);
    } else {
        // The counterpart of path_segments: one '/' before each segment, so no segments give ""
        // and a single empty one gives "/".
        for (const std::string& segment : path_) {
            url_.pathname += '/';
            url_.pathname += segment;
        }
    }
    return url_;
}

}  // namespace

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input) {
    // With no base, text that lacks a scheme fails.
    return Parser(preprocess(input), nullptr).run();
}

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input, const WhatwgUrl& base) {
    // The base is only read during this call, so the caller may drop it afterwards.
    return Parser(preprocess(input), &base).run();
}

}  // namespace velquor::net
