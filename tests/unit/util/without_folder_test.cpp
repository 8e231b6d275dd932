#include "util/without_folder.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(WithoutFolder, TakesOutEveryMentionOfTheFolderAndNothingElse) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/check/velquor-window.so: cannot open", "velquor-window.so: cannot open"},
        {"/tmp/check/a needs /tmp/check/lib/b.so", "a needs lib/b.so"},
        // A name that only starts like the folder, and the folder without a name after it.
        {"/tmp/check2/a and /tmp/checked", "/tmp/check2/a and /tmp/checked"},
        {"in /tmp/check", "in /tmp/check"},
        // Taken out once where the folder's path follows itself.
        {"/tmp/check//tmp/check/x", "x"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(velquor::without_folder(c.text, "/tmp/check"), c.expected) << c.text;
}
