/*
 * Checks the download of answer keys into the vault, for one test or for a whole company, against
 * a local server that gives set answers and records the requests. The ids and the base address are
 * checked first, then the request goes out with a bearer token, the body is read up to a cap, and
 * the keys are parsed and stored. Failures come back as error texts, which the fixture's helpers
 * return as strings, with "(no error)" for success. Tests that need a limit reached lower it in
 * the settings before the call.
 */
#include "modules/offline_attempts/key_download.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attempt_fixture.hpp"
#include "fixtures/school_server.hpp"
#include "util/json/writer.hpp"

namespace velquor::offline_attempts {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using velquor::testing::Route;
using velquor::testing::SchoolServer;

// The smallest key the download accepts. The id goes in without JSON escaping, so it must not hold
// quotes or backslashes.
std::string key_text(std::string_view id) {
    return R"({"placement_id":")" + std::string(id) + R"(","version_hash":"v1","sections":[]})";
}

class KeyDownload : public ::testing::Test, public VaultFixture {
protected:
    // An empty base stands for the test server's own address. The summary is assigned when the
    // call succeeds, so after an error it still holds the one from an earlier download.
    std::string test_key(std::string placement, std::optional<std::string> version = std::nullopt,
                         std::string base = "") {
        return error_of([&] {
            last = download_test_key(*vault, kUser, placement, base.empty() ? school.api_base() : base, "tok en",
                                     version, cancel, settings);
        });
    }
    // Drops the result of the download; a test that needs the held and skipped lists calls
    // download_company_keys itself.
    std::string company(std::string id, std::map<std::string, std::string> versions = {}) {
        return error_of([&] {
            download_company_keys(*vault, kUser, id, school.api_base(), "tok", versions, cancel, settings);
        });
    }
    std::optional<std::string> stored(std::string_view id) {
        return offline_vault::vault_get(*vault, kUser, "answer_keys", id);
    }

    SchoolServer school;
    runtime::CancelToken cancel;
    KeyDownloadSettings settings;
    types::attempts::TestKeySummary last;
};

TEST(FormEncode, Table) {
    EXPECT_EQ(form_encode("a b&c"), "a+b%26c");
    EXPECT_EQ(form_encode("v1.0-x_y*"), "v1.0-x_y*");
    // Bytes are encoded one by one with upper-case hex, so the two UTF-8 bytes of one accented
    // letter become %C3%A9.
    EXPECT_EQ(form_encode("=/?%+\xc3\xa9"), "%3D%2F%3F%25%2B%C3%A9");
}

TEST_F(KeyDownload, StoresTheKeyAsSentWithTheBearerToken) {
    // The spaces and the line break would be lost if the key were parsed and written again, so
    // finding them in the vault shows that the body is stored as it came.
    const std::string body = "  " + key_text("P1") + "\n";
    school.test_key("P1", Route::ok(body));
    EXPECT_EQ(test_key("P1", "a b&c", school.api_base() + "//"), "(no error)");
    EXPECT_EQ(last.placement_id, "P1");
    EXPECT_EQ(stored("P1"), body);

    const auto requests = school.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/offline/tests/P1/key?version=a+b%26c") << "trailing slashes dropped";
    EXPECT_EQ(r.header("Authorization"), "Bearer tok en");
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("User-Agent"), std::nullopt);

    // Unset and empty versions are treated alike: the whole query is left out, not sent as
    // "version=" with nothing behind it.
    for (const std::optional<std::string>& none : {std::optional<std::string>{}, std::optional<std::string>{""}})
        EXPECT_EQ(test_key("P1", none), "(no error)");
    EXPECT_EQ(school.requests()[1].target, "/api/offline/tests/P1/key");
    EXPECT_EQ(school.requests()[2].target, "/api/offline/tests/P1/key");
}

