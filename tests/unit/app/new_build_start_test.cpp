#include "app/new_build_start.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velquor::testing {
namespace {

namespace plugins = shell::plugins;
using namespace std::chrono_literals;
using plugins::Verdict;
using TimePoint = plugins::StartJudge::TimePoint;

// One event of a watched start: a note at a time (seconds after its exec),
// or its end ('.').
struct Event {
    char note;
    double at;
};

// The starts of an unconfirmed build and how they end, each with its
// verdict, judged with the app's own limit: only a fault of the build fails
// it; a start that ends with status 0 or without a display judges nothing.
TEST(NewBuildStart, AStartIsJudgedByWhatOnlyAFaultOfTheBuildProduces) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        double judged_at;  // seconds after the exec
        Verdict verdict;
    } cases[] = {
        {"its program refused by the loader", {{'.', 0.1}}, 1, Verdict::Failed},
        {"a crash as its window module loads", {{'r', 0}, {'.', 0.5}}, 1, Verdict::Failed},
        {"a failure status before its page answers", {{'r', 0}, {'l', 2}, {'.', 3}}, 4, Verdict::Failed},
        {"a page that never answers: not yet at the limit", {{'r', 0}, {'l', 2}}, 2 + 179.9, Verdict::Pending},
        // The bound from above: three minutes after the load, not more.
        {"a page that never answers: at the limit", {{'r', 0}, {'l', 2}}, 2 + 180, Verdict::Failed},
        {"a page that answers after the old 60 s", {{'r', 0}, {'l', 1}, {'a', 71}}, 400, Verdict::Confirmed},
        // The limit runs from the load, not from the exec.
        {"a slow start under load", {{'r', 0}, {'l', 39}, {'a', 39 + 170}}, 400, Verdict::Confirmed},
        {"a page loaded again after its web process ended", {{'r', 0}, {'l', 1}, {'l', 100}}, 181, Verdict::Failed},
        {"a hand-over to a running window", {{'r', 0}, {'u', 0.3}, {'.', 0.4}}, 400, Verdict::Unjudged},
        {"a second launch at the restart (it hands over)", {{'r', 0}, {'u', 0.1}, {'.', 0.1}}, 400,
         Verdict::Unjudged},
        {"the watched start beside that second launch", {{'r', 0}, {'l', 3}, {'a', 4}}, 400, Verdict::Confirmed},
        {"its window closed before the first answer", {{'r', 0}, {'l', 2}, {'u', 5}, {'.', 6}}, 400,
         Verdict::Unjudged},
        {"SIGTERM or a log-out before the first answer", {{'r', 0}, {'u', 1}, {'.', 1}}, 400, Verdict::Unjudged},
        {"a display that cannot be opened", {{'r', 0}, {'u', 0.2}, {'.', 0.2}}, 400, Verdict::Unjudged},
        {"a crash after the first answer", {{'r', 0}, {'l', 1}, {'a', 2}, {'.', 3}}, 400, Verdict::Confirmed},
        {"a closed window after the first answer", {{'r', 0}, {'l', 1}, {'a', 2}, {'u', 9}, {'.', 9}}, 400,
         Verdict::Confirmed},
    };
    const TimePoint exec{};
    const auto at = [&](double seconds) {
        return exec + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(seconds));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugins::StartJudge judge;
        for (const Event& e : c.events) {
            if (e.note == '.')
                judge.ended();
            else
                judge.note(e.note, at(e.at));
        }
        EXPECT_EQ(judge.at(at(c.judged_at)), c.verdict);
    }
}

// The watcher reads the notes from their pipe: the end of the pipe with
// no verdict fails the start, a page that does not answer within the limit
// is ended first.
TEST(NewBuildStart, TheWatcherJudgesFromTheNotesAndTheirEnd) {
    struct Case {
        const char* name;
        std::string notes;
        bool close;
        Verdict verdict;
        bool ended_by_the_watcher;
    } cases[] = {
        {"confirmed", "rla", false, Verdict::Confirmed, false},
        {"unjudged", "ru", true, Verdict::Unjudged, false},
        {"ended without a verdict", "rl", true, Verdict::Failed, false},
        {"never answers", "rl", false, Verdict::Failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_EQ(::write(ends[1], c.notes.data(), c.notes.size()), static_cast<ssize_t>(c.notes.size()));
        if (c.close) ::close(ends[1]);
        bool ended = false;
        EXPECT_EQ(plugins::watch_start(ends[0], 200ms, [&] { ended = true; }), c.verdict);
        EXPECT_EQ(ended, c.ended_by_the_watcher);
        ::close(ends[0]);
        if (!c.close) ::close(ends[1]);
    }
}

}  // namespace
}  // namespace velquor::testing
