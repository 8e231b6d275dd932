/*
 * Checks that the app context is built on a separate thread with a large stack, and what happens
 * when that goes wrong. A thread that cannot be created reaches the caller as an Error, whereas a
 * build that throws ends the whole process.
 */
#include "app/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "util/error.hpp"

namespace {

using namespace velquor;

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::thread::id builder;
    app::AppContext context = app::build_context_on_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        builder = std::this_thread::get_id();
        return app::build_app_context();
    });
    EXPECT_EQ(context.identifier, "app.velquor.desk");
    EXPECT_NE(builder, std::this_thread::get_id());
    // At least, not exactly, because the system may round a stack size up. The constant is 8 *
    // 1024 * 1024 = 8388608.
    EXPECT_GE(stack, app::kContextStackBytes);
    EXPECT_EQ(app::kContextStackBytes, 8'388'608u);
}

TEST(ContextThread, AThreadThatCannotBeCreatedStopsStartUp) {
    try {
        // One byte is below the smallest stack a POSIX thread may have, so creation fails with
        // EINVAL, which is error 22.
        app::build_context_on_thread(app::build_app_context, /*stack_bytes=*/1);
        FAIL() << "a one-byte stack was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "unable to create thread with 8MiB stack");
        EXPECT_EQ(e.cause_text(), "Invalid argument (os error 22)");
    }
}

TEST(ContextThreadDeathTest, AFailingBuildEndsTheProcessWithStatus101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(app::build_context_on_thread([]() -> app::AppContext { throw Error("broken asset table"); }),
                ::testing::ExitedWithCode(101), "generated context failed while it was being created");
}

}  // namespace
