// Verification of the download list, its rules, the serial and the cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ai_test_support.hpp"
#include "fixtures/error_of.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_runtime;
using velquor::testing::AiTestRig;
using velquor::testing::MinisignForm;
using velquor::testing::manifest_json;
using velquor::testing::signature_for;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// A signature failure gives the user this one text whatever its cause; the detail goes to the log.
// The tests therefore check both the thrown message and the captured line.
constexpr std::string_view kNotVerified = "The assistant's download list could not be verified. Try again later.";

// Accepts both signature forms, also with blanks and line breaks around them, and then feeds in
// pairs that must fail: changed bytes, another list's signature, and damaged encodings.
TEST(ManifestVerify, Signatures) {
    AiTestRig rig;
    const std::string list = manifest_json(5);
    EXPECT_EQ(verify_manifest(*rig.ai_runtime, list, signature_for(list)).serial, 5u);
    EXPECT_EQ(verify_manifest(*rig.ai_runtime, list, "  \r\n" + signature_for(list, MinisignForm::Legacy) + "\n ").serial, 5u);

    std::string changed = list;
    changed[changed.size() - 2] = ' ';
    const std::string other = manifest_json(6);
    std::string bad_alphabet = signature_for(list);
    // An asterisk is not in the base64 alphabet, so this signature fails at decoding, before its
    // content could be compared with anything.
    bad_alphabet[3] = '*';
    std::vector<std::pair<std::string, std::string>> refused{
        {changed, signature_for(list)}, {list, signature_for(other)}, {list, bad_alphabet}};
    // Base64 ends in '=' when the byte count is not a multiple of three. The case is added just
    // when there is padding to strip; otherwise the unpadded text would equal the valid signature
    // and be accepted.
    if (std::string unpadded = signature_for(list); unpadded.ends_with('=')) {
        while (unpadded.ends_with('=')) unpadded.pop_back();
        refused.emplace_back(list, unpadded);
    }
    for (const auto& [bytes, sig] : refused) {
        // A new capture for each pair, so a line logged for an earlier pair can't satisfy the
        // check for this one.
        log::LogCapture capture;
        EXPECT_EQ(vt::error_of([&] { (void)verify_manifest(*rig.ai_runtime, bytes, sig); }), kNotVerified);
        EXPECT_TRUE(capture.contains("[ai] manifest signature rejected (")) << sig;
    }

    // The same list and signature passed at the top of the test. Here the user gets the same text,
    // but no rejection is logged, which tells this setup problem apart from a bad signature.
    AiTestRig keyless("https://127.0.0.1:9/x", false);
    log::LogCapture capture;
    EXPECT_EQ(vt::error_of([&] { (void)verify_manifest(*keyless.ai_runtime, list, signature_for(list)); }), kNotVerified);
    EXPECT_FALSE(capture.contains("signature rejected"));
}

