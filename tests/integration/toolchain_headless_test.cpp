// The toolchain installer through `velquor --headless`, against a loopback
// HTTPS origin serving fixture toolchains (wrapper scripts over the system's
// compilers) packed as the linux rows' archives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "crypto/digest.hpp"
#include "fixtures/archive_builder.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_tls.hpp"
#include "fixtures/toolchains.hpp"
#include "headless_process.hpp"
#include "modules/bundled_compilers/download_table.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::ArchiveFormat;
using velquor::testing::ArchiveItem;
using velquor::testing::HeadlessProcess;
using velquor::testing::HttpOrigin;
using velquor::testing::Route;
namespace fs = std::filesystem;
namespace vt = velquor::testing;
namespace bc = velquor::bundled_compilers;

// Runs the toolchain installer end to end in headless processes whose downloads are pointed at a
// local HTTPS server. serve packs a fixture toolchain, routes it under the path of the language's
// download row and records its digest; sources_args writes the server's address, its certificate
// and the digests to a file and returns the switch that names it. The order is therefore serve,
// then sources_args, then the process. The tests read the outcome from answers, progress events,
// the server's request count and the files on disk.
const json::Value& at(const json::Value& v, const char* key) {
    const json::Value* found = v.is_object() ? v.find(key) : nullptr;
    if (!found) throw std::runtime_error(std::string("no key ") + key + " in " + json::write(v));
    return *found;
}

// The folder and the server live in the fixture, while the processes are locals of the test
// bodies, so each process is gone before the server it downloads from and the folder it writes to.
class ToolchainHeadless : public ::testing::Test {
protected:
    vt::TempDir dir;
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    // Keyed by row key and filled by serve. A language that was not served has no entry, which is
    // how the tests reach the refusal for a missing checksum.
    json::Object digests;

    void SetUp() override {
#ifndef VELQUOR_TEST_TOOLCHAIN_SOURCES
        // Skipping in SetUp keeps the test body from running, as each test starts its processes
        // with the switch from sources_args.
        GTEST_SKIP() << "this build does not take test toolchain sources";
#endif
    }

    // Builds the download row with every base replaced by the local server, so the tests work out
    // the same address that the process will ask for.
    bc::CompilerDownloadInfo row(code::Language l) {
        bc::ToolchainSources s = bc::built_in_toolchain_sources();
        for (auto& b : s.bases) b = "127.0.0.1:" + std::to_string(origin.port());
        return bc::get_download_info(platform::current_platform(), l, s);
    }
    std::string path_of(const bc::CompilerDownloadInfo& r) {
        return r.url.substr(("https://127.0.0.1:" + std::to_string(origin.port())).size());
    }

    // Packs the fixture toolchain of a word as the language's row says and serves it.
    std::string serve(code::Language l, Route (*make)(std::string) = nullptr) {
        const auto r = row(l);
        const std::string word(code::folder_word(l));
        // Everything lies under one top folder, "tc/", which is still part of the path after
        // installation, as the get_compiler_path answer shows.
        std::vector<ArchiveItem> items{ArchiveItem::folder("tc/"), ArchiveItem::folder("tc/bin/")};
        // The files are scripts that get run, so they need the executable bits.
        for (auto& [name, text] : vt::fixture_toolchain_files(word))
            items.push_back(ArchiveItem::file("tc/bin/" + name, text, 0755));
        const fs::path file = dir / ("archive-" + word);
        // The format follows the row, so the archive agrees with the extension in its address;
        // whatever is neither of the two tar kinds is packed as zip.
        write_test_archive(file,
                           r.archive_type == bc::ArchiveType::TarXz   ? ArchiveFormat::TarXz
                           : r.archive_type == bc::ArchiveType::TarGz ? ArchiveFormat::TarGz
                                                                      : ArchiveFormat::Zip,
                           items);
        const std::string bytes = vt::read_file(file);
        // make gets a copy, because the bytes are still needed for the digest and the return
        // value. Without make the route answers with range support.
        origin.route(path_of(r), make ? make(bytes) : std::move(Route::ok(bytes).ranges()));
        // The digest is that of the whole archive even when the route stalls half-way, and serving
        // a language again replaces its entry.
        digests.insert_or_assign(r.row_key, crypto::sha256_hex(bytes));
        return bytes;
    }

