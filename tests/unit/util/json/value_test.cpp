/*
 * Pins the in-memory JSON tree: which kind a C++ value takes, what access as the wrong kind does,
 * and how an object orders, finds, erases and compares its members. Member order is read through
 * keys_of or at_index, while parse and write tie the tree to its text form.
 */
#include "util/json/value.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

std::string keys_of(const Object& o) {
    std::string out;
    for (const Member& m : o) out += m.key + ";";
    return out;
}

TEST(JsonValue, IntegersTakeTheFormTheirSignGives) {
    EXPECT_EQ(Value(5).kind(), Kind::u64);
    EXPECT_EQ(Value(-5).kind(), Kind::i64);
    EXPECT_EQ(Value(5u).kind(), Kind::u64);
    EXPECT_EQ(Value(5.0).kind(), Kind::f64);
    EXPECT_EQ(Value(5), parse("5"));
    EXPECT_EQ(Value(-5), parse("-5"));
    // Equality does not convert between number kinds: 5 is held as u64 and 5.0 as f64, so they
    // differ.
    EXPECT_FALSE(Value(5) == Value(5.0));
    EXPECT_EQ(Value("s").kind(), Kind::string);
    EXPECT_EQ(Value(true).kind(), Kind::boolean);
    EXPECT_TRUE(Value(nullptr).is_null());
}

TEST(JsonValue, WrongKindAccessThrows) {
    const Value v(5);
    EXPECT_THROW(v.as_string(), velquor::Error);
    // The 5 is held as u64, so as_i64 refuses it although the number would fit; number_as_f64
    // converts instead.
    EXPECT_THROW(v.as_i64(), velquor::Error);
    EXPECT_EQ(v.number_as_f64(), 5.0);
    EXPECT_EQ(v.find("a"), nullptr);
}

TEST(JsonObject, RepeatedInsertKeepsPlaceTakesValue) {
    Object o;
    o.insert_or_assign("a", 1);
    o.insert_or_assign("b", 2);
    o.insert_or_assign("a", 3);
    EXPECT_EQ(keys_of(o), "a;b;");
    EXPECT_EQ(*o.find("a"), Value(3));
    o["c"] = "x";
    EXPECT_EQ(keys_of(o), "a;b;c;");
}

TEST(JsonObject, EraseMovesTheLastMemberIntoTheGap) {
    Object o{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
    EXPECT_TRUE(o.erase("b"));
    // "d", the last member, takes index 1 where "b" stood, so an erase does not keep insertion
    // order.
    EXPECT_EQ(keys_of(o), "a;d;c;");
    EXPECT_FALSE(o.erase("b"));
    EXPECT_TRUE(o.erase("c"));  // the last one: nothing moves
    EXPECT_EQ(keys_of(o), "a;d;");
    EXPECT_EQ(write(Value(o)), R"({"a":1,"d":4})");
}

TEST(JsonObject, LargeObjectsFindEveryKeyAcrossGrowthAndErase) {
    Object o;
    for (int i = 0; i < 2000; ++i) o.insert_or_assign("k" + std::to_string(i), i);
    // Every seventh key is assigned again; the size must stay 2000 because no second member is
    // made.
    for (int i = 0; i < 2000; i += 7) o.insert_or_assign("k" + std::to_string(i), -i);
    ASSERT_EQ(o.size(), 2000u);
    for (int i = 0; i < 2000; ++i) {
        const Value* v = o.find("k" + std::to_string(i));
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, Value(i % 7 == 0 ? -i : i));
    }
    EXPECT_TRUE(o.erase("k5"));
    // "k5" sat at index 5, so the last member, "k1999", moves there and must still be found by its
    // key.
    EXPECT_EQ(o.at_index(5).key, "k1999");
    EXPECT_EQ(o.find("k5"), nullptr);
    EXPECT_EQ(*o.find("k1999"), Value(1999));
    EXPECT_EQ(o.size(), 1999u);
    const Object copy = o;
    EXPECT_EQ(*copy.find("k1000"), Value(1000));
}

TEST(JsonObject, SharedConstObjectIsReadFromManyThreads) {
    Object o;
    for (int i = 0; i < 500; ++i) o.insert_or_assign("k" + std::to_string(i), i);
    const Object shared = o;  // a copy, as a cached document would be
    std::vector<std::thread> readers;
    std::atomic<int> misses{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Nothing has looked a key up in the fresh copy yet, so lookup state built on first
            // use would be raced for here.
            for (int i = 0; i < 500; ++i)
                if (!shared.find("k" + std::to_string(i))) ++misses;
        });
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(misses.load(), 0);
}

TEST(JsonObject, EqualityIgnoresOrderButNotContents) {
    EXPECT_EQ(parse(R"({"a":1,"b":[2]})"), parse(R"({"b":[2],"a":1})"));
    EXPECT_FALSE(parse(R"({"a":1})") == parse(R"({"a":1,"b":2})"));
    EXPECT_FALSE(parse(R"({"a":1})") == parse(R"({"a":1.0})"));
    EXPECT_FALSE(parse("[1,2]") == parse("[2,1]"));
}

}  // namespace
}  // namespace velquor::json
