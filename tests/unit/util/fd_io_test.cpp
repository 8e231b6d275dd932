/*
 * Checks the loops that read and write whole buffers over file descriptors, where one system call
 * may move fewer bytes than asked. Real files, a pipe and /dev/full show the results from the
 * system, and a scripted writer plays the short, empty and interrupted writes that are hard to
 * bring about. Reads report a count or -1 with errno set, while writes return 0, an errno or
 * kWroteNothing.
 */
#include "util/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "util/os_error.hpp"
#include "unit/util/file_size_limit.hpp"

namespace velquor {
namespace {

// The span only borrows the string's bytes. A temporary lives until the end of the full
// expression, so passing one straight into a call works, but its span must not be kept.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Creates or empties the file. The caller checks for -1 and closes the descriptor.
int open_to_write(const std::filesystem::path& file) {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

TEST(ReadFully, FillsTheBufferOrStopsAtTheEnd) {
    testing::TempDir dir;
    // The expected count is the smaller of file size and room: 5 bytes into 8 give 5, and 9 into 8
    // give 8. Reaching the end early is not an error.
    struct Case {
        std::size_t file_size;
        std::size_t room;
        ssize_t expected;
    } cases[] = {
        {0, 8, 0}, {5, 8, 5}, {8, 8, 8}, {9, 8, 8}, {200000, 200001, 200000}, {3, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string content(c.file_size, 'r');
        testing::write_file(dir / "f", content);
        const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<std::uint8_t> buffer(c.room, 0);
        EXPECT_EQ(read_fully(fd, buffer), c.expected) << c.file_size << " into " << c.room;
        ::close(fd);
        const auto got = static_cast<std::size_t>(std::max<ssize_t>(c.expected, 0));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)),
                  content.substr(0, got));
    }
}

TEST(ReadFully, FailureIsMinusOneWithErrno) {
    testing::TempDir dir;
    // A directory can be opened for reading, but read fails on it with EISDIR, which gives a sure
    // failure after a good open.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> buffer(4);
    errno = 0;
    EXPECT_EQ(read_fully(fd, buffer), -1);
    EXPECT_EQ(errno, EISDIR);
    ::close(fd);
}

TEST(WriteAll, WritesEveryByteThroughAPipeThatTakesThemInPieces) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string content(300000, 'p');  // several times a pipe's buffer
    std::string got;
    // Has to drain the pipe while write_all runs, since the content does not fit and the write
    // would otherwise block for good.
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    });
    const int err = write_all(ends[1], content);
    ::close(ends[1]);
    // The write end is closed before this join, because the reader stops only when read returns 0
    // at the end of the pipe. After the join `got` can be read without a lock.
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, content);
}

TEST(WriteAll, FailuresComeBackAsErrnoWithTheirText) {
    // This device opens normally and fails writes with ENOSPC, so no disk has to be filled.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(write_all(full, std::string_view("abc")), ENOSPC);
    ::close(full);
    // A real write to -1 would give EBADF, so 0 shows that no call was made.
    EXPECT_EQ(write_all(-1, std::string_view("")), 0) << "nothing to write touches nothing";
    EXPECT_EQ(write_failure_text(ENOSPC), "No space left on device (os error 28)");
    EXPECT_EQ(write_failure_text(kWroteNothing), "failed to write whole buffer");

    // Thrown or made a cause, an errno stays one a caller can ask for; a
    // write that took nothing is no errno.
    const struct {
        const char* what;
        void (*fail)(int err);
    } forms[] = {
        {"thrown", [](int err) { throw_write_failure(err); }},
        {"as a cause", [](int err) { std::rethrow_exception(write_failure_cause(err)); }},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.what);
        try {
            form.fail(ENOSPC);
        } catch (const OsError& e) {
            EXPECT_EQ(e.errnum(), ENOSPC);
            EXPECT_EQ(e.full_text(), "No space left on device (os error 28)");
        } catch (...) {
            ADD_FAILURE() << "an errno lost its type";
        }
        // kWroteNothing has to arrive as an Error that is not an OsError, so the narrower catch
        // stands first to report a mix-up.
        try {
            form.fail(kWroteNothing);
        } catch (const OsError&) {
            ADD_FAILURE() << "a write that took nothing has no errno";
        } catch (const Error& e) {
            EXPECT_EQ(e.full_text(), "failed to write whole buffer");
        }
    }
}

