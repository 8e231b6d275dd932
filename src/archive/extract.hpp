#pragma once
// Safe, streamed extraction of zip, tar.gz and tar.xz archives (libarchive
// reads; the entry policy is ours). Nothing is written outside the
// destination folder:
//   - an absolute name, a drive name ("C:"), a NUL or a ".." that climbs out
//     makes the entry unsafe: it is skipped and reported to on_skipped;
//     "\" counts as "/" in names;
//   - tar: a leading root and "." parts are dropped, any ".." part is
//     unsafe; symbolic and hard links are made only when they resolve inside
//     the destination; zip entries are only ever folders and files;
//   - paths are walked without following links: an entry below an existing
//     link is unsafe, and a link at a file's own place is replaced, never
//     written through;
//   - files keep their exec bits (0755, else 0644); setuid, setgid, sticky
//     bits and owners are never applied; tar entries keep their times.
//
//   archive::ExtractOptions options;
//   options.on_skipped = [](std::string_view name) { log_skip(name); };
//   options.on_entry = [](std::uint64_t k, std::uint64_t n) { progress(k, n); };
//   options.should_stop = [&] { return token.is_cancelled(); };
//   archive::extract_archive(path, archive::ArchiveKind::Zip, staging, options);
//
// Blocking: run it on the blocking pool. Throws velquor::Error with the
// reader's text, archive::SystemError with the system's; archive::Stopped
// when should_stop said so.
// What was written before a failure stays for the caller to clean up.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::archive {

enum class ArchiveKind { Zip, TarGz, TarXz };

struct ExtractOptions {
    // An unsafe entry, by its name in the archive.
    std::function<void(std::string_view name)> on_skipped;
    // After each entry (skipped ones included): its number from 1, and the
    // count of entries (zip) or 0 when it is not known up front (tar).
    std::function<void(std::uint64_t index, std::uint64_t total)> on_entry;
    // Asked before each entry and each block of data.
    std::function<bool()> should_stop;
    // When set, no link is made: each symbolic or hard link entry is handed
    // here instead, with its target and whether it is a hard link.
    std::function<void(std::string_view name, std::string_view target, bool hard)> on_link;
    // What the files may add up to (0: no bound). Writing stops at the
    // bound: TooLarge.
    std::uint64_t max_bytes = 0;
};

struct ExtractReport {
    std::uint64_t entries = 0;  // entries read
    std::uint64_t skipped = 0;  // unsafe ones among them
};

class Stopped : public Error {
public:
    Stopped() : Error("extraction stopped") {}
};

class TooLarge : public Error {
public:
    explicit TooLarge(std::uint64_t bound) : Error("the archive unpacks to more than " + std::to_string(bound) + " bytes") {}
};

class TooManyEntries : public Error {
public:
    explicit TooManyEntries(std::uint64_t bound)
        : Error("the archive holds more than " + std::to_string(bound) + " entries") {}
};

// A failure of the system, with its errno (a full disk, say), as apart from
// what the archive holds.
class SystemError : public OsError {
public:
    explicit SystemError(int code) : OsError(code) {}
    int code() const noexcept { return errnum(); }
};

ExtractReport extract_archive(const std::filesystem::path& archive, ArchiveKind kind,
                              const std::filesystem::path& destination, const ExtractOptions& options = {});

// The same for an archive held in memory, such as bytes whose signature was
// just checked: what is unpacked is exactly what was checked.
ExtractReport extract_archive_bytes(std::span<const std::uint8_t> archive, ArchiveKind kind,
                                    const std::filesystem::path& destination, const ExtractOptions& options = {});

// The names of the archive's entries as it gives them, in its order, read
// without writing anything. Reading stops at the first entry past
// `max_entries`: TooManyEntries. Throws velquor::Error with the reader's text.
std::vector<std::string> archive_entry_names(std::span<const std::uint8_t> archive, ArchiveKind kind,
                                             std::uint64_t max_entries);

// The entries of a zip archive, read from its central directory. Throws
// velquor::Error when the file is not a readable zip archive.
std::uint64_t zip_entry_count(const std::filesystem::path& archive);

}  // namespace velquor::archive
