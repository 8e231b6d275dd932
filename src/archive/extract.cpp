/*
 * Unpacks an archive by pulling one header at a time from libarchive and creating each entry
 * relative to an open folder descriptor, never by a full path. Extractor drives the loop and
 * chooses folder, file or link; Destination supplies the descriptors and remembers the last one.
 * An unsafe entry comes back as false and is counted as skipped, while reader and system failures
 * are thrown and end the run. The public functions differ in whether the archive is a file or
 * bytes in memory.
 */
#include "archive/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archive/entry_path.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace velquor::archive {
namespace fs = std::filesystem;
using detail::EntryPath;
using detail::NameRules;

namespace {

// Read sizes: gzip through 32 KiB, xz through 8 KiB, zip (seekable, by its
// central directory) through 64 KiB.
std::size_t read_block_size(ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::TarGz: return 32 * 1024;
        case ArchiveKind::TarXz: return 8 * 1024;
        case ArchiveKind::Zip: return 64 * 1024;
    }
    // Reached only by a value outside the enum.
    return 32 * 1024;
}

[[noreturn]] void throw_os(int err) { throw SystemError(err); }

// Frees the reader on every way out, a thrown error included.
struct ReaderDeleter {
    void operator()(struct archive* a) const noexcept { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

std::string reader_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return text ? std::string(text) : std::string("the archive could not be read");
}

// Anything found that is not a regular file, a folder included, is EINVAL.
[[noreturn]] void throw_open_failure(const RegularFile& file) { throw_os(file.not_regular ? EINVAL : file.error); }

// Opens the archive file itself without following a link.
UniqueFd open_archive_file(const fs::path& path) {
    RegularFile file = open_regular_nofollow(path, O_RDONLY);
    if (!file) throw_open_failure(file);
    return std::move(file.fd);
}

// Only the formats and the filter of the given kind are enabled, so libarchive does not try to
// recognise anything else. The tar kinds need both a filter and the tar formats; zip does its own
// decompression.
Reader new_reader(ArchiveKind kind) {
    Reader a(archive_read_new());
    if (!a) throw Error("the archive reader could not be set up");
    switch (kind) {
        case ArchiveKind::Zip:
            archive_read_support_format_zip_seekable(a.get());
            break;
        case ArchiveKind::TarGz:
            archive_read_support_filter_gzip(a.get());
            archive_read_support_format_tar(a.get());
            archive_read_support_format_gnutar(a.get());
            break;
        case ArchiveKind::TarXz:
            archive_read_support_filter_xz(a.get());
            archive_read_support_format_tar(a.get());
            archive_read_support_format_gnutar(a.get());
            break;
    }
    return a;
}

// libarchive does not close this descriptor: the caller keeps it open for as long as the reader is
// used.
Reader open_reader(ArchiveKind kind, int fd) {
    Reader a = new_reader(kind);
    if (archive_read_open_fd(a.get(), fd, read_block_size(kind)) != ARCHIVE_OK) throw Error(reader_error(a.get()));
    return a;
}

// libarchive reads the bytes in place, so they must outlive the reader.
Reader open_reader(ArchiveKind kind, std::span<const std::uint8_t> bytes) {
    Reader a = new_reader(kind);
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) throw Error(reader_error(a.get()));
    return a;
}

// Runs the reader to its end, so extraction afterwards needs a fresh one. Results from
// ARCHIVE_WARN upwards still deliver an entry and are counted; anything lower throws.
std::uint64_t count_entries(struct archive* a) {
    std::uint64_t count = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) return count;
        if (rc < ARCHIVE_WARN) throw Error(reader_error(a));
        ++count;
    }
}

// The destination walked one folder at a time, never through a link.
class Destination {
public:
    explicit Destination(const fs::path& root) {
        // With O_NOFOLLOW the destination itself may not be a link; links in the folders above it
        // are still followed.
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throw_os(errno);
        root_ = UniqueFd(fd);
    }

