// Generated values: what the writers produce reads back as the same value, and
// a value written, read and written again gives the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "unit/util/json/fixture_records.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"
#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

// Builds random values from one engine whose state moves on with each draw, so a value depends on
// the seed and on the calls made before it. The tests print the seed on failure; inserting or
// reordering a draw changes what the seeds produce.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    Value value(int depth) {
        // Picks 6 and 7 are the containers. Beyond depth 6 they are no longer drawn, which ends
        // the recursion and keeps nesting at 7 containers at most, well below the reader's limit
        // of 127.
        const int pick = static_cast<int>(rng_() % (depth > 6 ? 6 : 8));
        switch (pick) {
        case 0: return Value();
        case 1: return Value(rng_() % 2 == 0);
        // The shift spreads the integers over many magnitudes. Bits pushed past the top are
        // dropped, which is well defined for unsigned types.
        case 2: return Value(static_cast<unsigned long long>(rng_()) << (rng_() % 40));
        // Subtracting 1 keeps the number below zero: a draw of 0 gives -1. A nonnegative whole
        // number would be read back as u64.
        case 3: return Value(-static_cast<long long>(rng_() % 0x7fffffffffffull) - 1);
        case 4: return Value(finite_double());
        case 5: return Value(text());
        case 6: {
            Array a;
            const int n = static_cast<int>(rng_() % 6);
            for (int i = 0; i < n; ++i) a.push_back(value(depth + 1));
            return Value(std::move(a));
        }
        default: {
            Object o;
            const int n = static_cast<int>(rng_() % 20);
            // Random keys can repeat, and a repeated key replaces the earlier value, so the object
            // may end up with fewer than n members.
            for (int i = 0; i < n; ++i) o.insert_or_assign(text(), value(depth + 1));
            return Value(std::move(o));
        }
        }
    }

private:
    double finite_double() {
        for (;;) {
            std::uint64_t bits = (static_cast<std::uint64_t>(rng_()) << 32) ^ rng_();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            // About a third of the draws become small multiples of one eighth, from -125 to
            // 124.875. They are exact in binary and include whole numbers such as 1.0, which
            // random bits would hardly ever hit.
            if (rng_() % 3 == 0) d = static_cast<double>(static_cast<int>(rng_() % 2000) - 1000) / 8;
            // Random bits can form an infinity or NaN, for which JSON has no number, so those are
            // drawn again.
            if (std::isfinite(d)) return d;
        }
    }

public:
    std::string text() {
        // The pieces mix characters that need escapes with whole UTF-8 sequences. As no sequence
        // is split, any joined string is valid UTF-8, which the reader insists on.
        static const char* const pieces[] = {"a", "key", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                             "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ", "0", ""};
        std::string s;
        const int n = static_cast<int>(rng_() % 8);
        for (int i = 0; i < n; ++i) s += pieces[rng_() % (sizeof pieces / sizeof *pieces)];
        return s;
    }

    std::mt19937 rng_;
};

TEST(JsonRoundTrip, GeneratedValuesSurviveBothWriters) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        Generator g(seed);
        const Value v = g.value(0);
        const std::string compact = write(v);
        const Value back = parse(compact);
        ASSERT_EQ(back, v) << "seed " << seed << ": " << compact;
        ASSERT_EQ(write(back), compact) << "seed " << seed;
        ASSERT_EQ(parse(write_pretty(v)), v) << "seed " << seed;
        // Through the record kit's value codec, from text and from a value.
        ASSERT_EQ(write_text(read_text<Value>(compact)), compact) << "seed " << seed;
        ASSERT_EQ(write_text(read_value<Value>(back)), compact) << "seed " << seed;
    }
}

fixture::Overview overview(Generator& g, std::mt19937& rng) {
    fixture::Overview o;
    o.id = g.text();
    o.test_id = g.text();
    // Starting at depth 3 instead of 0 leaves fewer levels for containers and keeps the records
    // small.
    o.user_id = g.value(3);
    o.passed = rng() % 2 == 0;
    if (rng() % 2 == 0) {
        Value old = g.value(4);
        // A null is not stored because it would read back as none, and none is written by leaving
        // the member out, so the second text could differ from the first.
        if (!old.is_null()) o.old_id = std::move(old);
    }
    return o;
}

TEST(JsonRoundTrip, GeneratedRecordsWriteTheSameBytesInBothForms) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        Generator g(seed);
        std::mt19937 rng(seed);
        fixture::Details d;
        d.overview = overview(g, rng);
        for (unsigned i = rng() % 4; i > 0; --i) d.questions.push_back({g.text()});
        if (rng() % 2 == 0) {
            // The list is created before its length is drawn, so an empty list occurs as well as
            // an absent one.
            d.attempts.emplace();
            for (unsigned i = rng() % 3; i > 0; --i) d.attempts->push_back(overview(g, rng));
        }
        if (rng() % 2 == 0) d.note = g.text();

        const std::string text = write_text(d);
        // The text from the direct writer is the reference for all three checks: writing through a
        // Value, reading back from text, and reading back from a parsed Value.
        ASSERT_EQ(write(write_value(d)), text) << "seed " << seed;
        ASSERT_EQ(write_text(read_text<fixture::Details>(text)), text) << "seed " << seed;
        ASSERT_EQ(write_text(read_value<fixture::Details>(parse(text))), text) << "seed " << seed;
    }
}

TEST(JsonRoundTrip, DoublesReadBackExactly) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        const std::string text = write(Value(d));
        const Value back = parse(text);
        // A whole double such as 3.0 must keep its fraction in the text, or it would come back as
        // an integer.
        ASSERT_TRUE(back.is_f64()) << text;
        const double got = back.as_f64();
        // The bits are compared because == treats 0.0 and -0.0 as equal and would miss a lost
        // sign.
        ASSERT_EQ(std::memcmp(&d, &got, sizeof d), 0) << text;
    }
}

}  // namespace
}  // namespace velquor::json
