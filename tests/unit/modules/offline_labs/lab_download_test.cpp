// Lab package downloads against a loopback HTTPS origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include "crypto/digest.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/test_app.hpp"
#include "fixtures/test_tls.hpp"
#include "modules/offline_labs/lab_download.hpp"
#include "modules/offline_labs/lab_file_server.hpp"
#include "unit/modules/offline_labs/lab_test_support.hpp"
#include "util/json/reader.hpp"

namespace velquor::offline_labs {
namespace {

using namespace lab_test;
using namespace std::chrono_literals;
using velquor::testing::HttpOrigin;
using velquor::testing::Route;

using velquor::testing::eventually;

// Starts from the download's own client settings, so the tests run under its remaining values; the
// CA file is replaced because the loopback origin's certificate would not verify otherwise.
net::ClientSettings trusting_test_ca() {
    net::ClientSettings s = lab_download_client_settings();
    s.ca_file = velquor::testing::test_tls().ca_certificate;
    s.tick = 20ms;
    return s;
}

// Each test gets its own origin, app, machine folder and lab state. The helpers split the work:
// serve registers a route and returns its listing entry, package wraps entries into a lab,
// download runs it to the end, and served reads the result back through the file server.
class LabDownload : public ::testing::Test {
protected:
    // Serves `content` at /<path> and lists it with its size and MD5.
    PackageFile serve(const std::string& path, const std::string& content, Route route) {
        // The route is registered under the plain path while the URL escapes spaces, so "a b.txt"
        // is requested as /a%20b.txt. Other characters are passed through unescaped, so a test
        // path must not contain ones with a meaning in URLs.
        origin.route("/" + path, std::move(route));
        std::string url_path = "/";
        for (char c : path) url_path += c == ' ' ? std::string("%20") : std::string(1, c);
        // Size and MD5 come from `content`, never from the route. A test can therefore hand in a
        // route that delays or labels the answer differently and still have a listing that matches
        // the bytes.
        return PackageFile{path, content.size(), crypto::md5_hex(content), origin.url(url_path)};
    }
    PackageFile serve(const std::string& path, const std::string& content) {
        return serve(path, content, Route::ok(content));
    }
    LabPackage package(std::int64_t id, std::vector<PackageFile> files, std::string entry = "index.html") {
        return LabPackage{id, "Circuits", "2024-06-01T10:00:00Z", "2024-06-02T08:00:00Z", std::move(entry),
                          std::move(files)};
    }
    LabSummary download(const LabPackage& p) { return download_with(labs, p); }
    // Blocks the test thread until the coroutine ends. A failure comes out of this call as an
    // exception, which download_error turns into its text, so when either returns the run has
    // finished its cleanup and the folders can be inspected.
    LabSummary download_with(std::shared_ptr<OfflineLabs> state, LabPackage p) {
        return t.runtime.block_on(offline_lab_download(t.app, std::move(state), std::move(p)));
    }
    std::string download_error(const LabPackage& p) {
        return error_of([&] { download(p); });
    }
    // Without a `state` the fixture's own labs answer; a test passes another one to look at the
    // same disk through a later run. The status is an EXPECT, so a bad answer is reported and the
    // body is still compared.
    std::string served(std::string_view path, OfflineLabs* state = nullptr) {
        auto r = serve_lab_file(state ? *state : *labs, "GET", path);
        EXPECT_EQ(r.status, 200) << path;
        return {r.body.begin(), r.body.end()};
    }
    // Returns every event since the fixture was built, not those of the latest download. A test
    // with more than one run must subtract the count it took before.
    std::vector<json::Value> progress_events() const {
        std::vector<json::Value> out;
        for (const auto& [name, payload] : t.sink->events()) {
            EXPECT_EQ(name, "offline-lab-progress");
            out.push_back(json::parse(payload));
        }
        return out;
    }
    // Sorted because directory iteration has no defined order. A root that does not exist yet
    // gives an empty list, the same as an empty root, so leftover staging folders show up as extra
    // names.
    std::vector<std::string> root_entries() const {
        std::vector<std::string> names;
        if (!fs::exists(machine.root())) return names;
        for (const auto& e : fs::directory_iterator(machine.root())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::size_t requests_for(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : origin.requests()) n += r.path == path;
        return n;
    }

    HttpOrigin origin{HttpOrigin::Scheme::Https};
    velquor::testing::TestApp t;
    LabMachine machine;
    // Built from `machine`, so it has to be declared after it: members are initialised in
    // declaration order.
    std::shared_ptr<OfflineLabs> labs = machine.start(trusting_test_ca());
};

TEST_F(LabDownload, DownloadsServesAndSurvivesARestart) {
    std::string big(300'000, '\0');
    // The term i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so byte 0 is 0 but
    // byte 256 is 1 (1793 modulo 256). Chunks that are lost, repeated or swapped then change the
    // content instead of going unnoticed.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    const std::string html = "<html>lab</html>";
    // The mix covers the awkward shapes in one run: a body without an announced length, an empty
    // file, a path in a subfolder and a path with a space.
    auto p = package(21, {serve("index.html", html), serve("js/app.js", "run()"),
                          serve("media/big.bin", big, std::move(Route::ok(big).without_length())),
                          serve("css/s.css", ""), serve("data/x.json", "{}"), serve("a b.txt", "spaced")});
    p.files[1].md5.reset();  // no MD5: only the size is checked
    // The listing may spell the MD5 in upper case; the check has to ignore case, and the index
    // check further down expects lower case all the same.
    for (char& c : *p.files[0].md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const LabSummary summary = download(p);
    // In numbers: 16 + 5 + 300000 + 0 + 2 + 6 = 300029 bytes.
    const std::uint64_t total = html.size() + 5 + big.size() + 0 + 2 + 6;
    EXPECT_EQ(summary, (LabSummary{21, "Circuits", "index.html", "2024-06-01T10:00:00Z", "2024-06-02T08:00:00Z",
                                   total, 6}));

    // One event per file; done_files runs 1..6, the last reports every byte.
    auto events = progress_events();
    // An ASSERT, because events.back() and the indexing below need the events to be there.
    ASSERT_EQ(events.size(), 6u);
    std::set<std::uint64_t> done;
    for (const auto& e : events) {
        EXPECT_EQ(e.find("lab_id")->as_u64(), 21u);
        EXPECT_EQ(e.find("total_files")->as_u64(), 6u);
        EXPECT_EQ(e.find("total_bytes")->as_u64(), total);
        done.insert(e.find("done_files")->as_u64());
    }
    // The set shows that no count is skipped or sent twice; it says nothing about order, which the
    // next loop checks.
    EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    // Files finish on several threads, yet the events go out in order.
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].find("done_files")->as_u64(), events[i - 1].find("done_files")->as_u64() + 1);
        // Bytes may stay equal between two events, since css/s.css adds none, so this is "not
        // less" where the file count must rise by exactly one.
        EXPECT_GE(events[i].find("done_bytes")->as_u64(), events[i - 1].find("done_bytes")->as_u64());
    }
    // Compares the written text, so the field names and their order are pinned along with the
    // values.
    EXPECT_EQ(json::write(events.back()),
              R"({"lab_id":21,"done_files":6,"total_files":6,"done_bytes":)" + std::to_string(total) +
                  R"(,"total_bytes":)" + std::to_string(total) + "}");

