/*
 * Checks how a request address becomes an answer from the front-end table: a stored file, a
 * fallback page, or a 500 when there is nothing to serve. Pages also get fresh nonces in their
 * markup and a Content-Security-Policy header that has to name the same nonces along with script
 * hashes. The tests therefore compare three things: the answer, the stored file and the configured
 * policy. The helpers below strip or look up the parts that differ from one answer to the next.
 */
#include "config/asset_request.hpp"

#include <gtest/gtest.h>

#include "config/app_configuration.hpp"
#include "config/nonce_placeholders.hpp"
#include "config/policy_directives.hpp"
#include "fixture_front_end.hpp"

namespace velquor::config {
namespace {

std::string body_text(const ipc::SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

// The result points into r.headers, so the response has to outlive it. Names are compared by exact
// case, and null means the header is absent.
const std::string* header(const ipc::SchemeResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return &v;
    }
    return nullptr;
}

// The page without its nonce attributes, whatever their values.
std::string without_nonces(std::string text) {
    // The searched text is 8 characters long, so the value starts at at + 8. In <script nonce="12"
    // src> the match is at 7 and the closing quote at 17; 17 + 1 - 7 erases 11 characters and
    // leaves <script src>.
    for (auto at = text.find(" nonce=\""); at != std::string::npos; at = text.find(" nonce=\"")) {
        text.erase(at, text.find('"', at + 8) + 1 - at);
    }
    return text;
}

// The security settings are a copy for each test, so a test may change headers or policy without
// affecting the others.
class AssetRequests : public ::testing::Test {
protected:
    FrontEndAssets assets{testing::fixture_front_end_table()};
    SecurityConfig security = built_in_configuration().security;

    ipc::SchemeResponse ask(std::string_view uri) { return answer_asset_request(assets, security, uri); }
    // An unknown key gives an empty text, so a mistyped key in a table fails the body comparison
    // rather than crashing.
    std::string stored(std::string_view key) {
        auto b = assets.get(key);
        return b ? std::string(b->begin(), b->end()) : std::string();
    }
};

TEST_F(AssetRequests, PathsResolveThroughTheFallbacksWithTheirContentTypes) {
    struct Case {
        std::string_view uri, key, type;
    };
    // "/plain" finds plain.html, "/app/course" finds the index page in that folder, and what
    // matches nothing gets the home page with status 200, even a .png address. Letter case counts,
    // so "/APP/course" is unknown. Escapes are decoded before "." segments are dropped, which is
    // why "/%2e/plain.html" works, while an address with ".." ends at the home page.
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"velquor://localhost", "/index.html", "text/html"},
        {"velquor://localhost/?x=1#top", "/index.html", "text/html"},
        {"velquor://localhost/app/course", "/app/course/index.html", "text/html"},
        {"/app/course/", "/app/course/index.html", "text/html"},
        {"/404", "/404.html", "text/html"},
        {"/404/", "/404.html", "text/html"},
        {"/plain", "/plain.html", "text/html"},
        {"/virtuals/networking", "/virtuals/networking/index.html", "text/html"},
        {"/nowhere/at/all.png", "/index.html", "text/html"},
        {"/Index.html", "/index.html", "text/html"},
        {"/APP/course", "/index.html", "text/html"},
        {"/../plain.html", "/index.html", "text/html"},
        {"/%2e/plain.html", "/plain.html", "text/html"},
        {"/./app//course\\index.html", "/app/course/index.html", "text/html"},
        {"/assets/images/my%20picture.svg", "/assets/images/my picture.svg", "image/svg+xml"},
        {"/ts-lib/lib/lib.es5.d.ts", "/ts-lib/lib/lib.es5.d.ts", "text/html"},
        {"/webdev/assets/examples/class5/project.mivo", "/webdev/assets/examples/class5/project.mivo",
         "application/zip"},
        {"/robots.txt", "/robots.txt", "text/plain"},
        {"/sql/sql-wasm.wasm", "/sql/sql-wasm.wasm", "application/wasm"},
        {"/pdf.worker.mjs", "/pdf.worker.mjs", "text/javascript"},
        {"/_next/static/chunks/main.js?v=3#x", "/_next/static/chunks/main.js", "text/javascript"},
        {"/locales/en.json", "/locales/en.json", "application/json"},
        {"/style.css", "/style.css", "text/css"},
        {"/noise.bin", "/noise.bin", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uri));
        auto r = ask(c.uri);
        EXPECT_EQ(r.status, 200);
        ASSERT_NE(header(r, "Content-Type"), nullptr);
        EXPECT_EQ(*header(r, "Content-Type"), c.type);
        ASSERT_NE(header(r, "Access-Control-Allow-Origin"), nullptr);
        EXPECT_EQ(*header(r, "Access-Control-Allow-Origin"), kAppOrigin);
        // The stored key decides whether this is a page, not the content type: lib.es5.d.ts is
        // answered as text/html but carries no policy header.
        bool page = c.key.ends_with(".html");
        EXPECT_EQ(header(r, "Content-Security-Policy") != nullptr, page);
        if (page) {
            // Nonces are removed on both sides because the answer holds fresh numbers. The next
            // check then makes sure that no placeholder text was left in the page.
            EXPECT_EQ(without_nonces(body_text(r)), without_nonces(stored(c.key)));
            EXPECT_EQ(body_text(r).find("__VELQUOR_"), std::string::npos);
        } else {
            EXPECT_EQ(body_text(r), stored(c.key));
        }
    }
}

