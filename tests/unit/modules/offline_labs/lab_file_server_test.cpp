// The lab file server: request paths, answers and headers.
#include <gtest/gtest.h>

#include "modules/offline_labs/lab_file_server.hpp"
#include "unit/modules/offline_labs/lab_test_support.hpp"
#include "util/log/capture.hpp"

namespace velquor::offline_labs {
namespace {

using namespace lab_test;
using velquor::testing::read_file;
using velquor::testing::write_file;

// "b{color:red}" as the brotli tool writes it.
const std::string kBrotliCss("\x8f\x05\x80\x62\x7b\x63\x6f\x6c\x6f\x72\x3a\x72\x65\x64\x7d\x03", 16);

// Compared as a whole list, so an error answer with any additional header fails the test.
const ipc::HeaderList kNoStore{{"Cache-Control", "no-store"}};

// The order is part of the comparison: type, cache control, sniffing rule, then the coding if one
// is expected. Pass an encoding only for a file that is sent still coded.
ipc::HeaderList ok_headers(std::string type, std::optional<std::string> encoding = std::nullopt) {
    ipc::HeaderList h{{"Content-Type", std::move(type)}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    if (encoding) h.emplace_back("Content-Encoding", *encoding);
    return h;
}

class LabFileServer : public ::testing::Test {
protected:
    LabFileServer() {
        // Each entry is a path with its content, then the stored type and coding where given. It
        // is installed without a download, so values the downloader would drop can be set up.
        // gz.js joins two gzip members, twice.txt was packed with gzip and then deflate and must
        // be undone in reverse, and cut.css holds the first 8 of 16 bytes.
        install_plain_lab(*labs, 12,
                          {{"index.html", {"<main>"}},
                           {"a.js", {"alert(1)", "application/x-old"}},
                           {"docs/index.html", {"docs"}},
                           {"my file.txt", {"spaced"}},
                           {"%zz.txt", {"literal"}},
                           {"STYLE.CSS", {"b{}"}},
                           {"data.bin", {"\x01\x02", "application/x-thing"}},
                           {"plain", {"?"}},
                           {"bad-type.dat", {"x", "text/plain\r\nX-Evil: 1"}},
                           {"app.js.gz", {deflated("let x = 1;", 31), "application/javascript", "gzip"}},
                           {"gz.js", {deflated("a", 31) + deflated("b", 31), "text/plain", "GZIP"}},
                           {"z.js", {deflated("zlib form", 15), std::nullopt, "deflate"}},
                           {"raw.js", {deflated("raw form", -15), std::nullopt, "deflate"}},
                           {"s.css", {kBrotliCss, std::nullopt, "br"}},
                           {"twice.txt", {deflated(deflated("inner", 31), 15), std::nullopt, "gzip, deflate"}},
                           {"damaged.js", {std::string("\x1f\x8b\x09\x00garbage-garbage", 19), std::nullopt, "gzip"}},
                           {"cut.css", {kBrotliCss.substr(0, 8), std::nullopt, "br"}},
                           {"other.js", {"(zstd bytes)", std::nullopt, "zstd"}}},
                          "index.html");
    }

    ipc::SchemeResponse get(std::string_view path, std::string_view method = "GET") {
        return serve_lab_file(*labs, method, path);
    }
    static std::string body(const ipc::SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

    LabMachine machine;
    // Declared after `machine`, which creates it; both exist by the time the constructor body
    // installs the lab.
    std::shared_ptr<OfflineLabs> labs = machine.start();
};

TEST_F(LabFileServer, FindsTheLabAndTheFile) {
    // Leading slashes are skipped, and the id is read as a number, so 012 and +12 both mean 12.
    // Escapes are undone before the id is split off, which lets %2F act as the slash. "%zz" is no
    // valid escape and stays as it is, so it and "%25zz" reach the same file.
    const std::pair<const char*, const char*> cases[] = {
        {"/12", "<main>"},
        {"/12/", "<main>"},
        {"///12/a.js", "alert(1)"},
        {"/12/docs/", "docs"},
        {"/012/a.js", "alert(1)"},
        {"/+12/a.js", "alert(1)"},
        {"/12%2Fa.js", "alert(1)"},
        {"/12/my%20file.txt", "spaced"},
        {"/12/%zz.txt", "literal"},
        {"/12/%25zz.txt", "literal"},
        {"/12/STYLE.CSS", "b{}"},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        auto r = get(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body(r), want);
    }
}

TEST_F(LabFileServer, ErrorAnswersCarryOnlyNoStore) {
    // The long id does not fit a 64-bit number and counts as unknown. Extra slashes are tolerated
    // before the id but not inside the file path, and ".." is refused rather than resolved, even
    // where it would lead back to a real file. Bytes that are not UTF-8 after unescaping give 400
    // instead of 404.
    const std::pair<const char*, int> cases[] = {
        {"/", 404},          {"/0/a.js", 404},        {"/-1/a.js", 404},
        {"/abc", 404},       {"/99999999999999999999/a.js", 404},
        {"/13/a.js", 404},   {"/12//a.js", 404},      {"/12/missing.js", 404},
        {"/12/style.css", 404}, {"/12/../12/a.js", 404}, {"/12/a%5Cb", 404},
        {"/12/%FF", 400},    {"/12/%C3%28", 400},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        auto r = get(path);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.headers, kNoStore);
        EXPECT_TRUE(r.body.empty());
    }
    // The file exists, so the refusal comes from the method alone; "get" shows that methods are
    // matched with their case.
    for (const char* method : {"POST", "PUT", "OPTIONS", "get", "DELETE"}) {
        auto r = get("/12/a.js", method);
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.headers, kNoStore);
    }
}

TEST_F(LabFileServer, MediaTypeHeadersAndHead) {
    // A known extension decides the type, whatever was stored; otherwise the stored type is used,
    // and without one application/octet-stream. The extension of app.js.gz is not a known one, so
    // its stored type shows. Only the zstd file keeps a coding header.
    struct Case {
        const char* path;
        ipc::HeaderList headers;
    } cases[] = {
        {"/12/a.js", ok_headers("text/javascript; charset=utf-8")},  // the table wins over the stored type
        {"/12/STYLE.CSS", ok_headers("text/css; charset=utf-8")},
        {"/12/data.bin", ok_headers("application/x-thing")},
        {"/12/plain", ok_headers("application/octet-stream")},
        {"/12/app.js.gz", ok_headers("application/javascript")},
        {"/12/gz.js", ok_headers("text/javascript; charset=utf-8")},
        {"/12/other.js", ok_headers("text/javascript; charset=utf-8", "zstd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = get(c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers, c.headers);
        // HEAD must promise exactly what GET sends, including the missing coding header of a
        // decoded file.
        auto head = get(c.path, "HEAD");
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.headers, c.headers);
        EXPECT_TRUE(head.body.empty());
    }
    // The web view does not undo a coding on a custom scheme's answer, so a
    // file stored coded is sent decoded; one in a coding nobody here reads
    // goes as stored, with its header.
    const std::pair<const char*, const char*> decoded[] = {
        {"/12/app.js.gz", "let x = 1;"}, {"/12/gz.js", "ab"},       {"/12/z.js", "zlib form"},
        {"/12/raw.js", "raw form"},      {"/12/s.css", "b{color:red}"}, {"/12/twice.txt", "inner"},
        {"/12/other.js", "(zstd bytes)"},
    };
    for (const auto& [path, text] : decoded) {
        SCOPED_TRACE(path);
        auto r = get(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body(r), text);
    }
    {
        // Scoped so that the capture further down starts empty and can prove that nothing was
        // logged.
        log::LogCapture logs;
        for (const char* path : {"/12/damaged.js", "/12/cut.css"}) {
            auto r = get(path);
            EXPECT_EQ(r.status, 500) << path;
            EXPECT_EQ(r.headers, kNoStore);
        }
        // The two failures are told apart in the log, while the caller sees the same bare 500 for
        // both.
        EXPECT_TRUE(logs.contains("[offline labs] lab 12 damaged.js: the content does not decode"));
        EXPECT_TRUE(logs.contains("[offline labs] lab 12 cut.css: the content is cut short"));
    }

    // A stored value that cannot be a header value: 500, nothing logged.
    log::LogCapture logs;
    // The .dat extension leaves the stored type in use, and its line break would start a second
    // header, so the answer fails instead of passing it on.
    auto r = get("/12/bad-type.dat");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers, kNoStore);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(LabFileServer, StoredFilesThatAreMissingOrDoNotOpen) {
    const fs::path lab = machine.root() / "12";
    fs::remove(lab / lab_blob_name("a.js"));
    // Sealed for another path: copied over the blob of docs/index.html.
    fs::copy_file(lab / lab_blob_name("index.html"), lab / lab_blob_name("docs/index.html"),
                  fs::copy_options::overwrite_existing);
    // Five bytes are fewer than even an empty file takes when stored, so this fails on length
    // before any decryption, with a message of its own.
    write_file(lab / lab_blob_name("STYLE.CSS"), "short");

    log::LogCapture logs;
    // The index still lists the file; the missing blob is treated as not found rather than as
    // damage.
    EXPECT_EQ(get("/12/a.js").status, 404);
    EXPECT_TRUE(logs.records().empty()) << "a missing file is not worth a warning";

    // HEAD has to open the blob too, otherwise it would report 200 for a file that GET cannot
    // deliver.
    for (const char* method : {"GET", "HEAD"}) {
        auto r = get("/12/docs/", method);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.headers, kNoStore);
    }
    EXPECT_TRUE(logs.contains("[offline labs] lab 12 docs/index.html: Lab file failed to decrypt"));
    EXPECT_EQ(get("/12/STYLE.CSS").status, 500);
    EXPECT_TRUE(logs.contains("[offline labs] lab 12 STYLE.CSS: Lab file is truncated"));
}

TEST_F(LabFileServer, ServesFromTheCacheAndAfterARestart) {
    // The first request of a run reads the index; later ones do not.
    auto next_run = machine.start();
    EXPECT_EQ(serve_lab_file(*next_run, "GET", "/12/a.js").status, 200);
    // Kept so that the very same bytes can be put back below.
    const std::string index = read_file(machine.root() / "12" / "index.bin");
    fs::remove(machine.root() / "12" / "index.bin");
    // A different file from the first request, so the answer depends on the remembered index and
    // not on a remembered body.
    EXPECT_EQ(serve_lab_file(*next_run, "GET", "/12/docs/").status, 200);
    // A fresh run has nothing in memory, and without an index on disk the lab does not exist for
    // it, although its blobs are still there.
    EXPECT_EQ(serve_lab_file(*machine.start(), "GET", "/12/a.js").status, 404);
    write_file(machine.root() / "12" / "index.bin", index);
    // With the index restored the lab is back, so the 404 above came from the missing index alone.
    EXPECT_EQ(serve_lab_file(*machine.start(), "GET", "/12/a.js").status, 200);
}

// The server checks paths itself, whatever an index holds: a lab whose
// sealed index names unsafe paths (which the download would never let in)
// serves none of them, also not as its entry page.
TEST_F(LabFileServer, UnsafePathsInAnIndexAreRefused) {
    for (const char* unsafe : {"a//b", "../x"}) {
        SCOPED_TRACE(unsafe);
        // The unsafe path is installed with real content and also named as the entry, so a 404
        // cannot be explained by a missing file.
        install_plain_lab(*labs, 13, {{unsafe, {"secret"}}, {"ok.txt", {"fine"}}}, unsafe);
        EXPECT_EQ(get(std::string("13/") + unsafe).status, 404);
        EXPECT_EQ(get("13/").status, 404) << "the entry page";
        EXPECT_EQ(get("13").status, 404);
        // Shows that the lab itself opens and serves, which leaves the path check as the reason
        // for the refusals above.
        const auto ok = get("13/ok.txt");
        EXPECT_EQ(ok.status, 200);
        EXPECT_EQ(body(ok), "fine");
    }
}

}  // namespace
}  // namespace velquor::offline_labs