    EXPECT_EQ(served("/21"), html);
    EXPECT_EQ(served("/21/media/big.bin"), big);
    EXPECT_EQ(served("/21/css/s.css"), "");
    EXPECT_EQ(served("/21/a%20b.txt"), "spaced");
    // Only the installed folder is left: the staging folder must be gone after a success too.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"21"}));
    // The empty file still takes 28 bytes on disk, so a stored blob is longer than its content,
    // and it lies under a name derived from the path rather than under the path itself.
    EXPECT_EQ(fs::file_size(machine.root() / "21" / lab_blob_name("css/s.css")), 28u);

    // The index holds the computed lower-case MD5, also where none was listed.
    auto index = load_lab_index(*labs, 21);
    EXPECT_EQ(index->files.at("index.html").md5, crypto::md5_hex(html));
    EXPECT_EQ(index->files.at("js/app.js").md5, crypto::md5_hex("run()"));

    // A new run reads the index from disk and serves the same bytes.
    auto next_run = machine.start(trusting_test_ca());
    // Both states share the machine's folder and key store but not their memory, so this answer
    // has to come from disk.
    EXPECT_EQ(served("/21/media/big.bin", next_run.get()), big);
    EXPECT_EQ(list_labs(*next_run), std::vector<LabSummary>{summary});
}

TEST_F(LabDownload, AnUpdateFetchesOnlyWhatChanged) {
    auto first = package(8, {serve("index.html", "v1 page"), serve("same.js", "unchanged"),
                             serve("nomd5.css", "p{}"), serve("gone.txt", "old")});
    // Installed without a listed MD5. The index holds a computed one anyway, but the second
    // listing below also lacks it, and the listing's MD5 is what a reuse needs.
    first.files[2].md5.reset();
    download(first);
    origin.route("/same.js", Route::status(500));  // must not be asked for again
    // Remembers the count after the first install, so that the checks below measure what the later
    // runs add.
    const std::size_t asked_before = requests_for("/same.js");

    auto second = package(8, {serve("index.html", "v2 page!"), serve("same.js", "unchanged"),
                              serve("nomd5.css", "p{}"), serve("new.txt", "new")});
    second.files[1].md5 = crypto::md5_hex("unchanged");
    // Upper case again: deciding that a file is unchanged must ignore case just as the integrity
    // check does, or this file would be fetched a second time.
    for (char& c : *second.files[1].md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    second.files[2].md5.reset();
    // The first run already sent its events to the same sink; the difference leaves the four of
    // the second run, one of them for the copied file.
    const std::size_t events_before = progress_events().size();
    const LabSummary summary = download(second);

    EXPECT_EQ(requests_for("/same.js"), asked_before) << "an unchanged file is copied, not fetched";
    // One request from each of the two runs, although size and content are the same both times.
    EXPECT_EQ(requests_for("/nomd5.css"), 2u) << "without an MD5 a file is always fetched";
    EXPECT_EQ(progress_events().size() - events_before, 4u) << "the copied file still reports progress";
    EXPECT_EQ(summary.file_count, 4u);
    EXPECT_EQ(served("/8/same.js"), "unchanged");
    EXPECT_EQ(served("/8/"), "v2 page!");
    EXPECT_EQ(served("/8/new.txt"), "new");
    // The new listing replaces the installed copy as a whole, so a file it no longer names is gone
    // rather than left over from the old version.
    EXPECT_EQ(serve_lab_file(*labs, "GET", "/8/gone.txt").status, 404);
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"8"}));

