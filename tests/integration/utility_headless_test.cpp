// The store, cache, Downloads, data-URL, boot-report and document commands
// through `velquor --headless`.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/base64.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;
using velquor::testing::read_file;
using velquor::testing::write_file;
namespace fs = std::filesystem;

// The count is of copies, not bytes, so repeat("ж", 122) is 244 bytes long. A count of zero or
// less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Walks subfolders too but keeps regular files only, so a newly made folder never shows up as a
// difference between two calls. The iterator throws when the folder does not exist.
std::set<fs::path> files_under(const fs::path& dir) {
    std::set<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.insert(e.path());
    return out;
}

// Compares text only, after resolving ".." without touching the disk. The added slash makes the
// match end at a folder boundary: "Downloads2/x.pdf" is not inside "Downloads". The folder must be
// given without a trailing slash, or the doubled one would match nothing.
bool is_inside(const fs::path& file, const fs::path& dir) {
    const std::string f = file.lexically_normal().string(), d = dir.lexically_normal().string() + "/";
    return f.starts_with(d);
}

// Each test gets a fresh folder and its own process on it. The folder is declared before the
// process because the process is built from its path; members are destroyed in reverse, so the
// process object goes first.
class UtilityHeadless : public ::testing::Test {
protected:
    std::string call(const std::string& cmd, const std::string& args) { return p.call_text(cmd, args); }
    static std::string ok(const std::string& v) { return velquor::testing::answer_ok(v); }
    static std::string err(const std::string& t) { return velquor::testing::answer_error(t); }
    // Gives the text as a JSON string, quotes and escapes included, so it can be spliced into
    // arguments or compared with an answer.
    static std::string q(const std::string& s) { return json::write(json::Value(s)); }

    fs::path store() const { return p.data_dir() / "store.json"; }

    velquor::testing::TempDir root;
    HeadlessProcess p{root.path()};
};

// The file keeps insertion order while the key listing is sorted, so the two are checked
// separately. Keys go in as a, b, c, B, ab and the empty key. Deleting a moves the last one, the
// empty key, into the first slot, which leaves empty, b, c, B, ab on disk.
TEST_F(UtilityHeadless, StoreKeepsOrderMovesTheLastIntoADeletedSlotAndSortsKeysByBytes) {
    // Deleting from a store that does not exist yet succeeds and must not create the file.
    EXPECT_EQ(call("delete_data", R"({"key":"x"})"), ok("null"));
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_EQ(call("store_data", R"({"key":"a","value":1})"), ok("null"));
    EXPECT_EQ(read_file(store()), "{\n  \"a\": 1\n}");
    for (const char* k : {"b", "c", "B", "ab", ""}) call("store_data", R"({"key":")" + std::string(k) + R"(","value":null})");
    // Writing an existing key again replaces its value in place: b is still ahead of c in the file
    // checked below.
    EXPECT_EQ(call("store_data", R"({"key":"b","value":{"l":[1,"é"],"e":{}}})"), ok("null"));
    // Byte order puts the empty key first and the capital B before every lowercase letter.
    EXPECT_EQ(call("get_all_keys", "{}"), ok(R"(["","B","a","ab","b","c"])"));
    EXPECT_EQ(call("delete_data", R"({"key":"a"})"), ok("null"));
    EXPECT_EQ(read_file(store()),
              "{\n  \"\": null,\n  \"b\": {\n    \"l\": [\n      1,\n      \"é\"\n    ],\n    \"e\": {}\n  },\n"
              "  \"c\": null,\n  \"B\": null,\n  \"ab\": null\n}");
    EXPECT_EQ(call("get_data", R"({"key":"b"})"), ok(R"({"l":[1,"é"],"e":{}})"));
    EXPECT_EQ(call("get_data", R"({"key":"none"})"), ok("null"));
    // A key of the wrong type is refused rather than turned into text.
    EXPECT_EQ(call("store_data", R"({"key":5,"value":1})"),
              err("invalid args `key` for command `store_data`: invalid type: integer `5`, expected a string"));
}