TEST_F(KeyDownload, RefusalsAndTheirTexts) {
    // 403 and 409 put KEY_REFUSED: in front of the text, the other error statuses don't. The
    // server's message is used whenever it is a string, even an empty one; a number, a body that
    // is no object or a body that is no JSON gives the general text. The last case is a 200 whose
    // key names another placement, which is turned down as unreadable.
    struct Case {
        int status;
        const char* body;
        const char* text;
    } cases[] = {
        {403, R"({"message":"Ask your teacher."})", "KEY_REFUSED:Ask your teacher."},
        {409, "not json", "KEY_REFUSED:That test can't be made available offline right now."},
        {500, R"( {"message":""} )", ""},
        {404, R"({"message":5})", "That test can't be made available offline right now."},
        {400, R"(["message"])", "That test can't be made available offline right now."},
        {200, R"({"placement_id":"OTHER","version_hash":"v","sections":[]})",
         "The test's data couldn't be read. Try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        school.test_key("P1", Route::status(c.status, c.body));
        EXPECT_EQ(test_key("P1"), c.text);
    }
    // Covers the 200 case too: the placement is compared before anything is stored.
    EXPECT_EQ(stored("P1"), std::nullopt);
}

TEST_F(KeyDownload, BadIdOrAddressSendsNothing) {
    // The id becomes part of the request path. Hyphen, underscore, space and non-ASCII letters are
    // refused along with the empty id.
    for (const char* id : {"", "P-1", "P_1", "P 1", "\xc3\xa9"})
        EXPECT_EQ(test_key(id), "That test can't be made available offline.") << id;
    for (const char* base : {"HTTP://127.0.0.1", "ftp://127.0.0.1", "127.0.0.1"})
        EXPECT_EQ(test_key("P1", std::nullopt, base), "That test can't be made available offline.") << base;
    EXPECT_EQ(company("C-1"), "These tests can't be made available offline.");
    EXPECT_EQ(company(""), "These tests can't be made available offline.");
    // An empty request list shows that ids are checked before anything is sent.
    EXPECT_TRUE(school.requests().empty());
    EXPECT_EQ(test_key("P1", std::nullopt, "http://"), "Connect to the internet to make this test available offline.")
        << "passes the check, fails to connect";
}

TEST_F(KeyDownload, TenRedirectsAreFollowedNotEleven) {
    school.test_key_after_redirects("P1", 10, Route::ok(key_text("P1")));
    EXPECT_EQ(test_key("P1"), "(no error)");
    // One redirect too many gives the same text as having no connection.
    school.test_key_after_redirects("P1", 11, Route::ok(key_text("P1")));
    EXPECT_EQ(test_key("P1"), "Connect to the internet to make this test available offline.");
}

TEST_F(KeyDownload, NoAnswerWithinTheLimitAndBadTokens) {
    // Far below the 10 s stall, so it is the limit that ends the call.
    settings.test_limit = 300ms;
    school.test_key("P1", Route::ok(key_text("P1")).stall_before_head(10s));
    EXPECT_EQ(test_key("P1"), "Connect to the internet to make this test available offline.");
    school.test_key("P2", Route::ok(key_text("P2")));
    // The line break in the token would start a second header line, so the call fails before a
    // connection is made, with the same text as a lost connection.
    EXPECT_EQ(error_of([&] {
                  download_test_key(*vault, kUser, "P2", school.api_base(), "a\r\nX-Evil: 1", std::nullopt, cancel,
                                    settings);
              }),
              "Connect to the internet to make this test available offline.");
    EXPECT_EQ(school.requests().size(), 1u) << "a token that is no header value is never sent";
}

TEST_F(KeyDownload, BodiesOverTheCapAreNotRead) {
    // The cap's edge on each path, with the other path's cap wide: a body of
    // exactly the cap is read, one byte more is not.
    const std::string key = key_text("P1");
    // Kept wide so that a check against the wrong cap would let the longer body through and fail
    // the test.
    settings.company_body_cap = 1 << 20;
    settings.test_body_cap = key.size() + 1;
    // One trailing space fills the cap exactly and leaves the JSON valid; the second space below
    // goes over it.
    school.test_key("P1", Route::ok(key + " "));
    EXPECT_EQ(test_key("P1"), "(no error)");
    school.test_key("P1", Route::ok(key + "  "));
    EXPECT_EQ(test_key("P1"), "The test's data is too large to be made available offline.");
    const auto keys = [](const char* a, const char* b) {
        return R"({"keys":[)" + key_text(a) + "," + key_text(b) + "]}";
    };
    settings.test_body_cap = 1 << 20;
    settings.company_body_cap = keys("A", "B").size();
    school.company_keys("C1", Route::ok(keys("A", "B")));
    EXPECT_EQ(company("C1"), "(no error)");
    // New ids on purpose: A and B are in the vault from the call before, so just C and D can show
    // that an oversized body stores nothing.
    school.company_keys("C1", Route::ok(keys("C", "D") + " "));
    EXPECT_EQ(company("C1"), "The tests' data is too large to be made available offline.");
    EXPECT_EQ(stored("C"), std::nullopt);

    settings.test_body_cap = 64;
    settings.company_body_cap = 64;
    // The key alone has 55 bytes and would fit in 64; the added spaces push the body over.
    school.test_key("P1", Route::ok(key_text("P1") + std::string(100, ' ')));
    EXPECT_EQ(test_key("P1"), "The test's data is too large to be made available offline.");
    // For a refusal over the cap the status still decides the prefix, but the server's message is
    // lost and the general text takes its place.
    school.test_key("P1", Route::status(403, R"({"message":")" + std::string(100, 'x') + "\"}"));
    EXPECT_EQ(test_key("P1"), "KEY_REFUSED:That test can't be made available offline right now.");
    school.company_keys("C1", Route::ok(keys("E", "F")));
    EXPECT_EQ(company("C1"), "The tests' data is too large to be made available offline.");
    EXPECT_EQ(stored("E"), std::nullopt);
}

