// The Python toolchain's set-up for learners' machine-learning programs:
// site packages enabled, pip from its bootstrap script (pinned by digest),
// then the libraries one pip run each. Only a few failures end it; a library
// that does not install is logged and passed over.
#include <system_error>

#include "crypto/digest.hpp"
#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/bundled_compilers/install_progress.hpp"
#include "modules/bundled_compilers/log_target.hpp"
#include "modules/bundled_compilers/quoted_path.hpp"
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

const std::string kTag = "[install_python_ml_libraries] ";
constexpr std::string_view kLibraries[] = {"numpy", "pandas", "matplotlib", "scikit-learn", "seaborn", "scipy"};

void info(const std::string& text) { log::info(kTarget, kTag + text); }
void warn(const std::string& text) { log::warn(kTarget, kTag + text); }
void error(const std::string& text) { log::error(kTarget, kTag + text); }

struct ChildOutcome {
    int code = 0;
    std::string out, err;
};

// Runs python with args to its end: empty input, both outputs captured whole.
// Throws velquor::Error with the system's text when it cannot start.
runtime::Task<ChildOutcome> run_python(const fs::path& python, std::vector<std::string> args) {
    platform::Command command{.program = python.string(), .args = std::move(args)};
    command.stdin_mode = platform::Stdio::null;
    command.stdout_mode = command.stderr_mode = platform::Stdio::piped;
    // pip may run for long; nothing it starts outlives the app.
    command.kill_on_drop = true;
    command.die_with_app = true;
    command.end_group_with_child = true;
    platform::Child child = platform::spawn(command);
    platform::CaptureOptions options{.cap = std::size_t(64) << 20};
    auto capturing = platform::capture_child(child, std::move(options));
    platform::CaptureResult r = co_await std::move(capturing);
    co_return ChildOutcome{r.status.code(), utf8_lossy(r.out), utf8_lossy(r.err)};
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string trimmed(const std::string& s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    std::size_t a = 0, b = s.size();
    while (a < b && space(s[a])) ++a;
    while (b > a && space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Step 0: the embedded Python's path file loads site packages.
void enable_site_packages(const fs::path& pth) {
    std::string text;
    try {
        text = read_file_nofollow(pth);
    } catch (const Error& e) {
        // Rewriting it from nothing would lose its entries.
        warn("Could not read " + quoted_path(pth) + " (" + e.context() + "), leaving it unchanged");
        return;
    }
    if (!is_valid_utf8(text)) {
        warn(quoted_path(pth) + " is not UTF-8 text, leaving it unchanged");
        return;
    }
    std::vector<std::string> lines = split_lines(text);
    bool site = false;
    for (std::string& line : lines) {
        const std::string t = trimmed(line);
        if (t == "#import site") {
            line = "import site";
            site = true;
            info("Uncommented 'import site'");
        } else if (t == "import site") {
            site = true;
        }
    }
    if (!site) {
        lines.emplace_back("import site");
        info("Added 'import site' to _pth file");
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    write_file_atomic(pth, out);
    info("\u2713 Python configuration updated");
}

}  // namespace

runtime::Task<void> BundledCompilers::install_python_ml_libraries(Language language) {
    info("Starting ML libraries installation for " + std::string(code::language_name(language)));
    const std::optional<fs::path> python = find_compiler_binary(language);
    if (!python) {
        warn("Python binary not found, skipping ML libraries installation");
        co_return;
    }
    info("Python binary found at: " + quoted_path(*python));
    if (!python->has_parent_path()) throw Error("Failed to get Python directory");
    const fs::path python_dir = python->parent_path();
    info("Python directory: " + quoted_path(python_dir));

    info("Step 0: Configuring embedded Python for pip...");
    const fs::path pth = python_dir / "python311._pth";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(pth, ec))) {
        info("Found python._pth file, modifying it...");
        enable_site_packages(pth);
    }

    info("Step 1: Installing pip...");
    (void)emit_download_message(app_, "Installing pip package manager...");
    if (sources_.pip_bootstrap_sha256.empty())
        throw Error("No SHA-256 checksum is configured for get-pip.py; pip cannot be installed safely");
    const fs::path script = downloads_dir_ / "get-pip.py";
    runtime::Runtime& rt = app_.runtime();
    // A script kept from an earlier set-up runs only while it still matches.
    if (fs::exists(fs::symlink_status(script, ec))) {
        auto hashing = [&script](const runtime::CancelToken& stop) {
            return file_download::sha256_file_cancellable(script, stop);
        };
        std::optional<std::string> kept;
        try {
            kept = co_await rt.spawn_blocking(std::move(hashing));
        } catch (const Error&) {
        }
        if (kept != sources_.pip_bootstrap_sha256) {
            warn("The kept get-pip.py does not match its checksum; fetching it again");
            fs::remove(script, ec);
        }
    }
    if (!fs::exists(fs::symlink_status(script, ec))) {
        info("Downloading get-pip.py...");
        net::ClientSettings settings;
        settings.redirects = net::follow_https_redirects(10);
        settings.ca_file = sources_.ca_file;
        settings.limits.total = sources_.bootstrap_limit;
        const std::string url = sources_.pip_bootstrap_url;
        auto fetching = [settings, url](const runtime::CancelToken& stop) {
            net::HttpClient client(settings);
            net::Request request;
            request.url = url;
            return client.fetch(request, stop);
        };
        net::BufferedResponse answer = co_await rt.spawn_transfer(std::move(fetching));
        if (!answer.head.is_success())
            throw Error("Downloading get-pip.py failed with status: " + net::status_text(answer.head.status));
        if (crypto::sha256_hex(answer.body) != sources_.pip_bootstrap_sha256)
            throw Error("The downloaded get-pip.py does not match its checksum; it was not saved");
        write_file_atomic(script, answer.body);
        info("\u2713 get-pip.py downloaded");
    }

    info("Running get-pip.py...");
    ChildOutcome boot;
    std::exception_ptr start_failure;
    try {
        auto running = run_python(*python, {script.string()});
        boot = co_await std::move(running);
    } catch (...) {
        start_failure = std::current_exception();
    }
    if (start_failure) {
        const std::string text = describe(start_failure);
        error("Failed to run get-pip.py: " + text);
        throw Error("Failed to install pip: " + text);
    }
    info("get-pip.py stdout: " + boot.out);
    if (!boot.err.empty()) info("get-pip.py stderr: " + boot.err);
    if (boot.code == 0)
        info("\u2713 pip installed successfully");
    else
        warn("pip installation completed with warnings");

    info("Step 2: Upgrading pip...");
    try {
        auto upgrading = run_python(*python, {"-m", "pip", "install", "--upgrade", "pip"});
        (void)co_await std::move(upgrading);
    } catch (...) {
    }

    info("Step 3: Installing ML libraries...");
    for (const std::string_view lib_view : kLibraries) {
        const std::string lib(lib_view);
        info("Installing " + lib + "...");
        (void)emit_download_message(app_, "Installing " + lib + "...");
        ChildOutcome r;
        std::exception_ptr failed;
        try {
            auto installing = run_python(*python, {"-m", "pip", "install", "--no-warn-script-location", lib});
            r = co_await std::move(installing);
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) {
            error("Error installing " + lib + ": " + describe(failed));
        } else if (r.code != 0) {
            warn("Failed to install " + lib);
            warn("stdout: " + r.out);
            warn("stderr: " + r.err);
        } else {
            info("\u2713 " + lib + " installed successfully");
            (void)emit_download_message(app_, "\u2713 " + lib + " installed");
        }
    }
    info("ML libraries installation completed");

    info("Step 4: Verifying numpy installation...");
    ChildOutcome check;
    std::exception_ptr check_failure;
    try {
        auto checking = run_python(*python, {"-c", "import numpy; print('numpy version:', numpy.__version__)"});
        check = co_await std::move(checking);
    } catch (...) {
        check_failure = std::current_exception();
    }
    if (check_failure)
        error("\u274c Verification error: " + describe(check_failure));
    else if (check.code != 0)
        error("\u274c Verification failed: " + check.err);
    else
        info("\u2713 Verification successful: " + check.out);
}

}  // namespace velquor::bundled_compilers
