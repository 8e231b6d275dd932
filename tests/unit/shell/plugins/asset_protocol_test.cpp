/*
 * Sends asset URLs to answer_asset_protocol and checks the status, headers and body it returns for
 * files on disk. The fixture lays out a data folder, a refused ai folder inside it and a file
 * beside it, and get pairs each request with the built-in asset scope for that data folder. Tests
 * build their URLs with asset_url, except where a relative path or a malformed escape is the
 * point.
 */
#include "shell/plugins/asset_protocol.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/app_configuration.hpp"
#include "fixtures/temp_dir.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using ipc::SchemeRequest;
using ipc::SchemeResponse;

// What the front end's file-source conversion makes of a path.
std::string asset_url(const std::string& path) {
    std::string out = "asset://localhost/";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Compares names exactly, case included, and gives "" for an absent header, which the range cases
// use to expect no Content-Range.
std::string header(const SchemeResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return "";
}

std::string body(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

struct AssetProtocol : ::testing::Test {
    TempDir root;
    fs::path data = root / "app.velquor.desk";
    AssetProtocol() {
        fs::create_directories(data / "cache" / "logos");
        fs::create_directories(data / "ai");
        // The explicit length keeps the 8 signature bytes; with the 4 of "rest" they make the 12
        // expected below.
        write_file(data / "cache" / "logos" / "a b.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
        write_file(data / "notes.txt", "0123456789");
        write_file(data / "ai" / "model.bin", "secret");
        write_file(root / "outside.png", "x");
    }
    SchemeResponse get(const std::string& uri, ipc::HeaderList headers = {}, std::string method = "GET") {
        const config::PathScope scope(config::built_in_configuration().security.asset_scope, data);
        return shell::plugins::answer_asset_protocol(scope, SchemeRequest{method, uri, std::move(headers), {}});
    }
};

TEST_F(AssetProtocol, ServesFilesOfTheDataFolderWithTheirTypes) {
    SchemeResponse png = get(asset_url((data / "cache" / "logos" / "a b.png").string()));
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(header(png, "Content-Type"), "image/png");
    EXPECT_EQ(body(png).size(), 12u);

    // Query and fragment are added after the encoding, so their marks stay separators and must not
    // become part of the file name.
    SchemeResponse text = get(asset_url((data / "notes.txt").string()) + "?v=2#top");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(header(text, "Content-Type"), "text/plain");
    EXPECT_EQ(body(text), "0123456789");
    EXPECT_EQ(header(text, "Accept-Ranges"), "bytes");
}

TEST_F(AssetProtocol, RefusesWhatTheScopeDoesNotAdmitAndFindsNoMissingFiles) {
    struct Case {
        std::string uri;
        int status;
    } cases[] = {
        {asset_url((root / "outside.png").string()), 403},
        {asset_url((data / ".." / "outside.png").string()), 403},
        {asset_url((data / "ai" / "model.bin").string()), 403},
        {asset_url("/etc/hostname"), 403},
        {"asset://localhost/" + (data / "notes.txt").relative_path().string(), 403},  // not absolute
        {"asset://localhost/%zz", 403},
        {asset_url((data / "missing.png").string()), 404},
        {asset_url((data / "cache").string()), 404},  // a folder
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.uri).status, c.status) << c.uri;

    // A link inside the data folder that leads out of it is judged by its target.
    fs::create_symlink(root / "outside.png", data / "link.png");
    EXPECT_EQ(get(asset_url((data / "link.png").string())).status, 403);
    // A FIFO is no file to serve, and must not hold the request.
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(get(asset_url((data / "pipe").string())).status, 404);

    // The same file is served to a GET, so the method alone causes the 405.
    EXPECT_EQ(get(asset_url((data / "notes.txt").string()), {}, "POST").status, 405);
}

TEST_F(AssetProtocol, AKeyFileUnderAnotherNameIsNotServed) {
    write_file(data / ".placement_offline.key", "the key");
    fs::create_hard_link(data / ".placement_offline.key", data / "hk");
    fs::create_hard_link(data / "notes.txt", data / "notes-link.txt");
    EXPECT_EQ(get(asset_url((data / "hk").string())).status, 403);
    EXPECT_EQ(get(asset_url((data / "hk").string()), {}, "HEAD").status, 403);
    // This file has two names as well, so a link count above one cannot be what refuses hk.
    EXPECT_EQ(body(get(asset_url((data / "notes-link.txt").string()))), "0123456789");
}

TEST_F(AssetProtocol, AnswersASingleByteRange) {
    const std::string url = asset_url((data / "notes.txt").string());
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    } cases[] = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=0-1,4-5", 200, "0123456789", ""},  // several ranges: the whole file
        {"items=1-2", 200, "0123456789", ""},
    };
    // The file has 10 bytes, at offsets 0 to 9, and both ends of a range are inclusive. "bytes=-3"
    // asks for the last three, so it starts at 10 - 3 = 7; "bytes=5-100" is cut to end at 9;
    // "bytes=10-" starts past the last byte and gets 416 with only the size.
    for (const auto& c : cases) {
        SchemeResponse r = get(url, {{"range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(body(r), c.body) << c.range;
        EXPECT_EQ(header(r, "Content-Range"), c.content_range) << c.range;
    }
}

}  // namespace
}  // namespace velquor::testing
