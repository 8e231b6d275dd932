// velquor-keeper: how a keeper (platform/keeper_process.hpp) ends when its
// program was killed by a signal that writes a core file.
//
//   velquor-keeper SIGNAL
//
// The keeper shares the app's memory, so a core file of it would hold the
// app's; it execs this small program instead, which has memory of its own,
// forbids a core file and ends by SIGNAL, so that the app sees the
// program's own status. The process id stays the keeper's.
//
// Built static and without the app's libraries.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int main(int argc, char** argv) {
    char* end = nullptr;
    errno = 0;
    const long sig = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (errno != 0 || !end || *end != '\0' || sig < 1 || sig >= 65 || sig == SIGKILL || sig == SIGSTOP) {
        static const char usage[] = "velquor-keeper: started by the app only\n";
        ssize_t ignored = ::write(2, usage, sizeof usage - 1);
        (void)ignored;
        return 125;
    }
    ::prctl(PR_SET_DUMPABLE, 0);
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(static_cast<int>(sig), &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, static_cast<int>(sig));
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), static_cast<int>(sig));
    ::_exit(128 + static_cast<int>(sig));
}
