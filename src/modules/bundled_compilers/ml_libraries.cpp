// The Python toolchain's set-up for learners' machine-learning programs:
// site packages enabled, pip from its bootstrap script (pinned by digest),
// then the libraries one pip run each. Only a few failures end it; a library
// that does not install is logged and passed over.
#include <fmt/core.h>

#include <system_error>

#include "crypto/digest.hpp"
#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/bundled_compilers/install_progress.hpp"
#include "modules/bundled_compilers/log_target.hpp"
#include "modules/bundled_compilers/python_path_file.hpp"
#include "util/quoted_path.hpp"
#include "modules/file_download/file_hash.hpp"
#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"
#include "platform/process.hpp"
#include "platform/process_capture.hpp"
#include "runtime/runtime.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/nofollow_file.hpp"
#include "util/utf8.hpp"

namespace velquor::bundled_compilers {
namespace fs = std::filesystem;
namespace {

// The trailing space separates the tag from the text, which is appended directly.
constexpr std::string_view kMlTag = "[install_python_ml_libraries] ";
// Installed in this order, one after the other. These are pip's package names, which can differ
// from the import name: scikit-learn is imported as sklearn.
constexpr std::string_view kLibraries[] = {"numpy", "pandas", "matplotlib", "scikit-learn", "seaborn", "scipy"};

// A line under the set-up's tag, built only when it will be written.
template <typename... A>
void ml_log(log::Level level, fmt::format_string<A...> format, A&&... args) {
    if (!log::enabled(level, kLogTarget)) return;
    std::string line(kMlTag);
    line += fmt::format(format, std::forward<A>(args)...);
    log::write(level, kLogTarget, line);
}
// Inside this namespace the unqualified info, warn and error add the set-up's tag; a line written
// through log::info would lack it.
template <typename... A>
void info(fmt::format_string<A...> format, A&&... args) {
    ml_log(log::Level::Info, format, std::forward<A>(args)...);
}
template <typename... A>
void warn(fmt::format_string<A...> format, A&&... args) {
    ml_log(log::Level::Warn, format, std::forward<A>(args)...);
}
template <typename... A>
void error(fmt::format_string<A...> format, A&&... args) {
    ml_log(log::Level::Error, format, std::forward<A>(args)...);
}

struct ChildOutcome {
    int code = 0;
    std::string out, err;
};

// Runs python with args to its end: empty input, both outputs captured whole.
// Throws velquor::Error with the system's text when it cannot start.
runtime::Task<ChildOutcome> run_python(const fs::path& python, std::vector<std::string> args) {
    platform::Command command{.program = python.string(), .args = std::move(args)};
    // A program that asks a question gets end of input at once instead of waiting for an answer
    // nobody can give.
    command.stdin_mode = platform::Stdio::null;
    command.stdout_mode = command.stderr_mode = platform::Stdio::piped;
    // pip may run for long; nothing it starts outlives the app.
    command.kill_on_drop = true;
    command.die_with_app = true;
    command.end_group_with_child = true;
    // The child lives in the coroutine's frame, so destroying the unfinished task drops it, and
    // kill_on_drop then ends python.
    platform::Child child = platform::spawn(command);
    // The cap is 64 << 20 = 67108864 bytes, that is 64 MiB.
    platform::CaptureOptions options{.cap = std::size_t(64) << 20};
    auto capturing = platform::capture_child(child, std::move(options));
    platform::CaptureResult r = co_await std::move(capturing);
    co_return ChildOutcome{r.status.code(), utf8_lossy(r.out), utf8_lossy(r.err)};
}

// A python run that may fail to happen at all; each caller words that
// failure its own way.
struct PythonRun {
    std::optional<ChildOutcome> ended;  // none when python could not be run
    std::string failure;                // describe() of what stopped it
};

// A non-zero exit code is not a failure here: ended is then set and carries the code. Callers must
// test ended before they read it, because failure has text only when ended is empty.
runtime::Task<PythonRun> try_python(const fs::path& python, std::vector<std::string> args) {
    std::exception_ptr failure;
    try {
        auto running = run_python(python, std::move(args));
        ChildOutcome ended = co_await std::move(running);
        co_return PythonRun{std::move(ended), {}};
    } catch (...) {
        failure = std::current_exception();
    }
    co_return PythonRun{std::nullopt, describe(failure)};
}

// The embedded Python's path file loads site packages.
void enable_site_packages(const fs::path& pth) {
    std::string text;
    try {
        text = read_file_nofollow(pth);
    } catch (const Error& e) {
        // Rewriting it from nothing would lose its entries.
        warn("Could not read {} ({}), leaving it unchanged", quoted_path(pth), e.context());
        return;
    }
    if (!is_valid_utf8(text)) {
        warn("{} is not UTF-8 text, leaving it unchanged", quoted_path(pth));
        return;
    }
    // The edit reports what it did: uncommented counts the lines it switched on, each logged once,
    // and added says that a new line was put in.
    const SitePackagesEdit edit = with_site_packages(text);
    for (unsigned i = 0; i < edit.uncommented; ++i) info("Uncommented 'import site'");
    if (edit.added) info("Added 'import site' to _pth file");
    // An atomic write keeps an interrupted run from leaving half a path file, without which python
    // might not find its own library. An exception from it is not caught here and ends the set-up.
    write_file_atomic(pth, edit.text);
    info("\u2713 Python configuration updated");
}

void configure_site_packages(const fs::path& python_dir) {
    info("Step 0: Configuring embedded Python for pip...");
    // This name belongs to Python 3.11, the version of the embedded win32 archives in the download
    // table. Moving them to another minor version means changing it too, or the step silently does
    // nothing.
    const fs::path pth = python_dir / "python311._pth";
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link counts as present. When the
    // status cannot be read, the file is treated as absent and the step is skipped without an
    // error.
    if (fs::exists(fs::symlink_status(pth, ec))) {
        info("Found python._pth file, modifying it...");
        enable_site_packages(pth);
    }
}

// The bootstrap script in the downloads folder: a kept one runs only while
// it still matches its checksum, else it is fetched again.
runtime::Task<fs::path> ensure_pip_bootstrap(runtime::Runtime& rt, const ToolchainSources& sources,
                                             const fs::path& downloads_dir) {
    // Tested before the kept file is looked at, so without a configured digest neither a kept nor
    // a fetched script is used.
    if (sources.pip_bootstrap_sha256.empty())
        throw Error("No SHA-256 checksum is configured for get-pip.py; pip cannot be installed safely");
    const fs::path script = downloads_dir / "get-pip.py";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(script, ec))) {
        // Capturing script by reference works because it lives in this coroutine's frame, which
        // stays suspended until the hashing has finished.
        auto hashing = [&script](const runtime::CancelToken& stop) {
            return file_download::sha256_file_cancellable(script, stop);
        };
        // Stays empty when the file cannot be hashed. An empty optional differs from any digest,
        // so such a file is handled like one whose content has changed.
        std::optional<std::string> kept;
        try {
            kept = co_await rt.spawn_blocking(std::move(hashing));
        } catch (const Error&) {
        }
        if (kept != sources.pip_bootstrap_sha256) {
            warn("The kept get-pip.py does not match its checksum; fetching it again");
            fs::remove(script, ec);
        }
    }
    if (fs::exists(fs::symlink_status(script, ec))) co_return script;

