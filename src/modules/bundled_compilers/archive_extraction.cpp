// The archive's way into the toolchain folder: checked against its digest,
// unpacked into "<word>.tmp" by the archive layer, searched for the row's
// executable, then swapped in ("<word>" -> "<word>.old", "<word>.tmp" ->
// "<word>", "<word>.old" deleted). A damaged archive is deleted so the next
// installation downloads it afresh.
#include <system_error>

#include "archive/extract.hpp"
#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/bundled_compilers/install_progress.hpp"
#include "modules/bundled_compilers/log_target.hpp"
#include "modules/file_download/file_hash.hpp"
#include "modules/file_download/regular_file.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::bundled_compilers {
namespace fs = std::filesystem;
namespace {


archive::ArchiveKind kind_of(ArchiveType t) {
    switch (t) {
        case ArchiveType::TarGz: return archive::ArchiveKind::TarGz;
        case ArchiveType::TarXz: return archive::ArchiveKind::TarXz;
        case ArchiveType::Zip: return archive::ArchiveKind::Zip;
    }
    return archive::ArchiveKind::Zip;
}

// The archive's name without its last extension; "compiler" when it has none.
std::string stem_of(const fs::path& archive) {
    // Just one suffix goes: "java.tar.gz" gives "java.tar".
    std::string stem = archive.stem().string();
    return stem.empty() ? std::string("compiler") : stem;
}

// Used where a removal that fails must not hide the error being reported or undo a finished
// installation.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Removes whatever lies at p; the system's text when it cannot.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    // remove_all removes a symlink itself, not its target, and reports no error when nothing lies
    // at p.
    fs::remove_all(p, ec);
    if (ec) throw_os_error(ec.value());
}

// Moves a whole tree in one step, with no copying; a non-empty folder at the target makes it fail,
// hence the set-aside in extract_archive.
void rename_or_throw(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw_os_error(ec.value());
}

// The zip check: the file opens, its central directory reads, it lists
// something. Answers the entry count.
std::uint64_t validate_zip_archive(const fs::path& path) {
    // Opening is tried by itself first, so a file that can't be opened is told apart from one
    // whose central directory is damaged; the result isn't kept.
    try {
        (void)file_download::open_regular_file(path, O_RDONLY);
    } catch (...) {
        throw Error("Failed to open archive file", std::current_exception());
    }
    std::uint64_t count = 0;
    try {
        count = archive::zip_entry_count(path);
    } catch (...) {
        throw Error("Invalid or corrupted ZIP archive: Could not read central directory", std::current_exception());
    }
    if (count == 0) throw Error("Empty ZIP archive");
    log::info(kLogTarget, "\u2713 ZIP archive validated: {} files found", count);
    return count;
}

// Per-entry zip events: the first entry, every rise of the whole percent,
// every hundredth entry and the last.
class ZipMeter {
public:
    ZipMeter(const shell::AppHandle& app, std::string stem, std::uint64_t count)
        : app_(app), stem_(std::move(stem)), count_(count) {}
    void entry(std::uint64_t done) {
        const std::uint64_t pct = count_ == 0 ? 100 : std::min<std::uint64_t>(done * 100 / count_, 100);
        // The first entry is named because its percentage may still be 0, which isn't above last_.
        // With 1,000 entries a percent is 10 entries, so events follow the percentage; with 50,000
        // it is 500, and the hundredth-entry rule fills the gaps.
        if (!(done == 1 || pct > last_ || done % 100 == 0 || pct == 100)) return;
        // Unpacking covers 65 to 82 of the whole installation: 50% gives 65 + 850 / 100 = 73.
        emit_install_progress(app_, "extracting",
                              "Extracting " + stem_ + ": " + std::to_string(pct) + "% (" + std::to_string(done) + "/" +
                                  std::to_string(count_) + ")",
                              static_cast<unsigned>(65 + pct * 17 / 100), stem_);
        last_ = pct;
    }

private:
    const shell::AppHandle& app_;
    std::string stem_;
    std::uint64_t count_;
    std::uint64_t last_ = 0;
};

}  // namespace

