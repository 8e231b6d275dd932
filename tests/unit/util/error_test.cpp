#include "util/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using velquor::Error;

TEST(Error, FullTextNestsCauses) {
    Error inner("Could not read the file", std::make_exception_ptr(std::runtime_error("No such file or directory (os error 2)")));
    Error outer("The download failed", std::make_exception_ptr(inner));
    EXPECT_EQ(inner.full_text(), "Could not read the file (No such file or directory (os error 2))");
    EXPECT_EQ(outer.full_text(), "The download failed (Could not read the file (No such file or directory (os error 2)))");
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

#include "util/os_error.hpp"

TEST(OsError, TextCarriesCode) {
    EXPECT_EQ(velquor::os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(velquor::os_error_text(13), "Permission denied (os error 13)");
}