    // When the installed blob is missing, the unchanged file is fetched.
    fs::remove(machine.root() / "8" / lab_blob_name("same.js"));
    origin.route("/same.js", Route::ok("unchanged"));
    download(second);
    // Matching MD5s are not enough for a copy: the blob must exist as well. The run falls back to
    // a single fetch instead of failing.
    EXPECT_EQ(requests_for("/same.js"), asked_before + 1);
    EXPECT_EQ(served("/8/same.js"), "unchanged");
}

// Every failure ends the run, removes the staging folder and keeps the
// installed copy serving; the mark is released so a new run may start.
TEST_F(LabDownload, AFailedFileKeepsTheInstalledCopy) {
    download(package(5, {serve("index.html", "installed")}));
    const std::string body = "0123456789";
    // The body is 10 bytes long. Listed as 9 with a length, it is refused on the announced size;
    // without a length the excess shows while reading, and listed as 11 the shortage shows at the
    // end. An empty `md5` leaves the size as the sole check on the content.
    struct Case {
        const char* why;
        Route route;
        std::uint64_t listed_size;
        std::optional<std::string> md5;
        std::string text;
    } cases[] = {
        {"wrong MD5", Route::ok(body), 10, crypto::md5_hex("other"), "f.bin failed its integrity check"},
        {"announced length differs", Route::ok(body), 9, std::nullopt, "f.bin: size does not match the listing"},
        {"longer body without a length", std::move(Route::ok(body).without_length()), 9, std::nullopt,
         "f.bin: larger than the listing"},
        {"shorter body without a length", std::move(Route::ok(body).without_length()), 11, std::nullopt,
         "f.bin: smaller than the listing"},
        {"status", Route::status(404, "nope"), 4, std::nullopt, "f.bin: download failed: HTTP 404"},
        {"redirect to http", Route::redirect(302, "http://127.0.0.1:1/f.bin"), 10, std::nullopt,
         "f.bin: download failed: redirected to a URL that is not https"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The route is moved out of the case, which is why the loop takes a non-const reference
        // and a case can be used once.
        origin.route("/f.bin", std::move(c.route));
        // The first file is good and differs from the installed page. If the failing run put any
        // of its files in place, /5/ would answer "new page" below.
        auto p = package(5, {serve("index.html", "new page"),
                             PackageFile{"f.bin", c.listed_size, c.md5, origin.url("/f.bin")}});
        EXPECT_EQ(download_error(p), c.text);
        EXPECT_EQ(root_entries(), (std::vector<std::string>{"5"}));
        EXPECT_EQ(served("/5/"), "installed");
        EXPECT_EQ(list_labs(*labs).size(), 1u);
        EXPECT_FALSE(labs->is_downloading(5));
    }
    // A cut connection fails with the client's words.
    origin.route("/f.bin", std::move(Route::ok(body).cut_after(3)));
    // Three of ten bytes arrive before the connection drops. The file is listed as index.html but
    // fetched from /f.bin, so the message shows that errors name the listed path and not the URL.
    // Just the beginning is compared, as the rest is the transport's own wording.
    const std::string cut = download_error(package(5, {PackageFile{"index.html", 10, std::nullopt, origin.url("/f.bin")}}));
    EXPECT_TRUE(cut.starts_with("index.html: download failed: the connection failed: ")) << cut;
    EXPECT_EQ(served("/5/"), "installed");
}

TEST_F(LabDownload, StoredHeadersArePrintableAndIdentityIsNoCoding) {
    const std::string gz = deflated("let coded = true;", 31);
    // Three header cases in one package: "identity" in mixed case counts as no coding, a real
    // coding is kept, and a content type with bytes outside ASCII is dropped without failing the
    // download.
    auto p = package(3, {serve("index.html", "x", std::move(Route::ok("x").header("Content-Encoding", "IdEnTiTy"))),
                         serve("app.js.gz", gz, std::move(Route::ok(gz)
                                                                .header("Content-Type", "application/javascript; q=1")
                                                                .header("Content-Encoding", "gzip"))),
                         serve("odd.dat", "o", std::move(Route::ok("o").header("Content-Type", "text/pl\xc3\xa4in")))});
    download(p);
    auto index = load_lab_index(*labs, 3);
    EXPECT_EQ(index->files.at("index.html").content_encoding, std::nullopt);
    EXPECT_EQ(index->files.at("app.js.gz").content_type, "application/javascript; q=1");
    EXPECT_EQ(index->files.at("app.js.gz").content_encoding, "gzip");
    EXPECT_EQ(index->files.at("odd.dat").content_type, std::nullopt);
    // Stored as it came; served decoded.
    auto r = serve_lab_file(*labs, "GET", "/3/app.js.gz");
    // No Content-Encoding here although the index holds gzip: the body is sent decoded, and
    // announcing the coding would describe bytes that are no longer there.
    EXPECT_EQ(r.headers, (ipc::HeaderList{{"Content-Type", "application/javascript; q=1"},
                                            {"Cache-Control", "no-store"},
                                            {"X-Content-Type-Options", "nosniff"}}));
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "let coded = true;");
}

