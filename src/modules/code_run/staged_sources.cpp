/*
 * Decides where a run's source and output lie, and removes them afterwards. The constructor fixes
 * both paths, so write() and the compiler work from the same layout. Removal takes two routes:
 * clean_up() deletes single files for languages that share the scratch folder, while the
 * destructor deletes a Java run's whole folder.
 */
#include "modules/code_run/staged_sources.hpp"

#include <system_error>
#include <utility>

#include "modules/languages/java.hpp"
#include "platform/private_dir.hpp"

namespace velquor::code_run {
namespace fs = std::filesystem;
using code::Language;

namespace {

std::string_view source_extension(Language language) {
    switch (language) {
        case Language::C: return ".c";
        case Language::Cpp: return ".cpp";
        case Language::JavaScript: return ".js";
        case Language::PHP: return ".php";
        case Language::Python:
        case Language::PythonML: return ".py";
        case Language::Java: return ".java";
    }
    return "";
}

}  // namespace

// With id 7, C gives 7.c and 7.exe directly in the scratch folder; Java gives folder java-7 with
// Main.java in it. Interpreted languages get an .exe name too, though they compile nothing.
SourceLayout source_layout(Language language, std::string_view id, std::string_view code) {
    if (language == Language::Java)
        return {"java-" + std::string(id), "Main.java", languages::java_program(code).main_class + ".class"};
    return {"", std::string(id) + std::string(source_extension(language)), std::string(id) + ".exe"};
}

// The layout reads the member id_, as the parameter has already been moved from; id_ must
// therefore stay declared before layout_.
StagedSources::StagedSources(const TempFileSystem& scratch, Language language, std::string id, std::string_view code)
    : language_(language), id_(std::move(id)), layout_(source_layout(language, id_, code)), files_(scratch) {
    if (!layout_.folder.empty()) {
        const fs::path folder = scratch.path() / layout_.folder;
        platform::ensure_private_shared_dir(folder);
        files_ = TempFileSystem(folder);
        // Set only once the folder is ready, because a non-empty own_folder_ is what tells the
        // destructor to delete.
        own_folder_ = folder;
    }
    source_path_ = files_.path() / layout_.source_name;
    output_path_ = files_.path() / layout_.output_name;
}

// The exchange leaves the source's own_folder_ surely empty, which a plain move does not promise;
// otherwise the moved-from object could delete the folder still in use.
StagedSources::StagedSources(StagedSources&& other) noexcept
    : language_(other.language_),
      id_(std::move(other.id_)),
      layout_(std::move(other.layout_)),
      files_(std::move(other.files_)),
      source_path_(std::move(other.source_path_)),
      output_path_(std::move(other.output_path_)),
      own_folder_(std::exchange(other.own_folder_, fs::path())) {}

StagedSources::~StagedSources() {
    std::error_code ec;
    // The error_code form reports a failed removal through ec, which is ignored, instead of
    // throwing out of a destructor.
    if (!own_folder_.empty()) fs::remove_all(own_folder_, ec);
}

// The coroutine reads members through this, so the object must outlive the task.
runtime::Task<void> StagedSources::write(runtime::Runtime& rt, std::string code) const {
    auto writing = files_.write_file(rt, layout_.source_name, std::move(code));
    (void)co_await std::move(writing);
}

runtime::Task<void> StagedSources::clean_up(runtime::Runtime& rt) const {
    if (language_ == Language::Java) co_return;  // its folder goes with the object
    try {
        if (language_ == Language::C || language_ == Language::Cpp) {
            // Covers the source, the program and object files alike, by trying the id with each
            // known suffix.
            auto cleaning = files_.cleanup(rt, id_);
            co_await std::move(cleaning);
        } else {
            auto deleting = files_.delete_file(rt, layout_.source_name);
            co_await std::move(deleting);
        }
    } catch (...) {
        // A file left behind changes nothing for the learner.
    }
}

}  // namespace velquor::code_run
