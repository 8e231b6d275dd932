/*
 * Checks where a run's source and output files go and who removes them. source_layout derives the
 * names from language, id and code; StagedSources places them in the scratch folder, with write
 * and clean_up called in that order. Java's folder is tied to the object's lifetime, so it goes
 * even when an exception unwinds the scope. For C and Python, files stay until clean_up is called.
 */
#include "modules/code_run/staged_sources.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fixtures/test_app.hpp"

namespace {

using namespace velquor;
using code::Language;
using code_run::SourceLayout;
using code_run::StagedSources;
using code_run::TempFileSystem;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// A fixed id makes the expected names predictable, and lets each block check that the one before
// it left nothing under the same name.
const std::string kId = "0b6f0a52-3c4e-4a8e-9d1e-2f1c0f6f7a10";

// Sorted because directory iteration has no set order, while the callers compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An output name is given even for interpreted languages. For Java without a public class, as in
// "class Hidden { }", the class file name falls back to Main.class.
TEST(StagedSources, LayoutPerLanguage) {
    struct Case {
        Language language;
        const char* code;
        SourceLayout layout;
    };
    const Case cases[] = {
        {Language::C, "int main(void){}", {"", kId + ".c", kId + ".exe"}},
        {Language::Cpp, "int main(){}", {"", kId + ".cpp", kId + ".exe"}},
        {Language::JavaScript, "", {"", kId + ".js", kId + ".exe"}},
        {Language::PHP, "", {"", kId + ".php", kId + ".exe"}},
        {Language::Python, "", {"", kId + ".py", kId + ".exe"}},
        {Language::PythonML, "", {"", kId + ".py", kId + ".exe"}},
        // Java: a folder of the run's own, the source always Main.java, the
        // class file named after the class the source declares.
        {Language::Java, "public class Greeter { }", {"java-" + kId, "Main.java", "Greeter.class"}},
        {Language::Java, "class Hidden { }", {"java-" + kId, "Main.java", "Main.class"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(code::language_name(c.language)) + ": " + c.code);
        const SourceLayout got = code_run::source_layout(c.language, kId, c.code);
        EXPECT_EQ(got.folder, c.layout.folder);
        EXPECT_EQ(got.source_name, c.layout.source_name);
        EXPECT_EQ(got.output_name, c.layout.output_name);
    }
}

// Goes through three ways for the object to end: normal scope exit, an exception and a move. The
// same folder name is used each time, so every block needs the previous one to have removed it.
TEST(StagedSources, JavaFolderGoesOnEveryWayOut) {
    vt::TestApp t;
    const TempFileSystem scratch = TempFileSystem::create(t.app);
    runtime::Runtime& rt = t.runtime;
    const fs::path folder = scratch.path() / ("java-" + kId);
    const std::string code = "public class Greeter { }";

    {  // written and cleaned up
        StagedSources sources(scratch, Language::Java, kId, code);
        struct stat st {};
        // lstat does not follow a link, so the mode read is that of the entry itself. Mode 0700
        // keeps other users out of the folder.
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(sources.source_path(), folder / "Main.java");
        EXPECT_EQ(sources.output_path(), folder / "Greeter.class");
        rt.block_on([&]() { return sources.write(rt, code); });
        EXPECT_EQ(vt::read_file(folder / "Main.java"), code);
        vt::write_file(sources.output_path(), "class bytes");
        rt.block_on([&]() { return sources.clean_up(rt); });
        EXPECT_TRUE(fs::exists(folder / "Main.java")) << "the folder goes with the object, not before";
    }
    EXPECT_FALSE(fs::exists(folder));

    try {  // a failure after staging, such as a compile error
        // The object is constructed inside the try block, so unwinding destroys it before the
        // handler is entered.
        StagedSources sources(scratch, Language::Java, kId, code);
        rt.block_on([&]() { return sources.write(rt, code); });
        throw std::runtime_error("Compilation failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(folder));

    {  // moved into the caller: only the last owner removes it
        // The optional lets the moved-from object be destroyed at a chosen moment, while its
        // successor is still alive.
        std::optional<StagedSources> first(std::in_place, scratch, Language::Java, kId, code);
        StagedSources moved(std::move(*first));
        // If the moved-from object still owned the folder, this would delete it under the new
        // owner.
        first.reset();
        EXPECT_TRUE(fs::is_directory(folder));
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{});
}

// The file of another run sits in the same scratch folder throughout, so a clean-up that reached
// beyond its own id would be noticed.
TEST(StagedSources, OtherLanguagesLeaveTheirFilesUntilCleanUp) {
    vt::TestApp t;
    const TempFileSystem scratch = TempFileSystem::create(t.app);
    runtime::Runtime& rt = t.runtime;
    vt::write_file(scratch.path() / "other-run.c", "kept");

    {  // a C run that failed to compile leaves its source
        // Leaves the scope without clean_up, as a run does after a compile error; the destructor
        // must not remove the source.
        StagedSources sources(scratch, Language::C, kId, "int main(");
        EXPECT_EQ(sources.source_path(), scratch.path() / (kId + ".c"));
        rt.block_on([&]() { return sources.write(rt, "int main("); });
    }
    EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{kId + ".c", "other-run.c"}));

    {  // C: every file of the id, compiled program included
        StagedSources sources(scratch, Language::C, kId, "int main(void){}");
        rt.block_on([&]() { return sources.write(rt, "int main(void){}"); });
        // Stands in for the compiled program. Clean-up for C has to remove it along with the
        // source, as both names begin with the id.
        vt::write_file(sources.output_path(), "program");
        rt.block_on([&]() { return sources.clean_up(rt); });
    }
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"other-run.c"});

    {  // Python: its source only
        StagedSources sources(scratch, Language::Python, kId, "print(1)");
        rt.block_on([&]() { return sources.write(rt, "print(1)"); });
        // This file carries the run's id, yet a Python run produces no program, so clean-up must
        // remove the .py file and leave this one.
        vt::write_file(scratch.path() / (kId + ".exe"), "not the run's");
        rt.block_on([&]() { return sources.clean_up(rt); });
    }
    EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{kId + ".exe", "other-run.c"}));
}

}  // namespace
