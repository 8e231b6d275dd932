// The Python toolchain's set-up, with a stand-in interpreter that records
// its calls (nothing reaches a package index).
#include <gtest/gtest.h>

#include "install_support.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using code::Language;
using velquor::testing::ArchiveItem;
using velquor::testing::InstallRig;
using velquor::testing::Route;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// pip "fails" for scikit-learn; the numpy check prints a version.
constexpr const char* kFakePython = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/calls.log"
if [ "$1" = "-m" ]; then
  [ "$5" = "scikit-learn" ] && { echo "no wheel" >&2; exit 1; }
  exit 0
fi
if [ "$1" = "-c" ]; then echo "numpy version: 1.26.0"; exit 0; fi
exit 0
)";

// One constant serves as the routed answer, the source of the pinned checksum and the expected
// file content, so those three cannot drift apart within a test.
const std::string kGetPip = "print('bootstrap')\n";

// The unpacked tree the installer works on. The interpreter needs mode 0755 because the set-up
// executes it, and the path file is given CRLF endings and a commented `#import site` so that the
// edit made to it shows in the result.
std::vector<ArchiveItem> python_items() {
    return {ArchiveItem::folder("python/"), ArchiveItem::folder("python/bin/"),
            ArchiveItem::file("python/bin/python3", kFakePython, 0755),
            ArchiveItem::file("python/bin/python311._pth", "python311.zip\r\n.\r\n\r\n#import site\r\n")};
}

// Follows one whole install: path file edited, bootstrap script saved and run, pip upgraded, then
// six libraries one by one and a last numpy check. The archive is served under PythonML but
// installed as Python, which works only while both names lead to the same toolchain.
TEST(MlLibraries, PipBootstrapThenEachLibrary) {
    InstallRig rig;
    rig.serve(Language::PythonML, python_items());
    rig.origin.route("/get-pip.py", Route::ok(kGetPip));
    rig.sources->pip_bootstrap_sha256 = crypto::sha256_hex(kGetPip);
    ASSERT_EQ(rig.install(Language::Python), "");

    const fs::path bin = rig.data() / "bundled-compilers" / "python" / "python" / "bin";
    // The edit turns CRLF into LF, removes the `#` and leaves no line feed after the last line.
    EXPECT_EQ(vt::read_file(bin / "python311._pth"), "python311.zip\n.\n\nimport site");
    const fs::path script = rig.data() / "compiler-downloads" / "get-pip.py";
    EXPECT_EQ(vt::read_file(script), kGetPip);
    EXPECT_EQ(vt::read_file(bin / "calls.log"),
              script.string() + "\n-m pip install --upgrade pip\n"
                                "-m pip install --no-warn-script-location numpy\n"
                                "-m pip install --no-warn-script-location pandas\n"
                                "-m pip install --no-warn-script-location matplotlib\n"
                                "-m pip install --no-warn-script-location scikit-learn\n"
                                "-m pip install --no-warn-script-location seaborn\n"
                                "-m pip install --no-warn-script-location scipy\n"
                                "-c import numpy; print('numpy version:', numpy.__version__)\n");
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{
                                  "Installing pip package manager...", "Installing numpy...", "\u2713 numpy installed",
                                  "Installing pandas...", "\u2713 pandas installed", "Installing matplotlib...",
                                  "\u2713 matplotlib installed", "Installing scikit-learn...", "Installing seaborn...",
                                  "\u2713 seaborn installed", "Installing scipy...", "\u2713 scipy installed"}));
    const auto records = rig.records();
    EXPECT_NE(std::find(records.begin(), records.end(),
                        "installing 96 Installing Python ML libraries (numpy, pandas, matplotlib, scikit-learn)..."),
              records.end());
    EXPECT_EQ(records.back(), "complete 100 \u2713 python installed and verified successfully!");

    // A kept script that still matches is run without a request.
    const std::size_t requests = rig.origin.request_count();
    // Without the marker the toolchain no longer counts as ready, so the next install goes through
    // the set-up again, while the saved script stays in the downloads folder.
    fs::remove(rig.data() / "bundled-compilers" / ".python-ready");
    ASSERT_EQ(rig.install(Language::PythonML), "");
    const auto all = rig.origin.requests();
    // Starts at the earlier request count, because the first install did ask for the script and
    // would otherwise be found here.
    for (std::size_t i = requests; i < all.size(); ++i) {
        EXPECT_NE(all[i].path, "/get-pip.py");
    }
}

// A script left in the downloads folder is reused only if its digest equals the pinned one. Here
// the planted file differs, so it must be replaced before anything runs it.
TEST(MlLibraries, AKeptBootstrapThatNoLongerMatchesIsFetchedAgain) {
    InstallRig rig;
    rig.serve(Language::Python, python_items());
    rig.origin.route("/get-pip.py", Route::ok(kGetPip));
    rig.sources->pip_bootstrap_sha256 = crypto::sha256_hex(kGetPip);
    const fs::path script = rig.data() / "compiler-downloads" / "get-pip.py";
    fs::create_directories(script.parent_path());
    vt::write_file(script, "print('changed since')\n");

    // Has to exist before the install, since the warning is logged during it.
    log::LogCapture logs;
    ASSERT_EQ(rig.install(Language::Python), "");
    EXPECT_TRUE(logs.contains("The kept get-pip.py does not match its checksum; fetching it again"));
    std::size_t fetched = 0;
    // The comparison adds 1 or 0, so this counts the requests for the script; more than one would
    // mean a needless repeat.
    for (const auto& r : rig.origin.requests()) fetched += r.path == "/get-pip.py";
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(vt::read_file(script), kGetPip);
    const fs::path bin = rig.data() / "bundled-compilers" / "python" / "python" / "bin";
    EXPECT_TRUE(vt::read_file(bin / "calls.log").starts_with(script.string() + "\n")) << "the good script ran";
}

// Neither a failed request nor a mismatching body may leave a script on disk, as a later install
// would find it there. Each case builds its own rig, so files from one cannot affect the next.
TEST(MlLibraries, BootstrapIsSavedOnlyFromAGoodAnswer) {
    struct Case {
        std::string name;
        Route route;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"error page", Route::status(404, "<html>not here</html>"),
         "Downloading get-pip.py failed with status: 404 Not Found"},
        {"wrong bytes", Route::ok("print('something else')\n"),
         "The downloaded get-pip.py does not match its checksum; it was not saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRig rig;
        rig.serve(Language::Python, python_items());
        rig.origin.route("/get-pip.py", c.route);
        // Both cases pin the digest of the good script. The second answer has status 200 and can
        // therefore fail only on its bytes.
        rig.sources->pip_bootstrap_sha256 = crypto::sha256_hex(kGetPip);
        EXPECT_EQ(rig.install(Language::Python), c.error);
        EXPECT_FALSE(fs::exists(rig.data() / "compiler-downloads" / "get-pip.py"));
        // The marker must be absent too, or the half-prepared toolchain would pass for a finished
        // one.
        EXPECT_FALSE(fs::exists(rig.data() / "bundled-compilers" / ".python-ready"));
    }
}

}  // namespace
