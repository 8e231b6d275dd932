// The staged installation of one toolchain, from the readiness check to the
// final verification, and the PHP set-up step.
#include <chrono>
#include <system_error>

#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/bundled_compilers/install_lock.hpp"
#include "modules/bundled_compilers/install_progress.hpp"
#include "modules/bundled_compilers/log_target.hpp"
#include "util/quoted_path.hpp"
#include "platform/platform_info.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/nofollow_file.hpp"

namespace velquor::bundled_compilers {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPhpIni =
    "; Minimal PHP configuration\n"
    "; Disable extensions that may not be present or cause warnings\n"
    "display_errors = On\n"
    "display_startup_errors = Off\n"
    "error_reporting = E_ALL & ~E_DEPRECATED & ~E_STRICT & ~E_NOTICE\n"
    "log_errors = On\n"
    "\n"
    "; Disable opcache and other extensions that may not be bundled\n"
    "; zend_extension = opcache.so (commented out to prevent loading errors)\n";

// Builds the marker file's JSON: seconds since 1970, the toolchain's folder word and a fixed
// version string.
std::string marker_json(std::string_view word) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // The value is stored as an unsigned number; without this check a clock at -1 would be written
    // as 18446744073709551615.
    if (seconds < 0) throw Error("the system clock is set before 1970");
    return json::write(json::Value(json::Object{{"timestamp", static_cast<std::uint64_t>(seconds)},
                                                {"compiler", std::string(word)},
                                                {"version", "1.0.0"}}));
}

// Why a row without a digest is refused. PHP's rows name a release tag
// that moves to every new build, so no digest could be shipped for them.
std::string missing_digest_text(Language language, const CompilerDownloadInfo& row) {
    if (language == Language::PHP)
        return "PHP can't be installed safely on this computer: its download has no fixed checksum";
    return "No SHA-256 checksum is configured for the " + row.name + " toolchain of " +
           platform::current_platform().platform_id + "; it cannot be installed safely";
}

// What an installation killed part-way left beside the toolchain folder.
// Only called while the installation lock is held, so nothing else is
// writing them.
void remove_leftovers(const fs::path& install_dir, const std::string& word) {
    for (const char* suffix : {".tmp", ".old"}) {
        const fs::path p = install_dir / (word + suffix);
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link whose target is gone is still found
        // and removed.
        if (!fs::exists(fs::symlink_status(p, ec))) continue;
        log::info(kLogTarget, "Removing {} left by an earlier installation", quoted_path(p));
        // An error lands in ec and is dropped, so a leftover that can't be deleted doesn't stop
        // the installation here.
        fs::remove_all(p, ec);
    }
}

}  // namespace

// Tries three places in order and stops at the first that takes the file. A missing PHP folder, or
// no place that works, ends in a warning and not in an Error, so download_compiler still goes on
// to the marker.
void BundledCompilers::configure_php() const {
    log::info(kLogTarget, "[configure_php] Creating custom php.ini to suppress extension warnings");
    const fs::path php_dir = install_dir_ / "php";
    std::error_code ec;
    if (!fs::exists(php_dir, ec)) {
        log::warn(kLogTarget, "[configure_php] PHP directory not found, skipping configuration");
        return;
    }
    for (const fs::path& candidate : {php_dir / "php.ini", php_dir / "etc" / "php.ini", php_dir / "lib" / "php.ini"}) {
        // "etc" and "lib" may not exist yet; when one can't be made, the next candidate gets its
        // turn.
        if (!fs::exists(candidate.parent_path(), ec)) {
            fs::create_directories(candidate.parent_path(), ec);
            if (ec) continue;
        }
        try {
            write_file_nofollow(candidate, kPhpIni);
            log::info(kLogTarget, "[configure_php] Created php.ini at: {}", quoted_path(candidate));
            return;
        } catch (const Error& e) {
            log::debug(kLogTarget, "[configure_php] Could not write to {}: {}", quoted_path(candidate), e.context());
        }
    }
    log::warn(kLogTarget, "[configure_php] Could not create php.ini, using -n flag fallback");
}

