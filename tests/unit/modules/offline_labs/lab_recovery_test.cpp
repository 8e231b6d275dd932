// Start-up after a kill in the middle of an update: a whole copy of a lab
// left under a side name comes back, partial ones and removals do not.
#include <gtest/gtest.h>

#include "modules/offline_labs/lab_names.hpp"
#include "unit/modules/offline_labs/lab_test_support.hpp"
#include "util/json/writer.hpp"

namespace velquor::offline_labs {
namespace {

using namespace lab_test;

// What install_lab has written by the time it swaps: the sealed files and
// the sealed index, in a folder of the given name.
void stage_copy(OfflineLabs& labs, const fs::path& folder, std::int64_t id, const std::string& entry_text) {
    folders::create_folders(folder);
    LabIndex index{id, "Lab", "index.html", "2024-05-01", "2024-05-02", {}};
    const std::string blob = lab_blob_name("index.html");
    folders::write_file_synced(folder / blob, seal_lab_blob(labs, lab_file_aad(id, "index.html"), as_bytes(entry_text)));
    index.files["index.html"] = StoredFile{blob, entry_text.size(), crypto::md5_hex(entry_text), std::nullopt, std::nullopt};
    const std::string plain = json::write_text(index);
    folders::write_file_synced(folder / "index.bin", seal_lab_blob(labs, lab_index_aad(id), as_bytes(plain)));
}

std::string entry_of(OfflineLabs& labs, std::int64_t id) {
    auto index = load_lab_index(labs, id);
    if (!index) return "(not installed)";
    const fs::path blob = labs.root() / std::to_string(id) / index->files.at("index.html").blob;
    return as_text(open_lab_blob(labs, lab_file_aad(id, "index.html"), folders::read_whole_file(blob).bytes));
}

enum class Copy { None, Whole, NoIndex, BlobMissing };

struct Case {
    const char* what;
    bool lab_present;  // "3" itself
    Copy old_copy;     // "3.old-a" (the previous version, "v1")
    Copy staging;      // "3.staging-b" (the new version, "v2")
    Copy trash;        // "3.trash-c" (a removal cut short)
    const char* expect;
};

void make(OfflineLabs& labs, Copy copy, const fs::path& folder, const std::string& text) {
    if (copy == Copy::None) return;
    stage_copy(labs, folder, 3, text);
    if (copy == Copy::NoIndex) fs::remove(folder / "index.bin");
    if (copy == Copy::BlobMissing) fs::remove(folder / lab_blob_name("index.html"));
}

TEST(LabRecovery, StartUpBringsBackAWholeCopyOnlyWhenTheLabIsMissing) {
    const Case cases[] = {
        {"killed between the renames", false, Copy::Whole, Copy::Whole, Copy::None, "v1"},
        {"killed before the first install's rename", false, Copy::None, Copy::Whole, Copy::None, "v2"},
        {"old copy cut short, download unfinished", false, Copy::BlobMissing, Copy::NoIndex, Copy::None,
         "(not installed)"},
        {"old copy cut short, new one whole", false, Copy::BlobMissing, Copy::Whole, Copy::None, "v2"},
        {"a removal cut short stays removed", false, Copy::None, Copy::None, Copy::Whole, "(not installed)"},
        {"the lab is there: leftovers just go", true, Copy::Whole, Copy::Whole, Copy::Whole, "now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LabMachine machine;
        {
            auto labs = machine.start();
            if (c.lab_present) install_plain_lab(*labs, 3, {{"index.html", {"now"}}});
            make(*labs, c.old_copy, machine.root() / "3.old-a", "v1");
            make(*labs, c.staging, machine.root() / "3.staging-b", "v2");
            make(*labs, c.trash, machine.root() / "3.trash-c", "gone");
        }
        auto labs = machine.start();
        EXPECT_EQ(entry_of(*labs, 3), c.expect);
        for (const auto& e : fs::directory_iterator(machine.root())) {
            EXPECT_EQ(e.path().filename(), "3") << "left behind";
        }
    }
}

// When the copies cannot be checked this time (the key is out of reach),
// nothing is decided: they stay for the next start, and no new key is made.
TEST(LabRecovery, CopiesStayWhenTheKeyCannotBeLoaded) {
    LabMachine machine;
    {
        auto labs = machine.start();
        stage_copy(*labs, machine.root() / "3.old-a", 3, "v1");
    }
    machine.store->fail_reads("the keyring is locked");
    machine.start();
    EXPECT_TRUE(fs::exists(machine.root() / "3.old-a" / "index.bin"));
    EXPECT_FALSE(fs::exists(machine.dir / ".offline_labs.key"));

    machine.store->heal();
    auto labs = machine.start();
    EXPECT_EQ(entry_of(*labs, 3), "v1");
}

// An update over an installed lab: no side copy is left, the new one stands.
TEST(LabRecovery, UpdateLeavesOnlyTheNewCopy) {
    LabMachine machine;
    auto labs = machine.start();
    install_plain_lab(*labs, 3, {{"index.html", {"v1"}}});
    install_plain_lab(*labs, 3, {{"index.html", {"v2"}}});
    for (const auto& e : fs::directory_iterator(machine.root())) EXPECT_EQ(e.path().filename(), "3");
    EXPECT_EQ(entry_of(*machine.start(), 3), "v2");
}

}  // namespace
}  // namespace velquor::offline_labs
