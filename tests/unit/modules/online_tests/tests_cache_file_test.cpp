/*
 * Exercises the tests list's cache on disk: the wrapper text that is written, the list text read
 * back out of it, and the error for each step that can fail. Writing wraps the list as "data"
 * followed by a timestamp; reading checks size and UTF-8, parses the wrapper, then writes the
 * tests out again as list text. The helpers build a small list and turn a thrown error into its
 * text, so that cases can compare whole messages.
 */
#include "modules/online_tests/tests_cache_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/temp_dir.hpp"
#include "types/online_tests/record_readers.hpp"
#include "types/online_tests/tests_cache.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"

namespace velquor::online_tests {
namespace {

namespace tt = types::online_tests;
using velquor::testing::read_file;
using velquor::testing::TempDir;
using velquor::testing::write_file;

// The sample has a field the types do not know and records with most fields absent, so writing it
// out shows both dropping and filling in. Its strings hold no spaces, which the compactness check
// relies on.
std::vector<tt::TestData> sample_tests() {
    json::Value v = json::parse(
        R"([{"overview":{"ot_id":"t1","ot_title":"Quiz","unknown":1},"details":{"ot_id":"t1","questions":[)"
        R"({"otq_id":"q1","otq_blob":"[\"https://h/a.png\"]","options":[{"oto_id":"o1","oto_is_answer":true}]}]}},)"
        R"({"overview":{"ot_id":"t2"},"attempts":[]}])");
    return tt::read_test_data_list(std::move(v.as_array()));
}

std::string list_json(const std::vector<tt::TestData>& tests) {
    std::string out;
    tt::append_tests_list_json(tests, out);
    return out;
}

constexpr std::uint64_t kLimit = 64ull << 20;

std::vector<tt::TestData> cached(const std::filesystem::path& p) { return tt::read_tests_list_text(read_tests_cache(p, kLimit)); }

// Gives the error's context, or "no error" when the read succeeds, so a missing failure shows up
// as a plain text mismatch.
std::string read_error_with(const std::filesystem::path& p, std::uint64_t limit) {
    try {
        read_tests_cache(p, limit);
    } catch (const Error& e) {
        return e.context();
    }
    return "no error";
}

std::string read_error(const std::filesystem::path& p) { return read_error_with(p, kLimit); }

TEST(TestsCacheFile, IsCompactWithDataThenTimestampAndReadsBack) {
    TempDir dir;
    const auto path = tests_cache_path(dir.path(), "u1");
    EXPECT_EQ(path, dir / "cache" / "u1-tests-list-v2.json");
    std::filesystem::create_directories(path.parent_path());
    const auto tests = sample_tests();

    const std::string text = tests_cache_text(list_json(tests), 1700000000123);
    // The sample gives no "ot_desc"; the writer puts in an empty one, so a list written out can be
    // larger than the text it came from.
    EXPECT_TRUE(text.starts_with(R"({"data":[{"overview":{"ot_id":"t1","ot_title":"Quiz","ot_desc":"",)")) << text;
    EXPECT_TRUE(text.ends_with(R"(}],"timestamp":1700000000123})")) << text;
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);

    std::string list = list_json(tests);
    write_tests_cache(path, list);
    EXPECT_EQ(list, list_json(tests)) << "handed back as it was";
    const std::string written = read_file(path);
    // The write stamps its own time, so only the text before the stamp can be compared. Searching
    // from the end finds the wrapper's member, which comes after all the data.
    const auto stamp = written.rfind(R"("timestamp":)");
    ASSERT_NE(stamp, std::string::npos);
    EXPECT_EQ(written.substr(0, stamp), text.substr(0, text.rfind(R"("timestamp":)")));
    EXPECT_EQ(cached(path), tests);
    // Only the file itself is left in the folder (no temporary beside it).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

// Members other than "data" are skipped wherever they stand, and the timestamp may be absent.
TEST(TestsCacheFile, ReadsOnlyData) {
    TempDir dir;
    write_file(dir / "a.json", R"({"x":1,"data":[],"more":[1]})");
    EXPECT_TRUE(cached(dir / "a.json").empty());
    write_file(dir / "b.json", R"(  {"data":[{"overview":{"ot_id":"t9"}}]}  )");
    EXPECT_EQ(cached(dir / "b.json").at(0).overview.ot_id, "t9");
}

