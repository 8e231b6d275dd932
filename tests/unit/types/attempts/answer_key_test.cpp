/*
 * Tests the reading of an answer key: what a good text becomes, which texts are refused, and the
 * size limits it is held to. Three readers take the same text: parse_answer_key keeps the whole
 * key, check_answer_key goes through all of it but returns a summary, and read_key_summary serves
 * listings and leaves the questions unread. They are run side by side so that they agree wherever
 * they read the same parts. The size tests work from the header's room constants and so follow a
 * change to them.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/attempts/answer_key.hpp"
#include "util/json/read_error.hpp"

namespace velquor::types::attempts {
namespace {

using testing::reads;
using testing::read_error;

AnswerKey key_of(std::string_view text) { return parse_answer_key(text); }

TEST(AnswerKey, SmallestKeyAndDefaults) {
    // The absent given_time and questions become 0 and an empty map; the other three members are
    // required.
    const AnswerKey k = key_of(R"({"placement_id":"P1","version_hash":"v1","sections":[]})");
    EXPECT_EQ(k, (AnswerKey{"P1", "v1", 0, {}, {}}));
    EXPECT_FALSE(has_code(k));

    const AnswerKey full = key_of(R"({"placement_id":"P1","version_hash":"v1","given_time":45,"other":[{}],
        "sections":[{"id":"s","source":"MCQ","marking_type":"NEGATIVE","negative_marks":1},
                    ["c","Coding","CODE","NONE"]],
        "questions":{"q1":{"type":"SINGLE_CHOICE","explanation":null},"q2":["MULTIPLE_CHOICE",["A","B"],"because"],
                     "q1":{"type":"MULTIPLE_CHOICE"}}} )"
                                  "\r\n\t ");
    EXPECT_EQ(full.given_time, 45u);
    // An absent title becomes empty text, the integer 1 becomes 1.0, and absent question_ids
    // become an empty list.
    EXPECT_EQ(full.sections.at(0), (KeySection{"s", "", "MCQ", "NEGATIVE", 1.0, {}}));
    EXPECT_EQ(full.sections.at(1), (KeySection{"c", "Coding", "CODE", "NONE", 0.0, {}}));
    EXPECT_EQ(full.questions.at("q1"), (KeyQuestion{"MULTIPLE_CHOICE", {}, std::nullopt})) << "a repeat takes the later entry";
    EXPECT_EQ(full.questions.at("q2"), (KeyQuestion{"MULTIPLE_CHOICE", {"A", "B"}, "because"}));
}

// Question ids are kept at four-byte places: a text of 4 GiB or more is
// refused unread, one byte less is read.
TEST(AnswerKey, ATextOf4GiBIsRefusedUnread) {
    // Needs a 64-bit size_t: the size is 4294967296, one more than the largest offset that four
    // bytes can hold.
    const std::size_t size = std::size_t{1} << 32;  // untouched pages cost nothing
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    // A byte that cannot start a JSON value stops the reader at once, so the shorter length fails
    // without a walk through the zero pages behind it.
    std::memcpy(at, "x", 1);
    const auto message = [&](std::size_t length) {
        try {
            (void)parse_answer_key(std::string_view(static_cast<const char*>(at), length));
        } catch (const json::ReadError& e) {
            return e.message();
        }
        return std::string("(read)");
    };
    // One byte below the limit the text gets as far as the parser; at the limit its length alone
    // decides. EXPECT, unlike ASSERT, lets control go on to munmap after a failure.
    EXPECT_EQ(message(size - 1), "expected value");
    EXPECT_EQ(message(size), "an answer key of 4 GiB or more");
    munmap(at, size);
}

// The smallest records the key's room counts, n of them, with the rest of a
// text of `size` bytes (when it is larger) in a member the key does not keep.
std::string key_of_records(bool sections, std::size_t n, std::size_t size) {
    // A key of questions still gets an empty sections list, since sections is required.
    std::string text = R"({"placement_id":"P","version_hash":"v",)";
    text += sections ? R"("sections":[)" : R"("sections":[],"questions":{)";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ',';
        // Questions are named by their index, so the map keeps all n of them; equal names would
        // collapse into one entry.
        if (sections) text += R"(["","","","",0,[]])";
        else text += "\"" + std::to_string(i) + R"(":[""])";
    }
    text += sections ? R"(],"pad":")" : R"(},"pad":")";
    // Leaves two bytes for the closing quote and brace added below: 100 bytes of text with a size
    // of 200 get 98 x's and end at 200. The comparison comes first because the unsigned
    // subtraction would wrap for a text already longer.
    text.append(size > text.size() + 2 ? size - text.size() - 2 : 0, 'x');
    return text + "\"}";
}

// Sections and questions are records of their own, in the key and in each
// score and review made from it: together they may take the key's text and
// 4 MiB, each counted at its room, and the first past it is refused before
// it is read, by each reader of a key alike (a listing counts the sections
// it reads). A key of a few hundred questions is far from it.
TEST(AnswerKey, RecordsPastTheKeysRoomAreRefusedAsTheyAreRead) {
    struct Row {
        bool sections;
        std::size_t size;  // 0: the records' own text
    } rows[] = {{true, 0}, {false, 0}, {true, 16u << 20}, {false, 16u << 20}, {true, 64u << 20}, {false, 64u << 20}};
    for (const Row& r : rows) {
        const std::size_t each = r.sections ? kSectionRoom : kQuestionRoom;
        SCOPED_TRACE((r.sections ? "sections, " : "questions, ") + std::to_string(r.size));
        // The most records whose room fits the text they are in.
        // A padded text keeps its size whatever the count.
        const auto fit = [&](std::size_t n) {
            // Without padding, each added record also lengthens the text and so raises the limit a
            // little, which is why the text is built to learn its size.
            const std::size_t size = r.size ? r.size : key_of_records(r.sections, n, 0).size();
            return n * each <= size + kKeyRoomAlways;
        };
        // This first guess leaves out the length of the records' own text. It is exact for padded
        // rows; for the others it can be low, and the loop climbs until one more record no longer
        // fits. The climb ends because a record takes more room than it has text.
        std::size_t most = (r.size + kKeyRoomAlways) / each;
        while (fit(most + 1)) ++most;
        while (!fit(most)) --most;
        const std::string fits = key_of_records(r.sections, most, r.size);
        // Together with the ASSERT_GT below, proves that the built texts lie on either side of the
        // limit before a reader is judged by them.
        ASSERT_LE(most * each, fits.size() + kKeyRoomAlways);
        const AnswerKey k = parse_answer_key(fits);
        EXPECT_EQ(r.sections ? k.sections.size() : k.questions.size(), most);
        EXPECT_NO_THROW(check_answer_key(fits));
        EXPECT_NO_THROW(read_key_summary(fits));

        const std::string past = key_of_records(r.sections, most + 1, r.size);
        ASSERT_GT((most + 1) * each, past.size() + kKeyRoomAlways);
        EXPECT_THROW(parse_answer_key(past), KeyTooLarge);
        EXPECT_THROW(check_answer_key(past), KeyTooLarge);
        if (r.sections) {
            EXPECT_THROW(read_key_summary(past), KeyTooLarge);
        } else {
            EXPECT_NO_THROW(read_key_summary(past)) << "a listing reads no questions";
        }
    }
    // Sections and questions share the one room; a question's repeat counts.
    std::string both = R"({"placement_id":"P","version_hash":"v","sections":[)";
    // Sections take up to half of the fixed allowance; the loop below adds questions until the
    // next would not fit.
    const std::size_t sections = kKeyRoomAlways / 2 / kSectionRoom;
    for (std::size_t i = 0; i < sections; ++i) both += i ? R"(,["","","","",0,[]])" : R"(["","","","",0,[]])";
    both += R"(],"questions":{)";
    std::size_t questions = 0;
    // The questions all share one name, so the map ends with a single entry, yet each repeat is
    // charged: room is counted as records are read, not from what is kept.
    const auto with_one_more = [&] { return both + (questions ? R"(,"q":[""])" : R"("q":[""])"); };
    // The 2 is for the closing braces, which are appended only when the text is handed to a
    // reader.
    while (sections * kSectionRoom + (questions + 1) * kQuestionRoom <= with_one_more().size() + 2 + kKeyRoomAlways) {
        both = with_one_more();
        ++questions;
    }
    // The sections leave at least half of the allowance and the text's own length adds to it, so
    // more than half an allowance of questions must have gone in.
    ASSERT_GT(questions, kKeyRoomAlways / 2 / kQuestionRoom);
    EXPECT_EQ(parse_answer_key(both + "}}").questions.size(), 1u);
    EXPECT_NO_THROW(check_answer_key(both + "}}"));
    EXPECT_THROW(parse_answer_key(with_one_more() + "}}"), KeyTooLarge);
    EXPECT_THROW(check_answer_key(with_one_more() + "}}"), KeyTooLarge);
}

// A question's right texts are held packed however many there are (none of
// them kept by a check), so one question may hold nearly the whole key.
TEST(AnswerKey, OneQuestionOfMillionsOfRightTextsIsReadPacked) {
    constexpr std::size_t kTexts = 2'000'000;
    std::string text = R"({"placement_id":"P","version_hash":"v","sections":[],"questions":{"q":{"type":"X","correct":[)";
    for (std::size_t i = 0; i < kTexts; ++i) text += i ? R"(,"")" : R"("")";
    text += "]}}}";
    const AnswerKey k = parse_answer_key(text);
    const PackedTexts& correct = k.questions.at("q").correct;
    ASSERT_EQ(correct.size(), kTexts);
    // Allows four bytes for each text and 32 over, 8,000,032 in all, which leaves no room for a
    // string object per text.
    EXPECT_LE(correct.held_bytes(), kTexts * 4 + 32);
    EXPECT_NO_THROW(check_answer_key(text));
}

TEST(AnswerKey, ArrayForms) {
    // The positions are placement_id, version_hash, given_time, sections, questions. An object may
    // omit given_time, but an array must fill its place to get to the required sections.
    EXPECT_EQ(key_of(R"(["P","v",30,[]])"), (AnswerKey{"P", "v", 30, {}, {}}));
    EXPECT_EQ(key_of(R"(["P","v",30,[],{"q":["SINGLE_CHOICE"]}])").questions.at("q").type, "SINGLE_CHOICE");
    EXPECT_EQ(read_error<AnswerKey>(R"(["P","v",30])"), "invalid length 3, expected struct AnswerKey with 5 elements");
    EXPECT_FALSE(reads<AnswerKey>(R"(["P","v",30,[],{},1])"));
    EXPECT_FALSE(reads<AnswerKey>(R"(["P","v",30,[],[]])")) << "questions is an object in the array form too";
    EXPECT_EQ(read_error<AnswerKey>(R"(["P","v",30,[["s","t","MCQ"]]])"),
              "invalid length 3, expected struct KeySection with 6 elements");
    EXPECT_TRUE(reads<AnswerKey>(R"(["P","v",30,[["s","t","MCQ","N",0.5,["q"]]]])"));
    EXPECT_FALSE(reads<AnswerKey>(R"(["P","v",30,[["s","t","MCQ","N",0.5,["q"],1]]])"));
    // A question requires its type, so an empty array stops at 0; the short section above stops at
    // 3 for want of marking_type.
    EXPECT_EQ(read_error<AnswerKey>(R"(["P","v",0,[],{"q":[]}])"),
              "invalid length 0, expected struct KeyQuestion with 3 elements");
    EXPECT_FALSE(reads<AnswerKey>(R"(["P","v",0,[],{"q":["T",[],null,1]}])"));
}

TEST(AnswerKey, UnreadableTexts) {
    const std::string head = R"({"placement_id":"P","version_hash":"v","sections":[)";
    // Repeated record fields, such as sections or a section's id, are refused, although a repeated
    // question id is accepted because questions is a map. Null does not stand for absent in title,
    // correct or questions, as it does in explanation. 4294967296 is the first value too large for
    // given_time.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"placement_id":"P","sections":[]})", "missing field `version_hash`"},
        {R"({"placement_id":"P","version_hash":null,"sections":[]})", "invalid type: null, expected a string"},
        {R"({"placement_id":"P","version_hash":"v"})", "missing field `sections`"},
        {R"({"placement_id":"P","version_hash":"v","sections":[],"sections":[]})", "duplicate field `sections`"},
        {R"({"placement_id":"P","version_hash":"v","given_time":45.0,"sections":[]})",
         "invalid type: floating point `45.0`, expected u32"},
        {R"({"placement_id":"P","version_hash":"v","given_time":-5,"sections":[]})",
         "invalid value: integer `-5`, expected u32"},
        {R"({"placement_id":"P","version_hash":"v","given_time":4294967296,"sections":[]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"placement_id":"P","version_hash":"v","sections":[],"questions":null})", "invalid type: null, expected a map"},
        {head + R"({"id":"s","id":"t","source":"X","marking_type":"N"}]})", "duplicate field `id`"},
        {head + R"({"id":"s","title":null,"source":"X","marking_type":"N"}]})", "invalid type: null, expected a string"},
        {head + R"({"id":"s","source":"X"}]})", "missing field `marking_type`"},
        {head + R"({"id":"s","source":"X","marking_type":"N","question_ids":[null]}]})",
         "invalid type: null, expected a string"},
        {head + R"(5])", "invalid type: integer `5`, expected struct KeySection"},
        {R"({"placement_id":"P","version_hash":"v","sections":[],"questions":{"q":{"type":"T","correct":null}}})",
         "invalid type: null, expected a sequence"},
        {R"({"placement_id":"P","version_hash":"v","sections":[],"questions":{"q":{"correct":[]}}})",
         "missing field `type`"},
        {R"({"placement_id":"P","version_hash":"v","sections":[],"questions":{"q":"A"}})",
         R"(invalid type: string "A", expected struct KeyQuestion)"},
        {"null", "invalid type: null, expected struct AnswerKey"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_error<AnswerKey>(text), message);
    }
    EXPECT_TRUE(reads<AnswerKey>(R"({"placement_id":"P","version_hash":"v","given_time":4294967295,"sections":[]})"));
    EXPECT_FALSE(reads<AnswerKey>(R"({"placement_id":"P","version_hash":"v","sections":[]} {})"));
    EXPECT_FALSE(reads<AnswerKey>(R"({"placement_id":"P","version_hash":"v","sections":[]}x)"));
    EXPECT_FALSE(reads<AnswerKey>("\xEF\xBB\xBF" R"({"placement_id":"P","version_hash":"v","sections":[]})"))
        << "a byte-order mark";
}

TEST(AnswerKey, CodeAndDeduction) {
    // has_code wants a source of exactly CODE and at least one question id. section_deduction
    // wants a marking type of exactly NEGATIVE, and marks of -2 give 0.0. The two are independent:
    // the first row has both, the last only a deduction.
    struct Case {
        const char* section;
        bool code;
        double deduction;
    } cases[] = {
        {R"({"id":"s","source":"CODE","marking_type":"NEGATIVE","negative_marks":0.25,"question_ids":["q"]})", true, 0.25},
        {R"({"id":"s","source":"CODE","marking_type":"NEGATIVE","question_ids":[]})", false, 0.0},
        {R"({"id":"s","source":"CODE","marking_type":"NONE"})", false, 0.0},
        {R"({"id":"s","source":"code","marking_type":"negative","negative_marks":1,"question_ids":["q"]})", false, 0.0},
        {R"({"id":"s","source":"MCQ","marking_type":"NEGATIVE","negative_marks":-2,"question_ids":["q"]})", false, 0.0},
        {R"({"id":"s","source":"MCQ","marking_type":"NEGATIVE","negative_marks":1,"question_ids":["q"]})", false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const AnswerKey k = key_of(std::string(R"({"placement_id":"P","version_hash":"v","sections":[)") + c.section + "]}");
        EXPECT_EQ(has_code(k), c.code);
        EXPECT_EQ(section_deduction(k.sections.at(0)), c.deduction);
    }
}

// The summaries, read without keeping question ids (nor, for a listing,
// reading the questions), agree with the whole key: the same sections read,
// the same ones refused; the check refuses every key the reader refuses.
TEST(AnswerKey, SummariesAgreeWithTheWholeKey) {
    // The pieces join as head, sections, a closing bracket, questions and a closing brace, so each
    // sections text meets each questions text: 15 times 7, or 105 keys.
    const std::string head = R"({"placement_id":"P","version_hash":"v","given_time":7,"sections":[)";
    const std::string code = R"({"id":"s","source":"CODE","marking_type":"N","question_ids":)";
    const std::string other = R"({"id":"t","source":"MCQ","marking_type":"N","question_ids":["q"]})";
    const std::string sections[] = {
        "", code + "[\"c\"]}", code + "[]}", code + "[\"a\",\"b\",\"c\"]}", other, other + "," + code + "[\"c\"]}",
        code + "[\"c\"]}," + other, R"({"id":"s","source":"CODE","marking_type":"N"})",
        // refused by both
        code + "[\"c\",5]}", code + "[null]}", code + "null}", code + "[\"c\",]}", code + "[\"\\ud800\"]}",
        code + "[\"c\"],\"question_ids\":[]}", code + "{}}",
    };
    const std::string questions[] = {
        "", R"(,"questions":{})", R"(,"questions":{"q":{"type":"SINGLE_CHOICE","correct":["a"]},"q":{"type":"X"}})",
        // refused by the whole key and the check only
        R"(,"questions":{"q":{"type":7}})", R"(,"questions":{"q":{"type":"X"},"r":{"correct":[]}})",
        R"(,"questions":[])", R"(,"questions":{"q":{"type":"X","correct":[1]}})",
    };
    for (const std::string& s : sections) {
        for (const std::string& q : questions) {
            const std::string text = head + s + "]" + q + "}";
            SCOPED_TRACE(text);
            if (!reads<AnswerKey>(text)) {
                EXPECT_THROW(check_answer_key(text), json::ReadError);
                // With questions in the text the fault may lie there, where a listing does not
                // look, so the listing's refusal is required only without them.
                if (q.empty()) {
                    EXPECT_THROW(read_key_summary(text), json::ReadError);
                }
                continue;
            }
            const AnswerKey k = key_of(text);
            // The whole key is the reference: the expected summary is built from its fields and
            // has_code, and both shorter readers must match it.
            const TestKeySummary want{k.placement_id, k.version_hash, k.given_time, has_code(k)};
            EXPECT_EQ(check_answer_key(text), want);
            EXPECT_EQ(read_key_summary(text), want);
        }
    }
    // States the two code answers outright, since the loop above shows only that the readers agree
    // with has_code.
    EXPECT_TRUE(read_key_summary(head + code + "[\"c\"]}]}").has_code);
    EXPECT_FALSE(read_key_summary(head + code + "[]}]}").has_code);
    EXPECT_NO_THROW(read_key_summary(head + "]" + questions[3] + "}")) << "a listing reads no questions";
}

}  // namespace
}  // namespace velquor::types::attempts
