/*
 * Pins down the JSON list that read_sidecar_file and save_sidecar_file exchange: which texts are
 * accepted, the exact bytes written, and that a saved list reads back equal. Each test keeps its
 * sidecars.json in a temp folder of its own, so no state passes between tests. Malformed text and
 * a missing file both come back as an empty list, not as an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "modules/ai_proc/sidecar_file.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_proc {
namespace {

using velquor::testing::read_file;
using velquor::testing::TempDir;
using velquor::testing::write_file;

TEST(SidecarFile, ReadingRulesAndAnyFaultMeansEmpty) {
    const Entry full{5, "srv", "/x/srv", 9};
    const Entry bare{5, "srv", std::nullopt, 0};
    struct Case {
        std::string text;
        std::vector<Entry> entries;
    };
    // An entry is an object, with keys in any order and unknown ones skipped, or an array of the
    // values in field order: 2, 4 and 6 values are accepted, 1 and 7 are not. The pid 4294967296
    // is 2^32, one more than 32 bits hold, and must be refused, not wrapped to 0.
    const std::vector<Case> cases = {
        {R"([{"pid":5,"image":"srv","path":"/x/srv","started":9}])", {full}},
        {R"([{"started":9,"path":"/x/srv","image":"srv","pid":5,"other":{"a":[1]}}])", {full}},
        {R"([{"pid":5,"image":"srv"}])", {bare}},
        {R"([{"pid":5,"image":"srv","path":null}])", {bare}},
        {R"([[5,"srv"],[5,"srv","/x/srv",9]])", {bare, full}},
        {"[]", {}},
        {" [ ] \n", {}},
        {R"([{"pid":5,"pid":5,"image":"srv"}])", {}},
        {R"([{"pid":5}])", {}},
        {R"([{"image":"srv"}])", {}},
        {R"([{"pid":-1,"image":"srv"}])", {}},
        {R"([{"pid":4294967296,"image":"srv"}])", {}},
        {R"([{"pid":5,"image":"srv","started":1.5}])", {}},
        {R"([[5]])", {}},
        {R"([[5,"srv","/x/srv",9,8,7]])", {{5, "srv", "/x/srv", 9, 8, 7}}},
        {R"([{"pid":5,"image":"srv","app_pid":8,"app_started":7}])", {{5, "srv", std::nullopt, 0, 8, 7}}},
        {R"([[5,"srv",null,1,2,3,4]])", {}},
        {R"({"pid":5,"image":"srv"})", {}},
        {R"([{"pid":5,"image":"srv"}] x)", {}},
        {"not json", {}},
        {"", {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / "sidecars.json", c.text);
        EXPECT_EQ(read_sidecar_file(dir / "sidecars.json"), c.entries) << c.text;
    }
    EXPECT_TRUE(read_sidecar_file(dir / "missing.json").empty());
}

TEST(SidecarFile, WrittenCompactInKeyOrderAndDeletedWhenEmpty) {
    TempDir dir;
    const std::vector<Entry> two{{5, "srv", "/x/s\"rv", 9, 4, 3}, {6, "b", std::nullopt, 0}};
    save_sidecar_file(dir / "sidecars.json", two);
    // The text is compared whole, so key order, spacing, the escaped quote and the explicit null
    // and zeros of the second entry are part of the format.
    EXPECT_EQ(read_file(dir / "sidecars.json"),
              R"([{"pid":5,"image":"srv","path":"/x/s\"rv","started":9,"app_pid":4,"app_started":3},)"
              R"({"pid":6,"image":"b","path":null,"started":0,"app_pid":0,"app_started":0}])");
    EXPECT_EQ(read_sidecar_file(dir / "sidecars.json"), two);
    save_sidecar_file(dir / "sidecars.json", {});
    EXPECT_FALSE(std::filesystem::exists(dir / "sidecars.json"));
    save_sidecar_file(dir / "sidecars.json", {});  // deleting a missing file is no failure
    save_sidecar_file(dir / "no-such-folder" / "sidecars.json", two);  // nor is a failed write
}

TEST(SidecarFile, PathsThatAreNotUtf8StillRoundTrip) {
    EXPECT_EQ(utf8_lossy("/opt/caf\xC3\xA9/srv"), "/opt/caf\xC3\xA9/srv");
    // 0xFF can start no sequence, and 0xC3 is followed by a slash instead of a continuation byte,
    // so each becomes one U+FFFD and the slash is kept.
    EXPECT_EQ(utf8_lossy("/opt/\xFF\xC3/srv"), "/opt/\xEF\xBF\xBD\xEF\xBF\xBD/srv");
    // A truncated sequence is one replacement, as everywhere else in the app.
    EXPECT_EQ(utf8_lossy("\x80\xEF\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    TempDir dir;
    const std::vector<Entry> one{{7, utf8_lossy("s\xFE"), utf8_lossy("/x/s\xFE"), 3}};
    save_sidecar_file(dir / "sidecars.json", one);
    EXPECT_EQ(read_sidecar_file(dir / "sidecars.json"), one);
}

}  // namespace
}  // namespace velquor::ai_proc