// A write that takes nothing would leave the file cut short without a word
// if it counted as done, and spin if it counted as "try again": it fails at
// once. A write that takes some bytes, or is interrupted, goes on. What is
// left is what did not go out.
TEST(WriteAll, AWriteThatTakesNothingFailsAtOnce) {
    // One answer of the scripted writer: {2} takes two bytes, {0} takes none without failing, and
    // {-1, EINTR} fails with that errno.
    struct Step {
        ssize_t taken;  // -1: fails with `error`
        int error = 0;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int result;
        std::string written;
    } cases[] = {
        {"nothing taken at first", {{0}}, kWroteNothing, ""},
        {"nothing taken after a part", {{2}, {0}}, kWroteNothing, "ab"},
        {"taken in parts", {{2}, {1}, {3}}, 0, "abcdef"},
        {"interrupted, then taken", {{-1, EINTR}, {6}}, 0, "abcdef"},
        {"a failure after a part", {{4}, {-1, EIO}}, EIO, "abcd"},
    };
    const std::string content = "abcdef";
    for (const auto& c : cases) {
        std::string written;
        std::size_t calls = 0;
        // Passed to write_advancing, which moves it past the bytes that were taken. With {{4},
        // {-1, EIO}} the first call takes \"abcd\", the second fails, and \"ef\" is left.
        std::span<const std::uint8_t> left = bytes_of(content);
        const int result = write_advancing(-1, left, [&](int, const void* data, std::size_t size) {
            // Past its steps a writer fails, so that a loop that never stops shows instead of hanging.
            const Step step = calls < c.steps.size() ? c.steps[calls] : Step{-1, ENOSYS};
            ++calls;
            if (step.taken < 0) {
                errno = step.error;
                return ssize_t{-1};
            }
            // A step may ask for more than is on offer, but a writer cannot take more than it was
            // given.
            const auto n = std::min(static_cast<std::size_t>(step.taken), size);
            written.append(static_cast<const char*>(data), n);
            return static_cast<ssize_t>(n);
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(written, c.written) << c.what;
        EXPECT_EQ(std::string(left.begin(), left.end()), content.substr(written.size())) << c.what;
        // Fewer calls would mean the loop gave up early, more that it went on after it should have
        // stopped.
        EXPECT_EQ(calls, c.steps.size()) << c.what << ": written after the end of its steps";
    }
    EXPECT_EQ(write_failure_text(kWroteNothing), "failed to write whole buffer");
}

TEST(WriteAllAndSync, WritesEveryByteAndLeavesTheDescriptorOpen) {
    testing::TempDir dir;
    // The tail holds a null byte, so its length is given by hand. A write that treated the content
    // as a C string would lose the end.
    const std::string content = std::string(300000, 'w') + std::string("\0end", 4);
    const int fd = open_to_write(dir / "out");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_all_and_sync(fd, bytes_of(content)), 0);
    EXPECT_EQ(::close(fd), 0) << "still open after the write";
    EXPECT_EQ(testing::read_file(dir / "out"), content);
}

TEST(WriteAllAndSync, ReportsTheErrnoOfTheFailingStep) {
    testing::TempDir dir;
    testing::write_file(dir / "ro", "x");
    const int ro = ::open((dir / "ro").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ro, 0);
    // The descriptor is valid but opened for reading only, so the write step is the one that
    // fails.
    EXPECT_EQ(write_all_and_sync(ro, bytes_of("abc")), EBADF);
    ::close(ro);

    const int fd = open_to_write(dir / "big");
    ASSERT_GE(fd, 0);
    int err = 0;
    {
        // The limit holds for the whole process, so the block ends it before anything else is
        // written. It also has SIGXFSZ ignored, whose default action would end the process before
        // EFBIG could be returned.
        testing::FileSizeLimit limit(4096);
        err = write_all_and_sync(fd, bytes_of(std::string(64 * 1024, 'b')));
    }
    ::close(fd);
    EXPECT_EQ(err, EFBIG) << "cut short after the first 4096 bytes";
    EXPECT_EQ(std::filesystem::file_size(dir / "big"), 4096u);
}

}  // namespace
}  // namespace velquor
