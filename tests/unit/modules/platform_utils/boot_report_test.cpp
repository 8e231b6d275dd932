// The boot report on a disk that fills up: the entry is whole or absent, and
// the failure is the disk's own.
#include "modules/platform_utils/boot_report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;
namespace pu = velquor::platform_utils;

// A disk with `room` bytes left: writes fill it, then fail with ENOSPC;
// `piece` caps each write as the kernel may.
struct FillingDisk {
    std::size_t room;
    std::size_t piece = SIZE_MAX;
    pu::WriteCall call() {
        return [this](int fd, const void* data, std::size_t size) -> ssize_t {
            const std::size_t n = std::min({size, room, piece});
            if (n == 0) {
                errno = ENOSPC;
                return -1;
            }
            room -= n;
            return ::write(fd, data, n);
        };
    }
};

TEST(BootReport, AnEntryIsWholeOrAbsentAndAFullDiskSaysSo) {
    vt::TempDir dir;
    const auto log = dir.path() / "boot-report.log";
    pu::boot_report(dir.path(), "first");
    const std::string first = vt::read_file(log);
    ASSERT_TRUE(first.ends_with("] first\n")) << first;

    struct Case {
        const char* name;
        std::size_t room;
        std::size_t piece;
    } cases[] = {
        {"full before the entry", 0, SIZE_MAX},
        {"full inside the entry", 5, SIZE_MAX},
        {"full inside the entry, written in pieces", 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillingDisk disk{c.room, c.piece};
        EXPECT_EQ(vt::error_of([&] { pu::boot_report(dir.path(), "second", disk.call()); }),
                  "No space left on device (os error 28)");
        EXPECT_EQ(vt::read_file(log), first);
    }

    // Short writes with room to spare still make one whole entry.
    FillingDisk roomy{1000, 3};
    pu::boot_report(dir.path(), "third", roomy.call());
    const std::string after = vt::read_file(log);
    ASSERT_TRUE(after.starts_with(first)) << after;
    const std::string third = after.substr(first.size());
    EXPECT_TRUE(third.starts_with("[") && third.ends_with("] third\n")) << third;
}

}  // namespace
