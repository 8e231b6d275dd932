#pragma once
// Reading the tests list out of a tests answer or the tests cache file, with
// the texts by which the cache path reports a file it cannot use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/online_tests/test_data.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace velquor::types::online_tests {

// The tests list from the `data` member of a parsed answer or cache file
// (consumed). No `data` member, or no object, counts as null, which fails
// like any non-array with "invalid type: null, expected a sequence".
// Throws json::ReadError.
std::vector<TestData> read_tests_data_member(json::Value&& answer);

// The text of an answer's `data` member (the last one when repeated), or
// "null" when the answer is no object or has none. The whole answer is read
// as the JSON reader would, with its faults at its places and its depth
// limit, but no value tree of it is built. Throws json::ReadError.
std::string_view tests_data_text(std::string_view answer);
// The tests list read from that text one test at a time, with the texts of
// read_tests_data_member, each test handed to `each` as it is read: the
// memory of one test and its text's walk. Throws json::ReadError, and
// RecordsTooLarge.
void read_tests_list_each(std::string_view data, const std::function<void(TestData&&)>& each);
// The same, kept in a list.
std::vector<TestData> read_tests_list_text(std::string_view data);

// A list that written out would be larger than its limit.
class ListTooLarge : public Error {
public:
    explicit ListTooLarge(std::size_t limit);
    std::size_t limit() const noexcept { return limit_; }

private:
    std::size_t limit_;
};
// A test whose records would take far more memory than its text: more than
// one and a half times the text's size and 4 MiB (a record of defaults can
// be read from the two bytes "{}").
class RecordsTooLarge : public Error {
public:
    RecordsTooLarge();
};
// The same list written as append_tests_list_json writes it, each test
// written as it is read and shown to `look`, then dropped. Every test is
// written with all its fields, so the list can be many times its text: past
// max_bytes it fails with ListTooLarge, having held no more than about the
// text's size besides it. Throws json::ReadError too.
std::string write_tests_list_text(std::string_view data, std::size_t max_bytes,
                                  const std::function<void(const TestData&)>& look = {});
// The first element of that text when it is a non-empty array.
std::optional<json::Value> first_list_element(std::string_view data);
// What the error log shows of that first element: its shape, never its
// content (tests carry answers): "null" (also for no element or text that
// cannot be read), "a boolean", "a string", "a number", "an array of N" or
// "an object with keys [\"a\", \"b\"]" (keys written as JSON texts). Read
// from the text, no value tree.
std::string first_element_outline(std::string_view data);

// "Failed to parse cache wrapper: " + the JSON reader's text (with its place).
std::string cache_wrapper_parse_error(std::string_view reader_text);
// "Failed to parse cached tests: " + the record reader's text.
std::string cached_tests_parse_error(std::string_view reader_text);

// The cache file's text as one JSON value; a fault throws velquor::Error
// with the cache-wrapper text.
json::Value parse_tests_cache(std::string_view text);
// The cache file's text, {"timestamp":…,"data":[…]}, written from the records
// straight to text (no value tree in between).
std::string write_tests_cache(std::int64_t timestamp, const std::vector<TestData>& tests);
// The list as a JSON array appended to `out`, whose room is reserved ahead
// from the records written so far.
void append_tests_list_json(const std::vector<TestData>& tests, std::string& out);

// The tests list of the cache file's value (consumed); a failure throws
// velquor::Error with the cached-tests text.
std::vector<TestData> read_cached_tests(json::Value&& cache);
// The same from the file's text, read straight into records: a fault throws
// velquor::Error with the cache-wrapper or the cached-tests text.
std::vector<TestData> read_cached_tests_text(std::string_view text);
// The same list written test by test as write_tests_list_text writes it
// (ListTooLarge past max_bytes).
std::string rewrite_cached_tests_text(std::string_view text, std::size_t max_bytes);

}  // namespace velquor::types::online_tests
