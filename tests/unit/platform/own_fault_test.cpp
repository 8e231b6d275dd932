#include "platform/own_fault.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace velquor::testing {
namespace {

int g_fault_pipe = -1;
void note_fault() noexcept { (void)!::write(g_fault_pipe, "f", 1); }

// A child that ends by a fault of its own notes it and still ends by its
// signal; the same signal sent from outside notes nothing.
TEST(OwnFault, ACrashIsNotedAndTheSameSignalFromOutsideIsNot) {
    enum class End { Aborts, RaisesSegv, SentAbrt, SentSegv };
    struct Case {
        const char* name;
        End end;
        bool noted;
        int signal;
    } cases[] = {
        {"abort()", End::Aborts, true, SIGABRT},
        {"a raised SIGSEGV", End::RaisesSegv, true, SIGSEGV},
        {"SIGABRT from another process", End::SentAbrt, false, SIGABRT},
        {"SIGSEGV from another process", End::SentSegv, false, SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ends[0]);
            g_fault_pipe = ends[1];
            platform::on_own_fault(note_fault);
            (void)!::write(ends[1], "r", 1);
            if (c.end == End::Aborts) std::abort();
            if (c.end == End::RaisesSegv) ::raise(SIGSEGV);
            for (;;) ::pause();
        }
        ::close(ends[1]);
        char ready = 0;
        ASSERT_EQ(::read(ends[0], &ready, 1), 1);
        if (c.end == End::SentAbrt || c.end == End::SentSegv) ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        char note = 0;
        const bool noted = ::read(ends[0], &note, 1) == 1;
        ::close(ends[0]);
        EXPECT_EQ(noted, c.noted);
        // Under a sanitizer a SIGSEGV ends with its report's status instead.
        if (WIFSIGNALED(status)) EXPECT_EQ(WTERMSIG(status), c.signal);
        else EXPECT_NE(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace velquor::testing
