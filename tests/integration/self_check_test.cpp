// `velquor --self-check` of the built program, as the updater runs it on a
// new build: the build's three files in a folder of their own, and the same
// with one of them made unusable here.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "config/package_info.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/process.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;
namespace fs = std::filesystem;

struct Finished {
    int code;
    std::string out;
    std::string err;
};

// Reads until `read` returns 0, the end of the pipe, so it returns only once the child's side is
// closed. Bytes are appended with their count, so NULs in the output are kept.
std::string read_all(platform::PipeReader pipe) {
    std::string text;
    char buf[4096];
    while (std::size_t n = pipe.read(buf)) text.append(buf, n);
    return text;
}

// Runs the copied program to its end and collects its exit code and both outputs. The display
// variables are blank and HOME is the test's own folder, so the result does not hang on the
// desktop session the tests run in.
Finished self_check(const fs::path& program, const fs::path& home) {
    platform::Child child = platform::spawn({.program = program.string(),
                                             .args = {"--self-check"},
                                             .cwd = home,
                                             .env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", home.string()}},
                                             .stdout_mode = platform::Stdio::piped,
                                             .stderr_mode = platform::Stdio::piped,
                                             .kill_on_drop = true});
    std::string out = read_all(*child.take_stdout());  // both are short: neither pipe fills meanwhile
    std::string err = read_all(*child.take_stderr());
    // The wait comes after both pipes are read to their end, so the child is never waited for
    // while its output is still unread.
    return {child.wait_blocking().code(), std::move(out), std::move(err)};
}

// The file with every `from` changed to `to`, of the same length.
std::string with_text(std::string file, const std::string& from, const std::string& to) {
    // Each search goes on behind the text just written, so a replacement is not itself searched
    // again. The equal length matters because these are binaries: a longer or shorter name would
    // shift everything after it. The count catches a name the file does not hold, where the case
    // would otherwise run on an unspoiled copy.
    std::size_t found = 0;
    for (std::size_t at = file.find(from); at != std::string::npos; at = file.find(from, at + to.size()), ++found)
        file.replace(at, from.size(), to);
    EXPECT_GT(found, 0u) << from;
    return file;
}

std::string version_line() {
    const auto v = config::built_in_package_info().version;
    return "velquor " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

TEST(SelfCheck, TheBuiltProgramPassesAndEachUnusablePartIsNamed) {
    // All three files are copied from the folder of the built program. Of the keeper's path only
    // the file name is used, so the keeper has to lie in that same folder.
    const fs::path built = fs::path(VELQUOR_BIN).parent_path();
    const std::string keeper = fs::path(VELQUOR_KEEPER).filename().string();
    const std::string own = "velquor: self-check: ";
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> spoil;
        int code;
        std::string err;  // the start of what it says on standard error
    } cases[] = {
        {"the build as it is", [](const fs::path&) {}, 0, ""},
        {"a window module needing a library this machine lacks",
         [](const fs::path& folder) {
             vt::write_file(folder / "velquor-window.so",
                            with_text(vt::read_file(folder / "velquor-window.so"), "libwebkit2gtk-4.1.so.0",
                                      "libwebkit2gtk-4.9.so.0"));
         },
         1,
         own + "the window module cannot be loaded: libwebkit2gtk-4.9.so.0: cannot open shared object file: No such "
               "file or directory\n"},
        {"a program naming a library it opens when needed that this machine lacks",
         [](const fs::path& folder) {
             vt::write_file(folder / "velquor",
                            with_text(vt::read_file(folder / "velquor"), "libcurl.so.4", "libcurQ.so.4"));
             // The rewritten copy has to be executable, or it could not be started at all and the
             // self-check would never get to report the library.
             fs::permissions(folder / "velquor", fs::perms::owner_all);
         },
         1,
         own + "a library it opens when needed cannot be loaded: libcurQ.so.4: cannot open shared object file: No "
               "such file or directory\n"},
        {"no keeper of its build beside it", [&](const fs::path& folder) { fs::remove(folder / keeper); }, 1,
         own + "its keeper " + keeper + " is not beside it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets new copies in a new folder, so what one case spoils reaches neither the
        // next case nor the build itself.
        vt::TempDir dir;
        const fs::path folder = dir / "unpacked";
        fs::create_directories(folder);
        fs::create_directories(dir / "home");
        for (const std::string& name : {std::string("velquor"), std::string("velquor-window.so"), keeper})
            fs::copy_file(built / name, folder / name);
        c.spoil(folder);
        const Finished f = self_check(folder / "velquor", dir / "home");
        EXPECT_EQ(f.code, c.code) << f.err;
        if (c.code == 0) {
            EXPECT_EQ(f.out, version_line() + "\n");
        } else {
            EXPECT_EQ(f.out, "");
            // The message may stand anywhere in standard error, so other lines around it do not
            // fail the case.
            EXPECT_NE(f.err.find(c.err), std::string::npos) << f.err;
        }
    }
}

}  // namespace
