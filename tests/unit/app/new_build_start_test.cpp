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
// verdict, judged with the app's own bounds: a fault of the build fails it;
// a start that ended before its page answered, however it was ended, spends
// its try; one that tried nothing of the build judges nothing.
TEST(NewBuildStart, AStartIsJudgedByWhatOnlyAFaultOfTheBuildProduces) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        double judged_at;  // seconds after the watch's start
        Verdict verdict;
    } cases[] = {
        {"its program refused by the loader", {{'.', 0.1}}, 1, Verdict::Failed},
        {"a crash as its window module loads", {{'r', 0}, {'f', 0.5}, {'.', 0.5}}, 1, Verdict::Failed},
        {"a failure status before its page answers", {{'r', 0}, {'l', 2}, {'f', 3}, {'.', 3}}, 4, Verdict::Failed},
        // A start that noted its fault is judged at its end, so the roll-back
        // does not kill it on its way out; one that hangs then meets its bound.
        {"a fault noted, the start not yet ended", {{'r', 0}, {'f', 0.5}}, 1, Verdict::Pending},
        {"a fault noted, the start hanging to its bound", {{'r', 0}, {'f', 0.5}}, 180, Verdict::Failed},
        {"a page that never answers: not yet at the limit", {{'r', 0}, {'l', 2}}, 2 + 179.9, Verdict::Pending},
        // The bound from above: three minutes after the load, not more.
        {"a page that never answers: at the limit", {{'r', 0}, {'l', 2}}, 2 + 180, Verdict::Failed},
        {"a page that answers after the old 60 s", {{'r', 0}, {'l', 1}, {'a', 71}}, 400, Verdict::Confirmed},
        // The answer's bound runs from the load, not from the start.
        {"a slow start under load", {{'r', 0}, {'l', 39}, {'a', 39 + 170}}, 400, Verdict::Confirmed},
        {"a page loaded again after its web process ended", {{'r', 0}, {'l', 1}, {'l', 100}}, 181, Verdict::Failed},
        // A start that never loads its page: three minutes from the start, not more.
        {"a start that hangs before its page: not yet at the bound", {{'r', 0}}, 179.9, Verdict::Pending},
        {"a start that hangs before its page: at the bound", {{'r', 0}}, 180, Verdict::Failed},
        {"a restart whose new program hangs before it runs", {}, 180, Verdict::Failed},
        {"a page loaded just within the bound, answering late", {{'r', 0}, {'l', 179.9}, {'a', 179.9 + 170}}, 400,
         Verdict::Confirmed},
        {"a page loaded past the bound", {{'r', 0}, {'l', 180}, {'a', 181}}, 400, Verdict::Failed},
        {"a hand-over to a running window", {{'r', 0}, {'u', 0.3}, {'.', 0.4}}, 400, Verdict::Unjudged},
        {"a second launch at the restart (it hands over)", {{'r', 0}, {'u', 0.1}, {'.', 0.1}}, 400,
         Verdict::Unjudged},
        {"the watched start beside that second launch", {{'r', 0}, {'l', 3}, {'a', 4}}, 400, Verdict::Confirmed},
        {"its window closed before the first answer", {{'r', 0}, {'l', 2}, {'.', 6}}, 400, Verdict::TrySpent},
        {"SIGTERM or a log-out before the first answer", {{'r', 0}, {'.', 1}}, 400, Verdict::TrySpent},
        {"a lost display or a SIGKILL while it loads", {{'r', 0}, {'.', 4}}, 400, Verdict::TrySpent},
        {"a display that cannot be opened", {{'r', 0}, {'u', 0.2}, {'f', 0.2}, {'.', 0.2}}, 400, Verdict::Unjudged},
        {"a crash after the first answer", {{'r', 0}, {'l', 1}, {'a', 2}, {'f', 3}, {'.', 3}}, 400,
         Verdict::Confirmed},
        {"a closed window after the first answer", {{'r', 0}, {'l', 1}, {'a', 2}, {'.', 9}}, 400, Verdict::Confirmed},
    };
    const TimePoint started{};
    const auto at = [&](double seconds) {
        return started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugins::StartJudge judge(started);
        for (const Event& e : c.events) {
            if (e.note == '.')
                judge.ended();
            else
                judge.note(e.note, at(e.at));
        }
        EXPECT_EQ(judge.at(at(c.judged_at)), c.verdict);
    }
}

// The watcher reads the notes from their pipe: the end of the pipe spends
// the try of a start that ran and fails one that never did; a start that
// does not load or answer within its bound is ended first.
TEST(NewBuildStart, TheWatcherJudgesFromTheNotesAndTheirEnd) {
    struct Case {
        const char* name;
        std::string notes;
        bool close;
        Verdict verdict;
        bool ended_by_the_watcher;
    } cases[] = {
        // Bounds far above a loaded machine's time, but for the rows that
        // run into them.
        {"confirmed", "rla", false, Verdict::Confirmed, false},
        {"unjudged", "ru", true, Verdict::Unjudged, false},
        {"ended without a verdict", "rl", true, Verdict::TrySpent, false},
        {"ended by a fault of its own", "rf", true, Verdict::Failed, false},
        {"never ran", "", true, Verdict::Failed, false},
        {"never answers", "rl", false, Verdict::Failed, true},
        {"never loads", "r", false, Verdict::Failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_EQ(::write(ends[1], c.notes.data(), c.notes.size()), static_cast<ssize_t>(c.notes.size()));
        if (c.close) ::close(ends[1]);
        bool ended = false;
        const plugins::StartLimits limits =
            c.ended_by_the_watcher ? plugins::StartLimits{200ms, 200ms} : plugins::StartLimits{1h, 1h};
        EXPECT_EQ(plugins::watch_start(ends[0], limits, [&] { ended = true; }), c.verdict);
        EXPECT_EQ(ended, c.ended_by_the_watcher);
        ::close(ends[0]);
        if (!c.close) ::close(ends[1]);
    }
}

}  // namespace
}  // namespace velquor::testing
