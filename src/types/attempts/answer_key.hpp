#pragma once
// The answer key of one placement test, as the school's server sends it. The
// system keeps only the key's text and reads it again for every use; it
// never writes the record out.
//
//   AnswerKey k = parse_answer_key(text);   // throws json::ReadError, KeyTooLarge
//   bool code = has_code(k);
//
// A key's lists of texts (question ids, right texts) are held compactly,
// however many; its sections and questions are records of their own, in the
// key and again in each score and review made from it, so a key's reader
// counts them against its room (KeyTooLarge).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/attempts/key_records.hpp"
#include "types/attempts/packed_texts.hpp"
#include "util/error.hpp"
#include "util/json/record.hpp"

namespace velquor::types::attempts {

// What each section and each question member counts as against a key's
// room (a question's repeat too), and the room every key has beside its
// text's own size: a key of a few hundred questions is never near it.
inline constexpr std::size_t kSectionRoom = 1024;
inline constexpr std::size_t kQuestionRoom = 512;
inline constexpr std::size_t kKeyRoomAlways = 4u << 20;

// A key whose sections and questions, counted as above, would take more
// than its text's size and kKeyRoomAlways: refused as it is read, before it
// takes that memory.
class KeyTooLarge : public Error {
public:
    KeyTooLarge();
};

struct KeyQuestion {
    std::string type;     // SINGLE_CHOICE or MULTIPLE_CHOICE; others never right
    PackedTexts correct;  // right option texts
    std::optional<std::string> explanation;

    friend bool operator==(const KeyQuestion&, const KeyQuestion&) = default;
};

struct KeySection {
    std::string id;
    std::string title;
    std::string source;        // "CODE": marked from code submissions
    std::string marking_type;  // "NEGATIVE": wrong answers deduct
    double negative_marks = 0;
    PackedTexts question_ids;  // a repeated id counts once

    friend bool operator==(const KeySection&, const KeySection&) = default;
};

struct AnswerKey {
    std::string placement_id;
    std::string version_hash;
    std::uint32_t given_time = 0;  // passed on, never used in marking
    std::vector<KeySection> sections;
    std::map<std::string, KeyQuestion> questions;  // a repeated id takes the later entry

    friend bool operator==(const AnswerKey&, const AnswerKey&) = default;
};

constexpr auto json_record(json::Tag<KeyQuestion>) {
    using json::field;
    return json::record("KeyQuestion", field("type", &KeyQuestion::type),
                        field("correct", &KeyQuestion::correct).or_default(),
                        field("explanation", &KeyQuestion::explanation).or_default());
}

constexpr auto json_record(json::Tag<KeySection>) {
    using json::field;
    using S = KeySection;
    return json::record("KeySection", field("id", &S::id), field("title", &S::title).or_default(),
                        field("source", &S::source), field("marking_type", &S::marking_type),
                        field("negative_marks", &S::negative_marks).or_default(),
                        field("question_ids", &S::question_ids).or_default());
}

namespace detail {

// A source that counts a key's records takes their room (from the text only).
template <class Src>
void take_key_room(Src& src, std::size_t bytes) {
    if constexpr (requires { src.take_key_room(bytes); }) src.take_key_room(bytes);
}

}  // namespace detail

// A key's sections, as std::vector<X> reads and writes them, each counted
// at kSectionRoom before it is read.
struct KeySectionsCodec {
    template <class Src, class X>
    static void read(Src& src, std::vector<X>& out) {
        if (src.peek() != json::Token::array) src.fail_invalid_type(json::Codec<std::vector<X>>::expected);
        src.begin_array();
        out.clear();
        while (src.next_element()) {
            detail::take_key_room(src, kSectionRoom);
            out.emplace_back();
            json::Codec<X>::read(src, out.back());
        }
        src.end_array();
    }
    template <class X>
    static void write(std::string& out, const std::vector<X>& v) {
        json::Codec<std::vector<X>>::write(out, v);
    }
    template <class X>
    static json::Value to_value(const std::vector<X>& v) {
        return json::Codec<std::vector<X>>::to_value(v);
    }
};

// A key's questions, as std::map reads and writes them (a repeated id takes
// the later entry), each member counted at kQuestionRoom before it is read.
struct KeyQuestionsCodec {
    using Map = std::map<std::string, KeyQuestion>;
    template <class Src>
    static void read(Src& src, Map& out) {
        if (src.peek() != json::Token::object) src.fail_invalid_type(json::Codec<Map>::expected);
        src.begin_object();
        out.clear();
        while (src.next_key()) {
            std::string id(src.key());
            src.member_value();
            detail::take_key_room(src, kQuestionRoom);
            KeyQuestion q{};
            json::Codec<KeyQuestion>::read(src, q);
            out.insert_or_assign(std::move(id), std::move(q));
        }
        src.end_object();
    }
    static void write(std::string& out, const Map& m) { json::Codec<Map>::write(out, m); }
    static json::Value to_value(const Map& m) { return json::Codec<Map>::to_value(m); }
};

constexpr auto json_record(json::Tag<AnswerKey>) {
    using json::field;
    using K = AnswerKey;
    return json::record("AnswerKey", field("placement_id", &K::placement_id),
                        field("version_hash", &K::version_hash), field("given_time", &K::given_time).or_default(),
                        field("sections", &K::sections).with<KeySectionsCodec>(),
                        field("questions", &K::questions).with<KeyQuestionsCodec>().or_default());
}

// Exactly one key; only spaces, tabs, line feeds and carriage returns around
// it. A text of 4 GiB or more is refused unread: its question ids would not
// fit PackedTexts. Throws json::ReadError, or KeyTooLarge.
AnswerKey parse_answer_key(std::string_view text);

// Some section is exactly "CODE" and lists at least one question.
bool has_code(const AnswerKey& key);

// The summary of a key checked whole as parse_answer_key checks it, its
// room counted alike, its questions read one at a time and none of their
// texts kept. Throws json::ReadError, or KeyTooLarge.
TestKeySummary check_answer_key(std::string_view text);

// The summary of a key, all a listing of keys needs, read in the memory of
// its heading: the questions and each section's question ids are checked as
// parse_answer_key checks them (the questions as JSON only) and none is kept;
// the sections are counted against the key's room. Throws json::ReadError,
// or KeyTooLarge.
TestKeySummary read_key_summary(std::string_view text);

// Marks taken off per wrong answer: negative_marks when the section is
// exactly "NEGATIVE" and that is above 0, else 0.
double section_deduction(const KeySection& section);

}  // namespace velquor::types::attempts