    // Writes the digests as they are at this moment. A later serve or a changed digest does not
    // reach the file until this is called again.
    std::vector<std::string> sources_args() {
        const fs::path file = dir / "sources.json";
        json::Object o{{"host", "127.0.0.1:" + std::to_string(origin.port())},
                       {"ca_file", vt::test_tls().ca_certificate.string()},
                       {"sha256", json::Value(digests)}};
        vt::write_file(file, json::write(json::Value(std::move(o))));
        return {"--test-toolchain-sources", file.string()};
    }

    // Static and given the process, since some tests run more than one. The id ties the answer to
    // its request, and the default limit leaves room for a download, an unpacking and a
    // compilation.
    static json::Value call(HeadlessProcess& p, int id, const std::string& cmd, json::Object args,
                            std::chrono::milliseconds limit = 60s) {
        json::Object line{{"id", id}, {"cmd", cmd}, {"args", json::Value(std::move(args))}};
        p.send(json::write(json::Value(std::move(line))));
        return p.answer(id, limit);
    }

    // Looks for the folder names of an unfinished swap, such as "node.tmp" and "node.old". The
    // store must exist, or the iterator throws.
    static bool has_leftovers(const fs::path& store) {
        for (const auto& e : fs::directory_iterator(store)) {
            const std::string n = e.path().filename().string();
            if (n.ends_with(".tmp") || n.ends_with(".old")) return true;
        }
        return false;
    }
};

TEST_F(ToolchainHeadless, FirstCRunInstallsThenRuns) {
    serve(code::Language::C);
    HeadlessProcess p(dir.path(), sources_args());
    const json::Value ran = call(p, 1, "run_code",
                                 {{"language", "c"},
                                  {"code", "#include <stdio.h>\nint main(void) { printf(\"hi\\n\"); return 0; }"}});
    ASSERT_TRUE(ran.find("ok")) << json::write(ran);
    EXPECT_EQ(at(at(ran, "ok"), "output").as_string(), "hi\n");

    // The run's own records frame the installation's.
    std::vector<std::string> underscore;
    // Only the underscore name is collected, because each record is also sent under the hyphen
    // name and would be counted twice.
    for (const json::Value& e : p.events())
        if (at(e, "event").as_string() == "compiler_download_progress")
            underscore.push_back(json::write(at(e, "payload")));
    // Fatal, because front(), back() and index 1 are read next.
    ASSERT_GE(underscore.size(), 3u);
    EXPECT_EQ(underscore.front(),
              R"({"stage":"checking","message":"gcc compiler not found, starting download...","progress":0,"language":"c"})");
    EXPECT_EQ(underscore.back(),
              R"({"stage":"complete","message":"gcc compiler installed successfully!","progress":100,"language":"c"})");
    // The installer's records carry "currentCompiler" where the run's own carry "language"; the
    // interactive test tells the two apart by that.
    EXPECT_EQ(underscore[1],
              R"({"stage":"checking","message":"Checking gcc compiler installation...","progress":1,"currentCompiler":"gcc"})");
    // The marker is named after the toolchain, gcc, not after the language.
    EXPECT_TRUE(fs::exists(p.data_dir() / "bundled-compilers" / ".gcc-ready"));
    p.close_input();
    EXPECT_EQ(p.wait_exit()->code(), 0) << p.stderr_text();
}