TEST_F(LabDownload, OneRunPerLabAtATime) {
    // The stall keeps the first run busy long enough for the refusals below to meet it while it is
    // still marked as downloading.
    origin.route("/slow", std::move(Route::ok("slow").stall_before_head(1500ms)));
    auto slow = package(4, {PackageFile{"index.html", 4, std::nullopt, origin.url("/slow")}});
    // Shared because the task and the test both outlive the spawn statement, and a std::promise
    // cannot be copied into the lambda.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto done = promise->get_future();
    t.runtime.spawn([this, slow, promise]() -> runtime::Task<> {
        try {
            co_await offline_lab_download(t.app, labs, slow);
            promise->set_value("ok");
        } catch (const Error& e) {
            promise->set_value(e.context());
        }
    });
    // Spawning does not mean started. Without this wait the download below could take the mark
    // first, and the slow run would be the one refused.
    ASSERT_TRUE(eventually([&] { return labs->is_downloading(4); }));

    EXPECT_EQ(download_error(package(4, {serve("index.html", "x")})), "This lab is already downloading");
    // Removal respects the same mark, so a lab's folder cannot disappear under a running download.
    EXPECT_EQ(error_of([&] { remove_lab(*labs, 4); }), "This lab is downloading");
    download(package(6, {serve("index.html", "other lab")}));  // another lab goes on meanwhile

    // A bounded wait turns a hang into a failed test instead of a blocked one.
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(done.get(), "ok");
    EXPECT_FALSE(labs->is_downloading(4));
    EXPECT_EQ(served("/4/"), "slow");
    // The mark must be released after a success as well, not just after a failure, and the new run
    // replaces the installed page.
    download(package(4, {serve("index.html", "again")}));
    EXPECT_EQ(served("/4/"), "again");
}

