/*
 * Turns a JSON value tree into text, compact or indented. put_value walks the tree recursively and
 * writes through TextOut, where room must be reserved before anything is stored at the raw cursor,
 * and the cursor advanced afterwards. The writers that return a string fill a per-thread scratch
 * buffer and copy the text out of it. Those that append hand a lone scalar to the append_
 * functions and write a container straight onto the end of the caller's string, cutting it back if
 * that throws.
 */
#include "util/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "util/json/double_text.hpp"
#include "util/json/string_scan.hpp"
#include "util/json/text_out.hpp"

namespace velquor::json {

namespace {

// 0: written as is; otherwise the letter of a two-character escape, or 'u'.
constexpr auto make_escape_table() {
    struct Table {
        char v[256];
    } t{};
    // All control characters get 'u' first; the five with a letter of their own are overwritten
    // below, so this loop has to stay ahead of them.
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

// The escape of c at o (room for 6); returns the end.
char* put_escape(char* o, unsigned char c) noexcept {
    static constexpr char hex[] = "0123456789abcdef";
    const char e = escape_table.v[c];
    *o++ = '\\';
    if (e != 'u') {
        *o++ = e;
        return o;
    }
    const char u[5] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
    std::memcpy(o, u, 5);
    return o + 5;
}

// Quoted and escaped. Text is copied a word at a time: each word is stored
// whole before it is tested, so the room asked for always holds the rest of
// the text plus one word. Texts of 8 bytes or more end on an overlapping
// last word; shorter ones go byte by byte.
void put_string(TextOut& out, std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    // Two quotes, plus 8 bytes of slack for a whole-word store that runs past the end of the text.
    out.reserve(s.size() + 2 + 8);
    char* o = out.cursor();
    *o++ = '"';
    for (;;) {
        std::uint64_t special = 0;
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            std::memcpy(o, &w, 8);
            special = scan::special_bytes<false>(w);
            // p and o stay at the start of this word. Its bytes are already stored, so the plain
            // ones before the special byte only need to be stepped over, and the escape overwrites
            // the rest.
            if (special) break;
            p += 8;
            o += 8;
        }
        if (!special) {
            const auto n = static_cast<std::size_t>(end - p);
            if (n == 0) break;
            // The test is on the whole text, not on what is left of it: the last-word load below
            // starts at end - 8, which would lie before the start of a shorter text.
            if (s.size() < 8) {
                // A short text: byte by byte.
                while (p < end && escape_table.v[static_cast<unsigned char>(*p)] == 0) *o++ = *p++;
                if (p == end) break;
                out.advance_to(o);
                out.reserve(static_cast<std::size_t>(end - p) + 6 + 1 + 8);
                o = put_escape(out.cursor(), static_cast<unsigned char>(*p++));
                continue;
            }
            // The last word of the text, shifted past the bytes already done.
            std::uint64_t w;
            std::memcpy(&w, end - 8, 8);
            // n is 1 to 7 here. With n = 3, the last 8 bytes begin with 5 that are already
            // written; shifting right by 40 bits drops them and leaves the 3 new ones lowest.
            w >>= 8 * (8 - n);
            std::memcpy(o, &w, 8);
            // The shift filled the upper bytes with zeros, which would count as control
            // characters; the mask keeps only the flags of the n real bytes, 0xffffff for n = 3.
            special = scan::special_bytes<false>(w) & ((std::uint64_t{1} << (8 * n)) - 1);
            if (!special) {
                o += n;
                break;
            }
        }
        // The lowest flag belongs to the first special byte in the text, as words are loaded
        // little-endian. A quote at index 3 has its flag within bits 24 to 31, and dividing by 8
        // gives 3.
        const std::size_t plain = static_cast<std::size_t>(__builtin_ctzll(special)) >> 3;
        p += plain;
        o += plain;
        out.advance_to(o);
        // The cursor is committed before the call and fetched again after it, since growing may
        // move the buffer. The room covers the remaining text, one escape of up to 6 bytes, the
        // closing quote and a word of slack.
        out.reserve(static_cast<std::size_t>(end - p) + 6 + 1 + 8);
        o = put_escape(out.cursor(), static_cast<unsigned char>(*p++));
    }
    *o++ = '"';
    out.advance_to(o);
}

void put_literal(TextOut& out, const char* s, std::size_t n) {
    out.reserve(n);
    out.put(s, n);
}

template <class Int>
void put_integer(TextOut& out, Int n) {
    // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no check.
    out.reserve(24);
    out.advance_to(std::to_chars(out.cursor(), out.cursor() + 24, n).ptr);
}

void put_f64(TextOut& out, double d) {
    if (!std::isfinite(d)) return put_literal(out, "null", 4);
    out.reserve(max_double_text);
    out.advance_to(put_double(out.cursor(), d));
}

void put_newline_indent(TextOut& out, std::size_t depth) {
    out.reserve(1 + depth * 2);
    char* o = out.cursor();
    *o++ = '\n';
    std::memset(o, ' ', depth * 2);
    out.advance_to(o + depth * 2);
}

// The tree is read once and mostly from memory, not from the cache, so its
// heap blocks are asked for ahead of use: those of the members and
// elements a few places ahead of the one being written.
void prefetch_lines(const void* p, std::size_t bytes) noexcept {
    const char* c = static_cast<const char*>(p);
    // One prefetch for each 64 bytes, so 128 bytes take two and an empty block none. A prefetch is
    // only a hint and does not fault on a bad address.
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(c + at);
}

// Looks at the value itself, so that must be readable already; only the heap block behind it is
// fetched. The caps stop one huge string or container from flushing the cache: at most 2, 4 or 8
// steps of 64 bytes.
void prefetch_block(const Value& v) noexcept {
    switch (v.kind()) {
    case Kind::string: {
        const std::string& s = v.as_string();
        prefetch_lines(s.data(), std::min<std::size_t>(s.size(), 128));
        break;
    }
    case Kind::array: {
        const Array& a = v.as_array();
        prefetch_lines(a.data(), std::min<std::size_t>(a.size() * sizeof(Value), 256));
        break;
    }
    case Kind::object: {
        const Object& o = v.as_object();
        prefetch_lines(std::to_address(o.begin()), std::min<std::size_t>(o.size() * sizeof(Member), 512));
        break;
    }
    default: break;
    }
}

constexpr std::size_t prefetch_members_ahead = 8;
constexpr std::size_t prefetch_elements_ahead = 4;

// depth is the level of v itself: its children are indented at depth + 1 and its closing bracket
// at depth. Each nested container takes one more level of the call stack.
template <bool pretty>
void put_value(TextOut& out, const Value& v, std::size_t depth) {
    switch (v.kind()) {
    case Kind::null: put_literal(out, "null", 4); break;
    case Kind::boolean: v.as_bool() ? put_literal(out, "true", 4) : put_literal(out, "false", 5); break;
    case Kind::u64: put_integer(out, v.as_u64()); break;
    case Kind::i64: put_integer(out, v.as_i64()); break;
    case Kind::f64: put_f64(out, v.as_f64()); break;
    case Kind::string: put_string(out, v.as_string()); break;
    case Kind::array: {
        const Array& a = v.as_array();
        // Without this, an empty array would be split over two lines by the indent before the
        // closing bracket. The compact form needs no such case.
        if (pretty && a.empty()) return put_literal(out, "[]", 2);
        put_literal(out, "[", 1);
        const Value* const begin = a.data();
        const Value* const end = begin + a.size();
        for (const Value* e = begin; e < end && e < begin + prefetch_elements_ahead; ++e) prefetch_block(*e);
        bool first = true;
        for (const Value& e : a) {
            // The loop above fetched the first four; from here each element fetches the one four
            // places on, if there is one. With 6 elements, writing element 0 fetches 4, element 1
            // fetches 5, and the rest fetch nothing.
            if (end - &e > static_cast<std::ptrdiff_t>(prefetch_elements_ahead))
                prefetch_block(*(&e + prefetch_elements_ahead));
            if (!first) put_literal(out, ",", 1);
            first = false;
            if (pretty) put_newline_indent(out, depth + 1);
            put_value<pretty>(out, e, depth + 1);
        }
        if (pretty) put_newline_indent(out, depth);
        put_literal(out, "]", 1);
        break;
    }
    case Kind::object: {
        const Object& o = v.as_object();
        if (pretty && o.empty()) return put_literal(out, "{}", 2);
        put_literal(out, "{", 1);
        const Member* const begin = std::to_address(o.begin());
        const Member* const end = std::to_address(o.end());
        // Same scheme as for arrays, eight members ahead. Only the blocks of the values are
        // fetched, not the text of the keys.
        for (const Member* m = begin; m < end && m < begin + prefetch_members_ahead; ++m) prefetch_block(m->value);
        bool first = true;
        for (const Member& m : o) {
            if (end - &m > static_cast<std::ptrdiff_t>(prefetch_members_ahead))
                prefetch_block((&m + prefetch_members_ahead)->value);
            if (!first) put_literal(out, ",", 1);
            first = false;
            if (pretty) put_newline_indent(out, depth + 1);
            put_string(out, m.key);
            if (pretty) put_literal(out, ": ", 2);
            else put_literal(out, ":", 1);
            put_value<pretty>(out, m.value, depth + 1);
        }
        if (pretty) put_newline_indent(out, depth);
        put_literal(out, "}", 1);
        break;
    }
    }
}

// Appends to out in place; out is left as it was when writing fails.
template <bool pretty>
void append_value(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::null: return append_null(out);
    case Kind::boolean: return append_bool(out, v.as_bool());
    case Kind::u64: return append_u64(out, v.as_u64());
    case Kind::i64: return append_i64(out, v.as_i64());
    case Kind::f64: return append_f64(out, v.as_f64());
    case Kind::string: return append_string(out, v.as_string());
    default: break;
    }
    const std::size_t at = out.size();
    try {
        TextOut text(out, at);
        put_value<pretty>(text, v, 0);
        // Cuts the string to the text really written; written() counts from the start of the
        // string, so what stood before at is included.
        out.resize(text.written());
    } catch (...) {
        out.resize(at);
        throw;
    }
}

// Where writers that return a fresh string write first, so that the answer
// is allocated once at its final size. Each thread keeps its buffer for the
// next call, at its full length; a big one that recent calls used little of
// is given back.
class Scratch {
public:
    std::string& buffer() noexcept { return buf_; }