    // The folder holding parts[0..count) (created when missing), or -1 with
    // errno when a part is a link or not a folder.
    int folder(const std::vector<std::string>& parts, std::size_t count, bool create) {
        std::string key;
        // Parts a, b, c with count 2 give the key "a/b/". Parts hold no separator, so two
        // different folders cannot share a key.
        for (std::size_t i = 0; i < count; ++i) key.append(parts[i]).push_back('/');
        if (count == 0) return root_.get();
        // Entries of one folder usually follow each other, which saves walking it again. The
        // descriptor returned is borrowed: a later call for another folder closes it.
        if (cached_fd_.get() >= 0 && key == cached_key_) return cached_fd_.get();
        UniqueFd current;
        int at = root_.get();
        for (std::size_t i = 0; i < count; ++i) {
            int fd = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                // EEXIST means that something took the name after the first open failed; the
                // second open decides whether it is a real folder.
                if (::mkdirat(at, parts[i].c_str(), 0755) != 0 && errno != EEXIST) return -1;
                fd = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) return -1;
            // The assignment closes the previous folder, which is possible only now that its child
            // is open.
            current = UniqueFd(fd);
            at = fd;
        }
        cached_key_ = std::move(key);
        cached_fd_ = std::move(current);
        return cached_fd_.get();
    }

private:
    UniqueFd root_;
    std::string cached_key_;
    UniqueFd cached_fd_;
};

// An unsafe place: the entry is skipped, not failed.
bool is_unsafe_place(int err) { return err == ELOOP || err == ENOTDIR || err == EMLINK; }

// Serves one archive: the byte counts run on from file to file. The options are held by reference
// and must outlive the object.
class Extractor {
public:
    Extractor(ArchiveKind kind, const fs::path& destination, const ExtractOptions& options)
        : kind_(kind), rules_(kind == ArchiveKind::Zip ? NameRules::Zip : NameRules::Tar), dest_(destination),
          options_(options) {}

    // The number passed to on_entry counts skipped entries too, and on_skipped comes before
    // on_entry for the same entry. A stop is thrown, so no report is returned for a stopped run.
    ExtractReport run(struct archive* a, std::uint64_t total) {
        ExtractReport report;
        for (;;) {
            stop_point();
            struct archive_entry* entry = nullptr;
            const int rc = archive_read_next_header(a, &entry);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) throw Error(reader_error(a));
            ++report.entries;
            if (!extract_entry(a, entry)) {
                ++report.skipped;
                const char* name = archive_entry_pathname(entry);
                if (options_.on_skipped) options_.on_skipped(name ? name : "");
            }
            if (options_.on_entry) options_.on_entry(report.entries, total);
        }
        return report;
    }

