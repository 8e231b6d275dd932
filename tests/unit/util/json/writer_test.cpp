/*
 * Pins the JSON writer from its smallest pieces up: the text of a double, the escaping of a
 * string, then whole values in compact and pretty form. append_string is checked against literal
 * text first and then serves as the reference for write and write_pretty, which are run over many
 * lengths, positions and buffer sizes. Several results are also parsed again to show that nothing
 * was lost on the way.
 */
#include "util/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/json/double_text.hpp"
#include "util/json/reader.hpp"

namespace velquor::json {
namespace {

TEST(JsonWriter, DoublesAreShortestWithPointOrExponent) {
    struct Case {
        double d;
        const char* text;
    };
    // The pairs around each switch of form matter most: 1e-5 is still written with a point and
    // 1e-6 with an exponent, 1e15 with a point and 1e16 with an exponent. A whole number keeps
    // ".0", so it reads back as a double and not as an integer. 9007199254740993 is 2^53 + 1,
    // which no double holds, so the literal itself is already 9007199254740992.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.5, "1.5"},
        {100.0, "100.0"},
        {2000.0, "2000.0"},
        {50.0, "50.0"},
        {0.001, "0.001"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789.125, "123456789.125"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e21, "1e21"},
        {-2.5e-300, "-2.5e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_double(c.d), c.text) << c.text;
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_double(-std::numeric_limits<double>::infinity()), "-inf");
    // format_double names the non-finite values; turning them into null is left to append_f64,
    // because JSON has no number for them.
    EXPECT_EQ(format_double(std::nan("")), "NaN");
}

TEST(JsonWriter, NonFiniteDoublesAreWrittenAsNull) {
    std::string out;
    append_f64(out, std::numeric_limits<double>::infinity());
    out += ',';
    append_f64(out, std::nan(""));
    EXPECT_EQ(out, "null,null");
    // Here the null is chosen when the Value is made, before any writer sees it.
    EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_null());
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
    std::string in = "q\" b\\ / \b\f\n\r\t \x01\x1f \x7f \xc3\xa9 \xe2\x80\xa8";
    // Added on its own because a zero inside the literal would end the string there.
    in.push_back('\0');
    std::string out;
    append_string(out, in);
    EXPECT_EQ(out, "\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f \x7f \xc3\xa9 \xe2\x80\xa8\\u0000\"");
    EXPECT_EQ(parse(out).as_string(), in);
    EXPECT_EQ(string_size(in), out.size());
}

// string_size is what callers cap an answer by before it is written.
TEST(JsonWriter, StringSizeIsTheWrittenLengthForEveryByte) {
    for (int b = 0; b < 256; ++b) {
        // The count constructor keeps a zero byte, and the letters on both sides put the tested
        // byte in the middle.
        const std::string text = "a" + std::string(1, static_cast<char>(b)) + "b";
        std::string out;
        append_string(out, text);
        EXPECT_EQ(string_size(text), out.size()) << b;
    }
    // Just the two quotes.
    EXPECT_EQ(string_size(""), 2u);
}

// A byte to escape at any place of a short text, or of the last bytes of a
// longer one, inside a container.
TEST(JsonWriter, BufferWriterEscapesAtEveryPlaceOfShortTexts) {
    for (std::size_t size = 0; size <= 17; ++size) {
        // The last round, at == size, places no special byte, so each length is also tested with
        // nothing to escape.
        for (std::size_t at = 0; at <= size; ++at) {
            for (const char special : {'"', '\\', '\n', '\x01', '\0'}) {
                std::string text(size, 'a');
                if (at < size) text[at] = special;
                std::string expected = "[";
                append_string(expected, text);
                expected += "]";
                const std::string written = write(Value(Array{Value(text)}));
                ASSERT_EQ(written, expected) << "size " << size << " at " << at;
                ASSERT_EQ(parse(written).as_array()[0].as_string(), text);
            }
        }
    }
}

// Texts are copied a word at a time and end on an overlapping word: one or
// two bytes to escape, or bytes just beside the escaped ranges that must be
// left alone, at every place of texts up to five words long, written by both
// writers alone, inside containers and appended to other text.
TEST(JsonWriter, WordCopyEscapesExactlyAtEveryPlace) {
    // The explicit length of 6 keeps the final zero byte, which would otherwise only end the
    // literal.
    const std::string specials("\"\\\n\x01\x1f\0", 6);
    // Space follows 0x1f, the last control; '!' and '#' stand on either side of the quote, '[' and
    // ']' on either side of the backslash. 0x80 is the zero byte with its high bit set, which a
    // test on whole words could mistake for a control.
    const std::string plain_neighbours = " !#[]\x7f\x80\xff";
    for (std::size_t size = 1; size <= 40; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            for (const char c : specials + plain_neighbours) {
                for (const std::size_t second : {at, at + 1, size - 1}) {
                    std::string text(size, 'a');
                    // The tab goes in first, so c wins where both places coincide. At the last
                    // place at + 1 is past the end and falls back to at: with size 8 and at 7, all
                    // three rounds leave c alone at index 7.
                    text[second < size ? second : at] = '\t';
                    text[at] = c;
                    std::string expected;
                    append_string(expected, text);
                    ASSERT_EQ(write(Value(text)), expected) << "size " << size << " at " << at;
                    // The second copy starts wherever the first one ended, so the same text is
                    // also written from another offset in the output.
                    ASSERT_EQ(write(Value(Array{Value(text), Value(text)})), "[" + expected + "," + expected + "]")
                        << "size " << size << " at " << at;
                    ASSERT_EQ(write_pretty(Value(Object{{text, Value(text)}})),
                              "{\n  " + expected + ": " + expected + "\n}")
                        << "size " << size << " at " << at;
                    std::string appended = "x";
                    write(appended, Value(Array{Value(text)}));
                    ASSERT_EQ(appended, "x[" + expected + "]") << "size " << size << " at " << at;
                }
            }
        }
    }
}

