#pragma once
// A list of texts kept compactly: a key may list millions of question ids,
// or of right texts for one question, of a few bytes each (or none), and
// marking reads the whole key. Each text takes its own bytes and four more
// (not a string of 32). The texts of one key take under 4 GiB, as its text
// does (parse_answer_key). Read from JSON text, the list holds room for what
// it reads and no more: at most its text's bytes, and four per element.
//
//   PackedTexts ids{"q1", "q2"};
//   for (std::size_t i = 0; i < ids.size(); ++i) use(ids[i]);
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json/record.hpp"

namespace velquor::types::attempts {

class PackedTexts {
public:
    PackedTexts() = default;
    PackedTexts(std::initializer_list<std::string_view> texts);

    void push_back(std::string_view text);
    void clear() noexcept;
    // Room for `count` more texts of `bytes` bytes in all.
    void reserve(std::size_t count, std::size_t bytes);
    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept;

    // Where each distinct text stands (one of its places), in the texts'
    // sorted order: a repeated text counts once. Four bytes a text, none
    // for a text repeated in a row.
    std::vector<std::uint32_t> distinct_sorted() const;

    // The room held, in bytes.
    std::size_t held_bytes() const noexcept { return bytes_.capacity() + ends_.capacity() * sizeof(std::uint32_t); }

    friend bool operator==(const PackedTexts&, const PackedTexts&) = default;

private:
    std::string bytes_;                // the texts back to back
    std::vector<std::uint32_t> ends_;  // where each text ends in bytes_
};

}  // namespace velquor::types::attempts

namespace velquor::json {

// A sequence of strings, as std::vector<std::string> reads and writes it.
template <>
struct Codec<types::attempts::PackedTexts> {
    static constexpr std::string_view expected = "a sequence";
    template <class Src>
    static void read(Src& src, types::attempts::PackedTexts& out) {
        if (src.peek() != Token::array) src.fail_invalid_type(expected);
        src.begin_array();
        out.clear();
        std::string text;
        bool first = true;
        while (src.next_element()) {
            if constexpr (std::is_base_of_v<TextSource, Src>) {
                if (first) reserve_ahead(src, out);
            }
            first = false;
            Codec<std::string>::read(src, text);
            out.push_back(text);
        }
        src.end_array();
    }
    static void write(std::string& out, const types::attempts::PackedTexts& texts) {
        out.push_back('[');
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i) out.push_back(',');
            append_string(out, texts[i]);
        }
        out.push_back(']');
    }
    static Value to_value(const types::attempts::PackedTexts& texts) {
        Array a;
        a.reserve(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) a.emplace_back(std::string(texts[i]));
        return Value(std::move(a));
    }

private:
    // Standing at the first element: the strings from here on counted, with
    // their bytes as written (an escape never reads longer than it is
    // written), and nothing read. Grown by doubling, the list would hold up
    // to twice what it needs, and both blocks while it moves.
    static void reserve_ahead(TextSource& src, types::attempts::PackedTexts& out) {
        const TextSource::Mark at = src.mark();
        std::size_t count = 0;
        std::size_t bytes = 0;
        do {
            if (src.peek() != Token::string) break;  // the read fails there
            bytes += src.skip_value_text().size() - 2;
            ++count;
        } while (src.next_element());
        src.restore(at);
        out.reserve(count, bytes);
    }
};

}  // namespace velquor::json
