/*
 * Reads get their bytes from read_whole_file, and the text variant checks UTF-8 on the finished
 * string; writes open through open_regular_nofollow and pass the descriptor to write_all.
 */
#include "util/nofollow_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/large_string.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor {
namespace {

[[noreturn]] void fail(int err) { throw_os_error(err); }

}  // namespace

std::string read_file_nofollow(const std::filesystem::path& file) {
    const WholeFile read = read_whole_file(file);
    if (read.error != 0) fail(read.error);
    return string_copy_of(read.bytes);
}

std::string read_text_file_nofollow(const std::filesystem::path& file) {
    std::string text = read_file_nofollow(file);
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

void write_file_nofollow(const std::filesystem::path& file, std::string_view bytes) {
    // The old content is already cut when write_all starts, so a caller that catches its error
    // cannot count on the earlier bytes.
    const RegularFile opened = open_regular_nofollow(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!opened) fail(opened.error);
    if (const int err = write_all(opened.fd.get(), bytes); err != 0) throw Error(write_failure_text(err));
}

}  // namespace velquor