TEST_F(UtilityHeadless, AnUnreadableStoreIsEmptyAndSetAsideBeforeAWrite) {
    fs::create_directories(p.data_dir());
    // An array, an empty file and an object with text after it are all unreadable as a store. Each
    // turn overwrites the file of the turn before, so only the third content is there when the
    // write below comes.
    for (const char* content : {"[1]", "", "{\"a\":1} x"}) {
        SCOPED_TRACE(content);
        write_file(store(), content);
        EXPECT_EQ(call("get_data", R"({"key":"a"})"), ok("null"));
        EXPECT_EQ(call("get_all_keys", "{}"), ok("[]"));
    }
    EXPECT_EQ(call("store_data", R"({"key":"n","value":2})"), ok("null"));
    EXPECT_EQ(read_file(store()), "{\n  \"n\": 2\n}");
    // Exactly one copy, holding the last content, shows that the write set the file aside and the
    // earlier reads did not.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(p.data_dir())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("store.json.corrupt-")) {
            ++aside;
            EXPECT_EQ(read_file(e.path()), "{\"a\":1} x");
        }
    }
    EXPECT_EQ(aside, 1);
    // The byte 0xff never occurs in UTF-8. This case is handled apart from bad JSON: reads and
    // writes both answer an error, and the file stays as it was instead of being set aside.
    write_file(store(), "{\"a\":\"\xff\"}");
    for (const char* cmd : {"get_all_keys", "get_theme", "get_all_projects"})
        EXPECT_EQ(call(cmd, "{}"), err("stream did not contain valid UTF-8")) << cmd;
    EXPECT_EQ(call("store_data", R"({"key":"z","value":1})"), err("stream did not contain valid UTF-8"));
    EXPECT_EQ(read_file(store()), "{\"a\":\"\xff\"}");
}

TEST_F(UtilityHeadless, ThemeTestDataAndProjects) {
    EXPECT_EQ(call("get_theme", "{}"), ok(R"("light")"));
    EXPECT_EQ(call("set_theme", R"({"theme":"dark"})"), ok("null"));
    EXPECT_EQ(call("get_theme", "{}"), ok(R"("dark")"));
    // The theme lives in the same store under app_theme, so a plain store_data can put a number
    // there. Reading it then falls back to light.
    call("store_data", R"({"key":"app_theme","value":5})");
    EXPECT_EQ(call("get_theme", "{}"), ok(R"("light")"));

    EXPECT_EQ(call("save_test_data", R"({"testData":{"testId":"42","a":[1]}})"), ok("null"));
    EXPECT_EQ(call("get_test_data", R"({"testId":"42"})"), ok(R"({"testId":"42","a":[1]})"));
    EXPECT_EQ(call("get_test_data", R"({"testId":"7"})"), ok("null"));
    // Taken before the refused saves, so that the comparison after them shows they wrote nothing.
    const std::string before = read_file(store());
    // A numeric testId, a value that is not an object and an object without the field all get the
    // same answer.
    for (const char* bad : {R"({"testId":42})", R"([1])", R"({"x":1})"})
        EXPECT_EQ(call("save_test_data", std::string(R"({"testData":)") + bad + "}"), err("Missing testId in test data"));
    EXPECT_EQ(read_file(store()), before);

    // Projects come out sorted by store key and then by project name: z from the c entry, then a
    // and b from the php entry, although b was stored first. The project's key becomes its name,
    // replacing "old" where it stood and being appended where there was none. The text value is
    // skipped, and projects_lang without the final underscore is not matched.
    call("store_data", R"({"key":"projects_lang_php","value":{"b":{"x":1},"a":{"name":"old","y":2}}})");
    call("store_data", R"({"key":"projects_lang_c","value":{"z":{}}})");
    call("store_data", R"({"key":"projects_lang_","value":"text"})");
    call("store_data", R"({"key":"projects_lang","value":{"q":{}}})");
    EXPECT_EQ(call("get_all_projects", "{}"),
              ok(R"([{"name":"z"},{"name":"a","y":2},{"x":1,"name":"b"}])"));
}