// Long texts, and texts that grow six-fold when escaped, make the output
// buffer grow in the middle of a text; a later short write must not show
// what the long one left behind.
TEST(JsonWriter, LongTextsAcrossBufferGrowth) {
    std::string mixed;
    for (std::size_t i = 0; i < 300'000; ++i)
        mixed += i % 997 == 0 ? '\n' : i % 1009 == 0 ? '"' : static_cast<char>('a' + i % 26);
    const std::string controls(50'000, '\x01');
    Array items;
    std::string expected = "[";
    for (std::size_t i = 0; i < 6; ++i) {
        // Even rounds take the mixed text, odd ones the controls, each cut 7 bytes further in so
        // that no two texts are alike. Round 1 has 49,993 control bytes, which become 299,958
        // bytes between the quotes.
        const std::string text = (i % 2 ? controls : mixed).substr(i * 7);
        items.emplace_back(text);
        if (i) expected += ',';
        append_string(expected, text);
    }
    expected += ']';
    const Value v(std::move(items));
    EXPECT_EQ(write(v), expected);
    std::string appended = "prefix";
    write(appended, v);
    EXPECT_EQ(appended, "prefix" + expected);
    EXPECT_EQ(parse(write_pretty(v)), v);
    EXPECT_EQ(write(parse(R"([1,"a"])")), R"([1,"a"])");
    EXPECT_EQ(write_pretty(parse("[true]")), "[\n  true\n]");
}

TEST(JsonWriter, CompactHasNoBlanks) {
    const Value v = parse(R"( { "a" : [ 1 , -2 , 3.5 , true , false , null , "s" ] , "e" : { } , "f" : [ ] } )");
    EXPECT_EQ(write(v), R"({"a":[1,-2,3.5,true,false,null,"s"],"e":{},"f":[]})");
    // The smallest i64 and the largest u64 must survive without passing through a double. The text
    // is already in the writer's own form, so it has to come back byte for byte.
    const char* extremes = R"([-9223372036854775808,18446744073709551615,0,-1,1e-7,"\u0001\n\"",{"\\\\":[]}])";
    EXPECT_EQ(write(parse(extremes)), extremes);
}

TEST(JsonWriter, PrettyIndentsTwoSpacesWithoutFinalNewline) {
    const Value v = parse(R"({"a":[1,{"b":null}],"e":{},"f":[],"g":"x"})");
    EXPECT_EQ(write_pretty(v),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": null\n"
              "    }\n"
              "  ],\n"
              "  \"e\": {},\n"
              "  \"f\": [],\n"
              "  \"g\": \"x\"\n"
              "}");
    // Empty containers stay on one line at the top level too, as "e" and "f" do inside the object
    // above.
    EXPECT_EQ(write_pretty(Value(Object{})), "{}");
    EXPECT_EQ(write_pretty(Value(Array{})), "[]");
    EXPECT_EQ(write_pretty(Value(5)), "5");
}

TEST(JsonWriter, AppendsToWhatIsThere) {
    std::string out = "x=";
    write(out, parse("[1]"));
    write_pretty(out, parse("[]"));
    EXPECT_EQ(out, "x=[1][]");
}

}  // namespace
}  // namespace velquor::json