// Installs one toolchain, or returns at once when this process is already installing it. The order
// is: register the word, take the installation lock, clear leftovers, test readiness, download,
// extract, set up, mark and verify. An exception after registration is held until the word is
// unregistered, then passed to the caller.
runtime::Task<void> BundledCompilers::download_compiler(Language language) {
    const std::string word(code::folder_word(language));
    {
        // The mutex covers just the look-up and the insertion. It is not held during the
        // installation, so other toolchains can be installed meanwhile.
        auto guard = co_await active_downloads_->mutex.lock();
        if (active_downloads_->words.contains(word)) {
            log::info(kLogTarget, "Compiler {} already downloading", word);
            // Returning here doesn't mean the toolchain is ready: the other call may still be
            // running, or may yet fail.
            co_return;
        }
        active_downloads_->words[word] = true;
    }

    // co_await isn't allowed inside a catch handler, and unregistering the word has to await the
    // mutex, so the exception is carried out of the handler in this variable.
    std::exception_ptr failure;
    try {
        // A second installation of this toolchain, here or in another
        // process, waits for the first and then finds it ready.
        auto locking = InstallLock::acquire(app_, lock_path_, word);
        InstallLock lock = co_await std::move(locking);
        remove_leftovers(install_dir_, word);

        const auto send = [this, &word](std::string_view stage, const std::string& message, unsigned progress) {
            emit_install_progress(app_, stage, message, progress, word);
        };
        // Logs and sends, where send only sends. The numbers passed below must keep rising: 5, 10,
        // 60, 85, 98, 99 and 100, with 95 added for PHP and 96 for the Python toolchains.
        const auto say = [&send](std::string_view stage, const std::string& message, unsigned progress) {
            log::info(kLogTarget, message);
            send(stage, message, progress);
        };

        send("checking", "Checking " + word + " compiler installation...", 1);
        if (is_compiler_ready(language)) {
            log::info(kLogTarget, "\u2713 {} compiler already installed, skipping download", word);
            send("complete", "\u2713 " + word + " already installed", 100);
        } else {
            say("initializing", "\u2192 " + word + " compiler not found, starting download...", 5);
            log::info(kLogTarget, "Getting download information for {}...", word);
            const CompilerDownloadInfo row = get_download_info(language);
            // Nothing is downloaded that could not be checked afterwards.
            if (row.sha256.empty()) throw Error(missing_digest_text(language, row));
            const fs::path archive = archive_path(word, row.archive_type);
            say("downloading", "Starting " + word + " download from official sources...", 10);
            auto downloading = download_file(row, archive);
            std::optional<std::string> digest = co_await std::move(downloading);
            log::info(kLogTarget, "Download complete for {}", word);

            say("extracting", "Extracting " + word + " archive...", 60);
            // The download's optional digest goes on to the extraction together with the row,
            // whose sha256 is known by now not to be empty.
            auto extracting = extract_archive(archive, row, word, std::move(digest));
            co_await std::move(extracting);
            say("extracting", "Extraction complete for " + word, 85);

            if (language == Language::PHP) {
                say("configuring", "Configuring PHP environment...", 95);
                configure_php();
            }
            if (language == Language::Python || language == Language::PythonML) {
                say("installing", "Installing Python ML libraries (numpy, pandas, matplotlib, scikit-learn)...", 96);
                auto installing = install_python_ml_libraries(language);
                co_await std::move(installing);
            }

            say("finalizing", "Creating " + word + " installation marker...", 98);
            const fs::path marker = marker_path(word);
            // Written after extraction and set-up, because an exception from either skips this
            // line and so leaves no new marker for a half-made toolchain.
            write_file_atomic(marker, marker_json(word));
            log::info(kLogTarget, "\u2713 Marker file created for {}: {}", word, quoted_path(marker));

            say("verifying", "Performing final verification for " + word + "...", 99);
            // This is the same test that decides above whether to skip the download, so "complete"
            // is sent only for a toolchain that passes it.
            if (!is_compiler_ready(language)) {
                log::error(kLogTarget, "\u2717 Installation verification failed for {}", word);
                throw Error("Installation verification failed - marker created but compiler not ready");
            }
            say("complete", "\u2713 " + word + " installed and verified successfully!", 100);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    {
        auto guard = co_await active_downloads_->mutex.lock();
        // Done after success and failure alike; a word left in the map would make later calls for
        // it return as already downloading.
        active_downloads_->words.erase(word);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velquor::bundled_compilers
