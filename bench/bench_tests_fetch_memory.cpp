// One fetch_test_v2 from a school server on loopback, in a process that does
// nothing else: bench/school_answers_memory.py starts the server and runs
// this once per list, for the peak memory (VmHWM) of the fetch from the
// server. The door cannot take that path: its online check asks a fixed
// address on the internet, pointed here at the server instead.
//
// Usage: bench_tests_fetch_memory ORIGIN   (e.g. http://127.0.0.1:8000)
// Prints one JSON line: {"idle_kib":…,"peak_kib":…,"answer_bytes":…,"status":"…"}, with
// "status":"error" and "error":"…" when the fetch fails (a list refused).
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "fixtures/test_app.hpp"
#include "modules/online_tests/fetch_tests.hpp"
#include "modules/online_tests/online_settings.hpp"
#include "types/online_tests/fetch_tests_response.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"

namespace {

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ORIGIN\n", argv[0]);
        return 2;
    }
    const std::string origin = argv[1];
    long idle = 0;
    long peak = 0;
    std::size_t answer_bytes = 0;
    std::string status;
    std::string error;
    {
        velquor::testing::TestApp t;
        auto settings = std::make_shared<velquor::online_tests::OnlineTestsSettings>();
        settings->probe_url = origin + "/";
        t.app.manage(settings);
        idle = peak_kib();
        try {
            auto r = t.runtime.block_on(velquor::online_tests::fetch_tests(t.app, "t", "u1", origin, "school"));
            // What the command answers.
            status = r.status;
            answer_bytes = velquor::types::online_tests::write_fetch_tests_response(std::move(r)).size();
        } catch (const velquor::Error& e) {
            status = "error";
            velquor::json::append_string(error, e.full_text());
        }
        peak = peak_kib();
    }
    std::printf("{\"idle_kib\":%ld,\"peak_kib\":%ld,\"answer_bytes\":%zu,\"status\":\"%s\"%s%s}\n", idle, peak,
                answer_bytes, status.c_str(), error.empty() ? "" : ",\"error\":", error.c_str());
    return 0;
}
