// The check a new connection to the model server passes before anything is
// sent over it (ai_server::server_peer_check), with other programs holding
// 1,000 / 10,000 / 30,000 idle loopback sockets (half as many connections,
// both ends of each held by the idle_connections fixture): its cost should
// not grow with them. Held: the server has accepted the connection;
// Queued: it waits in the listener's queue, so the listeners are asked too.
// BM_WholeTableRead reads /proc/net/tcp once, for scale. The *ThroughTables
// rows check the same where the diagnostics cannot be asked (a sandbox that
// refuses their netlink family), so the socket tables are read: with the
// crowd, or with that many rows of other connections put into the tables
// read (20,000 / 98,000, no crowd: the parse alone).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/loopback_connection.hpp"
#include "fixtures/socket_lookup_faults.hpp"
#include "modules/ai_server/port_owner.hpp"
#include "platform/process.hpp"
#include "platform/proc_file.hpp"
#include "util/unique_fd.hpp"

namespace {

using namespace velquor;

// Other processes holding `sockets` idle loopback sockets, several when one
// may not open that many descriptors.
class Crowd {
public:
    explicit Crowd(long sockets) {
        long connections = sockets / 2;
        while (connections > 0) {
            platform::Command command{.program = fmt::format("{}/idle_connections", VELQUOR_FIXTURE_PROGRAMS_DIR),
                                      .args = {std::to_string(connections)}};
            command.stdin_mode = platform::Stdio::piped;
            command.stdout_mode = platform::Stdio::piped;
            command.kill_on_drop = true;
            auto holder = std::make_unique<Holder>(Holder{platform::spawn(command), {}});
            holder->input = holder->child.take_stdin();
            platform::PipeReader out = *holder->child.take_stdout();
            std::string line;
            char buf[64];
            while (line.find('\n') == std::string::npos) {
                const auto n = out.read_for(buf, std::chrono::seconds(60));
                if (!n || *n == 0) break;
                line.append(buf, *n);
            }
            const long held = std::atol(line.c_str());
            if (held <= 0) throw std::runtime_error("no more connections can be opened");
            connections -= held;
            holders_.push_back(std::move(holder));
        }
    }

private:
    struct Holder {
        platform::Child child;
        std::optional<platform::PipeWriter> input;
    };
    std::vector<std::unique_ptr<Holder>> holders_;
};

// One crowd at a time, kept across the rows of its size.
Crowd& crowd_of(long sockets) {
    static long size = -1;
    static std::unique_ptr<Crowd> crowd;
    if (size != sockets) {
        crowd.reset();
        crowd = std::make_unique<Crowd>(sockets);
        size = sockets;
    }
    return *crowd;
}

void check_one_connection(benchmark::State& state, bool accept) {
    if (state.range(0) > 0) crowd_of(state.range(0));
    const velquor::testing::LoopbackConnection c = velquor::testing::connect_over_loopback(accept);
    const net::ConnectionEnds ends{"127.0.0.1", c.client_port, "127.0.0.1", c.server_port};
    const net::PeerCheck check = ai_server::server_peer_check(::getpid());
    for (auto _ : state) {
        if (check(ends) != net::PeerVerdict::Accept) state.SkipWithError("the check did not accept");
    }
}

void BM_CheckHeld(benchmark::State& state) { check_one_connection(state, true); }
void BM_CheckQueued(benchmark::State& state) { check_one_connection(state, false); }

using velquor::testing::SocketLookupFault;
using velquor::testing::SocketLookupFaults;

// range(0): the crowd; range(1): rows put into each table read.
void check_through_tables(benchmark::State& state, bool accept) {
    const SocketLookupFaults faults(SocketLookupFault::Refused, static_cast<std::size_t>(state.range(1)));
    check_one_connection(state, accept);
    state.counters["table_reads"] =
        benchmark::Counter(static_cast<double>(faults.table_reads()), benchmark::Counter::kAvgIterations);
}

void BM_CheckHeldThroughTables(benchmark::State& state) { check_through_tables(state, true); }
void BM_CheckQueuedThroughTables(benchmark::State& state) { check_through_tables(state, false); }

void BM_WholeTableRead(benchmark::State& state) {
    crowd_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(platform::read_proc_file("/proc/net/tcp").bytes.size());
}

BENCHMARK(BM_CheckHeld)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckQueued)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckHeldThroughTables)
    ->Args({30000, 0})
    ->Args({0, 20000})
    ->Args({0, 98000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckQueuedThroughTables)
    ->Args({30000, 0})
    ->Args({0, 20000})
    ->Args({0, 98000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTableRead)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
