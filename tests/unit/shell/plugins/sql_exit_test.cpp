// The exit interrupts a query that would never end.
#include <gtest/gtest.h>

#include <future>

#include "plugin_test_support.hpp"
#include "shell/plugins/sql_plugin.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

// The recursive part has no limit, so count(*) never sees its last row and the statement cannot
// finish by itself.
constexpr const char* kEndless =
    R"({"db":"sqlite:app.db","query":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"})";

TEST(SqlExit, TheExitInterruptsAnEndlessQueryWhetherItBeganBeforeOrAfter) {
    for (bool exit_first : {false, true}) {
        SCOPED_TRACE(exit_first ? "exit before the query" : "exit while it runs");
        PluginHostFixture f;
        f.host.add(shell::plugins::sql_plugin());
        f.test.app.manage(shell::plugins::make_sql_databases(f.test.app));
        ASSERT_EQ(f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})"), json::Value("sqlite:app.db"));

        if (exit_first) f.test.runtime.begin_exit();
        // Shared with the callback, so a late answer still finds the promise if the test has
        // already given up.
        auto promise = std::make_shared<std::promise<ipc::Answer>>();
        auto answer = promise->get_future();
        // Called on the host directly: the fixture's own helpers wait for the answer, and the exit
        // below could then never begin.
        f.host.call("plugin:sql|select", json::parse(kEndless), main_window(),
                    [promise](ipc::Answer a) { promise->set_value(std::move(a)); });
        // Nothing waits for the query to have started, so the exit may fall at any point of it and
        // the outcome has to be the same.
        if (!exit_first) f.test.runtime.begin_exit();

        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        ipc::Answer a = answer.get();
        ASSERT_EQ(a.kind, ipc::Answer::Kind::Error);
        EXPECT_NE(answer_error_text(a).find("interrupted"), std::string::npos) << answer_error_text(a);
    }
}

}  // namespace
}  // namespace velquor::testing
