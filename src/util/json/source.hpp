#pragma once
// The two places a record is read from, with one interface so that a codec
// (record.hpp) is written once for both:
//   TextSource  - JSON text, read as it goes (no value tree is built);
//                 errors carry " at line L column C".
//   ValueSource - a Value that is consumed (strings and subtrees are moved
//                 out); errors carry no place.
//
// Protocol, the same for both:
//   Token t = src.peek();            // kind of the next value (EOF fails)
//   read_null / read_bool / read_number / read_string / read_value  - take it
//                                    (the wrong token is a type error)
//   skip_value()                     // read it as the reader would, then drop it (no depth limit)
//   fail_invalid_type(expected)      // "invalid type: <found>, expected <expected>"
//   begin_array(); while (src.next_element()) {...} src.end_array();
//   begin_object(); while (src.next_key()) { src.key(); src.member_value(); ... } src.end_object();
// end_array() before the last element is how a record refuses a too-long
// array: "trailing characters" in text, "invalid length N, expected fewer
// elements in array" for a value.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"  // max_depth
#include "util/json/value.hpp"

namespace velquor::json {

enum class Token : std::uint8_t { null, boolean, number, string, array, object, other };

struct Number {
    Kind kind = Kind::u64;  // u64, i64 or f64
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
};

class TextSource {
public:
    explicit TextSource(std::string_view text) noexcept;

    // Kind of the next value after white space; at the end of the text fails
    // with "EOF while parsing a value". `other` is a byte no value starts with.
    Token peek();
    void read_null();
    bool read_bool();
    Number read_number();
    void read_string(std::string& out);  // replaces out's contents
    Value read_value();                  // any value, depth counted
    void skip_value();
    // skip_value, answering the value's own text (white space around it left out).
    std::string_view skip_value_text();

    [[noreturn]] void fail_invalid_type(std::string_view expected);
    // Fails at the current place (after the value just read), e.g. with
    // invalid_value(found_u64(n), "u32") or missing_field("k").
    [[noreturn]] void fail(std::string message);

    void begin_array();
    bool next_element();
    void end_array();

    void begin_object();
    bool next_key();
    std::string_view key() const noexcept { return key_; }  // until the next read
    void member_value();  // the colon before a member's value
    void end_object();
    // A record's own error met right after a key (a repeated field).
    [[noreturn]] void fail_in_object(std::string message);

    // Only white space may follow the value: else "trailing characters".
    void finish();

    // Where the source stands between two values, to come back to: a reader
    // that set a value aside after a fault goes back and skips it whole.
    struct Mark {
        const char* at;
        int depth_left;
        std::size_t open;
    };
    Mark mark() const noexcept { return {p_, depth_left_, open_}; }
    void restore(const Mark& m) noexcept {
        p_ = m.at;
        depth_left_ = m.depth_left;
        open_ = m.open;
    }
    // The whole text, and the offset in it of the key just read (its quote).
    std::string_view text() const noexcept { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
    std::size_t key_offset() const noexcept { return key_at_; }
    // Moves to `offset` of the text, at the same depth: for a value of the
    // object being read that lies elsewhere in it.
    void seek(std::size_t offset) noexcept { p_ = begin_ + offset; }

private:
    [[noreturn]] void fail_at(std::string message, std::size_t offset) const;
    [[noreturn]] void syntax(int code, std::size_t offset) const;
    std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
    std::size_t peek_offset() const noexcept { return offset() + (p_ < end_ ? 1 : 0); }
    int skip_ws() noexcept;
    void ident(const char* rest);
    void enter();
    void colon();
    void scan_string(std::string* out);
    Number scan_number(bool skipping);
    Value parse_array();
    Value parse_object();

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_left_;
    // Per open container (at most max_depth, as each is entered): no
    // element/member read yet. In place, so reading a record allocates nothing.
    std::bitset<max_depth + 1> first_;
    std::size_t open_ = 0;
    std::string_view key_;
    std::size_t key_at_ = 0;
    std::string key_buf_;
    // Elements and members of the containers being parsed, innermost last;
    // a container takes its share in one allocation when it closes.
    std::vector<Value> element_stack_;
    std::vector<Member> member_stack_;
};

class ValueSource {
public:
    explicit ValueSource(Value& root) noexcept : cur_(&root) {}

    Token peek() const noexcept;
    void read_null() const;
    bool read_bool() const;
    Number read_number() const;
    void read_string(std::string& out);
    Value read_value() noexcept;
    void skip_value() noexcept {}

    [[noreturn]] void fail_invalid_type(std::string_view expected) const;
    [[noreturn]] void fail(std::string message) const;

    void begin_array();
    bool next_element() noexcept;
    void end_array();

    void begin_object();
    bool next_key() noexcept;
    std::string_view key() const noexcept;
    void member_value() noexcept {}
    void end_object() noexcept;
    [[noreturn]] void fail_in_object(std::string message) const { fail(std::move(message)); }

    void finish() const noexcept {}

private:
    struct Frame {
        Array elements;
        std::vector<Member> members;
        std::size_t next = 0;
        bool is_array = true;
    };
    Value* cur_;
    std::vector<Frame> frames_;
};

}  // namespace velquor::json