// Takes a downloaded archive to an installed folder: checksum, zip check, unpacking into staging,
// search for the executable, then the swap. Until the swap the installed toolchain is untouched,
// so a failure before it leaves the old one in place. archive_path and row are references held
// across suspensions and must outlive the task; word and known_sha256 are the coroutine's own
// copies.
runtime::Task<void> BundledCompilers::extract_archive(const fs::path& archive_path, const CompilerDownloadInfo& row,
                                                      std::string word, std::optional<std::string> known_sha256) {
    const fs::path final_dir = install_dir_ / word;
    const fs::path staging = install_dir_ / (word + ".tmp");
    const bool zip = row.archive_type == ArchiveType::Zip;
    runtime::Runtime& rt = app_.runtime();

    {
        std::error_code ec;
        // An interrupted run may have left a staging tree, and its files would mix with the new
        // ones. symlink_status also sees a dangling link, which exists on the path alone would
        // miss.
        if (fs::exists(fs::symlink_status(staging, ec))) remove_tree(staging);
        fs::create_directories(staging, ec);
        if (ec) throw_os_error(ec.value());
    }

    // The texts a damaged archive ends with, by kind.
    const auto damaged = [&](const std::string& why) -> Error {
        // Hands the Error back for the caller to throw. Deleting the archive makes a retry
        // download it again instead of meeting the same bytes.
        remove_quietly(archive_path);
        if (zip) {
            log::error(kLogTarget, "\u2717 ZIP validation failed for {}: {}", word, why);
            emit_install_progress(app_, "error", "\u2717 Corrupted archive detected for " + word + ". Please retry installation.",
                                  60, word);
            return Error("Invalid or corrupted ZIP archive for " + word + ". Archive deleted - please retry installation.");
        }
        remove_quietly(staging);
        emit_install_progress(app_, "error", "\u2717 Extraction failed for " + word + ". Archive deleted - please retry.",
                              60, word);
        log::error(kLogTarget, "\u2717 Extraction failed for {}: {}", word, why);
        return Error("Extraction failed for " + word + ". Archive deleted - please retry installation.");
    };

    if (zip) emit_install_progress(app_, "extracting", "Validating " + word + " archive...", 60, word);

    // Downloaded code is never unpacked unchecked.
    std::string digest;
    std::exception_ptr failure;
    // The caller may already know the file's digest; taking it saves another pass over the whole
    // archive.
    if (known_sha256) {
        digest = *known_sha256;
    } else {
        try {
            auto hashing = [&archive_path](const runtime::CancelToken& stop) {
                return file_download::sha256_file_cancellable(archive_path, stop);
            };
            auto hashed = co_await rt.spawn_blocking(std::move(hashing));
            if (!hashed) throw Error("cancelled");
            digest = *hashed;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) throw damaged(describe(failure));
    // An empty expected digest is refused like a wrong one, so a row without a checksum can't be
    // installed. The comparison is by exact text, so the row must use the same letter case as the
    // hashing.
    if (row.sha256.empty() || digest != row.sha256) {
        // Said as such: a learner who retries should know the bytes, not the
        // unpacking, were wrong.
        remove_quietly(archive_path);
        remove_quietly(staging);
        const std::string text = "The " + word + " download did not match its checksum. Archive deleted - please retry";
        emit_install_progress(app_, "error", "\u2717 " + text + ".", 60, word);
        log::error(kLogTarget, "\u2717 The {} download's SHA-256 {} is not the expected {}",
                   word, digest, (row.sha256.empty() ? std::string("(none)") : row.sha256));
        throw Error(text + " installation.");
    }

    std::uint64_t entry_count = 0;
    if (zip) {
        try {
            entry_count = validate_zip_archive(archive_path);
        } catch (const Error& e) {
            throw damaged(e.context());
        }
    }

    const std::string stem = stem_of(archive_path);
    if (zip) {
        emit_install_progress(app_, "extracting", "Opening " + stem + " archive...", 62, stem);
        emit_install_progress(app_, "extracting",
                              "Extracting " + std::to_string(entry_count) + " files from " + stem + "...", 65, stem);
    } else {
        const std::string ext(archive_extension(row.archive_type));
        emit_install_progress(app_, "extracting", "Extracting " + word + " (" + ext + ")...", 62, word);
        // A tar run sends no events while it unpacks, so 70 stands until the 82 below.
        emit_install_progress(app_, "extracting", "Unpacking " + word + " archive...", 70, word);
    }

    ZipMeter meter(app_, stem, entry_count);
    const archive::ArchiveKind kind = kind_of(row.archive_type);
    // Runs on a blocking thread while this coroutine waits in the co_await below; the locals it
    // refers to live in the coroutine's frame and stay valid meanwhile. The zip progress events
    // are sent from inside this call.
    auto unpacking = [&](const runtime::CancelToken& stop) {
        archive::ExtractOptions options;
        options.should_stop = [&stop] { return stop.is_cancelled(); };
        options.on_skipped = [](std::string_view name) {
            log::warn(kLogTarget, "Skipped an archive entry that would land outside the toolchain folder: {}", name);
        };
        if (zip) options.on_entry = [&meter](std::uint64_t k, std::uint64_t) { meter.entry(k); };
        return archive::extract_archive(archive_path, kind, staging, options);
    };
    // Stopped has its own handler ahead of the catch-all, since that path keeps the archive while
    // other unpacking failures delete it.
    try {
        (void)co_await rt.spawn_blocking(std::move(unpacking));
    } catch (const archive::Stopped&) {
        // The app is closing: keep the archive, the next start unpacks it again.
        remove_quietly(staging);
        throw Error("Extraction of " + word + " was stopped");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        remove_quietly(staging);
        remove_quietly(archive_path);
        emit_install_progress(app_, "error", "\u2717 Extraction failed for " + word + ". Archive deleted - please retry.",
                              60, word);
        log::error(kLogTarget, "\u2717 Extraction failed for {}: {}", word, describe(failure));
        throw Error("Extraction failed for " + word + ". Archive deleted - please retry installation.");
    }
    emit_install_progress(app_, "extracting", "Finalizing " + (zip ? stem : word) + " extraction...", 82,
                          zip ? stem : word);

    emit_install_progress(app_, "extracting", "Extraction complete for " + word, 85, word);
    emit_install_progress(app_, "verifying", "Verifying " + word + " binary...", 88, word);
    // Searched in staging, with the same depth limit find_compiler_binary uses later, so an
    // archive with the wrong contents is refused before the installed tree is moved.
    if (!find_file_recursive(staging, row.executable, kExecutableSearchDepth)) {
        remove_quietly(staging);
        remove_quietly(archive_path);
        const std::string text = "Binary " + row.executable + " not found after extraction for " + word;
        emit_install_progress(app_, "error", "\u2717 " + text, 88, word);
        log::error(kLogTarget, "\u2717 {}", text);
        throw Error(text);
    }
    log::info(kLogTarget, "\u2713 Binary {} found and verified", row.executable);
    emit_install_progress(app_, "verifying", "Finalizing " + word + " installation...", 92, word);

    // The old tree steps aside before the new one takes its place, so a
    // failure between the renames leaves one of them whole.
    const fs::path old_dir = install_dir_ / (word + ".old");
    std::error_code ec;
    // A leftover ".old" would make the rename fail if it isn't empty. It may be the sole whole
    // copy after an interrupted swap, so it goes only now that staging has passed its checks.
    if (fs::exists(fs::symlink_status(old_dir, ec))) remove_tree(old_dir);
    const bool had_old = fs::exists(fs::symlink_status(final_dir, ec));
    if (had_old) rename_or_throw(final_dir, old_dir);
    try {
        rename_or_throw(staging, final_dir);
    } catch (...) {
        // Puts the old tree back. An error here goes into ec, so the failed rename above is the
        // one reported. The staging tree stays until the next run clears it.
        if (had_old) fs::rename(old_dir, final_dir, ec);
        throw;
    }
    // The new tree is in place, so a failed delete doesn't fail the installation; the next run
    // removes the rest.
    if (had_old) remove_quietly(old_dir);
    // The marker that is_compiler_ready looks for isn't written by this method.
    emit_install_progress(app_, "verifying", "Setting up " + word + " environment...", 95, word);
}

}  // namespace velquor::bundled_compilers