TEST_F(ToolchainHeadless, InteractiveRunInstallsThenStarts) {
    serve(code::Language::C);
    HeadlessProcess p(dir.path(), sources_args());
    // A toolchain without a digest is refused before a session exists.
    EXPECT_EQ(json::write(call(p, 1, "run_code_interactive",
                               {{"language", "JS"}, {"code", "console.log(1)"}, {"sessionId", "js"}})),
              R"({"id":1,"error":"Failed to install compiler: No SHA-256 checksum is configured for the node toolchain of linux-x64; it cannot be installed safely"})");
    // The answer is null and says nothing about the program's result; its output and its end come
    // as "process-output" events.
    EXPECT_EQ(json::write(call(p, 2, "run_code_interactive",
                               {{"language", "C"},
                                {"code", "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }"},
                                {"sessionId", "c"}})),
              R"({"id":2,"ok":null})");
    auto output = [](const std::vector<json::Value>& events, const std::string& session, const std::string& type) {
        std::string out;
        for (const json::Value& e : events) {
            if (at(e, "event").as_string() != "process-output") continue;
            const json::Value& payload = at(e, "payload");
            if (at(payload, "session_id").as_string() == session && at(payload, "output_type").as_string() == type)
                out += at(payload, "data").as_string();
        }
        return out;
    };
    // An "exit" record marks the end of the run, so the snapshot taken after it holds the
    // program's output.
    ASSERT_TRUE(p.wait_for_events([&](const auto& ev) { return !output(ev, "c", "exit").empty(); }, 30s))
        << p.stderr_text();
    const std::vector<json::Value> events = p.events();
    EXPECT_EQ(output(events, "c", "stdout"), "hi\n");
    // The refused session never started, so it has no exit record.
    EXPECT_EQ(output(events, "js", "exit"), "");

    // Each run sent its own "checking" record first (the language as sent)
    // and no closing one; the installer's records lie between.
    std::vector<std::string> run_records;
    std::size_t installer_records = 0;
    for (const json::Value& e : events) {
        if (at(e, "event").as_string() != "compiler_download_progress") continue;
        if (at(e, "payload").find("language"))
            run_records.push_back(json::write(at(e, "payload")));
        else
            ++installer_records;
    }
    // The calls were made one after the other, so the records stand in that order, and each keeps
    // the spelling of the language that was sent.
    EXPECT_EQ(run_records, (std::vector<std::string>{
        R"({"stage":"checking","message":"node compiler not found, starting download...","progress":0,"language":"JS"})",
        R"({"stage":"checking","message":"gcc compiler not found, starting download...","progress":0,"language":"C"})"}));
    EXPECT_GT(installer_records, 3u);
    EXPECT_TRUE(fs::exists(p.data_dir() / "bundled-compilers" / ".gcc-ready"));
    EXPECT_FALSE(fs::exists(p.data_dir() / "bundled-compilers" / ".node-ready"));
    // Only the gcc archive was asked for: the node request was refused before it reached the
    // server.
    EXPECT_EQ(origin.request_count(), 1u);
    p.close_input();
    EXPECT_EQ(p.wait_exit()->code(), 0) << p.stderr_text();
}

TEST_F(ToolchainHeadless, DownloadThatMissesItsChecksumIsSaidAsSuch) {
    serve(code::Language::JavaScript);
    // Puts a well-formed digest of 64 hex digits in place of the one serve recorded. This has to
    // happen before sources_args writes the digests out.
    digests.insert_or_assign(row(code::Language::JavaScript).row_key, std::string(64, '0'));
    HeadlessProcess p(dir.path(), sources_args());
    // The two commands word the same failure differently: a run names the compiler and adds advice
    // about the connection, while install_compiler, below, only puts its own prefix before the
    // installer's message.
    EXPECT_EQ(at(call(p, 1, "run_code", {{"language", "javascript"}, {"code", "console.log(1)"}}), "error").as_string(),
              "node compiler could not be downloaded: The node download did not match its checksum. Archive deleted - "
              "please retry installation. Please check your internet connection and try again.");
    EXPECT_EQ(json::write(call(p, 2, "install_compiler", {{"language", "javascript"}})),
              R"({"id":2,"error":"Failed to install compiler: The node download did not match its checksum. Archive deleted - please retry installation."})");
    const std::string error_record =
        "{\"stage\":\"error\",\"message\":\"\u2717 The node download did not match its checksum. Archive deleted - "
        "please retry.\",\"progress\":60,\"currentCompiler\":\"node\"}";
    // Searches all the events, since the record's place among the others does not matter and both
    // attempts may send it.
    bool told = false;
    for (const json::Value& e : p.events())
        told = told || (at(e, "event").as_string() == "compiler_download_progress" &&
                        json::write(at(e, "payload")) == error_record);
    EXPECT_TRUE(told);
    // The rejected archive must be gone, or the next attempt would find bad bytes on disk.
    EXPECT_FALSE(fs::exists(p.data_dir() / "compiler-downloads" / "node.tar.xz"));
    EXPECT_EQ(origin.request_count(), 2u);  // each attempt fetched it afresh
    p.close_input();
    EXPECT_EQ(p.wait_exit()->code(), 0) << p.stderr_text();
}

