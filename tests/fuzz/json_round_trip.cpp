// The JSON reader and writers on any bytes: the reader fails only with
// json::ReadError; what it accepts both writers turn into text that reads
// back as the very same value (number forms, double bits and member order
// included) and is written again byte for byte; skipping a value accepts and
// refuses exactly what reading it does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "util/json/reader.hpp"
#include "util/json/source.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace velquor;

// Equal in every way a reader can tell: the same kind, number form and
// double bits, members in the same order.
bool identical(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case json::Kind::null: return true;
    case json::Kind::boolean: return a.as_bool() == b.as_bool();
    case json::Kind::u64: return a.as_u64() == b.as_u64();
    case json::Kind::i64: return a.as_i64() == b.as_i64();
    case json::Kind::f64: {
        const double x = a.as_f64(), y = b.as_f64();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case json::Kind::string: return a.as_string() == b.as_string();
    case json::Kind::array: {
        const json::Array& x = a.as_array();
        const json::Array& y = b.as_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!identical(x[i], y[i])) return false;
        return true;
    }
    case json::Kind::object: {
        const json::Object& x = a.as_object();
        const json::Object& y = b.as_object();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x.at_index(i).key != y.at_index(i).key) return false;
            if (!identical(x.at_index(i).value, y.at_index(i).value)) return false;
        }
        return true;
    }
    }
    return false;
}

struct Failure {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const Failure&) const = default;
};

std::string describe(const std::optional<Failure>& f) {
    if (!f) return "(accepted)";
    return f->message + " at " + std::to_string(f->line) + ":" + std::to_string(f->column);
}

std::optional<Failure> skip_failure(std::string_view text) {
    try {
        json::TextSource src(text);
        src.skip_value();
        src.finish();
    } catch (const json::ReadError& e) {
        return Failure{e.message(), e.line(), e.column()};
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::optional<json::Value> value;
    std::optional<Failure> failure;
    try {
        value = json::parse(text);
    } catch (const json::ReadError& e) {
        failure = Failure{e.message(), e.line(), e.column()};
        FUZZ_CHECK(e.has_position(), "a reading error from text carries its place");
    }

    // Skipping has no depth limit; everything else it must judge alike.
    if (!failure || failure->message != "recursion limit exceeded") {
        const std::optional<Failure> skipped = skip_failure(text);
        FUZZ_CHECK(skipped == failure, "skipping and reading disagree: read " + describe(failure) + ", skipped " +
                                      describe(skipped));
    }
    if (!value) return 0;

    const std::string compact = json::write(*value);
    const json::Value back = json::parse(compact);
    FUZZ_CHECK(identical(back, *value), "the compact text reads back as another value: " + compact);
    FUZZ_CHECK(json::write(back) == compact, "the compact text is not written again byte for byte: " + compact);

    const std::string pretty = json::write_pretty(*value);
    const json::Value pretty_back = json::parse(pretty);
    FUZZ_CHECK(identical(pretty_back, *value), "the pretty text reads back as another value: " + pretty);
    FUZZ_CHECK(json::write_pretty(pretty_back) == pretty, "the pretty text is not written again byte for byte");
    FUZZ_CHECK(json::write(pretty_back) == compact, "the two writers disagree on the value");
    return 0;
}