    void used(std::size_t n) noexcept {
        if (buf_.size() <= keep_always) return;
        // For an 8 MiB buffer, a text of 2 MiB or more resets the count, and eight smaller ones in
        // a row free the buffer.
        if (n >= buf_.size() / 4) {
            light_uses_ = 0;
        } else if (++light_uses_ == light_uses_before_release) {
            // Swapping with a temporary frees the memory; clear() would keep the capacity.
            std::string().swap(buf_);
            light_uses_ = 0;
        }
    }

private:
    static constexpr std::size_t keep_always = std::size_t{1} << 20;
    static constexpr unsigned light_uses_before_release = 8;

    std::string buf_;
    unsigned light_uses_ = 0;
};

template <bool pretty>
std::string fresh_text(const Value& v) {
    // There is one scratch per thread for each value of pretty, so compact and indented writing do
    // not share a buffer.
    thread_local Scratch scratch;
    TextOut text(scratch.buffer(), 0);
    put_value<pretty>(text, v, 0);
    const std::size_t n = text.written();
    // The copy has to come before used(), which may free the buffer.
    std::string result(scratch.buffer().data(), n);
    scratch.used(n);
    return result;
}

}  // namespace

std::string write(const Value& v) { return fresh_text<false>(v); }

void write(std::string& out, const Value& v) { append_value<false>(out, v); }

