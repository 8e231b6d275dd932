// What the headless door maps before and after its first commands: the
// libraries opened on first use stay out until a command needs one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace velquor;
using velquor::testing::HeadlessProcess;

// Runs one headless process and compares the files in its memory map before and after a command
// that needs ICU. The map is read from /proc while the child is alive, so both readings come
// before the input is closed.
std::string mapped_files(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

TEST(HeadlessStart, OpensLibrariesOnlyWhenACommandNeedsThem) {
    velquor::testing::TempDir root;
    {
        // The inner scope closes the stream, so the bytes are written out before the child reads
        // the file.
        std::ofstream picture(root / "Pic.PNG", std::ios::binary);
        picture << "png";
    }
    HeadlessProcess p(root.path());
    p.send(R"({"id":1,"cmd":"get_platform","args":{}})");
    EXPECT_EQ(json::write(p.answer(1)), R"({"id":1,"ok":"linux"})");

    const std::string at_start = mapped_files(p.pid());
    // An unreadable map gives an empty string, in which every library below would count as absent;
    // finding the program's own path rules that out.
    ASSERT_NE(at_start.find("/velquor"), std::string::npos) << at_start;
    for (const char* library : {"libcurl", "libarchive", "libsecret", "libgio-2", "libglib-2", "libgdk_pixbuf",
                                "libsqlite3", "libpng16", "libicuuc", "libcrypto", "libgtk", "libwebkit", "libz.so",
                                "libbrotli", "libspdlog", "libfmt"}) {
        EXPECT_EQ(at_start.find(library), std::string::npos) << library << " mapped at start";
    }

    // The extension is lower-cased through ICU, opened for it.
    p.send(R"({"id":2,"cmd":"read_file_as_base64","args":{"filePath":")" + (root / "Pic.PNG").string() + R"("}})");
    // "cG5n" is base64 of the three bytes "png".
    EXPECT_EQ(json::write(p.answer(2)), R"({"id":2,"ok":"data:image/png;base64,cG5n"})");
    EXPECT_NE(mapped_files(p.pid()).find("libicuuc"), std::string::npos);

    p.close_input();
    auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
}

}  // namespace
