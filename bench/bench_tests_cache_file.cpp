// Reading a 50 MB tests-list cache file from disk through its records and
// back to the list's text (what an offline fetch does), against parsing the same file with nlohmann::json in
// the same run (a baseline that builds no records). Throughput is the file's
// bytes per second.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "modules/online_tests/tests_cache_file.hpp"
#include "types/online_tests/tests_cache.hpp"

namespace {

namespace fs = std::filesystem;
namespace tt = velquor::types::online_tests;

// Writes one cache file of about 50 MiB to a temporary directory, then times two ways of reading
// it. one_test makes the JSON of a single test, CacheFile joins enough of them and passes the list
// through the app's own writers, and cache_file keeps the result for both benchmarks. Each timed
// pass starts from the path, so opening and reading the file count on both sides.
constexpr std::size_t kTargetBytes = 50u << 20;

// Every id derives from n, so tests never share one: n = 7 gives test 100007, its first question
// 100007-0 and that question's options 100007-0-0 to 100007-0-3. Option 1 is the correct one
// throughout.
std::string one_test(int n) {
    const std::string id = std::to_string(100000 + n);
    std::string questions;
    for (int q = 0; q < 20; ++q) {
        const std::string qid = id + "-" + std::to_string(q);
        if (q) questions += ',';
        questions += R"({"otq_id":")" + qid + R"(","otq_question":"What does the loop print when the array is sorted?",)"
                     R"("otq_question_type":"mcq","otq_blob":"[\"https://cdn.example/img/)" + qid +
                     R"(.png\"]","otq_test_id":")" + id + R"(","otq_marks":2,"otq_active":true,"otq_answer":"",)"
                     R"("options":[)";
        for (int o = 0; o < 4; ++o) {
            if (o) questions += ',';
            questions += R"({"oto_id":")" + qid + "-" + std::to_string(o) + R"(","oto_question_id":")" + qid +
                         R"(","oto_option":"stack heap queue tree","oto_is_answer":)" + (o == 1 ? "true" : "false") +
                         R"(,"oto_blob":""})";
        }
        questions += "]}";
    }
    return R"({"overview":{"ot_id":")" + id + R"(","ot_title":"Quiz )" + id +
           R"(","ot_desc":"Arrays and pointers","ot_total_marks":40,"ot_duration":30,"ot_is_active":true,)"
           R"("ot_start_date":"2025-01-10T10:00:00.000Z","campus_name":"North"},"details":{"ot_id":")" + id +
           R"(","ot_title":"Quiz )" + id + R"(","questions":[)" + questions + "]}}";
}

struct CacheFile {
    // dir must stay declared before path, whose initializer uses it.
    velquor::testing::TempDir dir;
    fs::path path = dir / "u1-tests-list-v2.json";
    std::size_t bytes = 0;

    CacheFile() {
        std::string list = "[";
        for (int n = 0; list.size() < kTargetBytes; ++n) {
            if (n) list += ',';
            list += one_test(n);
        }
        list += ']';
        const std::string text =
            velquor::online_tests::tests_cache_text(tt::write_tests_list_text(list, 64u << 20), 1767225600000);
        velquor::testing::write_file(path, text);
        // Throughput needs the size of the text on disk, which the writers may make different from
        // that of the hand-built list.
        bytes = text.size();
    }
};

const CacheFile& cache_file() {
    // Built on the first call, which comes before a timing loop, and shared from then on, so
    // repeated runs of a benchmark do not write the file again.
    static const CacheFile f;
    return f;
}

void CacheFile_ReadRecords(benchmark::State& state) {
    const CacheFile& f = cache_file();
    for (auto _ : state) benchmark::DoNotOptimize(velquor::online_tests::read_tests_cache(f.path, 64u << 20));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void CacheFile_NlohmannParse(benchmark::State& state) {
    const CacheFile& f = cache_file();
    for (auto _ : state) {
        std::ifstream in(f.path, std::ios::binary);
        // The extra parentheses around the first iterator keep this line from being read as a
        // function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

}  // namespace

BENCHMARK(CacheFile_ReadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(CacheFile_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
