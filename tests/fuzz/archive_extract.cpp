// Archive extraction on any bytes, as zip, tar.gz or tar.xz by the leading
// magic (anything else goes to the tar.gz reader, which also takes a plain
// tar), into a fresh staging folder beside other files; the whole folder is
// removed after each run. The entry policy must hold: nothing beside the
// staging folder changes (no file written, replaced, linked to or made), every
// link made inside resolves inside, no file carries setuid, setgid or sticky
// bits or another mode than 0644 and 0755; failures are velquor::Error only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/extract.hpp"
#include "fuzz/fuzz_check.hpp"
#include "util/error.hpp"

namespace {

using namespace velquor;
namespace fs = std::filesystem;

archive::ArchiveKind kind_of(std::string_view bytes) {
    if (bytes.starts_with("PK")) return archive::ArchiveKind::Zip;
    if (bytes.starts_with(std::string_view("\xfd" "7zXZ\0", 6))) return archive::ArchiveKind::TarXz;
    return archive::ArchiveKind::TarGz;
}

void write_all(const fs::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) std::abort();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

std::string read_all(const fs::path& file) {
    std::string out;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "(unreadable)";
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Everything about an entry that a write, a replacement or a new link changes.
std::string describe(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "(gone)";
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " " + std::to_string(st.st_ino) +
                    " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) d += " " + read_all(p);
    if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(p).string();
    return d;
}

// The base folder without the staging folder's insides.
std::map<std::string, std::string> snapshot(const fs::path& base, const fs::path& staging) {
    std::map<std::string, std::string> out;
    out["."] = describe(base);
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(base).string();
        if (it->path() == staging) {
            // Its times and link count change with what is extracted; it must
            // stay the same folder.
            struct stat st {};
            out[name] = ::lstat(staging.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? std::to_string(st.st_ino) : "(gone)";
            it.disable_recursion_pending();
            continue;
        }
        out[name] = describe(it->path());
    }
    return out;
}

// The staging folder's own entries: links lead inside, modes are plain.
void check_staging(const fs::path& staging) {
    const fs::path inside = fs::canonical(staging);
    for (auto it = fs::recursive_directory_iterator(staging); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0, "an extracted entry cannot be looked at");
        const std::string name = it->path().lexically_relative(staging).string();
        FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "special mode bits on " + name);
        if (S_ISREG(st.st_mode)) {
            const mode_t perms = st.st_mode & 07777;
            FUZZ_CHECK(perms == 0644 || perms == 0755, "a file with mode " + std::to_string(perms) + ": " + name);
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const fs::path leads_to = fs::weakly_canonical(it->path(), ec);
            if (ec) continue;  // a loop of links inside: nothing to reach
            const fs::path rel = leads_to.lexically_relative(inside);
            FUZZ_CHECK(!rel.empty() && *rel.begin() != "..",
                       "a link leads outside: " + name + " -> " + fs::read_symlink(it->path()).string());
        } else {
            FUZZ_CHECK(S_ISDIR(st.st_mode), "a special file was made: " + name);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string templ = (fs::temp_directory_path() / "velquor-fuzz-archive-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    const fs::path base = templ;
    const fs::path staging = base / "staging";
    fs::create_directory(staging);
    fs::create_directory(base / "outside");
    write_all(base / "outside.txt", "keep");
    write_all(base / "outside" / "kept.txt", "keep too");
    const fs::path input = base / "input.bin";
    write_all(input, bytes);
    const auto before = snapshot(base, staging);

    std::uint64_t skipped = 0;
    archive::ExtractOptions options;
    options.on_skipped = [&](std::string_view) { ++skipped; };
    archive::ExtractReport report;
    bool failed = false;
    try {
        report = archive::extract_archive(input, kind_of(bytes), staging, options);
    } catch (const Error&) {
        failed = true;  // a damaged or refused archive; what it left is checked all the same
    }

    const auto after = snapshot(base, staging);
    for (const auto& [name, was] : before) {
        const auto now = after.find(name);
        FUZZ_CHECK(now != after.end() && now->second == was, "changed beside the staging folder: " + name);
    }
    for (const auto& [name, now] : after) {
        FUZZ_CHECK(before.count(name) == 1, "made beside the staging folder: " + name);
    }
    check_staging(staging);
    if (!failed) {
        FUZZ_CHECK(report.skipped == skipped && report.skipped <= report.entries,
                   "the report does not match the entries skipped");
    }

    std::error_code ec;
    fs::remove_all(base, ec);
    FUZZ_CHECK(!ec, "the staging folder cannot be removed: " + ec.message());
    return 0;
}
