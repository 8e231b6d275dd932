/*
 * Runs the JSON text reader on literal documents and compares the parsed Value, its rewritten
 * form, or the fault it raises. Fault cases go through error_of, which turns a ReadError into one
 * string holding message and place, so a table row can state both. The number, duplicate and white
 * space tests pass the parsed value on to write, so a change in the writer's format can fail them
 * too. Each test parses its own input, and no state passes from one to the next.
 */
#include "util/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

// Drops the parsed value and keeps just the fault text. An accepted document gives "(no error)",
// which no row expects, so wrongly accepted input shows up as a plain mismatch. Exceptions other
// than ReadError pass through and fail the test.
std::string error_of(std::string_view text) {
    try {
        parse(text);
    } catch (const ReadError& e) {
        return e.context();
    }
    return "(no error)";
}

struct Fault {
    std::string text;
    std::string error;
};

TEST(JsonReader, SyntaxFaultsGiveTheirMessageAndPlace) {
    const Fault cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"abcd\":1", "EOF while parsing an object at line 1 column 9"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nulx", "expected ident at line 1 column 4"},
        {"trUe", "expected ident at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"[1e99999999999]", "number out of range at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"[1,\n2,\n", "EOF while parsing a value at line 3 column 0"},
        {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
        {"[\n\n  x]", "expected value at line 3 column 3"},
    };
    for (const Fault& c : cases) EXPECT_EQ(error_of(c.text), c.error) << "text: " << c.text;
}

TEST(JsonReader, ErrorKeepsMessageAndPlaceApart) {
    try {
        parse("[1,\n 2");
        // Without this an input that parses would leave the try block quietly and the test would
        // pass.
        FAIL();
    } catch (const ReadError& e) {
        EXPECT_EQ(e.message(), "EOF while parsing a list");
        EXPECT_EQ(e.line(), 2u);
        EXPECT_EQ(e.column(), 2u);
        EXPECT_TRUE(e.has_position());
    }
}

TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
    // 127 open containers are the most the reader takes; the 128th opening bracket is refused, and
    // the column reported is that bracket's own.
    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_NO_THROW(parse(deep_ok));
    EXPECT_EQ(error_of(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");

    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"a\":";
    EXPECT_NO_THROW(parse(objects + "1" + std::string(127, '}')));
    // Arrays and objects share one depth count: 127 objects plus one array make 128. Each object
    // prefix is 5 bytes long, so the bracket stands at 127 * 5 + 1 = 636.
    EXPECT_EQ(error_of(objects + "[]" + std::string(127, '}')),
              "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));

    // Depth is given back when a container closes.
    std::string siblings = "[";
    // Each sibling is 100 deep inside the outer array, so the depth peaks at 101. If closing
    // brackets did not lower the count, the second sibling would already reach 201 and fail.
    for (int i = 0; i < 300; ++i) siblings += std::string(100, '[') + std::string(100, ']') + ",";
    siblings += "1]";
    EXPECT_NO_THROW(parse(siblings));
}

TEST(JsonReader, NumbersKeepTheirForm) {
    struct Case {
        const char* text;
        Kind kind;
        const char* written;
    };
    // A whole number without a sign becomes u64 and a negative one i64. A fraction, an exponent,
    // negative zero or a value outside those ranges makes it f64: 18446744073709551615 is the
    // largest u64, and one more turns to f64. Too small a magnitude becomes zero with its sign
    // kept, while too large a one is a fault, as the 1e400 row above shows.
    const Case cases[] = {
        {"0", Kind::u64, "0"},
        {"12", Kind::u64, "12"},
        {"18446744073709551615", Kind::u64, "18446744073709551615"},
        {"18446744073709551616", Kind::f64, "1.8446744073709552e19"},
        {"-3", Kind::i64, "-3"},
        {"-9223372036854775808", Kind::i64, "-9223372036854775808"},
        {"-9223372036854775809", Kind::f64, "-9.223372036854776e18"},
        {"-0", Kind::f64, "-0.0"},
        {"-0.0", Kind::f64, "-0.0"},
        {"5.0", Kind::f64, "5.0"},
        {"2e3", Kind::f64, "2000.0"},
        {"1E2", Kind::f64, "100.0"},
        {"1.5e-7", Kind::f64, "1.5e-7"},
        {"1e-400", Kind::f64, "0.0"},
        {"-1e-400", Kind::f64, "-0.0"},
        {"0e999999999999", Kind::f64, "0.0"},
        {"1e-999999999999", Kind::f64, "0.0"},
        {"0.1", Kind::f64, "0.1"},
        {"123456789012345678901234567890", Kind::f64, "1.2345678901234568e29"},
        {"1.7976931348623157e308", Kind::f64, "1.7976931348623157e308"},
    };
    for (const Case& c : cases) {
        const Value v = parse(c.text);
        EXPECT_EQ(v.kind(), c.kind) << c.text;
        EXPECT_EQ(write(v), c.written) << c.text;
    }
    // Comparing with 0.0 would not do here, since negative zero equals positive zero; the sign bit
    // tells them apart.
    EXPECT_TRUE(std::signbit(parse("-0").as_f64()));
    // Equality takes the kind into account, so u64 5 and f64 5.0 differ although their numeric
    // values agree.
    EXPECT_FALSE(parse("5") == parse("5.0"));
    EXPECT_FALSE(parse("1") == parse("-1"));
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
    EXPECT_EQ(parse(R"("a\"b\\c\/d\b\f\n\r\t")").as_string(), "a\"b\\c/d\b\f\n\r\t");
    // The length is given because the decoded text holds a NUL byte, at which a plain literal
    // would end.
    EXPECT_EQ(parse(R"("\u001f\u0000x")").as_string(), std::string("\x1f\0x", 3));
    EXPECT_EQ(parse(R"("\u00e9\u20AC")").as_string(), "\xc3\xa9\xe2\x82\xac");
    // The two escapes form one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
    // takes four bytes in UTF-8.
    EXPECT_EQ(parse(R"("\ud83d\ude00")").as_string(), "\xf0\x9f\x98\x80");
    EXPECT_EQ(parse("\"\xc3\xa9\xf0\x9f\x98\x80\"").as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
    // The byte 0x7f lies above the refused control range, which ends at 0x1F, so it may stand
    // unescaped.
    EXPECT_EQ(parse("\"\x7f\"").as_string(), "\x7f");
}

TEST(JsonReader, RepeatedMemberKeepsFirstPlaceAndLastValue) {
    const Value v = parse(R"({"a":1,"b":2,"a":{"x":[3]}})");
    // The second "a" replaces the value in the slot the first one made, so "a" is still written
    // before "b".
    EXPECT_EQ(write(v), R"({"a":{"x":[3]},"b":2})");
}

TEST(JsonReader, WhiteSpaceIsOnlyTheFourRfcCharacters) {
    EXPECT_EQ(write(parse(" \t\r\n[ 1 , {\"a\" :\n2 } ]\r\n ")), R"([1,{"a":2}])");
    // Form feed and vertical tab count as white space for C's isspace but not for JSON. Before the
    // value they are an unexpected byte, after it they are trailing characters.
    EXPECT_EQ(error_of("\f1"), "expected value at line 1 column 1");
    EXPECT_EQ(error_of("1\v"), "trailing characters at line 1 column 2");
}

}  // namespace
}  // namespace velquor::json