TEST_F(LabDownload, NeverMoreThanFourFilesInFlight) {
    // Each file stalls before its head, so the downloads overlap as much as
    // the limit allows; the origin counts how many it held at once.
    std::vector<PackageFile> files;
    for (int i = 0; i < 8; ++i) {
        const std::string path = "f" + std::to_string(i);
        files.push_back(serve(path, path, std::move(Route::ok(path).stall_before_head(400ms))));
    }
    // Renamed after serving, since a package needs its entry file in the list. The URL stays /f0,
    // so size and MD5 still match.
    files[0].path = "index.html";
    download(package(2, files));
    EXPECT_EQ(origin.request_count(), 8u);
    EXPECT_LE(origin.most_requests_at_once(), 4u);
    // The upper bound is the rule under test. The lower one is loose on purpose: timing decides
    // how many of the four slots overlap, but a run that fetched one file after another would
    // reach just 1.
    EXPECT_GE(origin.most_requests_at_once(), 2u) << "the files are fetched side by side";
}

TEST_F(LabDownload, TheFirstFailureDropsTheRequestsInFlight) {
    std::vector<PackageFile> files;
    // These three and the failing index.html fill the four slots, so "never" has to wait for a
    // free one, which the failure must not hand to it.
    for (int i = 0; i < 3; ++i) {
        const std::string path = "slow" + std::to_string(i);
        files.push_back(serve(path, path, std::move(Route::ok(path).stall_before_head(30s))));
    }
    files.push_back(PackageFile{"index.html", 1, std::nullopt, origin.url("/missing")});
    files.push_back(serve("never", "never"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(download_error(package(2, files)), "index.html: download failed: HTTP 404");
    // The slow answers take 30 seconds. Staying under 20 is possible only if the failure drops
    // them instead of waiting for them to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(requests_for("/never"), 0u) << "no file starts after a failure";
    EXPECT_TRUE(root_entries().empty());
}

// At exit the runtime takes no further jobs: the files in flight end, no
// other file starts, and the staging folder is cleared at the next start.
TEST_F(LabDownload, AnAbandonedRunStartsNoFurtherFile) {
    std::vector<PackageFile> files;
    // Four stalled files take every slot, which leaves index.html waiting as the fifth.
    for (int i = 0; i < 4; ++i) {
        const std::string path = "slow" + std::to_string(i);
        files.push_back(serve(path, path, std::move(Route::ok(path).stall_before_head(1s))));
    }
    files.push_back(serve("index.html", "late"));
    auto p = package(3, files);
    t.runtime.spawn([this, p]() -> runtime::Task<> { co_await offline_lab_download(t.app, labs, p); });
    // Shutdown must find all four requests under way; called earlier, it could stop the run before
    // it started and the checks below would prove less.
    ASSERT_TRUE(eventually([&] { return origin.request_count() >= 4; }));

    t.runtime.shutdown();
    EXPECT_EQ(requests_for("/index.html"), 0u);
    // Checked without polling: when shutdown returns, the abandoned run has to have given up its
    // mark already.
    EXPECT_FALSE(labs->is_downloading(3));
    auto left = root_entries();
    ASSERT_EQ(left.size(), 1u);
    // The folder name carries the lab id and then a staging part, which tells it apart from an
    // installed lab; the next start clears it.
    EXPECT_TRUE(left[0].starts_with("3.staging-")) << left[0];
    machine.start();
    EXPECT_TRUE(root_entries().empty());
}

TEST_F(LabDownload, WithoutTheKeyNothingIsCreatedOrFetched) {
    machine.store->fail_reads("no keyring");
    machine.store->fail_writes("no keyring");
    fs::create_directories(machine.root() / "1");  // existing data: no new key may be made
    // A new state, so that it meets the failing store; the fixture's own was started while the
    // store still worked.
    auto state = machine.start(trusting_test_ca());
    auto p = package(2, {serve("index.html", "x")});
    EXPECT_EQ(error_of([&] { download_with(state, p); }), "The credential store is unavailable: no keyring");
    EXPECT_EQ(origin.request_count(), 0u);
    // Folder 1 is untouched and nothing appeared for lab 2: the key is needed before anything is
    // staged or requested.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"1"}));
    EXPECT_FALSE(state->is_downloading(2));
}

TEST_F(LabDownload, AClientThatCannotStartRemovesItsStagingFolder) {
    net::ClientSettings broken = trusting_test_ca();
    broken.ca_file = machine.dir / "no-such-ca.pem";
    auto state = machine.start(broken);
    // The key is available here, so the run gets further than in the test above and fails when the
    // client loads its CA file. No request has been made, yet the folder cleanup must still
    // happen.
    const std::string text = error_of([&] { download_with(state, package(2, {serve("index.html", "x")})); });
    EXPECT_TRUE(text.starts_with("Could not start the download: ")) << text;
    EXPECT_TRUE(root_entries().empty());
}

TEST(LabPackageCheck, FirstFailureInOrder) {
    auto file = [](std::string path, std::uint64_t size = 1, std::string url = "https://h/x") {
        return PackageFile{std::move(path), size, std::nullopt, std::move(url)};
    };
    // The defaults pass every check: id 1, entry "a", filled stamps, and an empty name, which is
    // allowed. A case therefore states just what it breaks.
    auto pkg = [](std::vector<PackageFile> files, std::int64_t id = 1, std::string entry = "a") {
        return LabPackage{id, "", "u", "i", std::move(entry), std::move(files)};
    };
    // Exactly 3000 files are accepted and 3001 refused. The first keeps the path "a" to satisfy
    // the entry check, and the others are renamed because a repeated path is itself refused.
    std::vector<PackageFile> many(3000, file("a"));
    for (std::size_t i = 1; i < many.size(); ++i) many[i].path = "f" + std::to_string(i);
    std::vector<PackageFile> too_many = many;
    too_many.push_back(file("extra"));
    // 500 * 1024 * 1024 bytes for all files together; a sum that reaches it exactly still passes.
    constexpr std::uint64_t kMax = 524'288'000;
    // Adding 2 to this wraps round to 1, so a plain sum would slip under the limit; the total has
    // to be checked without overflowing.
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    LabPackage no_stamp = pkg({file("a")});
    no_stamp.issued_at.clear();

    struct Case {
        LabPackage p;
        std::string text;
    } cases[] = {
        {pkg({file("a")}), ""},
        {pkg(many), ""},
        {pkg({file("a", kMax)}), ""},
        {pkg({file("a", kMax / 2), file("b", kMax - kMax / 2)}), ""},
        {pkg({file("C:/x"), file("a")}), ""},
        {pkg({file("/a")}, 0), "Invalid lab"},
        {pkg({}, -4), "Invalid lab"},
        {pkg({}), "This lab has too many files to download"},
        {pkg(too_many), "This lab has too many files to download"},
        {pkg({file("a", kMax + 1)}), "This lab is too large to download"},
        {pkg({file("a", kHuge), file("b", 2)}), "This lab is too large to download"},
        {no_stamp, "The download list is incomplete"},
        {pkg({file("a"), file("b\\c")}), "The download list has an invalid path: b\\c"},
        {pkg({file("a"), file("x/../y")}), "The download list has an invalid path: x/../y"},
        {pkg({file("a"), file("b"), file("a")}), "The download list has an invalid path: a"},
        {pkg({file("a", 1, "HTTPS://h/x"), file("/bad")}), "a is not served over https"},
        {pkg({file("a", 1, "http://h/x")}), "a is not served over https"},
        {pkg({file("a", 1, "https:/")}), "a is not served over https"},
        {pkg({file("a"), file("b", 1, "ftp://x")}), "b is not served over https"},
        {pkg({file("A")}), "The download list does not include the lab's entry file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.text.empty()) {
            EXPECT_NO_THROW(validate_lab_package(c.p));
        } else {
            EXPECT_EQ(error_of([&] { validate_lab_package(c.p); }), c.text);
        }
    }
}

TEST(LabPackageReader, ObjectAndArrayForms) {
    // Fields come in any order, the unknown "x" is skipped, and an object and an array stand side
    // by side in one file list. A missing md5 and a null one both read as no MD5.
    const char* object = R"({"files":[{"url":"https://h/a","size":3,"path":"a","x":1},)"
                         R"(["b",0,null,"https://h/b"]],"entry":"a","issued_at":"i","updated_at":"u","name":"","lab_id":7})";
    auto p = json::read_text<LabPackage>(object);
    EXPECT_EQ(p.lab_id, 7);
    ASSERT_EQ(p.files.size(), 2u);
    EXPECT_EQ(p.files[0].md5, std::nullopt);
    EXPECT_EQ(p.files[1].url, "https://h/b");
    // The reader keeps the MD5 as written and does not judge its form or case.
    EXPECT_EQ(json::read_text<LabPackage>(R"([7,"n","u","i","a",[["a",1,"ABC","https://h/a"]]])").files[0].md5, "ABC");

    // Arrays have no names to go by, so even an absent MD5 needs its null and four elements are
    // required. 9223372036854775808 is one more than a signed 64-bit id can hold.
    const std::pair<const char*, const char*> refused[] = {
        {R"([7,"n","u","i","a"])", "struct LabPackage with 6 elements"},
        {R"([7,"n","u","i","a",[["a",1,"https://h/a"]]])", "struct PackageFile with 4 elements"},
        {R"({"lab_id":7,"lab_id":7})", "duplicate field `lab_id`"},
        {R"({"lab_id":7,"name":"n","updated_at":"u","issued_at":"i","files":[]})", "missing field `entry`"},
        {R"({"lab_id":9223372036854775808})", "invalid value"},
        {R"({"lab_id":7.5})", "invalid type"},
        {R"([7,"n","u","i","a",[["a",-1,null,"https://h/a"]]])", "invalid value"},
        {R"([7,null,"u","i","a",[]])", "invalid type: null, expected a string"},
        {"5", "expected struct LabPackage"},
    };
    for (const auto& [text, part] : refused) {
        const std::string error = error_of([&] { json::read_text<LabPackage>(text); });
        // Looks for a fragment, because the full message may hold more than the part that matters
        // here.
        EXPECT_NE(error.find(part), std::string::npos) << text << " -> " << error;
    }
}

}  // namespace
}  // namespace velquor::offline_labs
