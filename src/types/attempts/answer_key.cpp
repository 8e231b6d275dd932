#include "types/attempts/answer_key.hpp"

#include <cstdint>
#include <limits>

#include "types/attempts/attempt_values.hpp"
#include "util/json/source.hpp"

namespace velquor::types::attempts {

KeyTooLarge::KeyTooLarge()
    : Error("the answer key's sections and questions would take more memory than its text and 4 MiB") {}

namespace {

// The key's text read with its records' room counted: its own size and
// kKeyRoomAlways.
class KeyTextSource : public json::TextSource {
public:
    explicit KeyTextSource(std::string_view text) : TextSource(text), room_left_(text.size() + kKeyRoomAlways) {}

    void take_key_room(std::size_t bytes) {
        if (bytes > room_left_) throw KeyTooLarge();
        room_left_ -= bytes;
    }

private:
    std::size_t room_left_;
};

template <class Key>
Key read_key_text(std::string_view text) {
    KeyTextSource src(text);
    Key out{};
    json::Codec<Key>::read(src, out);
    src.finish();
    return out;
}

}  // namespace

AnswerKey parse_answer_key(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw json::ReadError("an answer key of 4 GiB or more");
    return read_key_text<AnswerKey>(text);
}

namespace {

struct Unread {};

// Takes a value's place without keeping it.
struct SkipCodec {
    template <class Src>
    static void read(Src& src, Unread&) {
        src.skip_value();
    }
    static void write(std::string& out, const Unread&) { out += "null"; }
    static json::Value to_value(const Unread&) { return {}; }
};

// A list of texts checked as AnswerKey reads it, none kept: a listing needs
// only whether there is one.
struct AnyText {
    bool any = false;
};

struct AnyTextCodec {
    template <class Src>
    static void read(Src& src, AnyText& out) {
        if (src.peek() != json::Token::array) src.fail_invalid_type("a sequence");
        src.begin_array();
        while (src.next_element()) {
            if (src.peek() != json::Token::string) src.fail_invalid_type("a string");
            src.skip_value();
            out.any = true;
        }
        src.end_array();
    }
    static void write(std::string& out, const AnyText&) { out += "[]"; }
    static json::Value to_value(const AnyText&) { return json::Value(json::Array{}); }
};

// A question read as KeyQuestion reads it, its right texts not kept.
struct CheckedQuestion {
    std::string type;
    AnyText correct;
    std::optional<std::string> explanation;
};

// KeyQuestion's fields in KeyQuestion's order, so both forms read alike.
constexpr auto json_record(json::Tag<CheckedQuestion>) {
    using json::field;
    using Q = CheckedQuestion;
    return json::record("KeyQuestion", field("type", &Q::type),
                        field("correct", &Q::correct).with<AnyTextCodec>().or_default(),
                        field("explanation", &Q::explanation).or_default());
}

// The questions checked one at a time as AnswerKey reads them, each counted
// as AnswerKey counts it, none kept.
struct CheckedQuestions {};

struct CheckedQuestionsCodec {
    template <class Src>
    static void read(Src& src, CheckedQuestions&) {
        if (src.peek() != json::Token::object) src.fail_invalid_type("a map");
        src.begin_object();
        while (src.next_key()) {
            src.member_value();
            detail::take_key_room(src, kQuestionRoom);
            CheckedQuestion q{};
            json::Codec<CheckedQuestion>::read(src, q);
        }
        src.end_object();
    }
    static void write(std::string& out, const CheckedQuestions&) { out += "{}"; }
    static json::Value to_value(const CheckedQuestions&) { return json::Value(json::Object{}); }
};

struct SectionHeading {
    std::string id;
    std::string title;
    std::string source;
    std::string marking_type;
    double negative_marks = 0;
    AnyText question_ids;
};

// KeySection's fields in KeySection's order, so both forms read alike.
constexpr auto json_record(json::Tag<SectionHeading>) {
    using json::field;
    using S = SectionHeading;
    return json::record("KeySection", field("id", &S::id), field("title", &S::title).or_default(),
                        field("source", &S::source), field("marking_type", &S::marking_type),
                        field("negative_marks", &S::negative_marks).or_default(),
                        field("question_ids", &S::question_ids).with<AnyTextCodec>().or_default());
}

// A key's heading with its questions read by C: AnswerKey's fields in
// AnswerKey's order, so both forms read alike.
template <class Q, class C>
struct KeyOutline {
    std::string placement_id;
    std::string version_hash;
    std::uint32_t given_time = 0;
    std::vector<SectionHeading> sections;
    Q questions;
};

template <class Q, class C>
constexpr auto json_record(json::Tag<KeyOutline<Q, C>>) {
    using json::field;
    using K = KeyOutline<Q, C>;
    return json::record("AnswerKey", field("placement_id", &K::placement_id),
                        field("version_hash", &K::version_hash), field("given_time", &K::given_time).or_default(),
                        field("sections", &K::sections).template with<KeySectionsCodec>(),
                        field("questions", &K::questions).template with<C>().or_default());
}

template <class Key>
TestKeySummary summary_of(std::string_view text) {
    Key key = read_key_text<Key>(text);
    bool code = false;
    for (const SectionHeading& s : key.sections) code = code || (s.source == kSourceCode && s.question_ids.any);
    return {std::move(key.placement_id), std::move(key.version_hash), key.given_time, code};
}

}  // namespace

TestKeySummary check_answer_key(std::string_view text) {
    return summary_of<KeyOutline<CheckedQuestions, CheckedQuestionsCodec>>(text);
}

TestKeySummary read_key_summary(std::string_view text) { return summary_of<KeyOutline<Unread, SkipCodec>>(text); }

bool has_code(const AnswerKey& key) {
    for (const KeySection& s : key.sections)
        if (s.source == kSourceCode && !s.question_ids.empty()) return true;
    return false;
}

double section_deduction(const KeySection& section) {
    return section.marking_type == kMarkingNegative && section.negative_marks > 0 ? section.negative_marks : 0.0;
}

}  // namespace velquor::types::attempts