    info("Downloading get-pip.py...");
    net::ClientSettings settings;
    settings.redirects = net::follow_https_redirects(10);
    settings.ca_file = sources.ca_file;
    settings.limits.total = sources.bootstrap_limit;
    const std::string url = sources.pip_bootstrap_url;
    // Captured by value, so the transfer has its own settings and address and does not depend on
    // this frame.
    auto fetching = [settings, url](const runtime::CancelToken& stop) {
        net::HttpClient client(settings);
        net::Request request;
        request.url = url;
        return client.fetch(request, stop);
    };
    net::BufferedResponse answer = co_await rt.spawn_transfer(std::move(fetching));
    // The status is tested before the digest, so an error page is reported by its status and not
    // as a checksum mismatch.
    if (!answer.head.is_success())
        throw Error("Downloading get-pip.py failed with status: " + net::status_text(answer.head.status));
    // The body is checked while still in memory, so one that does not match never reaches the
    // downloads folder. The digests are compared as text, so the case of the hex letters counts.
    if (crypto::sha256_hex(answer.body) != sources.pip_bootstrap_sha256)
        throw Error("The downloaded get-pip.py does not match its checksum; it was not saved");
    write_file_atomic(script, answer.body);
    info("\u2713 get-pip.py downloaded");
    co_return script;
}

// Throws only when python could not be run at all. A non-zero exit is logged and the set-up goes
// on; if pip is really absent, each later pip run logs its own failure. Both paths are references,
// so the caller must keep them alive until the task ends.
runtime::Task<void> install_pip(const fs::path& python, const fs::path& script) {
    info("Running get-pip.py...");
    auto running = try_python(python, {script.string()});
    const PythonRun boot = co_await std::move(running);
    if (!boot.ended) {
        error("Failed to run get-pip.py: {}", boot.failure);
        throw Error("Failed to install pip: " + boot.failure);
    }
    info("get-pip.py stdout: {}", boot.ended->out);
    if (!boot.ended->err.empty()) info("get-pip.py stderr: {}", boot.ended->err);
    if (boot.ended->code == 0)
        info("\u2713 pip installed successfully");
    else
        warn("pip installation completed with warnings");
}