// With an empty table even the home page fallback is missing. The body names the decoded path
// without its outer slashes, so "/a%20b/c/" gives "a b/c", and "/" is reported as index.html. The
// byte FF isn't valid UTF-8 and shows up as the replacement character.
TEST_F(AssetRequests, NothingToServeAnswers500WithThePath) {
    FrontEndAssets empty;
    struct Case {
        std::string_view uri, body;
    };
    for (auto c : {Case{"/", "asset not found: index.html"}, Case{"/a%20b/c/", "asset not found: a b/c"},
                   Case{"/%FF", "asset not found: \xEF\xBF\xBD"}}) {
        SCOPED_TRACE(std::string(c.uri));
        auto r = answer_asset_request(empty, security, c.uri);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(body_text(r), c.body);
        ASSERT_NE(header(r, "Content-Type"), nullptr);
        EXPECT_EQ(*header(r, "Content-Type"), "text/plain");
        ASSERT_NE(header(r, "Access-Control-Allow-Origin"), nullptr);
        // An error answer keeps the origin header, but has no policy since it isn't a page.
        EXPECT_EQ(header(r, "Content-Security-Policy"), nullptr);
    }
}

TEST_F(AssetRequests, HomePageHeaderCarriesItsNonceThenFileHashesThenPageHashes) {
    auto r = ask("/");
    const std::string body = body_text(r);
    auto policy = PolicyDirectives::parse(*header(r, "Content-Security-Policy"));
    auto configured = PolicyDirectives::parse(*security.csp);

    const auto& script = *policy.find("script-src");
    const auto& base = *configured.find("script-src");
    auto hashes = assets.page_hashes("/index.html");
    // The size is settled first because the lines below index by position: configured sources,
    // then one nonce, then the hashes.
    ASSERT_EQ(script.size(), base.size() + 1 + hashes.size());
    EXPECT_TRUE(std::equal(base.begin(), base.end(), script.begin()));

    const std::string& nonce = script[base.size()];
    ASSERT_TRUE(nonce.starts_with("'nonce-") && nonce.ends_with("'"));
    // Strips the 7 characters before the number and the closing quote. For 'nonce-42' with its
    // quotes the length is 10, so 10 - 8 leaves the two digits.
    std::string number = nonce.substr(7, nonce.size() - 8);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
    // The browser runs the script only if the number in the tag equals the one in the header, so
    // both have to come from the same answer.
    EXPECT_NE(body.find("<script nonce=\"" + number + "\" src=\"https://checkout.paylane.example"), std::string::npos);
    for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(script[base.size() + 1 + i], hashes[i].text);
    // The hash of the page's own inline script comes last, after those of the script files.
    EXPECT_EQ(script.back(), testing::sha256_source(R"({"page":"/","props":{"title":"Home"}})"));

    // The style element's nonce goes to style-src only.
    const auto& style = *policy.find("style-src");
    const auto& style_base = *configured.find("style-src");
    ASSERT_EQ(style.size(), style_base.size() + 1);
    std::string style_number = style.back().substr(7, style.back().size() - 8);
    EXPECT_NE(body.find("<style nonce=\"" + style_number + "\">"), std::string::npos);

    // Nonces and hashes go into script-src and style-src alone; these other directives must come
    // through exactly as configured.
    for (auto name : {"default-src", "script-src-elem", "style-src-elem", "worker-src", "img-src", "media-src",
                      "font-src", "frame-src", "connect-src"}) {
        EXPECT_EQ(*policy.find(name), *configured.find(name)) << name;
    }
}

// Two answers for one address must not share a nonce list, and within one answer each element has
// its own number.
TEST_F(AssetRequests, EachAnswerMakesFreshNoncesPerElement) {
    auto nonces = [&](std::string_view uri) {
        auto policy = PolicyDirectives::parse(*header(ask(uri), "Content-Security-Policy"));
        std::vector<std::string> out;
        for (const auto& s : *policy.find("script-src")) {
            if (s.starts_with("'nonce-")) out.push_back(s);
        }
        for (const auto& s : *policy.find("style-src")) {
            if (s.starts_with("'nonce-")) out.push_back(s);
        }
        return out;
    };
    auto first = nonces("/app/course");
    auto second = nonces("/app/course");
    ASSERT_EQ(first.size(), 4u);  // one script, three style elements
    EXPECT_NE(first, second);
    // unique only finds equal neighbours, so the list has to be sorted first. It returns the end
    // when nothing was repeated.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(std::unique(first.begin(), first.end()), first.end());
}

TEST_F(AssetRequests, PageWithoutOwnScriptsStillGetsEveryFileHash) {
    auto policy = PolicyDirectives::parse(*header(ask("/plain"), "Content-Security-Policy"));
    auto configured = PolicyDirectives::parse(*security.csp);
    const auto& script = *policy.find("script-src");
    auto file_hashes = assets.page_hashes("/plain.html");
    // All five are hashes of script files, as this page has no inline script. With no script or
    // style element to mark there is no nonce either, so script-src grows by exactly five and
    // style-src stays as configured.
    ASSERT_EQ(file_hashes.size(), 5u);
    ASSERT_EQ(script.size(), configured.find("script-src")->size() + file_hashes.size());
    EXPECT_EQ(*policy.find("style-src"), *configured.find("style-src"));
}

// Configured extra headers are added when a file is served and left off the 500 answer. With the
// policy unset, a page is still served, just without that header.
TEST_F(AssetRequests, ExtraHeadersGoOnSuccessfulAnswersAndNoPolicyMeansNoHeader) {
    security.headers = {{"X-Test", "1"}};
    security.csp.reset();
    auto page = ask("/");
    ASSERT_NE(header(page, "X-Test"), nullptr);
    EXPECT_EQ(header(page, "Content-Security-Policy"), nullptr);
    auto missing = answer_asset_request(FrontEndAssets{}, security, "/");
    EXPECT_EQ(header(missing, "X-Test"), nullptr);
}

}  // namespace
}  // namespace velquor::config
