#include "util/json/writer.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/json/error_text.hpp"
#include "util/json/string_scan.hpp"

namespace velquor::json {

namespace {

// 0: written as is; otherwise the letter of a two-character escape, or 'u'.
constexpr auto make_escape_table() {
    struct Table {
        char v[256];
    } t{};
    for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
    t.v['\b'] = 'b';
    t.v['\t'] = 't';
    t.v['\n'] = 'n';
    t.v['\f'] = 'f';
    t.v['\r'] = 'r';
    t.v['"'] = '"';
    t.v['\\'] = '\\';
    return t;
}
constexpr auto escape_table = make_escape_table();

// Whether the last few (fewer than 8) bytes hold one to escape, tested as
// one word with the bytes past the end read as spaces: short texts (keys,
// ids) skip the byte-by-byte look-up.
bool tail_has_special(const char* p, const char* end) noexcept {
    std::uint64_t w = scan::ones * ' ';
    std::memcpy(&w, p, static_cast<std::size_t>(end - p));
    return scan::special_bytes<false>(w) != 0;
}

void write_compact(std::string& out, const Value& v);
void write_indented(std::string& out, const Value& v, std::size_t depth);

void newline_indent(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
}

void write_scalar(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::null: append_null(out); break;
    case Kind::boolean: append_bool(out, v.as_bool()); break;
    case Kind::u64: append_u64(out, v.as_u64()); break;
    case Kind::i64: append_i64(out, v.as_i64()); break;
    case Kind::f64: append_f64(out, v.as_f64()); break;
    case Kind::string: append_string(out, v.as_string()); break;
    default: break;
    }
}

void write_compact(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::array: {
        out += '[';
        bool first = true;
        for (const Value& e : v.as_array()) {
            if (!first) out += ',';
            first = false;
            write_compact(out, e);
        }
        out += ']';
        break;
    }
    case Kind::object: {
        out += '{';
        bool first = true;
        for (const Member& m : v.as_object()) {
            if (!first) out += ',';
            first = false;
            append_string(out, m.key);
            out += ':';
            write_compact(out, m.value);
        }
        out += '}';
        break;
    }
    default: write_scalar(out, v);
    }
}

