// Parse and write throughput of util/json on a generated 50 MB document
// shaped like a tests list, compared in the same run with nlohmann::json
// (installed only as a baseline). Each benchmark reports bytes per second.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "util/json/reader.hpp"
#include "util/json/record.hpp"
#include "util/json/writer.hpp"

namespace {

namespace json = velquor::json;

// Innermost record of the document; each generated question holds four of these.
struct Option {
    std::string id;
    std::string text;
    bool is_answer = false;
};
// The Tag argument carries no data and only selects the overload for Option. The key strings must
// stay the same as those document() writes, or the record benchmarks would no longer read this
// data.
constexpr auto json_record(json::Tag<Option>) {
    using json::field;
    return json::record("TestOption", field("oto_id", &Option::id).or_default().null_as_default(),
                        field("oto_option", &Option::text).or_default().null_as_default(),
                        field("oto_is_answer", &Option::is_answer).or_default());
}

struct Question {
    std::string id;
    std::string question;
    // Kept as a generic JSON value instead of a number type; document() writes whole numbers from
    // 0 to 4 here.
    json::Value marks;
    bool active = false;
    std::optional<json::Value> old_id;
    std::vector<Option> options;
};
// document() also writes "otq_weight" into every question, a key with no field here, so reading
// records includes getting past unknown members.
constexpr auto json_record(json::Tag<Question>) {
    using json::field;
    return json::record("TestV2Question", field("otq_id", &Question::id).or_default().null_as_default(),
                        field("otq_question", &Question::question).or_default().null_as_default(),
                        field("otq_marks", &Question::marks).or_default(),
                        field("otq_active", &Question::active).or_default(),
                        field("otq_old_ques_id", &Question::old_id).or_default().omit_when_none(),
                        field("options", &Question::options).or_default());
}

struct Test {
    std::string id;
    std::string name;
    double duration = 0;
    std::vector<Question> questions;
};
// "ot_extra", an object with an array inside, has no field here either, so a whole nested value
// must be passed over in each test.
constexpr auto json_record(json::Tag<Test>) {
    using json::field;
    return json::record("TestData", field("ot_id", &Test::id).or_default().null_as_default(),
                        field("ot_name", &Test::name).or_default().null_as_default(),
                        field("ot_duration", &Test::duration).or_default(),
                        field("questions", &Test::questions).or_default());
}

// Joins n random words with single spaces; n = 0 gives an empty string. The result is raw text and
// needs json::append_string before it goes into the document.
std::string words(std::mt19937& rng, int n) {
    // Four of the sixteen entries hold a quote, a tab, a two-byte UTF-8 letter or a newline, so
    // about a quarter of the words exercise escaping or non-ASCII text.
    static const char* const pool[] = {"array", "pointer", "loop", "variable", "function", "class",
                                       "compile", "runtime", "stack", "heap", "value", "reference",
                                       "quoted \"word\"", "tab\there", "caf\xc3\xa9", "line\nbreak"};
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += pool[rng() % (sizeof pool / sizeof *pool)];
    }
    return s;
}

// About 50 MB of JSON: a {"data":[...]} answer of tests with questions and options.
const std::string& document() {
    // Built on the first call and kept for the whole run, so all benchmarks work on the same text.
    // The fixed seed repeats it from run to run.
    static const std::string text = [] {
        std::mt19937 rng(2024);
        std::string out = "{\"timestamp\":1717171717,\"data\":[";
        // The size is checked only between tests, so the last test is always finished and the text
        // ends slightly above 50,000,000 bytes.
        for (int t = 0; out.size() < 50'000'000; ++t) {
            if (t) out += ',';
            out += "{\"ot_id\":\"test-" + std::to_string(t) + "\",\"ot_name\":";
            json::append_string(out, words(rng, 4));
            // The suffix makes every duration a fraction: t = 0 gives 30.5 and t = 95 gives 35.5.
            out += ",\"ot_duration\":" + std::to_string(30 + t % 90) + ".5,\"ot_extra\":{\"k\":[1,2,3]},";
            out += "\"questions\":[";
            for (int q = 0; q < 20; ++q) {
                if (q) out += ',';
                // q stays below 20, so t * 100 + q never repeats: test 3, question 7 gets "307".
                out += "{\"otq_id\":\"" + std::to_string(t * 100 + q) + "\",\"otq_question\":";
                json::append_string(out, words(rng, 12));
                out += ",\"otq_marks\":" + std::to_string(rng() % 5) + ",\"otq_active\":true,";
                // std::to_string prints six decimals, so a draw of 500 becomes 71.428571. This
                // gives the parsers longer numbers than the .5 durations do.
                out += "\"otq_weight\":" + std::to_string(static_cast<double>(rng() % 1000) / 7) + ",";
                out += "\"otq_old_ques_id\":null,\"options\":[";
                for (int o = 0; o < 4; ++o) {
                    if (o) out += ',';
                    out += "{\"oto_id\":\"" + std::to_string(o) + "\",\"oto_option\":";
                    json::append_string(out, words(rng, 3));
                    out += ",\"oto_is_answer\":" + std::string(o == 1 ? "true" : "false") + "}";
                }
                out += "]}";
            }
            out += "]}";
        }
        out += "]}";
        return out;
    }();
    return text;
}

// The value is destroyed at the end of each iteration, so the time covers building the tree and
// freeing it. The same holds for the two nlohmann parsers below.
void BM_Parse_Velquor(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        json::Value v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Parse_Nlohmann(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ordered_json keeps object members in document order, while plain nlohmann::json sorts them by
// key, so the two baselines do different work for each object.
void BM_Parse_NlohmannOrdered(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        nlohmann::ordered_json v = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parsing happens once before the loop, so only writing is timed.
void BM_Write_Velquor(benchmark::State& state) {
    const json::Value v = json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = json::write(v);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    // The rate is based on the length of this writer's own output, not of the source text, since
    // libraries may format the same value at different lengths. The value is const, so the last
    // length stands for every iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Write_Nlohmann(benchmark::State& state) {
    const nlohmann::json v = nlohmann::json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Without arguments dump() writes compact JSON, with no indentation or line breaks.
        std::string out = v.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Write_NlohmannOrdered(benchmark::State& state) {
    const nlohmann::ordered_json v = nlohmann::ordered_json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = v.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Top level of the document. Its "timestamp" member has no field here, so reading passes over it.
struct Answer {
    std::vector<Test> data;
};
constexpr auto json_record(json::Tag<Answer>) {
    return json::record("Answer", json::field("data", &Answer::data).or_default());
}

// The record kit reading the same document straight from text, and through a Value.
void BM_Records_FromText(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        Answer a = json::read_text<Answer>(text);
        benchmark::DoNotOptimize(a);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Records_FromValue(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // Builds the complete Value tree first and then fills the records from it, all within the
        // timed part. Compare with BM_Records_FromText to see what the intermediate tree costs.
        Answer a = json::read_value<Answer>(json::parse(text));
        benchmark::DoNotOptimize(a);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

// One pass over 50 MB is long, so the minimum time of two seconds makes each result an average
// over more iterations. Keep the settings equal across all eight, or the figures are harder to
// compare.
BENCHMARK(BM_Parse_Velquor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Parse_NlohmannOrdered)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Write_Velquor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Write_Nlohmann)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Write_NlohmannOrdered)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Records_FromText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Records_FromValue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
