#pragma once
// The scratch folder where run commands put learners' sources and compiled
// programs: "lumetra-compiler" inside the app's temp folder, which belongs
// to this user alone (0700, owner checked, never a link). Files are written
// without following links and must be regular files.
//
//   TempFileSystem scratch = TempFileSystem::create(app);   // throws the system's error
//   auto src = co_await scratch.write_file(rt, id + ".c", code);
//   co_await scratch.cleanup(rt, id);
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::code_run {

class TempFileSystem {
public:
    // Creates the folder (and the app's temp folder) when missing.
    static TempFileSystem create(const shell::AppHandle& app);
    explicit TempFileSystem(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& path() const { return dir_; }

    // Creates or truncates dir/name and writes the content, on the blocking
    // pool; gives the path. Throws the system's error.
    runtime::Task<std::filesystem::path> write_file(runtime::Runtime& rt, std::string name, std::string content) const;
    // Removes dir/name when something is there; a missing file is no error,
    // a folder is ("Is a directory (os error 21)").
    runtime::Task<void> delete_file(runtime::Runtime& rt, std::string name) const;
    // Removes base + each of ".c" ".cpp" ".py" ".js" ".java" ".php" ".class"
    // ".exe" ".o" ".out" "", one after another; never fails.
    runtime::Task<void> cleanup(runtime::Runtime& rt, std::string base) const;

private:
    std::filesystem::path dir_;
};

}  // namespace velquor::code_run