// The prefix tells the step: reading, parsing the wrapper, or turning "data" into tests. A wrapper
// that is an array has no "data" and reports the same as an explicit null. Columns count bytes
// consumed: the cut text is 20 bytes long, and the stray "x" is the 13th.
TEST(TestsCacheFile, ReadFailuresNameTheirStep) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    } cases[] = {
        {"empty", "", "Failed to parse cache wrapper: EOF while parsing a value at line 1 column 0"},
        {"cut", R"({"data":[{"overview")", "Failed to parse cache wrapper: EOF while parsing an object at line 1 column 20"},
        {"trailing", R"({"data":[]} x)", "Failed to parse cache wrapper: trailing characters at line 1 column 13"},
        {"array", "[]", "Failed to parse cached tests: invalid type: null, expected a sequence"},
        {"null", R"({"data":null})", "Failed to parse cached tests: invalid type: null, expected a sequence"},
        {"record", R"({"data":[5]})", "Failed to parse cached tests: invalid type: integer `5`, expected struct TestData"},
        {"utf8", "{\"data\":[\"\xff\"]}", "Failed to read cache: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.content);
        EXPECT_EQ(read_error(dir / c.name), c.error);
    }
    std::filesystem::create_directory(dir / "folder");
    // Presence says only that something is there, not that it can be read.
    EXPECT_TRUE(tests_cache_present(dir / "folder"));
    EXPECT_EQ(read_error(dir / "folder"), "Failed to read cache: Is a directory (os error 21)");
    EXPECT_FALSE(tests_cache_present(dir / "none"));
    EXPECT_EQ(read_error(dir / "none"), "Failed to read cache: No such file or directory (os error 2)");
    // The link's target exists and would give a parse error if followed; the link itself is
    // refused instead.
    std::filesystem::create_symlink(dir / "array", dir / "link");
    EXPECT_EQ(read_error(dir / "link"), "Failed to read cache: Too many levels of symbolic links (os error 40)");
}

// The file a page can write through the cache commands is held to the
// limit of a server's list: a file past it (and the wrapper's room) is not
// read, nor is one whose sparse tests would be written out past it.
TEST(TestsCacheFile, AFileOrItsListPastTheLimitIsRefused) {
    TempDir dir;
    const std::string list = list_json(sample_tests());
    const std::string text = tests_cache_text(list, 1);
    const std::string refusal = "Failed to read cache: the tests list written out would be larger than ";
    write_file(dir / "at", text);
    EXPECT_EQ(read_tests_cache(dir / "at", list.size()), list) << "a list of the limit's size";
    // The wrapper adds 23 bytes here, 8 before the list and 15 after, so the file is 24 over this
    // limit and within the wrapper's room of 64. It is the list's own size that refuses it.
    EXPECT_EQ(read_error_with(dir / "at", list.size() - 1), refusal + std::to_string(list.size() - 1) + " bytes");
    // Trailing spaces enlarge the file but not its list, which isolates the check on file size: 65
    // bytes over the limit is refused, 64 is read.
    write_file(dir / "big", text + std::string(100, ' '));
    EXPECT_EQ(read_error_with(dir / "big", text.size() + 100 - 65), refusal + std::to_string(text.size() + 35) + " bytes");
    EXPECT_EQ(read_tests_cache(dir / "big", text.size() + 100 - 64), list) << "the wrapper's room";
    // Judged by its size before any of it is read: a terabyte of nothing
    // is refused at once.
    write_file(dir / "huge", "");
    std::filesystem::resize_file(dir / "huge", 1ull << 40);
    EXPECT_EQ(read_error_with(dir / "huge", kLimit), refusal + "64 MiB");
    // Then by what was read, to the same edge: a file holding more than its
    // size showed (one written to while it is read, or this one, whose size
    // shows as 0).
    const std::filesystem::path grows = "/proc/version";
    const std::size_t held = read_file(grows).size();
    ASSERT_EQ(std::filesystem::file_size(grows), 0u);
    // Keeps the unsigned subtractions below from wrapping round.
    ASSERT_GT(held, 65u);
    EXPECT_EQ(read_error_with(grows, held - 65), refusal + std::to_string(held - 65) + " bytes");
    // Getting as far as a parse error proves the content passed the size check. Only the prefix is
    // compared, as the rest depends on the system's text.
    EXPECT_EQ(read_error_with(grows, held - 64).rfind("Failed to parse cache wrapper: ", 0), 0u) << "read";
    // The file is just 310 bytes (9 + 200 + 99 commas + 2), well within 4096, but each "{}" is
    // written out with its fields filled in, and a hundred of those pass the limit.
    std::string sparse = R"({"data":[)";
    for (int i = 0; i < 100; ++i) sparse += std::string(i ? "," : "") + "{}";
    write_file(dir / "sparse", sparse + "]}");
    EXPECT_EQ(read_error_with(dir / "sparse", 4u << 10), refusal + "4096 bytes");
}

// A failed write is silent to the caller, and the missing folder is not created on the way:
// whoever writes must make the folder first.
TEST(TestsCacheFile, AWriteThatFailsIsDropped) {
    TempDir dir;
    std::string list = list_json(sample_tests());
    EXPECT_NO_THROW(write_tests_cache(dir / "missing" / "x.json", list));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace velquor::online_tests
