/*
 * Checks which paths count as the program's own, given where the program and the data folder lie.
 * A table pairs the two locations with paths that must be refused and paths that must stay
 * allowed, and one loop puts both lists to is_program_entry. The answer turns on how the two
 * folders nest, so a file such as notes.txt is refused in some layouts and allowed in others.
 */
#include "platform/protected_entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velquor::platform {
namespace {

namespace fs = std::filesystem;

// What lies in or beside the program's folder, in each layout of it and the
// data folder: only what the program keeps is the program's.
TEST(ProgramEntries, TheProgramsFolderIsItsOwnInEveryLayout) {
    struct Layout {
        const char* name;
        fs::path program;
        fs::path data;
        std::vector<fs::path> refused;
        std::vector<fs::path> allowed;
    };
    // Apart or nested, the whole program folder is refused except a data folder inside it,
    // compared by path parts: /opt/vq/database is refused although /opt/vq/data is allowed. Where
    // both folders are one, only certain names directly in it are refused, with what lies below
    // them: /d/.velquor-update-x/velquor is refused, /d/ai-notes/velquor is not.
    const Layout layouts[] = {
        {"apart", "/opt/vq/velquor", "/home/u/.local/share/app.velquor.desk",
         {"/opt/vq", "/opt/vq/velquor", "/opt/vq/notes.txt", "/opt/vq/sub/x", "/opt/vq/.velquor-update"},
         {"/opt", "/opt/vqx", "/opt/vqx/velquor", "/home/u/.local/share/app.velquor.desk/velquor"}},
        {"the program's folder in the data folder", "/d/app/velquor", "/d",
         {"/d/app", "/d/app/.velquor-update", "/d/app/velquor.1.0.9-Release", "/d/app/.velquor-failed-start",
          "/d/app/notes.txt", "/d/app/sub/x"},
         {"/d", "/d/notes.txt", "/d/apps/velquor", "/d/.velquor-update"}},
        {"the data folder in the program's folder", "/opt/vq/velquor", "/opt/vq/data",
         {"/opt/vq", "/opt/vq/velquor", "/opt/vq/notes.txt", "/opt/vq/.velquor-update", "/opt/vq/database"},
         {"/opt/vq/data", "/opt/vq/data/velquor", "/opt/vq/data/.velquor-update", "/opt/vq/data/x/y"}},
        {"the data folder is the program's folder", "/d/velquor", "/d",
         {"/d/velquor", "/d/velquor.1.0.9-Release", "/d/velquor.1-x.png", "/d/.velquor-update",
          "/d/.velquor-update.1a2b.tmp", "/d/.velquor-update-x/velquor", "/d/.velquor-failed-start",
          "/d/velquor-window.so", "/d/velquor-window.so.1.0.10-Release", "/d/velquor-keeper-1.0.11-Release"},
         {"/d", "/d/notes.txt", "/d/velquorx", "/d/ai-notes/velquor", "/d/sub/.velquor-update"}},
        {"a program renamed", "/d/learn", "/d",
         {"/d/learn", "/d/learn.1.0.9-Release", "/d/velquor-keeper-1.0.11-Release", "/d/.velquor-update"},
         {"/d/velquor", "/d/learning.txt"}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        for (const fs::path& path : layout.refused)
            EXPECT_TRUE(is_program_entry(path, layout.program, layout.data)) << path;
        for (const fs::path& path : layout.allowed)
            EXPECT_FALSE(is_program_entry(path, layout.program, layout.data)) << path;
    }
    // With an empty program path, even a path that the shared-folder layout above refuses is
    // allowed.
    EXPECT_FALSE(is_program_entry("/d/velquor", "", "/d"));
}

}  // namespace
}  // namespace velquor::platform
