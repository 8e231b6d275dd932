/*
 * Drives on_second_instance with a fake door that logs each request as text, so order and target
 * are checked by comparing one list. The door can claim to have no main window or throw from its
 * first request, the two ways in which the usual unminimize-then-focus path is disturbed here.
 */
#include "app/second_instance.hpp"

#include <gtest/gtest.h>

#include "fixtures/test_app.hpp"
#include "util/error.hpp"

namespace {

using namespace velquor;

struct RecordingDoor : shell::plugins::DoorControl {
    std::vector<std::string> calls;
    bool window = true;
    bool fail_unminimize = false;
    bool has_window(std::string_view label) const override { return window && label == "main"; }
    void unminimize(std::string_view label) override {
        calls.push_back("unminimize " + std::string(label));
        // The call is logged before the throw, so the failing round expects the same two entries
        // as the good one.
        if (fail_unminimize) throw Error("the window cannot do that");
    }
    void set_focus(std::string_view label) override { calls.push_back("focus " + std::string(label)); }
    void request_exit(int) override { calls.push_back("exit"); }
    void request_restart() override { calls.push_back("restart"); }
};

TEST(SecondInstance, BringsMainBackThenFocusesItEvenWhenTheFirstRequestFails) {
    velquor::testing::TestApp test;
    for (bool fail : {false, true}) {
        RecordingDoor door;
        door.fail_unminimize = fail;
        app::on_second_instance(test.app, door, {"velquor", "--whatever"}, "/somewhere");
        EXPECT_EQ(door.calls, (std::vector<std::string>{"unminimize main", "focus main"}));
    }
}

TEST(SecondInstance, DoesNothingWithoutAMainWindow) {
    velquor::testing::TestApp test;
    RecordingDoor door;
    door.window = false;
    app::on_second_instance(test.app, door, {}, "");
    EXPECT_TRUE(door.calls.empty());
}

}  // namespace