// Each altered list is signed afresh, so it passes the signature check and reaches the content
// rules. The cases change one thing at a time in a good list, and the expected text shows which
// rule caught it.
TEST(ManifestVerify, RulesInOrder) {
    AiTestRig rig;
    const std::string sha(64, 'a');
    // Builds a second model entry with a leading comma, to be placed after m1 in the list. The
    // caller supplies the remaining fields, so a case can spoil just the digest or the speed.
    const auto model = [&](const std::string& fields) { return R"(,{"id":"m2","url":"https://h.example/m2",)" + fields + "}"; };
    struct Case {
        std::string list;
        std::string error;
    };
    const std::string good = manifest_json(1);
    // Replaces the first occurrence. The text must be present: find would otherwise return npos,
    // and std::string::replace throws out_of_range for a position past the end.
    const auto replace = [](std::string s, std::string_view from, std::string_view to) {
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // An empty error means the list is accepted. The digest cases try 63 digits, then 64
    // characters ending in 'g', and both fail, while 64 capital F pass. minTokPerSec takes 1000
    // but neither 1000.5 nor -0.1. The build id has to appear in the last part of the URL:
    // "llama-b100-bin/" is refused because nothing follows its final slash.
    const std::vector<Case> cases{
        {good, ""},
        {replace(good, R"("schema":1)", R"("schema":2)"), "manifest rejected: schema 2 is not one this app reads"},
        {manifest_json(1, "", "b.."), "manifest rejected: unusable runtime build id"},
        {replace(good, R"("cpu":)", R"("c u":)"), "manifest rejected: unusable backend name for linux-x64"},
        {replace(good, R"("exe":"llama-server")", R"("exe":"../x")"),
         "manifest rejected: unusable executable name for linux-x64/cpu"},
        {replace(good, "https://h.example/llama", "http://h.example/llama"),
         "manifest rejected: linux-x64/cpu is not an https URL"},
        {replace(good, R"("bytes":1000)", R"("bytes":0)"), "manifest rejected: linux-x64/cpu has no usable size or sha256"},
        {replace(good, "llama-b100-bin", "llama-b101-bin"), "manifest rejected: linux-x64/cpu is not of runtime build b100"},
        {replace(good, "llama-b100-bin-linux-cpu-x64.zip", "llama-b100-bin/"),
         "manifest rejected: linux-x64/cpu is not of runtime build b100"},
        {replace(good, R"("id":"m1")", R"("id":"con.gguf")"), "manifest rejected: unusable model id"},
        {replace(good, "https://h.example/m1", "ftp://h.example/m1"), "manifest rejected: m1 is not an https URL"},
        {manifest_json(1, model(R"("bytes":1,"sha256":")" + sha.substr(1) + R"(")")),
         "manifest rejected: m2 has no usable size or sha256"},
        {manifest_json(1, model(R"("bytes":1,"sha256":")" + sha.substr(1) + R"(g")")),
         "manifest rejected: m2 has no usable size or sha256"},
        {manifest_json(1, model(R"("bytes":1,"sha256":")" + std::string(64, 'F') + R"(","minTokPerSec":1000)")), ""},
        {manifest_json(1, model(R"("bytes":1,"sha256":")" + sha + R"(","minTokPerSec":1000.5)")),
         "manifest rejected: m2 minTokPerSec must be 0-1000"},
        {manifest_json(1, model(R"("bytes":1,"sha256":")" + sha + R"(","minTokPerSec":-0.1)")),
         "manifest rejected: m2 minTokPerSec must be 0-1000"},
    };
    for (const auto& c : cases) {
        const std::string got = vt::error_of([&] { (void)verify_manifest(*rig.ai_runtime, c.list, signature_for(c.list)); });
        // error_of returns "(no error)" when nothing is thrown, so the table's empty string is
        // translated to that before comparing.
        EXPECT_EQ(got, c.error.empty() ? "(no error)" : c.error) << c.list;
    }

    const std::string asset = R"({"url":"https://h.example/f","bytes":1,"sha256":")" + sha + R"(","exe":"f"})";
    // Inserts a speech section in front of the models key of a good list, with the build id and
    // model id left open. Both must be distinct from what the list already uses: b100 is the
    // runtime's build and m1 a listed model, so either one is refused, while w1 with s1 passes.
    const auto speech = [&](const std::string& build, const std::string& model_id) {
        return replace(good, R"("models":)",
                       R"("speech":{"build":")" + build + R"(","whisper":{"base":)" + asset + R"(},"face":)" + asset +
                           R"(,"model":{"id":")" + model_id + R"(","url":"https://h.example/s","bytes":1,"sha256":")" +
                           sha + R"("}},"models":)");
    };
    for (const auto& [list, error] : std::vector<std::pair<std::string, std::string>>{
             {speech("w1", "s1"), "(no error)"},
             {speech("b100", "s1"), "manifest rejected: unusable speech build id"},
             {speech("w1", "m1"), "manifest rejected: unusable speech model id"}}) {
        EXPECT_EQ(vt::error_of([&] { (void)verify_manifest(*rig.ai_runtime, list, signature_for(list)); }), error);
    }
}

// The length limit is 128 characters. Windows device names are refused in any letter case and with
// any extension, as "Con.gguf" and "lpt9.zip" show, but as whole names: COM0, CONX and "console"
// merely resemble them.
TEST(ManifestVerify, SafeNamesAndAddresses) {
    for (const std::string& ok : std::vector<std::string>{"a", std::string(128, 'x'), "model-1.5_q4", "COM0", "CONX",
                                                          "console"})
        EXPECT_TRUE(is_safe_name(ok)) << ok;
    for (const std::string& bad : std::vector<std::string>{"", std::string(129, 'x'), ".x", "a..b", "a b", "é", "con",
                                                           "Con.gguf", "nul.txt", "COM1", "lpt9.zip"})
        EXPECT_FALSE(is_safe_name(bad)) << bad;
    // The scheme is compared without regard to case, and an address that has no scheme is not
    // taken to be https.
    EXPECT_TRUE(url_allowed("HTTPS://h.example/x"));
    EXPECT_FALSE(url_allowed("http://h.example/x"));
    EXPECT_FALSE(url_allowed("h.example/x"));
}