std::string write_pretty(const Value& v) { return fresh_text<true>(v); }

void write_pretty(std::string& out, const Value& v) { append_value<true>(out, v); }

void append_null(std::string& out) { out.append("null", 4); }

void append_bool(std::string& out, bool b) {
    if (b) out.append("true", 4);
    else out.append("false", 5);
}

void append_u64(std::string& out, std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_i64(std::string& out, std::int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_f64(std::string& out, double d) {
    if (!std::isfinite(d)) {
        append_null(out);
        return;
    }
    append_double(out, d);
}

std::size_t string_size(std::string_view s) noexcept {
    std::size_t size = s.size() + 2;
    for (const char c : s) {
        const char e = escape_table.v[static_cast<unsigned char>(c)];
        if (e != 0) size += e == 'u' ? 5 : 1;
    }
    return size;
}

// Plain bytes are appended in runs: run marks the first byte not yet appended, and each escape
// flushes the run before it. For ab"c that appends ab, then the escaped quote, then c. s must not
// view out itself, as growing out may move its text.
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
        // A stop at a byte that needs no escape just leaves that byte in the current run.
        if (e == 0) {
            ++p;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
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
    // The last run; it is empty when the text is empty or ends in an escape.
    out.append(run, static_cast<std::size_t>(end - run));
    out += '"';
}

}  // namespace velquor::json
