// The online-test records on a generated 50 MB tests list: parse + read into
// records, and write back (the fetch answer's text and the cache file's value
// form), compared in the same run with parsing and dumping the same text with
// nlohmann::ordered_json (a baseline only). Throughput is the list's bytes
// per second.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "types/online_tests/fetch_tests_response.hpp"
#include "types/online_tests/record_writers.hpp"
#include "types/online_tests/tests_cache.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

namespace json = velquor::json;
using namespace velquor::types::online_tests;

// Builds one repeatable tests list of a little over 50 MiB and times separate legs of its trip
// through the records: text to records, records back to text by several routes, and parse and dump
// by nlohmann::ordered_json. Maker fills the records, tests_list_text joins them into one string
// per process, and the benchmarks all draw on that string. Those that time only writing do their
// reading before the loop, so what stands inside the loop decides what a figure covers. main
// builds the text before the library starts, and report turns its size into throughput after each
// loop.
constexpr std::size_t kTargetBytes = 50u << 20;

// Fills records with made-up values from one shared generator. Each draw moves the sequence on, so
// adding, dropping or reordering a draw changes every value after it and with them the exact size
// of the list.
class Maker {
public:
    std::string word() {
        static const char* words[] = {"array", "pointer", "loop", "stack", "heap",   "queue",
                                      "tree",  "graph",   "sort", "hash",  "string", "recursion"};
        return words[rng_() % 12];
    }
    // Joins n words with single spaces and ends with a question mark; n = 0 gives just "?".
    std::string sentence(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? " " : "") + word();
        return s + "?";
    }
    // Six digits, 100000 to 999999, so ids have a constant width. Nothing stops two draws from
    // giving the same id.
    std::string id() { return std::to_string(100000 + rng_() % 900000); }
    // Months run 01 to 09 and days 10 to 19, so every result is a real date of fixed width: draws
    // of 2 and 7 give 2025-03-17T10:00:00.000Z.
    std::string date() {
        return "2025-0" + std::to_string(1 + rng_() % 9) + "-1" + std::to_string(rng_() % 10) +
               "T10:00:00.000Z";
    }
    bool flip() { return rng_() % 2; }

    TestOption option(const std::string& qid) {
        // The last field is itself JSON text held in a string, so its quotes need escaping when
        // the record is written. About half the options leave it empty, which covers both cases.
        return {id(), qid, sentence(4), flip(),
                flip() ? R"(["https://cdn.example/img/)" + id() + R"(.png"])" : ""};
    }
    OnlineTestQuestion question(const std::string& test) {
        return {id(),        sentence(14),
                "mcq",       flip() ? R"(["https://cdn.example/q/)" + id() + R"(.png"])" : "",
                test,        json::Value(1 + rng_() % 4),
                true,        id(),
                std::nullopt};
    }
    TestOverview overview(const std::string& test) {
        TestOverview o;
        o.ot_id = test;
        o.ot_title = "Weekly test: " + sentence(3);
        o.ot_desc = sentence(20);
        o.ot_total_marks = json::Value(100);
        o.ot_duration = json::Value(60);
        o.ot_negative_marking = json::Value(0.25);
        o.ot_passing_percentage = json::Value(40);
        o.ot_maximum_attempts = json::Value(3);
        o.ot_start_date = date();
        o.ot_end_date = date();
        o.ot_campus_id = json::Value(12);
        o.ot_is_active = true;
        o.ot_created_at = date();
        o.ot_updated_at = date();
        o.ot_created_by = json::Value(id());
        o.ot_no_of_questions = json::Value(25);
        o.ot_comp_perc = json::Value(12.5);
        o.campus_name = "North Campus";
        o.cat_id = id();
        o.sub_cat_id = id();
        o.division_id = id();
        o.total_students = json::Value(240);
        o.total_students_division = json::Value(60);
        o.total_attempts = json::Value(2);
        o.attempt_ids = id() + "," + id();
        o.attempted_at = date();
        return o;
    }
    // Repeats the overview's own id, title and dates so both halves describe the same test, and
    // makes 25 questions to agree with ot_no_of_questions in overview.
    TestDetails details(const TestOverview& o) {
        TestDetails d;
        d.ot_id = o.ot_id;
        d.ot_title = o.ot_title;
        d.ot_desc = o.ot_desc;
        d.ot_total_marks = o.ot_total_marks;
        d.ot_duration = o.ot_duration;
        d.ot_start_date = o.ot_start_date;
        d.ot_end_date = o.ot_end_date;
        d.ot_is_active = true;
        for (int q = 0; q < 25; ++q) {
            TestV2Question v{question(o.ot_id), {}};
            // The options take the id the question has just been given, so the question must be
            // built first. With four each, a test carries 100 options.
            for (int k = 0; k < 4; ++k) v.options.push_back(option(v.question.otq_id));
            d.questions.push_back(std::move(v));
        }
        return d;
    }
    AttemptResponse attempt(const TestDetails& d) {
        AttemptResponse a;
        a.test_attempt_overview.ta_id = id();
        a.test_attempt_overview.ta_test_id = d.ot_id;
        a.test_attempt_overview.ta_user_id = json::Value(rng_() % 100000);
        a.test_attempt_overview.ta_is_completed = true;
        a.test_attempt_overview.ta_alerts = json::Value(json::Array{json::Value("tab switch")});
        a.test_attempt_overview.ta_started_at = date();
        a.test_attempt_overview.ta_obtained_marks = json::Value(37.5);
        a.user_first_name = "Asha";
        a.user_last_name = "Verma";
        a.user_email = "asha.verma@school.example";
        a.test_attempt_details.test_details = d;
        // Only the copy inside the attempt is cut to 2 questions. The loop below walks the
        // untouched d, so the attempt still holds all 25 answered questions with their options.
        a.test_attempt_details.test_details.questions.resize(2);  // the server trims these
        for (const TestV2Question& q : d.questions) {
            QuestionDTO dto{
                q.question, flip() ? std::optional<std::string>(word()) : std::nullopt, flip(), {}};
            for (const TestOption& o : q.options) dto.options.push_back({o, flip()});
            a.test_attempt_details.questions.push_back(std::move(dto));
        }
        return a;
    }

private:
    // The fixed seed makes each run of the same build produce the same list, so figures from
    // separate runs compare like with like.
    std::mt19937 rng_{20250101};
};