TEST(ManifestSerial, ReadCheckRecord) {
    AiTestRig rig;
    const fs::path file = rig.ai_runtime->ai_dir / "manifest.serial";
    // Unreadable text gives 0, the same as a missing file. 18446744073709551615 is the largest
    // 64-bit value; one more overflows and also gives 0 instead of wrapping or stopping at the
    // maximum. Surrounding whitespace and a plus sign are accepted, a trailing letter is not.
    for (const auto& [text, value] : std::vector<std::pair<std::string, std::uint64_t>>{
             {" 42\n", 42}, {"+42", 42}, {"-1", 0}, {"4x", 0}, {"", 0}, {"18446744073709551616", 0},
             {"18446744073709551615", 18446744073709551615ull}}) {
        vt::write_file(file, text);
        EXPECT_EQ(read_manifest_serial(rig.ai_runtime->ai_dir), value) << text;
    }
    fs::remove(file);
    EXPECT_EQ(read_manifest_serial(rig.ai_runtime->ai_dir), 0u);

    record_manifest_serial(*rig.ai_runtime, 7);
    EXPECT_EQ(vt::read_file(file), "7");
    const auto before = fs::last_write_time(file);
    // Recording an equal or lower serial leaves the file alone. The unchanged write time proves
    // that it wasn't even rewritten with the same text, and the stored serial never moves back
    // from 7 to 3.
    record_manifest_serial(*rig.ai_runtime, 7);
    record_manifest_serial(*rig.ai_runtime, 3);
    EXPECT_EQ(vt::read_file(file), "7");
    EXPECT_EQ(fs::last_write_time(file), before);

    // An equal serial passes, since the same list is fetched again in normal use. Just a lower one
    // is refused.
    types::ai::AiManifest list;
    list.serial = 7;
    EXPECT_EQ(vt::error_of([&] { check_manifest_serial(*rig.ai_runtime, list); }), "(no error)");
    list.serial = 6;
    EXPECT_EQ(vt::error_of([&] { check_manifest_serial(*rig.ai_runtime, list); }),
              "manifest rejected: serial 6 is older than 7, already used here");
}

// Walks one cache folder through its states in order. Each section depends on the v1 pair left by
// the one before, so the clean-up steps between them matter as much as the checks.
TEST(ManifestCache, PairsAgeAndRestore) {
    AiTestRig rig;
    auto& ai_runtime = *rig.ai_runtime;
    EXPECT_FALSE(load_cached_manifest(ai_runtime).has_value());
    const std::string v1 = manifest_json(1), v2 = manifest_json(2);
    ASSERT_TRUE(cache_manifest(ai_runtime, v1, signature_for(v1)));
    EXPECT_EQ(load_cached_manifest(ai_runtime)->serial, 1u);

    // Age on the wall clock against the file's time: 21,600 s is young, a second more is not.
    const auto set_age = [&](std::int64_t seconds) {
        const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(rig.clock.wall_ms())) -
                          std::chrono::seconds(seconds);
        fs::last_write_time(ai_runtime.manifest_path, std::chrono::file_clock::from_sys(when));
    };
    set_age(21'600);
    EXPECT_TRUE(load_young_cached_manifest(ai_runtime).has_value());
    set_age(21'601);
    EXPECT_FALSE(load_young_cached_manifest(ai_runtime).has_value());
    EXPECT_TRUE(load_cached_manifest(ai_runtime).has_value()) << "any age";
    // A negative age puts the file time an hour ahead of the clock. The computed age is then
    // -3,600 s, which is below the 21,600 s limit.
    set_age(-3600);
    EXPECT_TRUE(load_young_cached_manifest(ai_runtime).has_value()) << "a time in the future is young";

    // A serial above the cached list's hides it.
    vt::write_file(ai_runtime.ai_dir / "manifest.serial", "2");
    EXPECT_FALSE(load_cached_manifest(ai_runtime).has_value());
    // Without this the recorded 2 would go on hiding the v1 list, and the load near the end would
    // dereference an empty optional.
    fs::remove(ai_runtime.ai_dir / "manifest.serial");

    // The list cannot be written: the old signature goes back, the old pair still loads.
    const std::string old_sig = vt::read_file(ai_runtime.ai_dir / "manifest.json.sig");
    // The file has to go first, because a directory can't be created where a file of that name
    // exists.
    fs::remove(ai_runtime.manifest_path);
    fs::create_directory(ai_runtime.manifest_path);  // a folder where the list goes: its rename fails
    {
        log::LogCapture capture;
        EXPECT_FALSE(cache_manifest(ai_runtime, v2, signature_for(v2)));
        EXPECT_TRUE(capture.contains("[ai] could not cache the manifest ("));
    }
    // A new signature left beside the old list would make that pair fail verification, so a failed
    // write must put back both halves' agreement.
    EXPECT_EQ(vt::read_file(ai_runtime.ai_dir / "manifest.json.sig"), old_sig);
    // fs::remove also deletes an empty directory. v1 is then written back by hand, and the fact
    // that it loads shows that the restored signature still fits it.
    fs::remove(ai_runtime.manifest_path);
    vt::write_file(ai_runtime.manifest_path, v1);
    EXPECT_EQ(load_cached_manifest(ai_runtime)->serial, 1u);

    // Recent failures on the monotonic clock: 599 s yes, 600 s no.
    EXPECT_FALSE(manifest_fetched_recently(ai_runtime));
    // Despite its name, manifest_fetched_recently reports a recent failure: it turns true once one
    // is noted. 599,999 ms later it still is; at exactly 600,000 ms it is not.
    ai_runtime.fetch_failures.note(rig.clock.monotonic_ms());
    rig.clock.advance_ms(599'999);
    EXPECT_TRUE(manifest_fetched_recently(ai_runtime));
    rig.clock.advance_ms(1);
    EXPECT_FALSE(manifest_fetched_recently(ai_runtime));
}

}  // namespace
