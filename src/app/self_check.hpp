#pragma once
// `velquor --self-check`: a build proves that it runs on this machine as a
// whole, the way it will run, without opening a window. The updater runs it
// on an unpacked build before anything is replaced (shell/plugins/updater.hpp).
// In order, each step stopping the check when it fails:
//   1. the window module is loaded as the window loads it (the candidates
//      beside the program, the build's kept module first) and names the
//      program's own build;
//   2. every library the program opens on first use is opened and every
//      function it takes from one is found (util/lazy_library.hpp);
//   3. the keeper of the build, beside the program under its build's name,
//      starts the program itself (`--version`) as it starts a learner's run,
//      and the program answers;
//   4. the version line is written to standard output.
// A failed step writes "velquor: self-check: <what failed>" to standard
// error and the check ends with status 1.
#include <filesystem>
#include <string>

namespace velquor::app {

struct SelfCheckSubject {
    std::string build;             // "1.0.11-Release"
    std::string version_line;      // what --version prints, "velquor 1.0.11"
    std::filesystem::path folder;  // the program's own folder
    std::filesystem::path program;  // the program's own file, started through the keeper
};

// The process status.
int run_self_check(const SelfCheckSubject& subject);

// The check of this build (its build name, its own file and folder), which
// answers `version_line`.
int run_self_check(const std::string& version_line);

}  // namespace velquor::app
