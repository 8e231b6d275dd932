// The decision order of the list fetch against a loopback HTTPS origin.
#include <gtest/gtest.h>

#include <future>

#include "ai_test_support.hpp"
#include "fixtures/error_of.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "runtime/runtime.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::ai_runtime;
using velquor::testing::AiTestRig;
using velquor::testing::HttpOrigin;
using velquor::testing::Route;
using velquor::testing::manifest_json;
using velquor::testing::signature_for;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

constexpr std::string_view kPath = "/ai/velquor/manifest.v2.json";
constexpr std::string_view kSigPath = "/ai/velquor/manifest.v2.json.sig";

// origin is declared before rig because members are built in declaration order and the rig's
// constructor already needs the origin's URL. Each test gets a new pair, so request counts start
// at zero and no list is cached.
class ManifestFetch : public ::testing::Test {
protected:
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    AiTestRig rig{origin.url(kPath)};

    // An empty signature stands for a valid one, computed here over exactly the bytes of list. A
    // test that wants a mismatch passes its own text, so an empty signature body cannot be served
    // through this helper.
    void serve(const std::string& list, std::string signature = "") {
        origin.route(std::string(kPath), Route::ok(list));
        origin.route(std::string(kSigPath), Route::ok(signature.empty() ? signature_for(list) : signature));
    }
    types::ai::AiManifest fetch(bool force = false) { return rig.app.runtime.block_on(fetch_manifest(*rig.ai_runtime, force)); }
    std::string fetch_error(bool force = false) { return vt::error_of([&] { (void)fetch(force); }); }
    // Stores a correctly signed pair and then moves the list's file time back. The age is taken
    // from the rig's wall clock, not the machine's, since that is the clock the tests steer. A
    // failed ASSERT_TRUE leaves just this helper; the calling test goes on.
    void cache(const std::string& list, std::int64_t age_seconds) {
        ASSERT_TRUE(cache_manifest(*rig.ai_runtime, list, signature_for(list)));
        const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(rig.clock.wall_ms())) -
                          std::chrono::seconds(age_seconds);
        fs::last_write_time(rig.ai_runtime->manifest_path, std::chrono::file_clock::from_sys(when));
    }
};