TEST_F(ToolchainHeadless, ManagementCommands) {
    serve(code::Language::Java);
    HeadlessProcess p(dir.path(), sources_args());
    EXPECT_EQ(json::write(call(p, 1, "get_available_languages", {})),
              R"({"id":1,"ok":["c","cpp","java","javascript","php","python"]})");
    // A known language that is not installed yields false, and its path null; only an unknown
    // language, further down, is an error.
    EXPECT_EQ(json::write(call(p, 2, "check_compiler", {{"language", "java"}})), R"({"id":2,"ok":false})");
    EXPECT_EQ(json::write(call(p, 3, "get_compiler_path", {{"language", "Java"}})), R"({"id":3,"ok":null})");
    EXPECT_EQ(json::write(call(p, 4, "check_compiler", {{"language", "ruby"}})),
              R"({"id":4,"error":"Unknown language: ruby"})");
    // "Java" and "JAVA" are accepted like "java", so the spelling of the language does not depend
    // on case.
    EXPECT_EQ(json::write(call(p, 5, "install_compiler", {{"language", "JAVA"}})), R"({"id":5,"ok":null})");
    EXPECT_EQ(json::write(call(p, 6, "check_compiler", {{"language", "java"}})), R"({"id":6,"ok":true})");
    const json::Value path = call(p, 7, "get_compiler_path", {{"language", "java"}});
    EXPECT_EQ(at(path, "ok").as_string(), (p.data_dir() / "bundled-compilers" / "java" / "tc" / "bin" / "java").string());
    // A toolchain without a digest is not fetched.
    EXPECT_EQ(json::write(call(p, 8, "install_compiler", {{"language", "javascript"}})),
              R"({"id":8,"error":"Failed to install compiler: No SHA-256 checksum is configured for the node toolchain of linux-x64; it cannot be installed safely"})");

    // Each record went out on both names; status lines on the hyphen name only.
    std::size_t underscore = 0, hyphen_records = 0;
    for (const json::Value& e : p.events()) {
        const std::string name = at(e, "event").as_string();
        if (name == "compiler_download_progress") ++underscore;
        // The hyphen name also carries status lines that are not objects, so only object payloads
        // are counted.
        if (name == "compiler-download-progress" && at(e, "payload").is_object()) ++hyphen_records;
    }
    // A floor for the count, so that the equality below cannot pass with zero on both sides.
    EXPECT_GT(underscore, 10u);
    EXPECT_EQ(underscore, hyphen_records);
    p.close_input();
    EXPECT_EQ(p.wait_exit()->code(), 0) << p.stderr_text();
}

TEST_F(ToolchainHeadless, KilledMidInstallThenInstalledAgain) {
    // The body stalls half-way, so the first process is killed mid-download.
    serve(code::Language::JavaScript, [](std::string bytes) {
        // Worked out first, because the bytes are moved away in the next statement.
        const std::size_t half = bytes.size() / 2;
        return std::move(Route::ok(std::move(bytes)).stall_after(half, 60s));
    });
    {
        HeadlessProcess p(dir.path(), sources_args());
        p.send(R"({"id":1,"cmd":"install_compiler","args":{"language":"javascript"}})");
        (void)velquor::testing::eventually([&] { return origin.request_count() != 0; }, 20s);
        // The result of the wait is dropped above, so this is the check that the download had
        // begun before the process is killed.
        ASSERT_EQ(origin.request_count(), 1u);
        p.kill_now();
    }
    // Spelled from the test's folder, because the first process and its data_dir() are out of
    // scope here.
    const fs::path store = dir / "data" / "bundled-compilers";
    // Leftovers as a kill between the folder renames would leave them.
    fs::create_directories(store / "node.tmp" / "half");
    fs::create_directories(store / "node.old" / "bin");
    // Replaces the stalling route with one that sends the whole body. The first process is already
    // dead, so only the second one meets it.
    serve(code::Language::JavaScript);
    HeadlessProcess p(dir.path(), sources_args());
    EXPECT_EQ(json::write(call(p, 2, "install_compiler", {{"language", "js"}})), R"({"id":2,"ok":null})");
    // The seeded folders, half-made and old, must both be gone once the installation is complete.
    EXPECT_FALSE(has_leftovers(store));
    EXPECT_EQ(json::write(call(p, 3, "check_compiler", {{"language", "javascript"}})), R"({"id":3,"ok":true})");
    p.close_input();
    EXPECT_EQ(p.wait_exit()->code(), 0) << p.stderr_text();
}