// The cache file's text: {"timestamp":…,"data":[…]} of about 50 MB.
const std::string& tests_list_text() {
    // The static is filled on the first call and only read afterwards, so later callers get the
    // same string at no cost.
    static const std::string text = [] {
        Maker m;
        std::string out = R"({"timestamp":1767225600,"data":[)";
        // The size is tested before each test is added, so the text ends past 52,428,800 bytes by
        // less than one test plus the closing brackets.
        for (int i = 0; out.size() < kTargetBytes; ++i) {
            TestData t{m.overview(m.id()), std::nullopt, std::nullopt};
            // Two of every three tests carry details and one attempt: i = 0 and 1 do, i = 2 has
            // only its overview. The details must be set first, since the attempt is made from
            // them.
            if (i % 3 != 2) {
                t.details = m.details(t.overview);
                t.attempts = std::vector<AttemptResponse>{m.attempt(*t.details)};
            }
            if (i) out += ",";
            write_test_data_json(t, out);
        }
        return out + "]}";
    }();
    return text;
}

// Call this after the timing loop, when the iteration count is final. The MB counter divides by
// 1e6, so it reads above 52 for this 50 MiB target.
void report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(tests_list_text().size()));
    state.counters["MB"] = static_cast<double>(tests_list_text().size()) / 1e6;
}

// Parses the whole text into a JSON value and then reads the records out of it, so callers pay for
// both steps.
std::vector<TestData> read_records() {
    return read_tests_data_member(json::parse(tests_list_text()));
}

void Records_Read(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_records());
    report(state);
}

std::string list_json(const std::vector<TestData>& tests) {
    std::string out;
    append_tests_list_json(tests, out);
    return out;
}

void Records_WriteFetchAnswer(benchmark::State& state) {
    // The records are turned into list text here, before timing. The loop therefore measures only
    // wrapping that finished text into the answer.
    FetchTestsResponse r{"success", std::nullopt, list_json(read_records())};
    for (auto _ : state) benchmark::DoNotOptimize(write_fetch_tests_response(r));
    report(state);
}

void Records_WriteCacheValue(benchmark::State& state) {
    const std::vector<TestData> list = read_records();
    for (auto _ : state) {
        // The value tree is built afresh in every pass because it is moved into the cache object
        // and used up. Building and freeing it count in the time, unlike in
        // Records_WriteCacheText.
        json::Array data;
        data.reserve(list.size());
        for (const TestData& t : list) data.push_back(write_test_data_value(t));
        json::Object cache;
        cache.insert_or_assign("timestamp", json::Value(1767225600));
        cache.insert_or_assign("data", json::Value(std::move(data)));
        benchmark::DoNotOptimize(json::write(json::Value(std::move(cache))));
    }
    report(state);
}

// The cache file as the app writes it: records straight to text.
void Records_WriteCacheText(benchmark::State& state) {
    const std::vector<TestData> list = read_records();
    for (auto _ : state) benchmark::DoNotOptimize(write_tests_cache(1767225600, list));
    report(state);
}

void Records_ReadWrite(benchmark::State& state) {
    for (auto _ : state) {
        // As the fetch reads and writes: test by test, straight from the text.
        FetchTestsResponse r{"success", std::nullopt, write_tests_list_text(tests_data_text(tests_list_text()), 64u << 20)};
        benchmark::DoNotOptimize(write_fetch_tests_response(r));
    }
    report(state);
}

void Nlohmann_Parse(benchmark::State& state) {
    // The parsed document is a temporary, so freeing it is part of each pass.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(tests_list_text()));
    report(state);
}

void Nlohmann_Dump(benchmark::State& state) {
    const auto doc = nlohmann::ordered_json::parse(tests_list_text());
    for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
    report(state);
}

// The baseline for Records_ReadWrite: both start from the text and end with text in every pass.
void Nlohmann_ParseDump(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(tests_list_text()).dump());
    report(state);
}

BENCHMARK(Records_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_WriteFetchAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_WriteCacheValue)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_WriteCacheText)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_ReadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann_Dump)->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann_ParseDump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The list is built once, outside every timing, and read once so that
    // the first timed run does not pay for the heap's first growth.
    benchmark::DoNotOptimize(read_records());
    // Initialize takes the flags it knows out of argv, so whatever remains is unrecognized and
    // ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