// What an upgrade gives does not matter: the pip just installed will do.
runtime::Task<void> upgrade_pip(const fs::path& python) {
    info("Step 2: Upgrading pip...");
    // Running pip with "-m" ties it to this toolchain's interpreter, whatever other pip the
    // machine has on its PATH.
    auto upgrading = try_python(python, {"-m", "pip", "install", "--upgrade", "pip"});
    (void)co_await std::move(upgrading);
}

runtime::Task<void> install_libraries(const shell::AppHandle& app, const fs::path& python) {
    info("Step 3: Installing ML libraries...");
    // One pip run per library keeps failures apart: if pandas cannot be installed, matplotlib is
    // still tried.
    for (const std::string_view lib_view : kLibraries) {
        const std::string lib(lib_view);
        info("Installing {}...", lib);
        (void)emit_download_message(app, "Installing " + lib + "...");
        // The flag silences pip's warning that its scripts folder is not on the PATH, which does
        // not matter for imports.
        auto installing = try_python(python, {"-m", "pip", "install", "--no-warn-script-location", lib});
        const PythonRun r = co_await std::move(installing);
        // Three outcomes: python did not run, pip ended with an error, or the library is in. Only
        // the last sends the front end a second message, so a failed library shows there just as
        // "Installing ...".
        if (!r.ended) {
            error("Error installing {}: {}", lib, r.failure);
        } else if (r.ended->code != 0) {
            warn("Failed to install {}", lib);
            warn("stdout: {}", r.ended->out);
            warn("stderr: {}", r.ended->err);
        } else {
            info("\u2713 {} installed successfully", lib);
            (void)emit_download_message(app, "\u2713 " + lib + " installed");
        }
    }
    info("ML libraries installation completed");
}

// Only logged: the toolchain is usable for plain Python either way.
runtime::Task<void> verify_numpy(const fs::path& python) {
    info("Step 4: Verifying numpy installation...");
    // A real import in a fresh process also loads numpy's native parts, which a look at the
    // installed files would not test. If it raises, python exits non-zero and the traceback is in
    // err.
    auto checking = try_python(python, {"-c", "import numpy; print('numpy version:', numpy.__version__)"});
    const PythonRun check = co_await std::move(checking);
    if (!check.ended)
        error("\u274c Verification error: {}", check.failure);
    else if (check.ended->code != 0)
        error("\u274c Verification failed: {}", check.ended->err);
    else
        info("\u2713 Verification successful: {}", check.ended->out);
}

}  // namespace

// Runs the steps strictly in order, since each builds on the one before: path file, bootstrap
// script, pip, libraries, check. Exceptions from the first three reach the caller, while the
// upgrade, the libraries and the numpy check only log what python or pip reports.
runtime::Task<void> BundledCompilers::install_python_ml_libraries(Language language) {
    info("Starting ML libraries installation for {}", code::language_name(language));
    const std::optional<fs::path> python = find_compiler_binary(language);
    // A missing python ends the set-up normally, so the caller cannot tell from the return that
    // nothing was installed.
    if (!python) {
        warn("Python binary not found, skipping ML libraries installation");
        co_return;
    }
    info("Python binary found at: {}", quoted_path(*python));
    // A bare file name would give an empty folder, and the path file would then be looked for in
    // the working directory.
    if (!python->has_parent_path()) throw Error("Failed to get Python directory");
    const fs::path python_dir = python->parent_path();
    info("Python directory: {}", quoted_path(python_dir));
    // Has to come before pip: an embedded Python whose path file leaves out "import site" does not
    // load site packages, so an installed pip could not be imported.
    configure_site_packages(python_dir);

    info("Step 1: Installing pip...");
    (void)emit_download_message(app_, "Installing pip package manager...");
    auto fetching = ensure_pip_bootstrap(app_.runtime(), sources_, downloads_dir_);
    // The script path is kept in this frame because install_pip takes it by reference.
    const fs::path script = co_await std::move(fetching);
    auto installing = install_pip(*python, script);
    co_await std::move(installing);

    auto upgrading = upgrade_pip(*python);
    co_await std::move(upgrading);
    auto libraries = install_libraries(app_, *python);
    co_await std::move(libraries);
    auto verifying = verify_numpy(*python);
    co_await std::move(verifying);
}

}  // namespace velquor::bundled_compilers