void write_indented(std::string& out, const Value& v, std::size_t depth) {
    switch (v.kind()) {
    case Kind::array: {
        const Array& a = v.as_array();
        if (a.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        bool first = true;
        for (const Value& e : a) {
            if (!first) out += ',';
            first = false;
            newline_indent(out, depth + 1);
            write_indented(out, e, depth + 1);
        }
        newline_indent(out, depth);
        out += ']';
        break;
    }
    case Kind::object: {
        const Object& o = v.as_object();
        if (o.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        bool first = true;
        for (const Member& m : o) {
            if (!first) out += ',';
            first = false;
            newline_indent(out, depth + 1);
            append_string(out, m.key);
            out += ": ";
            write_indented(out, m.value, depth + 1);
        }
        newline_indent(out, depth);
        out += '}';
        break;
    }
    default: write_scalar(out, v);
    }
}

std::size_t digits(std::uint64_t n) {
    std::size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

std::size_t string_size(std::string_view s) {
    std::size_t size = s.size() + 2;
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        p = scan::skip_plain<false>(p, end);
        if (p == end || (end - p < 8 && !tail_has_special(p, end))) break;
        const char e = escape_table.v[static_cast<unsigned char>(*p)];
        if (e == 'u') size += 5;
        else if (e != 0) size += 1;
        ++p;
    }
    return size;
}

// Exact length of the compact text, so that it is written into one buffer.
std::size_t compact_size(const Value& v) {
    switch (v.kind()) {
    case Kind::null: return 4;
    case Kind::boolean: return v.as_bool() ? 4 : 5;
    case Kind::u64: return digits(v.as_u64());
    case Kind::i64: return 1 + digits(0 - static_cast<std::uint64_t>(v.as_i64()));
    case Kind::f64: {
        std::string tmp;
        append_f64(tmp, v.as_f64());
        return tmp.size();
    }
    case Kind::string: return string_size(v.as_string());
    case Kind::array: {
        const Array& a = v.as_array();
        std::size_t size = 2 + (a.empty() ? 0 : a.size() - 1);
        for (const Value& e : a) size += compact_size(e);
        return size;
    }
    case Kind::object: {
        const Object& o = v.as_object();
        std::size_t size = 2 + (o.empty() ? 0 : o.size() - 1);
        for (const Member& m : o) size += string_size(m.key) + 1 + compact_size(m.value);
        return size;
    }
    }
    return 0;
}

// The compact text into a buffer sized by compact_size: plain stores through
// a pointer, no capacity check per piece.
class RawWriter {
public:
    explicit RawWriter(char* p) noexcept : p_(p) {}
    char* end() const noexcept { return p_; }

    void value(const Value& v) {
        switch (v.kind()) {
        case Kind::null: put("null", 4); break;
        case Kind::boolean: v.as_bool() ? put("true", 4) : put("false", 5); break;
        case Kind::u64: p_ = std::to_chars(p_, p_ + 24, v.as_u64()).ptr; break;
        case Kind::i64: p_ = std::to_chars(p_, p_ + 24, v.as_i64()).ptr; break;
        case Kind::f64: {
            std::string tmp;
            append_f64(tmp, v.as_f64());
            put(tmp.data(), tmp.size());
            break;
        }
        case Kind::string: string(v.as_string()); break;
        case Kind::array: {
            *p_++ = '[';
            bool first = true;
            for (const Value& e : v.as_array()) {
                if (!first) *p_++ = ',';
                first = false;
                value(e);
            }
            *p_++ = ']';
            break;
        }
        case Kind::object: {
            *p_++ = '{';
            bool first = true;
            for (const Member& m : v.as_object()) {
                if (!first) *p_++ = ',';
                first = false;
                string(m.key);
                *p_++ = ':';
                value(m.value);
            }
            *p_++ = '}';
            break;
        }
        }
    }

private:
    void put(const char* s, std::size_t n) noexcept {
        std::memcpy(p_, s, n);
        p_ += n;
    }

    void string(std::string_view s) noexcept {
        static constexpr char hex[] = "0123456789abcdef";
        *p_++ = '"';
        const char* p = s.data();
        const char* end = p + s.size();
        const char* run = p;
        while (p < end) {
            p = scan::skip_plain<false>(p, end);
            if (p == end || (end - p < 8 && !tail_has_special(p, end))) break;
            const char e = escape_table.v[static_cast<unsigned char>(*p)];
            if (e == 0) {
                ++p;
                continue;
            }
            put(run, static_cast<std::size_t>(p - run));
            *p_++ = '\\';
            if (e == 'u') {
                const unsigned char c = static_cast<unsigned char>(*p);
                const char u[5] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
                put(u, 5);
            } else {
                *p_++ = e;
            }
            run = ++p;
        }
        put(run, static_cast<std::size_t>(end - run));
        *p_++ = '"';
    }

    char* p_;
};

}  // namespace

std::string write(const Value& v) {
    std::string out;
    if (v.is_array() || v.is_object()) {
        // One exact allocation, then stores through a pointer.
        const std::size_t size = compact_size(v);
        out.resize(size);
        RawWriter w(out.data());
        w.value(v);
        assert(w.end() == out.data() + size);
    } else {
        write_compact(out, v);
    }
    return out;
}

void write(std::string& out, const Value& v) { write_compact(out, v); }

std::string write_pretty(const Value& v) {
    std::string out;
    write_indented(out, v, 0);
    return out;
}

void write_pretty(std::string& out, const Value& v) { write_indented(out, v, 0); }

void append_null(std::string& out) { out.append("null", 4); }

void append_bool(std::string& out, bool b) {
    if (b) out.append("true", 4);
    else out.append("false", 5);
}

void append_u64(std::string& out, std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void append_f64(std::string& out, double d) {
    if (!std::isfinite(d)) {
        append_null(out);
        return;
    }
    append_double(out, d);
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    while (p < end) {
        p = scan::skip_plain<false>(p, end);
        if (p == end) break;
        const char e = escape_table.v[static_cast<unsigned char>(*p)];
        if (e == 0) {
            ++p;
            continue;
        }
        out.append(run, p);
        if (e == 'u') {
            const unsigned char c = static_cast<unsigned char>(*p);
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        } else {
            const char two[2] = {'\\', e};
            out.append(two, 2);
        }
        run = ++p;
    }
    out.append(run, end);
    out += '"';
}

}  // namespace velquor::json
