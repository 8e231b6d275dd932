/*
 * Runs the build function on a thread of its own and waits for it. A Job on the caller's stack
 * carries the function in and the result out. The join keeps that Job alive for the thread's whole
 * run and puts the write before the read, so no lock is needed.
 */
#include "app/context_thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::app {
namespace {

struct Job {
    const std::function<AppContext()>* build;
    std::optional<AppContext> result;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<Job*>(arg);
    try {
        job->result = (*job->build)();
    } catch (...) {
        // Nothing sensible can run without the context.
        std::fputs("velquor: the generated context failed while it was being created\n", stderr);
        std::fflush(stderr);
        ::_exit(101);
    }
    return nullptr;
}

[[noreturn]] void fail_create(int err) {
    throw Error("unable to create thread with 8MiB stack",
                os_error_cause(err));
}

}  // namespace

AppContext build_context_on_thread(const std::function<AppContext()>& build, std::size_t stack_bytes) {
    Job job{&build, std::nullopt};

    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr)) fail_create(err);
    // These calls return their error code instead of setting errno, so err keeps the first failure
    // until the attributes are destroyed.
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) err = pthread_create(&thread, &attr, context_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (err) fail_create(err);

    pthread_join(thread, nullptr);
    // Holds a value here, since a build that threw has already ended the process.
    return std::move(*job.result);
}

}  // namespace velquor::app