TEST_F(KeyDownload, CompanyDownload) {
    school.company_keys("C1", Route::ok(R"({"keys":[)" + key_text("A") + "," + key_text("B") +
                                        R"(],"skipped":[{"placement_id":"Z","message":"later"}]})"));
    // The versions go into a JSON body, so "x y" is sent as it is, not form-encoded like the
    // version in a test's query. The held list shows the version from the key received, v1 for B,
    // not the one asked with.
    const auto result = download_company_keys(*vault, kUser, "C1", school.api_base() + "/", "tok",
                                              {{"A", "v1"}, {"B", "x y"}}, cancel, settings);
    EXPECT_EQ(json::write_text(result),
              R"({"held":[{"placement_id":"A","version_hash":"v1","given_time":0,"has_code":false},)"
              R"({"placement_id":"B","version_hash":"v1","given_time":0,"has_code":false}],)"
              R"("skipped":[{"placement_id":"Z","message":"later"}]})");
    const auto requests = school.requests();
    const auto& r = requests.at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/offline/companies/C1/keys");
    EXPECT_EQ(r.body, R"({"versions":{"A":"v1","B":"x y"}})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");

    // Without known versions the body still has the field, as an empty object.
    EXPECT_EQ(company("C1"), "(no error)");
    EXPECT_EQ(school.requests().at(1).body, R"({"versions":{}})");

    // The server still answers with two keys, one more than this limit.
    settings.company_max_keys = 1;
    EXPECT_EQ(company("C1"), std::string(kTooManyKeys));
}

TEST_F(KeyDownload, CompanyKeepsWhatWasStoredBeforeABadKey) {
    // The hyphen makes C-3 an id that can't be stored. Keys are stored one by one in the order
    // sent and not taken back on an error, so a failed call can leave new keys behind.
    school.company_keys("C1", Route::ok(R"({"keys":[)" + key_text("A") + "," + key_text("B") + "," +
                                        key_text("C-3") + "]}"));
    EXPECT_EQ(company("C1"), "The tests' data couldn't be read. Try again.");
    EXPECT_TRUE(stored("A") && stored("B"));

    school.company_keys("C1", Route::status(403, R"({"message":"Not for you."})"));
    EXPECT_EQ(company("C1"), "Not for you.") << "no prefix for companies";
    // A body that is no JSON has no message to show, so the general text for companies is used.
    school.company_keys("C1", Route::status(500, "<html>"));
    EXPECT_EQ(company("C1"), "These tests can't be made available offline right now.");
}

TEST_F(KeyDownload, UserBelowOneIsRefusedWhenStoring) {
    school.test_key("P1", Route::ok(key_text("P1")));
    EXPECT_EQ(error_of([&] {
                  // Unlike the test id and the address, the user id is not checked up front, so
                  // user 0 costs a full download before the error.
                  download_test_key(*vault, 0, "P1", school.api_base(), "t", std::nullopt, cancel, settings);
              }),
              "A signed-in student is needed.");
    EXPECT_EQ(school.requests().size(), 1u) << "the request is made first";
}

}  // namespace
}  // namespace velquor::offline_attempts
