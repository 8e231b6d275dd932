/*
 * Checks how errors nest: full_text puts the text of a cause in brackets after the outer message,
 * with_context makes a thrown exception the cause of a new error, and system errors keep their
 * errno. A cause travels as an exception pointer, so a caller can rethrow it and catch its own
 * type.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using velquor::Error;

TEST(Error, FullTextNestsCauses) {
    Error inner("Could not read the file", std::make_exception_ptr(std::runtime_error("No such file or directory (os error 2)")));
    Error outer("The download failed", std::make_exception_ptr(inner));
    EXPECT_EQ(inner.full_text(), "Could not read the file (No such file or directory (os error 2))");
    EXPECT_EQ(outer.full_text(), "The download failed (Could not read the file (No such file or directory (os error 2)))");
    // The message alone, without the causes that full_text adds.
    EXPECT_STREQ(outer.what(), "The download failed");
    EXPECT_EQ(Error("plain").full_text(), "plain");
}

TEST(Error, WithContextWrapsAnyThrow) {
    try {
        velquor::with_context("Could not save", [] { throw std::runtime_error("disk full"); });
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "Could not save (disk full)");
    }
    EXPECT_EQ(velquor::with_context("x", [] { return 7; }), 7);
}

#include <cerrno>
#include <filesystem>

#include "util/os_error.hpp"
#include "util/whole_file.hpp"

TEST(OsError, TextCarriesCode) {
    EXPECT_EQ(velquor::os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(velquor::os_error_text(13), "Permission denied (os error 13)");
}

// A failing call is told apart by its errno, through any context wrapped
// around it, while its text stays the system's.
TEST(OsError, KeepsItsErrnoAsAFailureAndAsACause) {
    // The folder must not exist: creating the file then fails with ENOENT, the 2 in the expected
    // text.
    const auto missing = std::filesystem::temp_directory_path() / "velquor-no-such-folder" / "file";
    try {
        velquor::write_file_synced(missing, {});
        FAIL();
    } catch (const velquor::OsError& e) {
        EXPECT_EQ(e.errnum(), ENOENT);
        EXPECT_EQ(e.full_text(), "No such file or directory (os error 2)");
    }

    const Error outer("could not watch for stop signals", velquor::os_error_cause(EMFILE));
    EXPECT_EQ(outer.full_text(), "could not watch for stop signals (Too many open files (os error 24))");
    try {
        // Rethrowing brings back the OsError itself. A cause kept only as text would miss the
        // catch below and fail the test.
        std::rethrow_exception(outer.cause());
    } catch (const velquor::OsError& e) {
        EXPECT_EQ(e.errnum(), EMFILE);
    }
}