// Follows the request count through the age rule: a network fetch costs two requests, list then
// signature, so the count goes 2, 2, 4, 6 as the cache is missing, young, too old, and young but
// bypassed by force.
TEST_F(ManifestFetch, NetworkThenYoungCache) {
    const std::string list = manifest_json(3);
    const std::string sig = signature_for(list);
    serve(list, sig);
    EXPECT_EQ(fetch().serial, 3u);
    // ASSERT rather than EXPECT, because requests[0] and requests[1] are indexed below and would
    // be out of range with fewer entries.
    ASSERT_EQ(origin.request_count(), 2u);
    const auto requests = origin.requests();
    EXPECT_EQ(requests[0].path, kPath);
    EXPECT_EQ(requests[1].path, kSigPath);
    EXPECT_EQ(requests[0].header("User-Agent"), "Velquor-AI/1.0");
    // The downloaded bytes are stored unchanged. They have to be, since the signature covers the
    // exact bytes and is checked again when the pair is loaded from disk.
    EXPECT_EQ(vt::read_file(rig.ai_runtime->manifest_path), list);
    EXPECT_EQ(vt::read_file(rig.ai_runtime->ai_dir / "manifest.json.sig"), sig);
    EXPECT_EQ(read_manifest_serial(rig.ai_runtime->ai_dir), 3u);

    cache(list, 21'600);
    EXPECT_EQ(fetch().serial, 3u);
    EXPECT_EQ(origin.request_count(), 2u) << "exactly six hours old is young";
    // One second past 6 * 3600 = 21,600 makes the cache too old, so both files are fetched again:
    // 2 + 2 = 4.
    cache(list, 21'601);
    EXPECT_EQ(fetch().serial, 3u);
    EXPECT_EQ(origin.request_count(), 4u);
    // A minute-old cache would satisfy a plain call, so the two further requests can come from
    // nothing but the force flag.
    cache(list, 60);
    EXPECT_EQ(fetch(true).serial, 3u);
    EXPECT_EQ(origin.request_count(), 6u) << "a forced call always asks";
}

// Separates the two ways a cached list is used after a failure: as the fallback when a request
// fails, and without a request while the failure is less than 600 s old. With no cache, neither
// applies and each call asks again.
TEST_F(ManifestFetch, FailureWindowAndFallback) {
    origin.route(std::string(kPath), Route::status(500));
    EXPECT_EQ(fetch_error(), "no internet connection and no cached manifest yet");
    // A failing list ends the fetch before the signature is asked for, so a failure costs one
    // request where a success costs two.
    EXPECT_EQ(origin.request_count(), 1u);
    EXPECT_EQ(fetch_error(), "no internet connection and no cached manifest yet");
    EXPECT_EQ(origin.request_count(), 2u) << "the window only serves a cache";

    const std::string old = manifest_json(2);
    // 100,000 s is well past the 21,600 s limit, so the age rule can't be what serves this list in
    // the steps below.
    cache(old, 100'000);
    {
        log::LogCapture capture;
        EXPECT_EQ(fetch(true).serial, 2u) << "forced, failing: the cache of any age";
        EXPECT_TRUE(capture.contains("[ai] manifest fetch failed (manifest returned HTTP 500 Internal Server Error); "
                                     "falling back to cache"));
    }
    const std::size_t after_failure = origin.request_count();
    rig.clock.advance_ms(599'000);
    EXPECT_EQ(fetch().serial, 2u);
    EXPECT_EQ(origin.request_count(), after_failure) << "599 s after a failure: no request";
    // 599,000 + 1,000 = 600,000 ms closes the window. The request fails again and the old list is
    // returned again, but this new failure opens a window of its own, which is why the clock moves
    // another 600,000 ms before serial 4 can be fetched.
    rig.clock.advance_ms(1'000);
    EXPECT_EQ(fetch().serial, 2u);
    EXPECT_EQ(origin.request_count(), after_failure + 1) << "at 600 s the network is asked again";

    serve(manifest_json(4));
    rig.clock.advance_ms(600'000);
    EXPECT_EQ(fetch().serial, 4u);
    EXPECT_FALSE(manifest_fetched_recently(*rig.ai_runtime)) << "a success clears the failure";
}

TEST_F(ManifestFetch, ConcurrentCallersShareOnePair) {
    const std::string list = manifest_json(9);
    // The 300 ms stall keeps the first list request open long enough for the second thread to
    // arrive while it is still running. Without sharing, the count would reach four.
    origin.route(std::string(kPath), Route::ok(list).stall_before_head(300ms));
    origin.route(std::string(kSigPath), Route::ok(signature_for(list)));
    auto& rt = rig.app.runtime;
    // std::launch::async gives each call its own thread. The default policy may defer the work
    // until get(), which would run the two calls one after the other and test nothing about
    // overlap.
    auto one = std::async(std::launch::async, [&] { return rt.block_on(fetch_manifest(*rig.ai_runtime, false)).serial; });
    auto two = std::async(std::launch::async, [&] { return rt.block_on(fetch_manifest(*rig.ai_runtime, false)).serial; });
    EXPECT_EQ(one.get(), 9u);
    EXPECT_EQ(two.get(), 9u);
    EXPECT_EQ(origin.request_count(), 2u);
}

// Two failures in a row make two requests when nothing is cached, as FailureWindowAndFallback
// shows. Two overlapping ones make a single request, and both callers receive the same error.
TEST_F(ManifestFetch, ConcurrentFailuresMakeOneRequest) {
    origin.route(std::string(kPath), Route::status(503).stall_before_head(300ms));
    auto& rt = rig.app.runtime;
    auto call = [&] { return vt::error_of([&] { (void)rt.block_on(fetch_manifest(*rig.ai_runtime, false)); }); };
    auto one = std::async(std::launch::async, call);
    auto two = std::async(std::launch::async, call);
    EXPECT_EQ(one.get(), "no internet connection and no cached manifest yet");
    EXPECT_EQ(two.get(), "no internet connection and no cached manifest yet");
    EXPECT_EQ(origin.request_count(), 1u);
}

TEST_F(ManifestFetch, BodyCaps) {
    const std::string base = manifest_json(1);
    // Trailing spaces are legal JSON whitespace, so the list still parses at exactly kManifestCap
    // bytes. serve() signs the padded text, which keeps the signature valid too.
    const std::string exact = base + std::string(kManifestCap - base.size(), ' ');
    serve(exact);
    EXPECT_EQ(fetch(true).serial, 1u);

    const std::string over = exact + " ";
    serve(over);
    {
        log::LogCapture capture;
        (void)fetch(true);
        EXPECT_TRUE(capture.contains("[ai] manifest fetch failed (manifest is larger than 1048576 bytes)"));
    }
    // With no declared length the size can't be judged from the header, so the limit has to hold
    // while the body is being read. The message is the same as for a declared length.
    origin.route(std::string(kPath), Route::ok(over).without_length());
    {
        log::LogCapture capture;
        (void)fetch(true);
        EXPECT_TRUE(capture.contains("[ai] manifest fetch failed (manifest is larger than 1048576 bytes)"));
    }
    const std::string sig = signature_for(base);
    // Line breaks after the signature don't affect its verification, so they can pad it to the cap
    // without spoiling it. One more, below, makes 16,385 bytes.
    serve(base, sig + std::string(kSignatureCap - sig.size(), '\n'));
    EXPECT_EQ(fetch(true).serial, 1u) << "a signature of exactly 16,384 bytes";
    serve(base, sig + std::string(kSignatureCap - sig.size() + 1, '\n'));
    {
        log::LogCapture capture;
        (void)fetch(true);
        EXPECT_TRUE(capture.contains("[ai] manifest fetch failed (manifest signature is larger than 16384 bytes)"));
    }
}

// Once serial 7 is cached, each bad answer from the origin must leave the list, its signature and
// the recorded serial untouched, and the caller still gets serial 7.
TEST_F(ManifestFetch, SignatureFailuresAndRollback) {
    const std::string seven = manifest_json(7);
    serve(seven);
    ASSERT_EQ(fetch().serial, 7u);
    const std::string list_before = vt::read_file(rig.ai_runtime->manifest_path);
    const std::string sig_before = vt::read_file(rig.ai_runtime->ai_dir / "manifest.json.sig");

    origin.route(std::string(kSigPath), Route::status(404));
    {
        log::LogCapture capture;
        EXPECT_EQ(fetch(true).serial, 7u);
        EXPECT_TRUE(capture.contains("[ai] manifest signature returned HTTP 404 Not Found"));
        EXPECT_TRUE(capture.contains("[ai] manifest fetch failed (The assistant's download list could not be "
                                     "verified. Try again later.); falling back to cache"));
    }
    // Changes the byte before the last while the signature stays the one made for the unchanged
    // list, so the two no longer match.
    std::string tampered = seven;
    tampered[tampered.size() - 2] = ' ';
    serve(tampered, signature_for(seven));
    {
        log::LogCapture capture;
        EXPECT_EQ(fetch(true).serial, 7u);
        EXPECT_TRUE(capture.contains("[ai] manifest signature rejected ("));
    }
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so this covers a signature body that
    // isn't text at all.
    origin.route(std::string(kSigPath), Route::ok(std::string("\xff\xfe", 2)));
    EXPECT_EQ(fetch(true).serial, 7u);

    // This list is correctly signed, so the signature check can't stop it. The recorded serial
    // does: 6 is below 7, which keeps an old but genuine list from replacing a newer one.
    const std::string six = manifest_json(6);
    serve(six);
    {
        log::LogCapture capture;
        EXPECT_EQ(fetch(true).serial, 7u);
        EXPECT_TRUE(capture.contains("manifest rejected: serial 6 is older than 7, already used here"));
    }
    EXPECT_EQ(vt::read_file(rig.ai_runtime->manifest_path), list_before);
    EXPECT_EQ(vt::read_file(rig.ai_runtime->ai_dir / "manifest.json.sig"), sig_before);
    EXPECT_EQ(read_manifest_serial(rig.ai_runtime->ai_dir), 7u);

    // A cached pair that no longer verifies is neither used nor deleted.
    vt::write_file(rig.ai_runtime->manifest_path, tampered);
    origin.route(std::string(kPath), Route::status(500));
    EXPECT_EQ(fetch_error(true), "no internet connection and no cached manifest yet");
    EXPECT_EQ(vt::read_file(rig.ai_runtime->manifest_path), tampered);
}

// The first chain is list path, r1, r2, r3, r4, final: five redirects, one too many. Entering at
// r2 drops one and leaves four, which succeeds and caches the list that the last step falls back
// to.
TEST_F(ManifestFetch, RedirectsOnlyToHttpsAndAtMostFour) {
    const std::string list = manifest_json(2);
    origin.route("/final", Route::ok(list));
    origin.route(std::string(kSigPath), Route::ok(signature_for(list)));
    origin.route("/r4", Route::redirect(302, origin.url("/final")));
    origin.route("/r3", Route::redirect(302, origin.url("/r4")));
    origin.route("/r2", Route::redirect(302, origin.url("/r3")));
    origin.route("/r1", Route::redirect(302, origin.url("/r2")));
    origin.route(std::string(kPath), Route::redirect(302, origin.url("/r1")));
    log::LogCapture capture;
    EXPECT_EQ(fetch_error(true), "no internet connection and no cached manifest yet");
    EXPECT_TRUE(capture.contains("too many redirects"));
    origin.route(std::string(kPath), Route::redirect(302, origin.url("/r2")));
    EXPECT_EQ(fetch(true).serial, 2u) << "four redirects are followed";
    // Refused for its scheme. The caller sees no error because serial 2 is cached by now, so the
    // reason shows up in the log alone.
    origin.route(std::string(kPath), Route::redirect(302, "http://127.0.0.1:9/x"));
    EXPECT_EQ(fetch(true).serial, 2u) << "refused: the cached list";
    EXPECT_TRUE(capture.contains("[ai] manifest fetch failed (redirected to a URL that is not https)"));
}

}  // namespace
