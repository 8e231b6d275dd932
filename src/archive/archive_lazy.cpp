// libarchive is opened on first use (util/lazy_library.hpp): only unpacking
// a toolchain or a model needs it and its compression libraries.
#include <archive.h>
#include <archive_entry.h>

#include "util/lazy_library.hpp"

namespace {
// The number in the soname is libarchive's ABI generation, so it has to agree with the headers
// included above, whose declarations give the types for the calls.
constexpr const char* kArchive = "libarchive.so.13";
}  // namespace

extern "C" {

// The last argument is how many parameters the libarchive function takes: 0 for archive_read_new,
// 4 for archive_read_data_block. The names stay inside extern "C" because archive.h and
// archive_entry.h declare them with C linkage. The list matches the libarchive functions that
// extract.cpp calls, so a new call there belongs here as well.
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_filetype, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_hardlink, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_mtime, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_mtime_is_set, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_mtime_nsec, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_pathname, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_perm, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_size, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_size_is_set, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_entry_symlink, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_error_string, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_close, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_data_block, 4)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_free, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_new, 0)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_next_header, 2)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_open_fd, 3)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_open_memory, 3)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_support_filter_gzip, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_support_filter_xz, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_support_format_gnutar, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_support_format_tar, 1)
VELQUOR_LAZY_FORWARD(kArchive, archive_read_support_format_zip_seekable, 1)

}  // extern "C"
