/*
 * Tests FrontEndAssets, the look-up over an embedded table of files, against the same files on
 * disk. The fixture tests compare contents, nonce placeholders, script hashes and the icon with
 * what the fixture folder should give, and work out the expected hashes at run time. A later test
 * builds a table of its own in a temporary folder, spoils three rows and checks that the fourth
 * still answers. The last covers an object made without a table.
 */
#include "config/front_end_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>

#include "built_table.hpp"
#include "config/nonce_placeholders.hpp"
#include "fixture_front_end.hpp"
#include "fixtures/temp_dir.hpp"

namespace velquor::config {
namespace {

using testing::fixture_front_end_dir;
using testing::sha256_source;

std::string text_of(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// Counts matches that do not overlap, going on behind each one. The searched text must not be
// empty, or the position would never advance and the loop would not end.
std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Keeps order and duplicates, so that whole hash lists can be compared.
std::vector<std::string> texts(const std::vector<HashSource>& hashes) {
    std::vector<std::string> out;
    for (const auto& h : hashes) out.emplace_back(h.text);
    return out;
}

// gtest makes a new fixture object for each test, so each starts with its own FrontEndAssets over
// the same table.
class FixtureAssets : public ::testing::Test {
protected:
    FrontEndAssets assets{testing::fixture_front_end_table()};
};

TEST_F(FixtureAssets, EveryFileRoundTripsThroughTheLookUp) {
    std::set<std::string> on_disk;
    for (auto& entry : std::filesystem::recursive_directory_iterator(fixture_front_end_dir())) {
        if (entry.is_regular_file()) {
            // A key is "/" and the path inside the folder with forward slashes, such as
            // "/_next/static/chunks/main.js".
            on_disk.insert("/" + entry.path().lexically_relative(fixture_front_end_dir()).generic_string());
        }
    }
    auto listed = assets.enumerate();
    std::set<std::string> keys;
    for (const auto& a : listed) keys.emplace(a.key);
    ASSERT_EQ(keys, on_disk);
    // The set above would hide a key listed twice; comparing the length of the list brings that
    // out.
    ASSERT_EQ(listed.size(), on_disk.size());

    for (const auto& a : listed) {
        SCOPED_TRACE(std::string(a.key));
        auto bytes = assets.get(a.key);
        ASSERT_TRUE(bytes.has_value());
        // substr(1) drops the leading slash. With it the right-hand side would be an absolute path
        // and would replace the fixture folder in the join.
        std::string original = testing::read_file(fixture_front_end_dir() / std::string(a.key).substr(1));
        if (a.key.ends_with(".html")) {
            // Pages are stored with their placeholders; nothing else changes.
            std::string page = text_of(*bytes);
            for (auto p : {kScriptNoncePlaceholder, kStyleNoncePlaceholder}) {
                // The blank before the attribute was put in together with it, so it has to go too
                // for the page to equal its file byte for byte.
                std::string attr = " nonce=\"" + std::string(p) + "\"";
                for (auto at = page.find(attr); at != std::string::npos; at = page.find(attr)) page.erase(at, attr.size());
            }
            EXPECT_EQ(page, original);
        } else {
            EXPECT_EQ(text_of(*bytes), original);
        }
    }
}

TEST_F(FixtureAssets, UnknownAndWronglyCasedKeysYieldNothing) {
    // Keys are matched exactly, with no case folding, added slash, index page or percent decoding.
    // The last one fails with "%20", while the same name with a real blank is found below.
    for (std::string_view key : {"/nope.html", "/Index.html", "/INDEX.HTML", "index.html", "", "/", "/app/course",
                                 "/assets/images/my%20picture.svg"}) {
        EXPECT_FALSE(assets.get(key).has_value()) << key;
    }
    EXPECT_TRUE(assets.get("/assets/images/my picture.svg").has_value());
}

TEST_F(FixtureAssets, IncompressibleFileTravelsStoredWithLittleFraming) {
    auto all = assets.enumerate();
    auto it = std::find_if(all.begin(), all.end(), [](const StoredAsset& a) { return a.key == "/noise.bin"; });
    ASSERT_NE(it, all.end());
    auto size = std::filesystem::file_size(fixture_front_end_dir() / "noise.bin");
    // Noise cannot be made smaller, so the stored form is no shorter than the file, and the margin
    // of 64 bytes leaves room for framing only.
    EXPECT_GE(it->stored.size(), size);
    EXPECT_LT(it->stored.size(), size + 64);
}

TEST_F(FixtureAssets, PagesCarryPlaceholdersOnHttpScriptsAndEveryStyleElement) {
    struct Case {
        std::string_view key;
        std::size_t script_nonces, style_nonces;
    };
    // The numbers are the script nonces, then the style nonces. A zero does not mean a page
    // without scripts: "/404.html" has none here but still adds a script hash in the page hash
    // test below.
    for (auto c : {Case{"/index.html", 1, 1}, Case{"/app/course/index.html", 1, 3}, Case{"/404.html", 0, 0},
                   Case{"/plain.html", 0, 0}, Case{"/virtuals/networking/index.html", 0, 0}}) {
        SCOPED_TRACE(std::string(c.key));
        std::string page = text_of(*assets.get(c.key));
        EXPECT_EQ(count(page, kScriptNoncePlaceholder), c.script_nonces);
        EXPECT_EQ(count(page, kStyleNoncePlaceholder), c.style_nonces);
    }
    std::string home = text_of(*assets.get("/index.html"));
    EXPECT_NE(home.find("<script nonce=\"" + std::string(kScriptNoncePlaceholder) +
                        "\" src=\"https://checkout.paylane.example/v1/checkout.js\">"),
              std::string::npos);
    std::string course = text_of(*assets.get("/app/course/index.html"));
    // The upper-case tag name stays as written, with the attribute directly behind it.
    EXPECT_NE(course.find("<SCRIPT nonce=\"" + std::string(kScriptNoncePlaceholder) + "\" src=\"http://"),
              std::string::npos);
    EXPECT_EQ(count(course, "protocol-relative.js\"></script>"), 1u) << "a \"//\" address gets no nonce";
}

TEST_F(FixtureAssets, ScriptHashListHoldsEveryScriptFileInKeyOrder) {
    std::vector<std::string> expected;
    // Listed in key order, which puts main-copy.js before main.js because "-" sorts before ".".
    for (auto rel : {"_next/static/chunks/main-copy.js", "_next/static/chunks/main.js", "_next/static/chunks/page.js",
                     "pdf.worker.mjs", "virtuals/networking/app.js"}) {
        expected.push_back(sha256_source(testing::read_file(fixture_front_end_dir() / rel)));
    }
    EXPECT_EQ(expected[0], expected[1]) << "identical files give equal entries, one each";
    // A page that does not exist has no scripts of its own, so the answer is the bare list of
    // script files.
    auto hashes = assets.page_hashes("/no-such-page.html");
    EXPECT_EQ(texts(hashes), expected);
    for (const auto& h : hashes) {
        EXPECT_EQ(h.kind, HashKind::Script);
        // An opening quote, the 7 characters of "sha256-", 44 of base64 for 32 bytes and a closing
        // quote make 53.
        EXPECT_EQ(h.text.size(), 53u);
    }
}

TEST_F(FixtureAssets, PageHashesFollowTheScriptListInDocumentOrder) {
    const std::size_t files = assets.page_hashes("/no-such-page.html").size();
    // A script element with a src and no content still counts, with the hash of an empty text.
    const std::string empty = sha256_source("");
    struct Case {
        std::string_view key;
        std::vector<std::string> own;
    };
    const std::vector<Case> cases{
        {"/index.html", {empty, empty, empty, sha256_source(R"({"page":"/","props":{"title":"Home"}})")}},
        {"/app/course/index.html",
         {empty, sha256_source(R"(window.course = { id: 7, title: "Loops & <arrays>" };)"), empty,
          sha256_source("\n  import { start } from \"/_next/static/chunks/page.js\";\n  start();\n")}},
        {"/404.html", {empty}},
        {"/plain.html", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        auto all = texts(assets.page_hashes(c.key));
        ASSERT_EQ(all.size(), files + c.own.size());
        // The page's own hashes begin where the shared list ends. With the five script files of
        // the test above, "/index.html" gives 5 + 4 = 9 entries, and its own are the last four.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(files), all.end()), c.own);
    }
}

TEST_F(FixtureAssets, DefaultIconIs32By32Rgba) {
    auto icon = assets.default_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The icon's corners are transparent and its middle is not.
    EXPECT_EQ(icon.rgba[3], 0);
    // Four bytes to a pixel with alpha last. Row 16, column 16 is pixel 16 * 32 + 16 = 528, so its
    // alpha is byte 528 * 4 + 3 = 2115.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(FrontEndAssetsDamage, DamagedCutOrOverlongStreamYieldsNothing) {
    testing::TempDir dir;
    for (auto name : {"damaged.txt", "cut.txt", "overlong.txt", "fine.txt"}) {
        // Each file is 5000 copies of the first letter of its name, so "fine.txt" is all f, as the
        // last check expects.
        testing::write_file(dir / name, std::string(5000, name[0]));
    }
    auto built = asset_table::build_table(dir.path(), VELQUOR_SOURCE_DIR "/config/icons/icon.ico");
    for (auto& row : built.assets) {
        // The keys lie in the same blob as the stored bytes, and a row gives only offset and size
        // for each.
        std::string_view key(reinterpret_cast<const char*>(built.blob.data() + row.key.offset), row.key.size);
        if (key == "/damaged.txt") {
            // Only the stored bytes change; offset and size stay right, so the look-up has to
            // notice the damage from the content.
            std::fill_n(built.blob.begin() + static_cast<std::ptrdiff_t>(row.stored.offset), row.stored.size, 0xff);
        } else if (key == "/cut.txt") {
            // The last byte is lost, so the stream stops before its end.
            row.stored.size -= 1;
        } else if (key == "/overlong.txt") {
            row.stored.size += 1;  // takes in the next byte of the blob
        }
    }
    auto data = built.data();
    FrontEndAssets assets(data);
    EXPECT_FALSE(assets.get("/damaged.txt").has_value());
    EXPECT_FALSE(assets.get("/cut.txt").has_value());
    EXPECT_FALSE(assets.get("/overlong.txt").has_value());
    // The untouched row still reads back in full: damage stays with the file it hit.
    EXPECT_EQ(assets.get("/fine.txt"), ByteBuffer(5000, 'f'));
}

TEST(FrontEndAssetsEmpty, EmptyTableAnswersNothing) {
    FrontEndAssets assets;
    EXPECT_FALSE(assets.get("/index.html").has_value());
    EXPECT_TRUE(assets.enumerate().empty());
    // Without a table even the shared list of script files, which an unknown page gets from the
    // fixture, is empty.
    EXPECT_TRUE(assets.page_hashes("/index.html").empty());
}

}  // namespace
}  // namespace velquor::config
