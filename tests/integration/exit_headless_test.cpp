// The orderly exit of `velquor --headless` never waits on work that hangs:
// lab downloads against a peer that accepts and never answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>

#include "fixtures/silent_listener.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using velquor::testing::HeadlessProcess;
using velquor::testing::SilentListener;

// The app's whole exit limit, and a wide margin for a busy machine, where
// the process's own end (its sanitizers' last checks) takes long too. An app
// that did not act on the signal would read its input on forever.
constexpr auto kExitWithin = 8s + 52s;

std::string stalled_download(int id, std::int64_t lab_id, const SilentListener& peer) {
    std::string files;
    for (int f = 0; f < 4; ++f) {
        if (f) files += ",";
        const std::string name = "f" + std::to_string(f) + ".js";
        files += R"({"path":")" + name + R"(","size":10,"url":")" + peer.url("https", "/" + name) + R"("})";
    }
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"offline_lab_download","args":{"package":{"lab_id":)" +
           std::to_string(lab_id) + R"(,"name":"n","updated_at":"u","issued_at":"i","entry":"f0.js","files":[)" +
           files + "]}}}";
}

TEST(HeadlessExit, StalledLabDownloadsLeaveOtherWorkFreeAndEndAtAStopSignal) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        velquor::testing::TempDir root;
        SilentListener peer;
        HeadlessProcess p(root.path());
        p.send(stalled_download(1, 31, peer));
        p.send(stalled_download(2, 32, peer));
        ASSERT_TRUE(peer.wait_for_connections(8, 60s)) << p.stderr_text();

        // Eight transfers hang, and a vault read still gets its turn.
        p.send(R"({"id":3,"cmd":"offline_vault_list","args":{"userId":1,"namespace":"notes"}})");
        EXPECT_EQ(velquor::json::write(p.answer(3, 30s)), R"({"id":3,"ok":[]})");

        ASSERT_EQ(::kill(p.pid(), signal), 0);
        auto status = p.wait_exit(kExitWithin);
        ASSERT_TRUE(status) << "still running after the stop signal; stderr: " << p.stderr_text();
        EXPECT_EQ(status->code(), 0) << p.stderr_text();
    }
}

}  // namespace
