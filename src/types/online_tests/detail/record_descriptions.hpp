#pragma once
// How each online-test record maps onto JSON, for the JSON record kit.
// Included only by this unit's .cpp files: the kit's readers and writers are
// instantiated there and nowhere else.
//
// Field kinds in these records:
//   text      a string; null and absence give the empty text
//   kept      absence gives the member's default; null is as the member's
//             type takes it (held for json::Value, none for std::optional,
//             refused for bool, std::string, records and lists)
//   omitted   kept, and left out of the written object when none
// No field is required, so a short array never fails either. A key met
// twice takes its last value, as the JSON reader keeps it.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "types/online_tests/attempt_records.hpp"
#include "types/online_tests/question_records.hpp"
#include "types/online_tests/test_data.hpp"
#include "types/online_tests/test_records.hpp"
#include "util/json/record.hpp"

namespace velquor::types::online_tests {

namespace fields {

template <class T, class M>
constexpr auto kept(std::string_view key, M T::*member) {
    return json::field(key, member).or_default();
}

template <class T>
constexpr auto text(std::string_view key, std::string T::*member) {
    return kept(key, member).null_as_default();
}

template <class T, class M>
constexpr auto omitted(std::string_view key, M T::*member) {
    return kept(key, member).omit_when_none();
}

// A TestInfo member as a member of the record T that opens with it.
template <class T, class M>
constexpr M T::*of(M TestInfo::*member) {
    return member;
}

// The 21 `ot_` fields of TestInfo, which opens both TestOverview and TestDetails.
template <class T>
constexpr auto shared_test_fields() {
    using I = TestInfo;
    return std::make_tuple(
        text("ot_id", of<T>(&I::ot_id)), text("ot_title", of<T>(&I::ot_title)), text("ot_desc", of<T>(&I::ot_desc)),
        kept("ot_total_marks", of<T>(&I::ot_total_marks)), kept("ot_duration", of<T>(&I::ot_duration)),
        kept("ot_negative_marking", of<T>(&I::ot_negative_marking)),
        kept("ot_passing_percentage", of<T>(&I::ot_passing_percentage)),
        kept("ot_maximum_attempts", of<T>(&I::ot_maximum_attempts)),
        text("ot_start_date", of<T>(&I::ot_start_date)), text("ot_end_date", of<T>(&I::ot_end_date)),
        kept("ot_result_declared", of<T>(&I::ot_result_declared)), kept("ot_campus_id", of<T>(&I::ot_campus_id)),
        kept("ot_is_active", of<T>(&I::ot_is_active)), kept("ot_is_draft", of<T>(&I::ot_is_draft)),
        text("ot_created_at", of<T>(&I::ot_created_at)), text("ot_updated_at", of<T>(&I::ot_updated_at)),
        kept("ot_created_by", of<T>(&I::ot_created_by)),
        kept("ot_no_of_questions", of<T>(&I::ot_no_of_questions)),
        // Written as null when none, unlike the other optional values.
        kept("ot_old_test_id", of<T>(&I::ot_old_test_id)), kept("ot_comp_perc", of<T>(&I::ot_comp_perc)),
        kept("ot_has_div", of<T>(&I::ot_has_div)));
}

}  // namespace fields

constexpr auto json_record(json::Tag<OnlineTestQuestion>) {
    using namespace fields;
    using Q = OnlineTestQuestion;
    return json::record("OnlineTestQuestion", text("otq_id", &Q::otq_id),
                        text("otq_question", &Q::otq_question),
                        text("otq_question_type", &Q::otq_question_type),
                        text("otq_blob", &Q::otq_blob), text("otq_test_id", &Q::otq_test_id),
                        kept("otq_marks", &Q::otq_marks), kept("otq_active", &Q::otq_active),
                        text("otq_answer", &Q::otq_answer),
                        omitted("otq_old_ques_id", &Q::otq_old_ques_id))
        .last_repeat_wins();
}

constexpr auto json_record(json::Tag<TestOption>) {
    using namespace fields;
    using O = TestOption;
    return json::record("TestOption", text("oto_id", &O::oto_id),
                        text("oto_question_id", &O::oto_question_id),
                        text("oto_option", &O::oto_option),
                        kept("oto_is_answer", &O::oto_is_answer), text("oto_blob", &O::oto_blob))
        .last_repeat_wins();
}

}  // namespace velquor::types::online_tests

namespace velquor::json {

// TestV2Question: the question's nine fields lie flat beside `options`, and
// there is no array form. An `options` fault wins over any fault of the
// question's fields, wherever the members stand: from text the question's
// faults are held until the object ends (as a repeated key's are, see
// ObjectFields), from a tree its entries are set aside and read after the walk.
template <>
struct Codec<types::online_tests::TestV2Question> {
    using Question = types::online_tests::OnlineTestQuestion;
    using Options = std::vector<types::online_tests::TestOption>;
    static constexpr std::string_view name = "TestV2Question";

    static bool names_question_field(std::string_view key) {
        return std::apply([&](const auto&... f) { return ((f.key == key) || ...); },
                          Codec<Question>::desc.fields);
    }

    template <class Src>
    static void read(Src& src, types::online_tests::TestV2Question& out) {
        if (src.peek() != Token::object) src.fail_invalid_type(struct_expected(name));
        if constexpr (std::is_base_of_v<TextSource, Src>) read_text(src, out);
        else read_tree(src, out);
    }