TEST_F(ToolchainHeadless, TwoProcessesMakeOneDownload) {
    // Slow enough that the second process asks while the first downloads.
    serve(code::Language::Java, [](std::string bytes) {
        // Rounded up, so the body takes at most four pieces and a piece is never empty: 1000 bytes
        // give pieces of 251, 251, 251 and 247.
        const std::size_t piece = bytes.size() / 4 + 1;
        return std::move(Route::ok(std::move(bytes)).trickle(piece, 300ms));
    });
    const auto args = sources_args();
    // Both processes get the same folder, so they share one toolchain store and have to agree on
    // who downloads.
    HeadlessProcess a(dir.path(), args);
    HeadlessProcess b(dir.path(), args);
    // Both requests are sent before either answer is awaited; otherwise the installations would
    // run one after the other and nothing would overlap. The equal ids do not clash, as each
    // process answers on its own.
    a.send(R"({"id":1,"cmd":"install_compiler","args":{"language":"java"}})");
    b.send(R"({"id":1,"cmd":"install_compiler","args":{"language":"java"}})");
    EXPECT_EQ(json::write(a.answer(1, 60s)), R"({"id":1,"ok":null})");
    EXPECT_EQ(json::write(b.answer(1, 60s)), R"({"id":1,"ok":null})");
    // Both answers report success, yet the server saw a single request, so one process used what
    // the other had fetched.
    EXPECT_EQ(origin.request_count(), 1u);
    a.close_input();
    b.close_input();
    EXPECT_EQ(a.wait_exit()->code(), 0) << a.stderr_text();
    EXPECT_EQ(b.wait_exit()->code(), 0) << b.stderr_text();
}

}  // namespace

namespace {

// The archive of an attempt that was stopped after its download, during
// unpacking: whole, but smaller than the row's round size.
TEST_F(ToolchainHeadless, AWholeArchiveOnDiskIsUnpackedWithoutAnotherRequest) {
    const std::string bytes = serve(code::Language::C);
    const auto r = row(code::Language::C);
    // Makes sure the case is the one meant: an archive as large as the row's size would not show
    // that a smaller one is accepted as whole.
    ASSERT_LT(bytes.size(), r.size_bytes);
    const fs::path downloads = dir / "data" / "compiler-downloads";
    fs::create_directories(downloads);
    // Placed under the name the installer gives its own download: the toolchain's word and the
    // row's extension.
    vt::write_file(downloads / ("gcc." + std::string(bc::archive_extension(r.archive_type))), bytes);

    HeadlessProcess p(dir.path(), sources_args());
    EXPECT_EQ(json::write(call(p, 1, "install_compiler", {{"language", "c"}})), R"({"id":1,"ok":null})");
    EXPECT_EQ(origin.request_count(), 0u) << "asked again for an archive it had whole";
    EXPECT_EQ(json::write(call(p, 2, "check_compiler", {{"language", "c"}})), R"({"id":2,"ok":true})");
    p.close_input();
    EXPECT_EQ(p.wait_exit()->code(), 0) << p.stderr_text();
}

TEST_F(ToolchainHeadless, AStalledDownloadFailsAtTheIdleLimitAndKeepsItsBytes) {
    std::size_t half = 0;
    serve(code::Language::JavaScript, [](std::string bytes) {
        const std::size_t at = bytes.size() / 2;
        return std::move(Route::ok(std::move(bytes)).stall_after(at, 60s));
    });
    // Taken from the archive serve left on disk, because make is a plain function pointer: the
    // lambda cannot capture anything and so cannot store its number here.
    half = vt::read_file(dir / "archive-node").size() / 2;
    std::vector<std::string> args = sources_args();
    {
        // The same sources with a short idle limit.
        json::Value sources = json::parse(vt::read_file(args[1]));
        // One second is far below the 60 seconds of the stall and the 30 seconds allowed for the
        // answer, so the idle limit is what ends the download.
        sources.as_object().insert_or_assign("download_idle_ms", 1000);
        vt::write_file(args[1], json::write(sources));
    }
    HeadlessProcess p(dir.path(), args);
    const json::Value failed = call(p, 1, "install_compiler", {{"language", "javascript"}}, 30s);
    ASSERT_TRUE(failed.find("error")) << json::write(failed);
    EXPECT_EQ(at(failed, "error").as_string(), "Failed to install compiler: no data arrived for 1 second");
    const auto r = row(code::Language::JavaScript);
    // The partial download has the same name as a whole archive would, so the name alone does not
    // tell whether the file is complete.
    const fs::path part = dir / "data" / "compiler-downloads" / ("node." + std::string(bc::archive_extension(r.archive_type)));
    EXPECT_EQ(fs::file_size(part), half) << "the bytes received stay for the next attempt";
    p.close_input();
    EXPECT_EQ(p.wait_exit()->code(), 0) << p.stderr_text();
}

}  // namespace
