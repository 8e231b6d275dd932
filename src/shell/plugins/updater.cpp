/*
 * Finds, fetches, verifies and installs a new build of the running program. A check turns the
 * first usable answer of the configured addresses into an offer, a download turns that offer into
 * a verified package on disk, and an install hands the package's bytes to install_pair. They must
 * run in that order, because each takes up what the one before left in the offer and the verified
 * path, both guarded by one mutex. Settings and offer are copied out under that mutex so that
 * transfers run without it, while a busy mark keeps downloads and installs from overlapping.
 */
#include "shell/plugins/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <span>
#include <tuple>

#include "config/package_info.hpp"
#include "crypto/minisign.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/private_dir.hpp"
#include "platform/running_program.hpp"
#include "shell/plugins/update_package_checks.hpp"
#include "shell/plugins/update_pair_install.hpp"
#include "shell/plugins/update_watch.hpp"
#include "shell/plugins/window_module_place.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/json/reader.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"
#include "util/whole_file.hpp"

namespace velquor::shell::plugins {
namespace {

namespace fs = std::filesystem;

// The search resumes behind the inserted text, so a value that itself contains the placeholder is
// not expanded again and the loop ends. `from` must not be empty: an empty one matches at every
// position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

std::string fill_template(std::string url, const UpdaterSettings& s) {
    replace_all(url, "{{target}}", s.target);
    replace_all(url, "{{arch}}", s.arch);
    replace_all(url, "{{current_version}}", s.current_version);
    return url;
}

// Drops one leading "v", so "v1.0.11" and "1.0.11" compare as the same version.
config::SemVer version_of(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    return config::parse_semver(text);
}

std::string version_text(const config::SemVer& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// Compares number by number, major first: 1.0.10 is newer than 1.0.9, which a text comparison
// would get wrong. Equal versions are not newer.
bool newer(const config::SemVer& a, const config::SemVer& b) {
    return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

net::HttpClient client_for(const UpdaterSettings& s) {
    net::ClientSettings cs;
    cs.user_agent = "Velquor/" + s.current_version;
    cs.redirects = net::follow_https_redirects(10);
    cs.ca_file = s.ca_file;
    cs.limits.connect = std::chrono::seconds(30);
    cs.limits.total = s.timeout;
    return net::HttpClient(cs);
}

crypto::MinisignPublicKey public_key(const UpdaterSettings& s) {
    return with_context("the updater's public key cannot be read", [&] {
        auto bytes = base64_decode(s.pubkey);
        return crypto::read_minisign_public_key(std::string(bytes.begin(), bytes.end()));
    });
}

const std::string& text_member(const json::Value& v, std::string_view key, std::string_view where) {
    const json::Value* m = v.find(key);
    if (!m || !m->is_string()) throw Error(std::string(where) + " has no text `" + std::string(key) + "`");
    return m->as_string();
}

// A member of another type counts as missing, so odd notes or dates do not fail the check.
std::optional<std::string> optional_text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? std::optional<std::string>(m->as_string()) : std::nullopt;
}

UpdateInfo read_description(const std::string& body, const UpdaterSettings& s) {
    json::Value doc = with_context("the update description is not valid JSON", [&] { return json::parse(body); });
    UpdateInfo info;
    info.version = text_member(doc, "version", "the update description");
    info.current_version = s.current_version;
    info.date = optional_text(doc, "pub_date");
    info.body = optional_text(doc, "notes");
    const std::string platform = s.target + "-" + s.arch;
    const json::Value* platforms = doc.find("platforms");
    const json::Value* entry = platforms ? platforms->find(platform) : nullptr;
    if (!entry) throw Error("the update description has no package for " + platform);
    info.url = text_member(*entry, "url", "the package entry");
    auto signature = with_context("the package's signature is not base64",
                                  [&] { return base64_decode(text_member(*entry, "signature", "the package entry")); });
    info.signature.assign(signature.begin(), signature.end());
    // The package address comes from the server's answer, so it is checked by itself; a plain http
    // one fails here, before it can become an offer.
    if (!net::is_https_url(info.url)) throw Error("the update package address is not https: " + info.url);
    return info;
}

ByteBuffer read_file(const fs::path& path) {
    WholeFile read = read_whole_file(path);
    if (read.error != 0) throw Error("failed to read " + path.string(), os_error_cause(read.error));
    return std::move(read.bytes);
}

void write_all(int fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
    if (const int err = velquor::write_all(fd, bytes); err != 0)
        throw Error("failed to write " + path.string(), write_failure_cause(err));
}

void verify(const UpdaterSettings& s, std::span<const std::uint8_t> package, const std::string& signature) {
    auto key = public_key(s);
    with_context("the update's signature is not valid", [&] { (void)crypto::verify_minisign(key, package, signature); });
}

// The size of the package kept at `done` when it is the one `signature`
// signs; one that is not goes.
std::optional<std::uint64_t> kept_package(const UpdaterSettings& s, const fs::path& done, const std::string& signature) {
    WholeFile read = read_whole_file(done);
    if (read.error != 0) return std::nullopt;
    try {
        verify(s, read.bytes, signature);
    } catch (const Error&) {
        ::unlink(done.c_str());
        return std::nullopt;
    }
    return read.bytes.size();
}

}  // namespace

// Held by the one download or install that runs.
class Updater::Busy {
public:
    // When this throws, the destructor does not run, so a refused caller leaves the running one's
    // mark set.
    explicit Busy(Updater& updater) : updater_(updater) {
        std::lock_guard lock(updater_.mutex_);
        // Two at once would share the part file and the unpacked folder.
        if (updater_.busy_) throw Error("an update is already being downloaded or installed");
        updater_.busy_ = true;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() {
        std::lock_guard lock(updater_.mutex_);
        updater_.busy_ = false;
    }

private:
    Updater& updater_;
};

UpdaterSettings updater_settings_from(const config::AppConfiguration& configuration, const fs::path& temp_dir,
                                      std::string_view build) {
    UpdaterSettings s;
    s.current_version = configuration.version;
#if defined(__aarch64__)
    s.arch = "aarch64";
#else
    s.arch = "x86_64";
#endif
    if (const json::Value* block = configuration.plugins.find("updater")) {
        if (const json::Value* endpoints = block->find("endpoints"); endpoints && endpoints->is_array())
            for (const auto& e : endpoints->as_array())
                if (e.is_string()) s.endpoints.push_back(e.as_string());
        if (const json::Value* key = block->find("pubkey"); key && key->is_string()) s.pubkey = key->as_string();
    }
    if (const std::optional<fs::path> self = platform::running_program_path()) {
        s.executable = *self;
        s.window_module = self->parent_path() / kWindowModuleFile;
    }
    s.build = build;
    s.download_dir = temp_dir / "updates";
    s.runtime_dir = temp_dir.parent_path();
    return s;
}

json::Value update_info_json(const UpdateInfo& info) {
    // Date and body are written as null when absent, so the four keys are there in each answer;
    // the package address and signature stay out of it.
    json::Object o;
    o.insert_or_assign("version", info.version);
    o.insert_or_assign("currentVersion", info.current_version);
    o.insert_or_assign("date", info.date ? json::Value(*info.date) : json::Value());
    o.insert_or_assign("body", info.body ? json::Value(*info.body) : json::Value());
    return o;
}

// An offer and a package found under the old settings are dropped; the refused packages stay
// remembered.
void Updater::configure(UpdaterSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    offered_.reset();
    verified_.reset();
}

// Hands out a copy, so an operation works with one set of settings to its end even if configure
// runs meanwhile.
UpdaterSettings Updater::settings() const {
    std::lock_guard lock(mutex_);
    if (!settings_) throw Error("the updater is not configured");
    return *settings_;
}

// Asks the addresses in order. The first one that offers a newer version or says there is none
// settles the check; one that fails is skipped and its error kept, and only the last error becomes
// the cause of the final one.
std::optional<UpdateInfo> Updater::check() {
    const UpdaterSettings s = settings();
    {
        // What an earlier check offered is not offered by this one.
        std::lock_guard lock(mutex_);
        offered_.reset();
        verified_.reset();
    }
    const auto current = version_of(s.current_version);
    net::HttpClient client = client_for(s);
    std::exception_ptr last = std::make_exception_ptr(Error("no update address is configured"));
    for (const auto& endpoint : s.endpoints) {
        const std::string url = fill_template(endpoint, s);
        try {
            if (!net::is_https_url(url)) throw Error("the update address is not https: " + url);
            auto answer = client.fetch(net::Request{.url = url});
            // Locked only after the fetch, so a slow server does not hold up other calls on the
            // updater.
            std::lock_guard lock(mutex_);
            // 204 means no update. It is also a success status but has no body, so it must be
            // caught before the answer is parsed as JSON.
            if (answer.head.status == 204) {
                offered_.reset();
                return std::nullopt;
            }
            if (!answer.head.is_success()) throw Error("the update server answered " + answer.head.status_text());
            UpdateInfo info = read_description(answer.body, s);
            // A download that ended during the fetch may have set this for the earlier offer; left
            // in place, install would pair that package with the new offer.
            verified_.reset();
            if (!newer(version_of(info.version), current)) {
                offered_.reset();
                return std::nullopt;
            }
            // A version whose start failed here and was rolled back would
            // only fail again: the user reads why instead of an offer.
            if (!s.executable.empty() && failed_start_version(s.executable) == info.version) {
                offered_.reset();
                throw FailedStart(failed_start_text(info.version));
            }
            offered_ = info;
            return info;
        } catch (const FailedStart&) {
            // Without this handler the one below would take the failed start for a failed address
            // and ask the next server.
            throw;
        } catch (...) {
            last = std::current_exception();
        }
    }
    throw Error("could not check for an update", last);
}

// Takes the kept package if it still verifies, else streams the package into a part file, verifies
// it and renames it to its final name. Only then is the path recorded for install. A bad signature
// is not added to the refused packages, so the same offer can be tried again.
void Updater::download(const Progress& progress) {
    const UpdaterSettings s = settings();
    const Busy busy(*this);
    UpdateInfo info;
    {
        std::lock_guard lock(mutex_);
        if (!offered_) throw Error("there is no update to download: check for one first");
        info = *offered_;
        // The same offer again would only be refused again.
        if (auto it = refused_.find({info.version, info.signature}); it != refused_.end())
            throw Error("the update " + info.version + " was refused and is not downloaded again", it->second);
    }
    // The folder sits in a shared place (/tmp): it and the folder holding it
    // must be this user's own and closed to others, or another user could
    // swap in what is installed.
    platform::ensure_private_shared_dir(s.download_dir.parent_path());
    platform::ensure_private_shared_dir(s.download_dir);
    const fs::path part = s.download_dir / ("velquor-" + info.version + ".part");
    const fs::path done = s.download_dir / ("velquor-" + info.version);
    // A verified package that an install could not put in place (a full
    // disk, a folder it could not write) waits here: checked again, it is
    // not fetched again.
    if (const std::optional<std::uint64_t> kept = kept_package(s, done, info.signature)) {
        {
            std::lock_guard lock(mutex_);
            verified_ = done;
        }
        if (progress) {
            // Mirrors a real download in a single piece: a kept package of 5000 bytes reports
            // contentLength 5000, then one chunkLength of 5000, so a receiver's sum still reaches
            // the total.
            progress(json::Object{{"event", "Started"}, {"data", json::Object{{"contentLength", *kept}}}});
            progress(json::Object{{"event", "Progress"}, {"data", json::Object{{"chunkLength", *kept}}}});
            progress(json::Object{{"event", "Finished"}});
        }
        return;
    }
    {
        // A part file left by an earlier attempt goes; the new one is ours
        // alone from its creation.
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) throw Error("failed to write " + part.string(), os_error_cause(errno));
        UniqueFd fd = create_new_nofollow(part);
        if (!fd) throw Error("failed to write " + part.string(), os_error_cause(errno));
        std::uint64_t received = 0;
        net::ResponseHandlers handlers;
        handlers.on_head = [&](const net::ResponseHead& head) {
            // Refused before any body is written, so a server's error page does not land in the
            // part file.
            if (!head.is_success()) throw Error("the update download failed: the server answered " + head.status_text());
            const auto length = head.content_length();
            if (length && *length > s.max_package_bytes) throw Error("the update package is larger than allowed");
            if (progress) {
                progress(json::Object{{"event", "Started"},
                                      {"data", json::Object{{"contentLength", length ? json::Value(*length) : json::Value()}}}});
            }
            return net::Flow::Continue;
        };
        handlers.on_data = [&](std::string_view piece) {
            // Counted before writing, so the file stays within the limit even when the server
            // stated no size: with 100 allowed and 90 received, a piece of 20 makes 110 and throws
            // with 90 on disk. Exactly 100 passes.
            received += piece.size();
            if (received > s.max_package_bytes) throw Error("the update package is larger than allowed");
            write_all(fd.get(), {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, part);
            if (progress)
                progress(json::Object{{"event", "Progress"},
                                      {"data", json::Object{{"chunkLength", static_cast<std::uint64_t>(piece.size())}}}});
            return net::Flow::Continue;
        };
        try {
            client_for(s).send(net::Request{.url = info.url}, handlers);
        } catch (...) {
            ::unlink(part.c_str());
            throw;
        }
    }
    try {
        verify(s, read_file(part), info.signature);
    } catch (...) {
        ::unlink(part.c_str());
        throw;
    }
    // Both names are in one folder, so the rename swaps the file in whole: a package had passed
    // its signature check when it got the final name.
    if (::rename(part.c_str(), done.c_str()) != 0) throw Error("failed to keep the update", os_error_cause(errno));
    {
        std::lock_guard lock(mutex_);
        verified_ = done;
    }
    // Sent after the rename, not after the last byte. The busy mark is still held here, so an
    // install asked for before download returns is refused.
    if (progress) progress(json::Object{{"event", "Finished"}});
}

// Reads the kept package, verifies it and lets install_pair replace the files. When that throws
// anything but UnusablePackage, the package and the offer stay, so install can be called again
// without a download.
void Updater::install() {
    const UpdaterSettings s = settings();
    const Busy busy(*this);
    fs::path package;
    UpdateInfo info;
    {
        std::lock_guard lock(mutex_);
        if (!verified_ || !offered_) throw Error("there is no verified update to install: download one first");
        package = *verified_;
        info = *offered_;
    }
    const std::string& signature = info.signature;
    // Checked again: the bytes installed are the bytes verified, whatever
    // happened to the file since the download.
    auto bytes = read_file(package);
    verify(s, bytes, signature);
    // The package goes once installed, and as soon as it is known never to
    // install: it is not kept for another try, nor downloaded again.
    const auto forget_package = [&] {
        ::unlink(package.c_str());
        std::lock_guard lock(mutex_);
        verified_.reset();
    };
    try {
        // The offered text is brought to plain numbers first: an offer of "v1.0.11" is installed
        // as "1.0.11".
        update_detail::install_pair(bytes, s, version_text(version_of(info.version)));
    } catch (const update_detail::UnusablePackage&) {
        // Must come before the lock below: forget_package locks the same mutex, which is not
        // recursive.
        forget_package();
        std::lock_guard lock(mutex_);
        // A later download of this offer fails with this exception as its cause. The signature is
        // part of the key, so a rebuilt package under the same version gets its chance.
        refused_.insert_or_assign({info.version, info.signature}, std::current_exception());
        throw;
    }
    forget_package();
    // Declared after `busy` and so released before it; ~Busy locks this mutex again and could not
    // get it otherwise.
    std::lock_guard lock(mutex_);
    offered_.reset();
}

}  // namespace velquor::shell::plugins
