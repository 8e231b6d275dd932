// C and C++ compiles through the runners with real compilers: the lines put
// into main shift none of the program's own line numbers, and the forced
// declarations compile with gcc and with clang (the Linux toolchain's).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "fixtures/temp_dir.hpp"
#include "fixtures/test_app.hpp"
#include "modules/languages/runner.hpp"
#include "util/error.hpp"

namespace {

namespace fs = std::filesystem;
using velquor::code::Language;

struct SystemCompilers {
    const char* c;
    const char* cpp;
};

// A toolchain store whose clang and clang++ run the given system compilers.
void install_compilers(const fs::path& data_dir, const SystemCompilers& with) {
    const fs::path bin = data_dir / "bundled-compilers" / "gcc" / "bin";
    fs::create_directories(bin);
    for (const auto& [name, tool] : {std::pair{"clang", with.c}, std::pair{"clang++", with.cpp}}) {
        velquor::testing::write_file(bin / name, std::string("#!/bin/sh\nexec /usr/bin/") + tool + " \"$@\"\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }
}

// The compile's error text, or "" when it compiled.
std::string compile_error(velquor::testing::TestApp& t, Language language, const fs::path& source,
                          const std::string& code) {
    velquor::testing::write_file(source, code);
    // The lines are under test, not the compile's time limit: a busy machine
    // takes long over the everything header.
    velquor::languages::RunLimits limits;
    limits.compile_time = std::chrono::minutes(10);
    auto runner = velquor::languages::make_runner(language, t.app, limits);
    try {
        (void)t.runtime.block_on(runner->compile(source, source.parent_path() / "program"));
    } catch (const velquor::Error& e) {
        return e.context();
    }
    return "";
}

// "file:line:column" of the first error the compiler reports.
std::string first_error_place(const std::string& text) {
    const std::size_t at = text.find(": error:");
    if (at == std::string::npos) return "(no error in: " + text + ")";
    const std::size_t start = text.rfind('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
}

TEST(CompileLineNumbers, ErrorsAreReportedOnTheProgramsOwnLines) {
    struct Case {
        Language language;
        const char* what;
        const char* code;
        const char* place;  // line:column of the error, or null when the program compiles
    };
    const Case cases[] = {
        {Language::C, "error below main", "#include <stdio.h>\n\nint main(void) {\n    int a = 1;\n    return b;\n}\n",
         "5:12"},
        {Language::C, "brace on its own line", "int main(void)\n{\n  return b;\n}\n", "3:10"},
        {Language::C, "error on the brace's line", "int main(void) { return b; }\n", "1:25"},
        {Language::C, "error in a later function", "int main(void) {\n  return 0;\n}\nint g(void) { return b; }\n",
         "4:22"},
        {Language::C, "error above main", "int x = y;\nint main(void) { return 0; }\n", "1:9"},
        {Language::C, "no main, nothing inserted", "int f(void) {\n\n  return b;\n}\n", "3:10"},
        {Language::Cpp, "iostream: both lines", "#include <iostream>\nint main() {\n  std::cout << 1;\n  return b;\n}\n",
         "4:10"},
        {Language::Cpp, "cstdio: the setbuf line", "#include <cstdio>\n\n\nint main() {\n  std::printf(\"x\");\n  return b;\n}\n",
         "6:10"},
        {Language::Cpp, "error on the brace's line", "int main() { return b; }\n", "1:21"},
        {Language::Cpp, "no main, nothing inserted", "int f() {\n\n  return b;\n}\n", "3:10"},
        {Language::C, "stdio program compiles", "#include <stdio.h>\nint main(void) { printf(\"%d\\n\", 1); return 0; }\n",
         nullptr},
        {Language::Cpp, "printf and cout compile", "#include <cstdio>\n#include <iostream>\nusing namespace std;\n"
                                                   "int main() { printf(\"a\"); setbuf(stdout, NULL); cout << 1; }\n",
         nullptr},
        {Language::Cpp, "everything header compiles", "#include <bits/stdc++.h>\nint main() { std::puts(\"x\"); }\n",
         nullptr},
    };
    const std::pair<const char*, SystemCompilers> compilers[] = {{"gcc", {"gcc", "g++"}}, {"clang", {"clang", "clang++"}}};
    for (const auto& [name, with] : compilers) {
        if (!fs::exists(fs::path("/usr/bin") / with.c) || !fs::exists(fs::path("/usr/bin") / with.cpp)) {
            ADD_FAILURE() << name << " is not installed (scripts/deps.sh installs it)";
            continue;
        }
        velquor::testing::TestApp t;
        install_compilers(t.app.data_dir(), with);
        const fs::path work = t.dir.path() / "work";
        fs::create_directories(work);
        for (const Case& c : cases) {
            const fs::path source = work / (c.language == Language::C ? "p.c" : "p.cpp");
            const std::string error = compile_error(t, c.language, source, c.code);
            if (!c.place) {
                EXPECT_EQ(error, "") << name << ", " << c.what;
                continue;
            }
            EXPECT_EQ(first_error_place(error), source.string() + ":" + c.place) << name << ", " << c.what << "\n" << error;
        }
    }
}

}  // namespace
