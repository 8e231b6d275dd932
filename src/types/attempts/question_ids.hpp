#pragma once
// A section's question ids, kept compactly: a key may list millions of ids
// of a few bytes each, and marking reads the whole key. Each id takes its
// own bytes and four more (not a string of 32). The ids of one key take
// under 4 GiB, as its text does (parse_answer_key).
//
//   QuestionIds ids{"q1", "q2"};
//   for (std::size_t i = 0; i < ids.size(); ++i) use(ids[i]);
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

namespace velquor::types::attempts {

class QuestionIds {
public:
    QuestionIds() = default;
    QuestionIds(std::initializer_list<std::string_view> ids);

    void push_back(std::string_view id);
    void clear() noexcept;
    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept;

    // Where each distinct id stands (one of its places), in the ids' sorted
    // order: a repeated id counts once. Four bytes an id.
    std::vector<std::uint32_t> distinct_sorted() const;

    // The room held, in bytes.
    std::size_t held_bytes() const noexcept { return bytes_.capacity() + ends_.capacity() * sizeof(std::uint32_t); }

    friend bool operator==(const QuestionIds&, const QuestionIds&) = default;

private:
    std::string bytes_;                // the ids back to back
    std::vector<std::uint32_t> ends_;  // where each id ends in bytes_
};

}  // namespace velquor::types::attempts

namespace velquor::json {

// A sequence of strings, as std::vector<std::string> reads and writes it.
template <>
struct Codec<types::attempts::QuestionIds> {
    static constexpr std::string_view expected = "a sequence";
    template <class Src>
    static void read(Src& src, types::attempts::QuestionIds& out) {
        if (src.peek() != Token::array) src.fail_invalid_type(expected);
        src.begin_array();
        out.clear();
        std::string id;
        while (src.next_element()) {
            Codec<std::string>::read(src, id);
            out.push_back(id);
        }
        src.end_array();
    }
    static void write(std::string& out, const types::attempts::QuestionIds& ids) {
        out.push_back('[');
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) out.push_back(',');
            append_string(out, ids[i]);
        }
        out.push_back(']');
    }
    static Value to_value(const types::attempts::QuestionIds& ids) {
        Array a;
        a.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) a.emplace_back(std::string(ids[i]));
        return Value(std::move(a));
    }
};

}  // namespace velquor::json
