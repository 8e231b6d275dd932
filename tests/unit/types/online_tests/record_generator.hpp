#pragma once
// Random but reproducible online-test records for round-trip tests: texts
// with escapes, controls and non-ASCII letters, JSON values of every kind
// and form, optionals both present and none.
#include <cstdint>
#include <random>

#include "types/online_tests/test_data.hpp"

namespace velquor::types::online_tests {

class RecordGenerator {
public:
    explicit RecordGenerator(std::uint32_t seed) : rng_(seed) {}

    TestData test_data();
    TestOverview overview();
    TestDetails details();
    AttemptResponse attempt();

private:
    bool coin() { return pick(2) == 0; }
    std::uint32_t pick(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_);
    }
    std::string text();
    json::Value value(int depth = 0);
    std::optional<json::Value> optional_value();
    OnlineTestQuestion question();
    TestOption option();
    template <class T, class F>
    std::vector<T> list(std::uint32_t max, F make);

    std::mt19937 rng_;
};

}  // namespace velquor::types::online_tests
