#pragma once
// A batch run's files in the scratch folder: where the source and the
// compiled program lie, and their removal once the run is over.
//
//   StagedSources sources(scratch, Language::C, id, code);   // Java: makes "java-<id>" first
//   co_await sources.write(rt, code);                        // throws the system's error
//   ... compile sources.source_path() into sources.output_path(), run ...
//   co_await sources.clean_up(rt);                           // once the run gave a result
//
// Java runs each get a folder of their own, so that two runs never share
// Main.java, and compile to the class the source declares; that folder goes
// with the object, on every way out. The other languages' files are removed
// by clean_up() only: a run that fails to compile or to start leaves them.
#include <filesystem>
#include <string>
#include <string_view>

#include "modules/code_run/temp_file_system.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "types/code/language.hpp"

namespace velquor::code_run {

struct SourceLayout {
    std::string folder;       // inside the scratch folder; empty: the scratch folder itself
    std::string source_name;  // "<id>.c", "Main.java", ...
    // What a compile step writes: "<id>.exe"; Java: "<package.Class>.class",
    // the class to start (the file itself lies in the package's folders).
    std::string output_name;
};

// id is the run's file id; code decides the name of Java's class file.
SourceLayout source_layout(code::Language language, std::string_view id, std::string_view code);

class StagedSources {
public:
    // Makes Java's own folder (private, never a link); throws the system's
    // error when it cannot.
    StagedSources(const TempFileSystem& scratch, code::Language language, std::string id, std::string_view code);
    StagedSources(StagedSources&& other) noexcept;
    StagedSources& operator=(StagedSources&&) = delete;
    ~StagedSources();

    const SourceLayout& layout() const { return layout_; }
    const std::filesystem::path& source_path() const { return source_path_; }
    const std::filesystem::path& output_path() const { return output_path_; }

    // Writes the source file on the blocking pool.
    runtime::Task<void> write(runtime::Runtime& rt, std::string code) const;
    // Removes the run's files from the scratch folder: C and C++ every file
    // of the id, the interpreted languages their source; never fails.
    runtime::Task<void> clean_up(runtime::Runtime& rt) const;

private:
    code::Language language_;
    std::string id_;
    SourceLayout layout_;
    TempFileSystem files_;
    std::filesystem::path source_path_, output_path_;
    std::filesystem::path own_folder_;  // Java's folder; empty when there is none to remove
};

}  // namespace velquor::code_run