private:
    void stop_point() const {
        if (options_.should_stop && options_.should_stop()) throw Stopped();
    }

    // False when the entry is unsafe and was skipped.
    bool extract_entry(struct archive* a, struct archive_entry* entry) {
        const char* raw = archive_entry_pathname(entry);
        if (!raw) return false;
        std::optional<EntryPath> path = detail::entry_path(raw, rules_);
        if (!path) return false;
        const mode_t type = archive_entry_filetype(entry);
        if (kind_ == ArchiveKind::Zip) {
            // Either sign is enough for a folder: a trailing separator in the name or the entry's
            // type. Everything else in a zip, links included, goes to write_file.
            if (path->folder || type == AE_IFDIR) return make_folder(path->parts);
            return write_file(a, entry, path->parts);
        }
        // Asked before the type, because libarchive reports a hard link through its target name
        // and not through a file type of its own.
        const char* hard = archive_entry_hardlink(entry);
        if (options_.on_link && (hard || type == AE_IFLNK)) {
            const char* target = hard ? hard : archive_entry_symlink(entry);
            // The callback gets the name and target as the archive spells them. The name has
            // passed entry_path, but the target has not been checked against the destination.
            // Returning true keeps the link out of the skipped count.
            options_.on_link(raw, target ? target : "", hard != nullptr);
            return true;
        }
        if (hard) return make_hard_link(path->parts, hard);
        if (type == AE_IFDIR) return make_folder(path->parts);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            return target && make_symlink(path->parts, target);
        }
        if (type == AE_IFREG) return write_file(a, entry, path->parts);
        return false;  // devices, pipes and sockets are never made
    }

    // All parts are folders here, so the full count is walked; a folder that already exists is
    // accepted.
    bool make_folder(const std::vector<std::string>& parts) {
        if (dest_.folder(parts, parts.size(), true) >= 0) return true;
        if (is_unsafe_place(errno)) return false;
        throw_os(errno);
    }

    // The folder that will hold the last part; -1 when unsafe.
    int parent_of(const std::vector<std::string>& parts) {
        const int parent = dest_.folder(parts, parts.size() - 1, true);
        // Only a link or a non-folder on the way makes the entry skippable. Other errors, such as
        // a full disk, end the extraction.
        if (parent < 0 && !is_unsafe_place(errno)) throw_os(errno);
        return parent;
    }

    // Clears the place of a new file or link, unless a folder is there.
    static void clear_leaf(int parent, const std::string& leaf) {
        struct stat st {};
        if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        // A folder in the way is not removed: the whole extraction fails with EISDIR.
        if (S_ISDIR(st.st_mode)) throw_os(EISDIR);
        if (::unlinkat(parent, leaf.c_str(), 0) != 0 && errno != ENOENT) throw_os(errno);
    }

    // Counts the current file up to `end` against the bound, before it is written.
    void count_up_to(std::uint64_t end) {
        // Only growth counts, so a file's declared size and its data blocks are not added
        // together. With 100 declared, a block ending at 40 changes nothing, and one ending at 120
        // raises the count to 120.
        if (end <= file_end_) return;
        file_end_ = end;
        // Subtracting instead of adding keeps the test from overflowing; the first comparison
        // makes sure the difference is not negative. With a bound of 100 and 70 done, a file end
        // of 30 passes (70 > 70 is false) and 31 throws (70 > 69).
        if (options_.max_bytes != 0 && (file_end_ > options_.max_bytes || done_bytes_ > options_.max_bytes - file_end_))
            throw TooLarge(options_.max_bytes);
    }

    bool write_file(struct archive* a, struct archive_entry* entry, const std::vector<std::string>& parts) {
        const int parent = parent_of(parts);
        if (parent < 0) return false;
        // Must be reset before the first count_up_to, or the previous file's end would hide this
        // one's growth.
        file_end_ = 0;
        // A declared size over the bound is refused before the file is created or truncated.
        if (archive_entry_size_is_set(entry)) count_up_to(static_cast<std::uint64_t>(archive_entry_size(entry)));
        const std::string& leaf = parts.back();
        // One exec bit for owner, group or others is enough for 0755: 0744 becomes 0755, 0640
        // becomes 0644.
        const bool exec = (archive_entry_perm(entry) & 0111) != 0;
        const mode_t mode = exec ? 0755 : 0644;
        RegularFile file = open_regular_nofollow_at(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        // ETXTBSY is a program that is running: unlinking its name lets the new file take the
        // place while the process keeps the old one.
        if (!file && (file.error == ELOOP || file.error == ENXIO || file.error == ETXTBSY)) {
            // A link or a special file in the way: replaced, never written through.
            clear_leaf(parent, leaf);
            // O_EXCL makes the open fail if something has appeared at the name since it was
            // cleared.
            file = open_regular_nofollow_at(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        }
        if (!file) throw_open_failure(file);
        const int fd = file.fd.get();

        if (kind_ == ArchiveKind::Zip && archive_entry_filetype(entry) == AE_IFLNK) {
            // Zip entries are only ever files: a link's target becomes its text.
            const char* target = archive_entry_symlink(entry);
            const std::string text = target ? target : "";
            count_up_to(text.size());
            if (!text.empty() && ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
                throw_os(errno);
        } else {
            copy_data(a, fd);
        }
        // A sparse file may end in a hole that no block covers; this brings the file to its
        // declared length.
        if (archive_entry_size_is_set(entry) && ::ftruncate(fd, archive_entry_size(entry)) != 0) throw_os(errno);
        // The mode given at open is reduced by the umask and ignored for a file that already
        // existed, so it is set again here.
        if (::fchmod(fd, mode) != 0) throw_os(errno);
        // Done after the last write, which would otherwise move the time again. The access time is
        // left alone, and a failure to set the time does not fail the entry.
        if (kind_ != ArchiveKind::Zip && archive_entry_mtime_is_set(entry)) {
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
            (void)::futimens(fd, times);
        }
        // Added only once the file is complete; until then count_up_to sees its size through
        // file_end_.
        done_bytes_ += file_end_;
        return true;
    }

    // Blocks carry their own offsets, so each is written at its place and gaps in a sparse file
    // are left as holes that read as zeros.
    void copy_data(struct archive* a, int fd) {
        for (;;) {
            stop_point();
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int rc = archive_read_data_block(a, &block, &size, &offset);
            if (rc == ARCHIVE_EOF) return;
            if (rc < ARCHIVE_WARN) throw Error(reader_error(a));
            const auto* bytes = static_cast<const char*>(block);
            // The end of the block, not its size, is what counts: offset 8192 with 4096 bytes
            // gives 12288, so holes count towards the bound too.
            count_up_to(static_cast<std::uint64_t>(offset) + size);
            while (size > 0) {
                // pwrite may take fewer bytes than asked; the loop moves on by what was written
                // and repeats after an interrupting signal.
                const ssize_t n = ::pwrite(fd, bytes, size, offset);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw_os(errno);
                }
                bytes += n;
                size -= static_cast<size_t>(n);
                offset += n;
            }
        }
    }

    bool make_symlink(const std::vector<std::string>& parts, const char* target) {
        // Checked before parent_of, so a refused link leaves no new folders behind. The result
        // serves only as a yes or no: the link is made with the target text unchanged.
        if (!detail::link_target_parts(parts, target)) return false;
        const int parent = parent_of(parts);
        if (parent < 0) return false;
        clear_leaf(parent, parts.back());
        if (::symlinkat(target, parent, parts.back().c_str()) != 0) throw_os(errno);
        return true;
    }

    // Unlike a symbolic link's target, the target name here counts from the destination root and
    // follows the same name rules as an entry. The file must already be there, from an earlier
    // entry for example.
    bool make_hard_link(const std::vector<std::string>& parts, const char* target_name) {
        std::optional<EntryPath> target = detail::entry_path(target_name, rules_);
        if (!target) return false;
        // Both folders are walked without links; linkat does not follow the source.
        const int from_parent = dest_.folder(target->parts, target->parts.size() - 1, false);
        if (from_parent < 0) return false;
        // Destination owns from_parent and closes it when parent_of walks to another folder, so a
        // duplicate is kept for the linkat below.
        UniqueFd from(::dup(from_parent));
        if (from.get() < 0) throw_os(errno);
        struct stat st {};
        // Only a regular file may be linked to; a symbolic link or a missing source means the
        // entry is skipped.
        if (::fstatat(from.get(), target->parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return false;
        const int parent = parent_of(parts);
        if (parent < 0) return false;
        clear_leaf(parent, parts.back());
        if (::linkat(from.get(), target->parts.back().c_str(), parent, parts.back().c_str(), 0) != 0) throw_os(errno);
        return true;
    }

    ArchiveKind kind_;
    NameRules rules_;
    Destination dest_;
    const ExtractOptions& options_;
    std::uint64_t done_bytes_ = 0;  // of the files written whole
    std::uint64_t file_end_ = 0;    // of the one being written
};

}  // namespace

std::uint64_t zip_entry_count(const fs::path& archive) {
    const UniqueFd file = open_archive_file(archive);
    Reader a = open_reader(ArchiveKind::Zip, file.get());
    return count_entries(a.get());
}

ExtractReport extract_archive(const fs::path& archive, ArchiveKind kind, const fs::path& destination,
                              const ExtractOptions& options) {
    // Counting opens the archive once more on its own, so it is done only for a zip whose caller
    // wants progress.
    const std::uint64_t total = kind == ArchiveKind::Zip && options.on_entry ? zip_entry_count(archive) : 0;
    // Declared before the reader so that it is closed after the reader is freed.
    const UniqueFd file = open_archive_file(archive);
    Reader a = open_reader(kind, file.get());
    Extractor extractor(kind, destination, options);
    ExtractReport report = extractor.run(a.get(), total);
    // Closed explicitly because the deleter cannot report an error; it still frees the reader
    // afterwards.
    if (archive_read_close(a.get()) != ARCHIVE_OK) throw Error(reader_error(a.get()));
    return report;
}

std::vector<std::string> archive_entry_names(std::span<const std::uint8_t> archive, ArchiveKind kind,
                                             std::uint64_t max_entries) {
    Reader a = open_reader(kind, archive);
    std::vector<std::string> names;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) return names;
        if (rc < ARCHIVE_WARN) throw Error(reader_error(a.get()));
        // Tested after a header was read but before its name is kept: with a bound of 3, three
        // entries return normally and the fourth header throws.
        if (names.size() == max_entries) throw TooManyEntries(max_entries);
        const char* name = archive_entry_pathname(entry);
        names.emplace_back(name ? name : "");
    }
}

ExtractReport extract_archive_bytes(std::span<const std::uint8_t> archive, ArchiveKind kind, const fs::path& destination,
                                    const ExtractOptions& options) {
    std::uint64_t total = 0;
    if (kind == ArchiveKind::Zip && options.on_entry) {
        // A reader goes through the entries once, so the count uses its own over the same bytes.
        Reader counting = open_reader(kind, archive);
        total = count_entries(counting.get());
    }
    Reader a = open_reader(kind, archive);
    Extractor extractor(kind, destination, options);
    ExtractReport report = extractor.run(a.get(), total);
    if (archive_read_close(a.get()) != ARCHIVE_OK) throw Error(reader_error(a.get()));
    return report;
}

}  // namespace velquor::archive
