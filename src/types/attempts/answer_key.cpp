#include "types/attempts/answer_key.hpp"

#include "types/attempts/attempt_values.hpp"

namespace velquor::types::attempts {

AnswerKey parse_answer_key(std::string_view text) { return json::read_text<AnswerKey>(text); }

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

struct KeyHeading {
    std::string placement_id;
    std::string version_hash;
    std::uint32_t given_time = 0;
    std::vector<KeySection> sections;
    Unread questions;
};

// AnswerKey's fields in AnswerKey's order, so both forms read alike.
constexpr auto json_record(json::Tag<KeyHeading>) {
    using json::field;
    using K = KeyHeading;
    return json::record("AnswerKey", field("placement_id", &K::placement_id),
                        field("version_hash", &K::version_hash), field("given_time", &K::given_time).or_default(),
                        field("sections", &K::sections),
                        field("questions", &K::questions).with<SkipCodec>().or_default());
}

}  // namespace

AnswerKey parse_answer_key_heading(std::string_view text) {
    KeyHeading heading = json::read_text<KeyHeading>(text);
    AnswerKey key;
    key.placement_id = std::move(heading.placement_id);
    key.version_hash = std::move(heading.version_hash);
    key.given_time = heading.given_time;
    key.sections = std::move(heading.sections);
    return key;
}

bool has_code(const AnswerKey& key) {
    for (const KeySection& s : key.sections)
        if (s.source == kSourceCode && !s.question_ids.empty()) return true;
    return false;
}

double section_deduction(const KeySection& section) {
    return section.marking_type == kMarkingNegative && section.negative_marks > 0 ? section.negative_marks : 0.0;
}

}  // namespace velquor::types::attempts
