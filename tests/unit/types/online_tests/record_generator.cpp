/*
 * Builds random records bottom up: texts and JSON values feed questions and options, which feed
 * details and attempts, which feed the full test record. All draws come from one engine seeded in
 * the constructor, so within one build the same seed and the same order of calls give the same
 * records. Adding, removing or moving a draw therefore changes everything generated after it.
 */
#include "record_generator.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace velquor::types::online_tests {

// Joins zero to four pieces, since pick(5) yields 0 to 4, so an empty text can come up in any text
// member.
std::string RecordGenerator::text() {
    static constexpr std::array<std::string_view, 12> pieces{
        "",   "a",    "Quiz 1",   "\"",
        "\\", "\n",   "\t\r\b\f", std::string_view("\x01\x1f", 2),
        "/",  "\x7f", "é",        "日本語 🙂"};
    std::string s;
    for (std::uint32_t n = pick(5); n > 0; --n) s += pieces[pick(pieces.size())];
    // The NUL is added as a single char because a string_view made from a bare literal would end
    // at it.
    if (pick(8) == 0) s.push_back('\0');
    return s;
}

json::Value RecordGenerator::value(int depth) {
    // Cases 8 and 9 are the containers, and from depth 2 on pick(8) can no longer reach them. That
    // ends the recursion: an array in an array holds only scalars.
    switch (pick(depth < 2 ? 10 : 8)) {
    case 0: return json::Value();
    case 1: return json::Value(coin());
    case 2:
        // The engine gives at most 4294967295, so the larger factor reaches about 4.3e15, beyond
        // 32 bits but far from overflowing 64.
        return json::Value(static_cast<unsigned long long>(rng_()) * (coin() ? 1 : 1'000'003ULL));
    // Starting from -1 keeps the number negative for every draw: 0 gives -1, and 4294967295 gives
    // -4294967296.
    case 3: return json::Value(-1LL - static_cast<long long>(rng_()));
    case 4: {
        static constexpr std::array<double, 9> ds{0.0,  -0.0,   5.0, 1.5,  -7.25,
                                                  1e21, 1.5e-7, 0.1, 1e300};
        return json::Value(ds[pick(ds.size())]);
    }
    case 5: return json::Value(std::numeric_limits<std::uint64_t>::max());
    case 6: return json::Value(std::numeric_limits<std::int64_t>::min());
    case 7: return json::Value(text());
    case 8: {
        json::Array a;
        for (std::uint32_t n = pick(4); n > 0; --n) a.push_back(value(depth + 1));
        return json::Value(std::move(a));
    }
    default: {
        json::Object o;
        // Keys may repeat, and then the later value replaces the earlier one: two empty texts both
        // become "k", leaving one member.
        for (std::uint32_t n = pick(5); n > 0; --n)
            o.insert_or_assign(text() + "k", value(depth + 1));
        return json::Value(std::move(o));
    }
    }
}

std::optional<json::Value> RecordGenerator::optional_value() {
    if (coin()) return std::nullopt;
    json::Value v = value();
    if (v.is_null()) v = json::Value(0);  // none is how null is held
    return v;
}

// The maximum is included: list(3, ...) draws from pick(4) and makes zero to three elements,
// calling make once for each.
template <class T, class F>
std::vector<T> RecordGenerator::list(std::uint32_t max, F make) {
    std::vector<T> out;
    for (std::uint32_t n = pick(max + 1); n > 0; --n) out.push_back(make());
    return out;
}

// The values fill the members by position, so this list must follow their declared order; two
// neighbouring texts swapped would still compile. A braced list is evaluated from left to right,
// which keeps the draws in a fixed order.
OnlineTestQuestion RecordGenerator::question() {
    return {text(), text(), text(), text(), text(), value(), coin(), text(), optional_value()};
}

TestOption RecordGenerator::option() { return {text(), text(), text(), coin(), text()}; }

TestOverview RecordGenerator::overview() {
    return {text(),           text(),           text(),  value(), value(), value(),
            value(),          value(),          text(),  text(),  coin(),  value(),
            coin(),           coin(),           text(),  text(),  value(), value(),
            optional_value(), optional_value(), coin(),  text(),  text(),  text(),
            text(),           value(),          value(), value(), text(),  text()};
}

TestDetails RecordGenerator::details() {
    TestOverview o = overview();
    // Copies just the TestInfo part of the generated overview; the questions start empty and are
    // filled next.
    TestDetails d{static_cast<const TestInfo&>(o), {}};
    d.questions = list<TestV2Question>(3, [&] {
        return TestV2Question{question(), list<TestOption>(3, [&] { return option(); })};
    });
    return d;
}

AttemptResponse RecordGenerator::attempt() {
    TestAttemptOverview o{text(),  text(),  value(), coin(),  coin(),          value(),
                          text(),  text(),  text(),  value(), value(),         value(),
                          value(), value(), value(), value(), optional_value()};
    // The answer and the correct flag are drawn independently, so either can be none while the
    // other is present, and a present flag can still be false.
    TestAttemptDetails d{details(), list<QuestionDTO>(2, [&] {
                             std::optional<std::string> answer;
                             if (coin()) answer = text();
                             std::optional<bool> correct;
                             if (coin()) correct = coin();
                             return QuestionDTO{question(), answer, correct,
                                                list<OptionDTO>(3, [&] {
                                                    return OptionDTO{option(), coin()};
                                                })};
                         })};
    return {std::move(o), text(), text(), text(), std::move(d)};
}

// Details and attempts are each present about half the time. A present attempts list may still be
// empty, which is a different record from one with none.
TestData RecordGenerator::test_data() {
    TestData t{overview(), std::nullopt, std::nullopt};
    if (coin()) t.details = details();
    if (coin()) t.attempts = list<AttemptResponse>(2, [&] { return attempt(); });
    return t;
}

}  // namespace velquor::types::online_tests
