/*
 * Brings one model file into place and returns its path, using the network only when the copy on
 * disk does not match the entry's SHA-256. A file with a matching record returns at once;
 * otherwise a download guard is taken and the file is judged by its record or by hashing. If that
 * fails, the bytes go to a part file, are verified there, and are renamed over the model. The
 * record is written last, so it describes a file already in place.
 */
#include "modules/ai_runtime/model_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/transfer.hpp"
#include "util/ascii_text.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// lstat: a link named like the model or its record is not taken for it.
bool regular_file_there(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A failed write is only logged: the model itself is good, and without a record the next install
// call hashes it and tries to write the record again.
void write_record_quietly(const AiRuntime& ai_runtime, const AiModelEntry& entry) {
    try {
        write_file_atomic(model_sha_path(ai_runtime, entry.id), lower(entry.sha256));
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "[ai] could not record the checksum of {} ({})", entry.id, e.what());
    }
}

}  // namespace

// The entry is taken by value because the coroutine still uses it after suspending, while
// ai_runtime is a reference and must outlive the task.
runtime::Task<fs::path> install_model_file(AiRuntime& ai_runtime, AiModelEntry entry, std::optional<std::uint64_t> snapshot,
                                           BeforeReplace before_replace) {
    const fs::path model = model_file_path(ai_runtime, entry.id);
    const fs::path record = model_sha_path(ai_runtime, entry.id);
    // model_installed accepts a matching size when there is no record, so the record is required
    // too; a file without one goes on to be hashed.
    if (model_installed(ai_runtime, entry) && regular_file_there(record)) co_return model;

    const std::string platform = platform_key();
    if (!entry.platforms.empty() && std::find(entry.platforms.begin(), entry.platforms.end(), platform) == entry.platforms.end())
        throw fail_download(ai_runtime, entry.id, ErrorKind::Unsupported, std::string(kNotForThisComputer));

    DownloadGuard guard = begin_download(entry.id, ai_runtime, snapshot);
    const runtime::CancelToken cancel = guard.cancel_flag();

    if (regular_file_there(model)) {
        bool matches = false;
        if (const auto text = read_whole_file_text(record)) {
            matches = equals_ignoring_ascii_case(trim_ascii_space(*text), entry.sha256);
        } else {
            // Without a record only the content can tell, so the whole file is hashed and progress
            // runs over the full 0 to 100.
            const std::string digest = co_await verify_download_sha256(ai_runtime, model, entry.id, cancel, 0, 100);
            matches = equals_ignoring_ascii_case(digest, entry.sha256);
        }
        if (matches) {
            write_record_quietly(ai_runtime, entry);
            co_return model;
        }
        log::info(kLogTarget, "[ai] {} was re-published; downloading the new version", entry.id);
    }

    const fs::path part = model_part_path(ai_runtime, entry);
    // Runs before the space check, so that the bytes of outdated part files are free again when
    // the room is measured.
    remove_stale_partials(ai_runtime, entry);
    check_free_space(ai_runtime, entry.id, entry.bytes, part);
    const std::optional<std::string> known =
        co_await download_to_part(ai_runtime, entry.id, entry.url, part, entry.bytes, cancel, 0, 88);
    ai_runtime.progress_sink(progress_event("verifying", "Making sure every byte arrived correctly...", 90, entry.id));
    const std::string digest = co_await verify_download_sha256(ai_runtime, part, entry.id, cancel, 90, 98, known);
    if (!equals_ignoring_ascii_case(digest, entry.sha256)) {
        (void)::unlink(part.c_str());
        // The part file is already deleted here, so a new attempt does not resume from damaged
        // bytes.
        throw fail_download(ai_runtime, entry.id, ErrorKind::Checksum, std::string(kModelArrivedDamaged));
    }
    // The old record goes before the rename. If the process stopped between the rename and the new
    // record, a leftover old checksum would condemn the new model; with no record it is simply
    // hashed.
    if (regular_file_there(model)) {
        if (before_replace) co_await before_replace();
        (void)::unlink(record.c_str());
    }
    step_error(ai_runtime, entry.id, "move the verified model into place", [&] {
        if (std::rename(part.c_str(), model.c_str()) != 0) throw_os_error(errno);
    });
    write_record_quietly(ai_runtime, entry);
    ai_runtime.progress_sink(progress_event("complete", "The assistant is ready.", 100, entry.id));
    log::info(kLogTarget, "[ai] model ready: {}", model.string());
    co_return model;
}

}  // namespace velquor::ai_runtime
