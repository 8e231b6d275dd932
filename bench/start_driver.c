/* The timer of bench/headless_start_vs_print.sh: starts two programs in
 * turn, PAIRS times each, and prints per start the milliseconds from
 * posix_spawn to the first line read from the program's output (the
 * request, when given, is written first). Nothing else runs in between, so
 * neither side pays an interpreter's process start.
 *
 *   start_driver PAIRS REQUEST_A PROGRAM_A [ARGS...] -- REQUEST_B PROGRAM_B [ARGS...]
 *
 * A request of "-" writes nothing. Output: one line per pair, "a_ms b_ms";
 * the side that starts first alternates from pair to pair. */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct side {
    const char *request;
    char **argv;
};

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double time_first_line(const struct side *s) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        perror("pipe");
        exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1 /* O_WRONLY */, 0);

    const double start = now_ms();
    pid_t pid;
    const int err = posix_spawn(&pid, s->argv[0], &actions, NULL, s->argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        fprintf(stderr, "cannot start %s: %s\n", s->argv[0], strerror(err));
        exit(1);
    }
    close(in[0]);
    close(out[1]);
    if (strcmp(s->request, "-") != 0) {
        const size_t n = strlen(s->request);
        if (write(in[1], s->request, n) != (ssize_t)n || write(in[1], "\n", 1) != 1) {
            perror("write");
            exit(1);
        }
    }
    char c;
    ssize_t got;
    while ((got = read(out[0], &c, 1)) == 1 && c != '\n') {
    }
    const double elapsed = now_ms() - start;
    if (got != 1) {
        fprintf(stderr, "%s ended before its first line\n", s->argv[0]);
        exit(1);
    }
    close(in[1]);
    close(out[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return elapsed;
}

int main(int argc, char **argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: start_driver PAIRS REQUEST_A PROGRAM_A [ARGS...] -- REQUEST_B PROGRAM_B [ARGS...]\n");
        return 2;
    }
    const int pairs = atoi(argv[1]);
    int split = 2;
    while (split < argc && strcmp(argv[split], "--") != 0) ++split;
    if (split >= argc - 2) {
        fprintf(stderr, "start_driver: no second program after --\n");
        return 2;
    }
    argv[split] = NULL;
    struct side a = {argv[2], argv + 3}, b = {argv[split + 1], argv + split + 2};
    signal(SIGPIPE, SIG_IGN);
    time_first_line(&a); /* warms the page cache */
    time_first_line(&b);
    for (int i = 0; i < pairs; ++i) {
        double ta, tb;
        if (i % 2 == 0) {
            ta = time_first_line(&a);
            tb = time_first_line(&b);
        } else {
            tb = time_first_line(&b);
            ta = time_first_line(&a);
        }
        printf("%.3f %.3f\n", ta, tb);
    }
    return 0;
}
