// libarchive is opened on first use (util/lazy_library.hpp): only unpacking
// a toolchain or a model needs it and its compression libraries.
#include <archive.h>
#include <archive_entry.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kArchive = "libarchive.so.13";
}  // namespace

extern "C" {

__LA_MODE_T archive_entry_filetype(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_filetype);
    return real(a0);
}

const char* archive_entry_hardlink(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_hardlink);
    return real(a0);
}

time_t archive_entry_mtime(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_mtime);
    return real(a0);
}

int archive_entry_mtime_is_set(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_mtime_is_set);
    return real(a0);
}

long archive_entry_mtime_nsec(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_mtime_nsec);
    return real(a0);
}

const char* archive_entry_pathname(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_pathname);
    return real(a0);
}

__LA_MODE_T archive_entry_perm(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_perm);
    return real(a0);
}

la_int64_t archive_entry_size(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_size);
    return real(a0);
}

int archive_entry_size_is_set(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_size_is_set);
    return real(a0);
}

const char* archive_entry_symlink(struct archive_entry* a0) {
    VELQUOR_LAZY(kArchive, archive_entry_symlink);
    return real(a0);
}

const char* archive_error_string(struct archive* a0) {
    VELQUOR_LAZY(kArchive, archive_error_string);
    return real(a0);
}

int archive_read_close(struct archive* a0) {
    VELQUOR_LAZY(kArchive, archive_read_close);
    return real(a0);
}

int archive_read_data_block(struct archive* a0, const void ** a1, size_t* a2, la_int64_t* a3) {
    VELQUOR_LAZY(kArchive, archive_read_data_block);
    return real(a0, a1, a2, a3);
}

int archive_read_free(struct archive* a0) {
    VELQUOR_LAZY(kArchive, archive_read_free);
    return real(a0);
}

struct archive* archive_read_new(void) {
    VELQUOR_LAZY(kArchive, archive_read_new);
    return real();
}

int archive_read_next_header(struct archive* a0, struct archive_entry ** a1) {
    VELQUOR_LAZY(kArchive, archive_read_next_header);
    return real(a0, a1);
}

int archive_read_open_fd(struct archive* a0, int a1, size_t a2) {
    VELQUOR_LAZY(kArchive, archive_read_open_fd);
    return real(a0, a1, a2);
}

int archive_read_open_memory(struct archive* a0, const void* a1, size_t a2) {
    VELQUOR_LAZY(kArchive, archive_read_open_memory);
    return real(a0, a1, a2);
}

int archive_read_support_filter_gzip(struct archive* a0) {
    VELQUOR_LAZY(kArchive, archive_read_support_filter_gzip);
    return real(a0);
}

int archive_read_support_filter_xz(struct archive* a0) {
    VELQUOR_LAZY(kArchive, archive_read_support_filter_xz);
    return real(a0);
}

int archive_read_support_format_gnutar(struct archive* a0) {
    VELQUOR_LAZY(kArchive, archive_read_support_format_gnutar);
    return real(a0);
}

int archive_read_support_format_tar(struct archive* a0) {
    VELQUOR_LAZY(kArchive, archive_read_support_format_tar);
    return real(a0);
}

int archive_read_support_format_zip_seekable(struct archive* a0) {
    VELQUOR_LAZY(kArchive, archive_read_support_format_zip_seekable);
    return real(a0);
}

}  // extern "C"