TEST_F(UtilityHeadless, CacheKeysAreTheJsonFilesOfTheCacheFolder) {
    // Listing and loading before anything was saved answer empty results and must not create the
    // cache folder.
    EXPECT_EQ(call("get_all_cache_keys", "{}"), ok("[]"));
    EXPECT_EQ(call("load_cache_from_file", R"({"key":"k"})"), ok("null"));
    EXPECT_FALSE(fs::exists(p.data_dir() / "cache"));
    EXPECT_EQ(call("save_cache_to_file", R"({"key":"k","value":"ünï not json"})"), ok("null"));
    EXPECT_EQ(call("load_cache_from_file", R"({"key":"k"})"), ok(R"("ünï not json")"));
    // The empty key is a valid one, with a file of its own. An empty value also loads as an empty
    // string, which differs from the null of a missing entry.
    EXPECT_EQ(call("save_cache_to_file", R"({"key":"","value":""})"), ok("null"));
    EXPECT_EQ(call("load_cache_from_file", R"({"key":""})"), ok(R"("")"));
    const fs::path cache = p.data_dir() / "cache";
    // Files put here by hand count as entries too. Only one ".json" is taken off the end, so
    // twice.json.json is listed as twice.json; the uppercase ending, the other extension and the
    // subfolder are left out.
    write_file(cache / "u1-tests-list-v2.json", R"({"data":[]})");
    write_file(cache / "twice.json.json", "t");
    write_file(cache / "upper.JSON", "u");
    write_file(cache / "other.txt", "o");
    fs::create_directories(cache / "school-logos" / "u1");
    // Listing looks at names only, so this file is listed although loading it fails.
    write_file(cache / "bad.json", "\xff");
    // The first five characters are `"ok":`; what follows them is the JSON array.
    json::Value keys = json::parse(call("get_all_cache_keys", "{}").substr(5));
    std::vector<std::string> names;
    for (const auto& k : keys.as_array()) names.push_back(k.as_string());
    // A folder has no fixed listing order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"", "bad", "k", "twice.json", "u1-tests-list-v2"}));
    EXPECT_EQ(call("load_cache_from_file", R"({"key":"bad"})"),
              err("Failed to read cache file: stream did not contain valid UTF-8"));
    // The content comes back as one JSON string, not as the object it happens to hold.
    EXPECT_EQ(call("load_cache_from_file", R"({"key":"u1-tests-list-v2"})"), ok(q(R"({"data":[]})")));
    EXPECT_EQ(call("delete_cache_file", R"({"key":"u1-tests-list-v2"})"), ok("null"));
    EXPECT_FALSE(fs::exists(cache / "u1-tests-list-v2.json"));
    EXPECT_EQ(call("delete_cache_file", R"({"key":"never"})"), ok("null"));
    for (const char* cmd : {"save_cache_to_file", "load_cache_from_file", "delete_cache_file"})
        for (const char* key : {"../x", "a\\\\b", "c:d"}) {
            const std::string answer = call(cmd, std::string(R"({"key":")") + key + R"(","value":"v"})");
            EXPECT_TRUE(answer.starts_with(R"("error":"Invalid cache key: )")) << cmd << " " << answer;
        }
    // This is where "../x" would have landed had it been joined to the cache folder.
    EXPECT_FALSE(fs::exists(p.data_dir() / "x.json"));
}

TEST_F(UtilityHeadless, SavesToDownloadsUnderCleanNumberedNames) {
    const std::string data = base64_encode(std::string_view("%PDF-1.4"));
    // Both arguments go through q because the names below contain backslashes and a tab, which
    // must be escaped in JSON.
    auto save = [&](const std::string& name, const std::string& b64) {
        return call("save_to_downloads", R"({"fileName":)" + q(name) + R"(,"base64Data":)" + q(b64) + "}");
    };
    const fs::path downloads = root / "home" / "Downloads";
    // The cases share one Downloads folder and run in order, so a later name can depend on an
    // earlier one: ".pdf" takes download.pdf, which makes "...pdf" become download (2).pdf. Adding
    // or moving a case can change the numbers expected after it.
    struct Case {
        std::string name;
        std::string saved;  // a file name, or an error text when it has no "."
    } cases[] = {
        {"a/b\\c.csv", "c.csv"},
        {"Report.PDF", "Report.pdf"},
        {"my:file?.xlsx", "my-file-.xlsx"},
        {"tab\there.png", "tab-here.png"},
        {".pdf", "download.pdf"},
        {"...pdf", "download (2).pdf"},
        {" spaced .docx", " spaced .docx"},
        {"x.tar.gz", "That kind of file can't be saved."},
        {"notes", "That kind of file can't be saved."},
        {"photo.jpg", "That kind of file can't be saved."},
        {"end.", "That kind of file can't be saved."},
        {std::string(200, 'n') + ".pdf", std::string(150, 'n') + ".pdf"},
        // Only the last part of the name counts, whichever separator ends it.
        {"../../x.pdf", "x.pdf"},
        {"a\\b/c.csv", "c (2).csv"},
        {"/etc/passwd.csv", "passwd.csv"},
        // A name fits Linux's 255 bytes with room for " (9999)", cut at a
        // character boundary: 150 letters of two, three or four bytes each
        // are too long.
        {repeat("ж", 200) + ".csv", repeat("ж", 122) + ".csv"},
        {repeat("ж", 200) + ".csv", repeat("ж", 122) + " (2).csv"},
        {repeat("😀", 100) + ".png", repeat("😀", 61) + ".png"},
        {"ab" + repeat("文", 100) + ".pdf", "ab" + repeat("文", 80) + ".pdf"},
        {repeat("文", 100) + ".docx", repeat("文", 81) + ".docx"},
    };
    // The process has already started, so files present by now are not counted as written by a
    // save.
    const std::set<fs::path> before = files_under(root.path());
    // For the long names, 255 bytes less 7 for " (9999)" and 4 for ".csv" leave 244: 122 letters
    // of two bytes or 61 of four. With "ab" in front, 242 bytes hold 80 letters of three. With
    // ".docx" 243 are left, which is 81. The plain n name stops earlier, at 150 letters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = save(c.name, data);
        // The refusal text itself has a full stop, so its ending, "saved.", is what sends a case
        // to the error branch.
        if (c.saved.find('.') == std::string::npos || c.saved.ends_with("saved."))
            EXPECT_EQ(answer, err(c.saved));
        else
            EXPECT_EQ(answer, ok(q((downloads / c.saved).string())));
    }
    // Nothing was written outside Downloads.
    for (const fs::path& f : files_under(root.path()))
        if (!before.contains(f) && !is_inside(f, downloads) && !is_inside(f, p.data_dir())) ADD_FAILURE() << f;
    EXPECT_FALSE(fs::exists("/etc/passwd.csv"));
    // Report.pdf from the table does not stand in the way, since file names differ by case here.
    // Numbering starts at 2 because the first file carries no number.
    EXPECT_EQ(save("report.pdf", data), ok(q((downloads / "report.pdf").string())));
    EXPECT_EQ(save("report.pdf", data), ok(q((downloads / "report (2).pdf").string())));
    EXPECT_EQ(save("report.pdf", data), ok(q((downloads / "report (3).pdf").string())));
    // The number goes before the last extension only, so the inner dot stays part of the name.
    EXPECT_EQ(save("a.b.pdf", data), ok(q((downloads / "a.b.pdf").string())));
    EXPECT_EQ(save("a.b.pdf", data), ok(q((downloads / "a.b (2).pdf").string())));
    EXPECT_EQ(read_file(downloads / "report (3).pdf"), "%PDF-1.4");
    // The decoder is strict. It refuses a data-URL prefix, a line break inside, missing padding,
    // and a last character with unused bits set: the valid text ends in "Q=", while "R=" decodes
    // to the same bytes with a stray bit.
    for (const std::string& bad : {"data:application/pdf;base64," + data, data.substr(0, 4) + "\n" + data.substr(4),
                                   std::string("JVBERi0xLjQ"), std::string("JVBERi0xLjR=")})
        EXPECT_EQ(save("bad.pdf", bad), err("The file couldn't be saved.")) << bad;
    // The data is not base64 either, but the extension is judged first and decides the answer.
    EXPECT_EQ(save("bad.exe", "!!"), err("That kind of file can't be saved."));
    // Empty data is valid and makes an empty file.
    EXPECT_EQ(save("empty.csv", ""), ok(q((downloads / "empty.csv").string())));
    EXPECT_EQ(fs::file_size(downloads / "empty.csv"), 0u);
    // Numbering ends at 9999.
    write_file(downloads / "full.png", "");
    // Together with full.png this takes all 9999 names the command may try.
    for (int n = 2; n <= 9999; ++n) write_file(downloads / ("full (" + std::to_string(n) + ").png"), "");
    // It tries every number in turn, each name judged as the file commands'
    // paths are: on a busy machine that takes minutes.
    EXPECT_EQ(p.call_text("save_to_downloads", R"({"fileName":"full.png","base64Data":""})", 600s),
              err("The file couldn't be saved: too many with that name."));

    EXPECT_EQ(call("show_in_folder", R"({"path":)" + q((root / "elsewhere.pdf").string()) + "}"),
              err("That file isn't in the Downloads folder any more."));
    // This folder's path begins with the same characters as Downloads, so a bare prefix comparison
    // would let it pass. The file exists, which leaves its place as the only ground for refusal.
    fs::create_directories(root / "home" / "Downloads2");
    write_file(root / "home" / "Downloads2" / "x.pdf", "");
    EXPECT_EQ(call("show_in_folder", R"({"path":)" + q((root / "home" / "Downloads2" / "x.pdf").string()) + "}"),
              err("That file isn't in the Downloads folder any more."));
    // Here the path text does start with the Downloads folder, and only resolving the ".." shows
    // that it leads out.
    EXPECT_EQ(call("show_in_folder", R"({"path":)" + q((downloads / ".." / "Downloads2" / "x.pdf").string()) + "}"),
              err("That file isn't in the Downloads folder any more."));
    // Now the place is right but the file is gone, and the answer is the same.
    fs::remove(downloads / "report.pdf");
    EXPECT_EQ(call("show_in_folder", R"({"path":)" + q((downloads / "report.pdf").string()) + "}"),
              err("That file isn't in the Downloads folder any more."));
}

TEST_F(UtilityHeadless, FilesAsDataUrlsAndTheBootReport) {
    // The type comes from the extension alone, in either case, and the content is the same three
    // bytes throughout. Anything unrecognised counts as image/jpeg, including a PDF and ".png",
    // whose leading dot does not start an extension.
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {{"photo.PNG", "image/png"}, {"icon.Svg", "image/svg+xml"}, {"a.gif", "image/gif"},
                 {"a.webp", "image/webp"},   {"a.bmp", "image/bmp"},         {"a.jpeg", "image/jpeg"},
                 {"a.tiff", "image/jpeg"},   {"noext", "image/jpeg"},        {".png", "image/jpeg"},
                 {"doc.pdf", "image/jpeg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three bytes fill one base64 group exactly, hence "aGkh" without padding.
        write_file(root / c.name, "hi!");
        EXPECT_EQ(call("read_file_as_base64", R"({"filePath":)" + q((root / c.name).string()) + "}"),
                  ok(q(std::string("data:") + c.type + ";base64,aGkh")));
    }
    write_file(root / "empty.png", "");
    EXPECT_EQ(call("get_pdf_base64", R"({"path":)" + q("file://file://" + (root / "empty.png").string()) + "}"),
              ok(q("data:image/png;base64,")));
    EXPECT_EQ(call("read_file_as_base64", R"({"filePath":"/no/such/file.png"})"), err("File does not exist"));
    EXPECT_EQ(call("read_file_as_base64", R"({"filePath":)" + q(root.path().string()) + "}"),
              err("Is a directory (os error 21)"));

    EXPECT_EQ(call("boot_report", R"({"line":"started"})"), ok("null"));
    EXPECT_EQ(call("boot_report", R"({"line":""})"), ok("null"));
    // A line break in the text is written as it is, so three reports make four lines and the last
    // has no stamp.
    EXPECT_EQ(call("boot_report", R"({"line":"two\nlines"})"), ok("null"));
    const std::string log = read_file(p.data_dir() / "boot-report.log");
    std::vector<std::string> lines;
    // Each turn steps past the line break it found, so a log that ends in one gives no empty last
    // entry.
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    // Stops the test here on a wrong count, because the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 4u) << log;
    EXPECT_TRUE(log.ends_with("\n"));
    for (int i : {0, 1, 2}) {
        ASSERT_EQ(lines[i].front(), '[');
        const std::size_t close = lines[i].find("] ");
        ASSERT_NE(close, std::string::npos);
        // The digits lie between the brackets: in "[1700000001] started" the closing one is at 11,
        // so ten characters are taken from position 1.
        EXPECT_GT(std::stoll(lines[i].substr(1, close - 1)), 1'700'000'000);
    }
    EXPECT_TRUE(lines[0].ends_with("] started"));
    EXPECT_TRUE(lines[1].ends_with("] "));
    EXPECT_TRUE(lines[2].ends_with("] two"));
    EXPECT_EQ(lines[3], "lines");
    EXPECT_EQ(call("get_platform", R"({"x":1})"), ok(R"("linux")"));
}

TEST_F(UtilityHeadless, DocumentCommandsAnswerTheirFixedTexts) {
    // filePath may be left out, as the next call does, but a value of the wrong type is refused
    // before a window is tried.
    EXPECT_EQ(call("generate_pdf_offline", R"({"html":"<p>x</p>","filePath":5})"),
              err("invalid args `filePath` for command `generate_pdf_offline`: invalid type: integer `5`, expected a string"));
    const std::string no_window = call("generate_pdf_offline", R"({"html":"<p>x</p>"})");
    // Only the start is compared, since the reason after it is not fixed here.
    EXPECT_TRUE(no_window.starts_with(R"("error":"Failed to create window: )")) << no_window;
    EXPECT_EQ(call("select_directory", "{}"), err("Not implemented - needs app context"));
    EXPECT_EQ(call("generate_pdf", R"({"htmlContent":"","outputPath":"/nope.pdf"})"),
              err("PDF generation not yet implemented"));
    EXPECT_EQ(call("decrypt_pdf", R"({"inputPath":"a","outputPath":"b","password":"pw"})"),
              err("PDF decryption not yet implemented"));
}

// A crash in the middle of a run of writes leaves a store that parses and
// holds an answered value or a later one.
TEST_F(UtilityHeadless, KillDuringStoreWritesLeavesAWholeStore) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each round has its own folder, so it starts without a store and cannot pass on what an
        // earlier round left.
        HeadlessProcess writer(root.path() / ("round" + std::to_string(round)));
        constexpr int kWrites = 300;
        // All writes are sent before any answer is read, so the process still has a queue when it
        // is killed. The padding makes each write longer.
        for (int i = 1; i <= kWrites; ++i)
            writer.send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"store_data","args":{"key":"k","value":{"n":)" +
                        std::to_string(i) + R"(,"pad":")" + std::string(2000, 'x') + R"("}}})");
        // The kill comes after answer 40, 90 or 140, at a different depth in the queue each round.
        const int answered = 40 + 50 * round;
        writer.answer(answered);
        writer.kill_now();
        // Parsing throws on a half-written file, which fails the test.
        const json::Value v = json::parse(read_file(writer.data_dir() / "store.json"));
        const std::uint64_t n = v.find("k")->find("n")->as_u64();
        // An answered write must be on disk already. Later ones may have got there before the
        // kill, so the value can be higher but not lower.
        EXPECT_GE(n, static_cast<std::uint64_t>(answered));
        EXPECT_LE(n, static_cast<std::uint64_t>(kWrites));
        for (const auto& e : fs::directory_iterator(writer.data_dir()))
            EXPECT_FALSE(e.path().filename().string().starts_with("store.json.corrupt")) << e.path();
    }
}

// Two doors on one data folder write at once: every key either answered as
// written is in the store afterwards, the theme and test data included.
TEST_F(UtilityHeadless, TwoInstancesWritingAtOnceLoseNoKey) {
    // Given the same root as the fixture's process, so both work on one store file.
    HeadlessProcess other(root.path());
    constexpr int kWrites = 200;
    constexpr int kFirst = 10000;
    const auto store_line = [](int id, const std::string& key) {
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":"store_data","args":{"key":")" + key +
               R"(","value":{"pad":")" + std::string(500, 'x') + R"("}}})";
    };
    // All of both sent before any answer is read, so the writes overlap.
    // Their ids start past the ones call() takes afterwards.
    for (int i = 1; i <= kWrites; ++i) {
        // Sent in turn to the two processes, under separate key prefixes, so neither can hide a
        // loss by writing the other's key again.
        p.send(store_line(kFirst + i, "a" + std::to_string(i)));
        other.send(store_line(kFirst + i, "b" + std::to_string(i)));
    }
    // These two commands change the same store file by other routes than store_data, so they must
    // not overwrite its changes either.
    p.send(R"({"id":1001,"cmd":"set_theme","args":{"theme":"dark"}})");
    other.send(R"({"id":1001,"cmd":"save_test_data","args":{"testData":{"testId":"t1"}}})");
    for (HeadlessProcess* door : {&p, &other}) {
        for (int i = 1; i <= kWrites; ++i) ASSERT_NE(door->answer(kFirst + i, 60s).find("ok"), nullptr) << i;
        ASSERT_NE(door->answer(1001, 60s).find("ok"), nullptr);
    }
    // Read only after every answer has arrived, so all 400 keys must be there.
    const json::Value stored = json::parse(read_file(store()));
    std::vector<std::string> missing;
    for (int i = 1; i <= kWrites; ++i)
        for (const std::string& key : {"a" + std::to_string(i), "b" + std::to_string(i)})
            if (!stored.find(key)) missing.push_back(key);
    // The message is built only on failure, so front() is not reached when the list is empty.
    EXPECT_TRUE(missing.empty()) << missing.size() << " keys lost, the first " << missing.front();
    EXPECT_EQ(call("get_theme", "{}"), ok(q("dark")));
    // Saved through the other process and read through this one.
    EXPECT_EQ(call("get_test_data", R"({"testId":"t1"})"), ok(R"({"testId":"t1"})"));
}

}  // namespace