    template <class Src>
    static void read_text(Src& src, types::online_tests::TestV2Question& out) {
        src.begin_object();
        detail::ObjectFields question(src, out.question, Codec<Question>::desc);
        std::optional<ReadError> options_fault;
        while (src.next_key()) {
            if (src.key() != "options") {
                if (!question.take(src.key())) {
                    src.member_value();
                    src.skip_value();
                }
                continue;
            }
            src.member_value();
            const auto at = src.mark();
            try {
                Codec<Options>::read(src, out.options);
                options_fault.reset();
            } catch (const ReadError& e) {
                src.restore(at);
                src.skip_value();
                options_fault = e;
            }
        }
        src.end_object();
        if (options_fault) throw *options_fault;
        question.finish();
    }

    static void read_tree(ValueSource& src, types::online_tests::TestV2Question& out) {
        src.begin_object();
        // Entries of no field are dropped here rather than after the walk:
        // they would never be looked at either way.
        Object set_aside;
        while (src.next_key()) {
            const std::string_view key = src.key();
            src.member_value();
            if (key == "options") {
                Codec<Options>::read(src, out.options);
            } else if (names_question_field(key)) {
                std::string k(key);
                set_aside.insert_or_assign(std::move(k), src.read_value());
            } else {
                src.skip_value();
            }
        }
        src.end_object();
        Value question(std::move(set_aside));
        ValueSource question_src(question);
        Codec<Question>::read(question_src, out.question);
    }

    static void write(std::string& out, const types::online_tests::TestV2Question& v) {
        Codec<Question>::write(out, v.question);
        out.pop_back();  // reopen the question's object: `options` joins its members
        out += R"(,"options":)";
        Codec<Options>::write(out, v.options);
        out.push_back('}');
    }

    static Value to_value(const types::online_tests::TestV2Question& v) {
        Value o = Codec<Question>::to_value(v.question);
        o.as_object().insert_or_assign("options", Codec<Options>::to_value(v.options));
        return o;
    }
};

}  // namespace velquor::json

namespace velquor::types::online_tests {

constexpr auto json_record(json::Tag<TestOverview>) {
    using namespace fields;
    using O = TestOverview;
    return std::apply(
        [](auto... shared) {
            return json::record(
                       "TestOverview", shared..., text("campus_name", &O::campus_name),
                       kept("cat_id", &O::cat_id),  // null refused
                       text("sub_cat_id", &O::sub_cat_id), text("division_id", &O::division_id),
                       kept("total_students", &O::total_students),
                       kept("total_students_division", &O::total_students_division),
                       kept("total_attempts", &O::total_attempts),
                       text("attempt_ids", &O::attempt_ids), text("attempted_at", &O::attempted_at))
                .last_repeat_wins();
        },
        shared_test_fields<O>());
}

constexpr auto json_record(json::Tag<TestDetails>) {
    using namespace fields;
    return std::apply(
        [](auto... shared) {
            return json::record("TestDetails", shared...,
                                kept("questions", &TestDetails::questions))
                .last_repeat_wins();
        },
        shared_test_fields<TestDetails>());
}

constexpr auto json_record(json::Tag<TestAttemptOverview>) {
    using namespace fields;
    using A = TestAttemptOverview;
    return json::record("TestAttemptOverview", text("ta_id", &A::ta_id),
                        text("ta_test_id", &A::ta_test_id), kept("ta_user_id", &A::ta_user_id),
                        kept("ta_is_completed", &A::ta_is_completed),
                        kept("ta_is_evaluated", &A::ta_is_evaluated),
                        kept("ta_alerts", &A::ta_alerts), text("ta_started_at", &A::ta_started_at),
                        text("ta_continue_till", &A::ta_continue_till),
                        text("ta_updated_at", &A::ta_updated_at),
                        kept("ta_obtained_marks", &A::ta_obtained_marks),
                        kept("ta_total_marks", &A::ta_total_marks),
                        kept("ta_total_questions", &A::ta_total_questions),
                        kept("ta_attempted_questions", &A::ta_attempted_questions),
                        kept("ta_correct_answers", &A::ta_correct_answers),
                        kept("ta_total_time_taken", &A::ta_total_time_taken),
                        kept("ta_nth_attempt", &A::ta_nth_attempt),
                        omitted("ta_old_attempt_id", &A::ta_old_attempt_id))
        .last_repeat_wins();
}

constexpr auto json_record(json::Tag<OptionDTO>) {
    using namespace fields;
    return json::record("OptionDTO", kept("Option", &OptionDTO::option),
                        kept("is_user_attempted", &OptionDTO::is_user_attempted))
        .last_repeat_wins();
}

constexpr auto json_record(json::Tag<QuestionDTO>) {
    using namespace fields;
    using Q = QuestionDTO;
    return json::record("QuestionDTO", kept("Question", &Q::question),
                        omitted("user_attempt_text", &Q::user_attempt_text),
                        omitted("correct", &Q::correct), kept("Options", &Q::options))
        .last_repeat_wins();
}

constexpr auto json_record(json::Tag<TestAttemptDetails>) {
    using namespace fields;
    return json::record("TestAttemptDetails",
                        kept("TestDetails", &TestAttemptDetails::test_details),
                        kept("Questions", &TestAttemptDetails::questions))
        .last_repeat_wins();
}

constexpr auto json_record(json::Tag<AttemptResponse>) {
    using namespace fields;
    using A = AttemptResponse;
    return json::record("AttemptResponse", kept("TestAttemptOverview", &A::test_attempt_overview),
                        text("UserFirstName", &A::user_first_name),
                        text("UserLastName", &A::user_last_name), text("UserEmail", &A::user_email),
                        kept("TestAttemptDetails", &A::test_attempt_details))
        .last_repeat_wins();
}

constexpr auto json_record(json::Tag<TestData>) {
    using namespace fields;
    return json::record("TestData", kept("overview", &TestData::overview),
                        omitted("details", &TestData::details),
                        omitted("attempts", &TestData::attempts))
        .last_repeat_wins();
}

}  // namespace velquor::types::online_tests
