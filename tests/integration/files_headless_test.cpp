// The file commands and their path guard through `velquor --headless`: each
// case's answer with the system's Linux texts, and what is on disk after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace velquor;
using velquor::testing::error_of;
using velquor::testing::HeadlessProcess;
namespace vt = velquor::testing;
namespace fs = std::filesystem;

// Compared as a whole with the error text of the answer, so a change of the app's wording has to
// be made here too.
const std::string kRefusal = "This file belongs to the app and can't be changed from here.";

class FilesHeadless : public ::testing::Test {
protected:
    // The answer: {"ok": ...} or {"error": "..."}.
    json::Value call(const std::string& cmd, json::Object args) { return p.call(cmd, std::move(args)); }

    // The order of these members matters. The folder must exist before the process starts in it,
    // and d is asked of the running process. Destruction goes the other way, so the process has
    // ended before its folder is removed. f is only a path here: a test that needs the folder
    // creates it.
    vt::TempDir dir;
    HeadlessProcess p{dir.path()};
    fs::path f = dir.path() / "files";
    fs::path d = p.data_dir();
};

// One call and what it must answer. An empty expect asks for "ok", and value is compared only when
// it is set, so a row can demand success without saying what comes back.
struct Case {
    std::string cmd;
    fs::path path;
    std::optional<std::string> contents;  // write_text_file only
    std::string expect;                   // the error text, or "" for success
    std::optional<json::Value> value = std::nullopt;  // the success value, when it matters
};

// Runs the table against one process and one folder tree, then looks at the disk. Everything the
// rows need is laid out first, since rows can change it only through the commands under test.
TEST_F(FilesHeadless, EdgeCasesWithTheSystemTexts) {
    fs::create_directories(f / "dir" / "inner");
    fs::create_directories(f / "empty");
    fs::create_directories(f / "a");
    vt::write_file(f / "empty.txt", "");
    // The byte-order mark and the CRLF must both come back from the read as they are here.
    vt::write_file(f / "bom.txt", "\xEF\xBB\xBFhi\r\n");
    // The length is given because the text holds NUL bytes, at which a plain literal would end.
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the read has to fail.
    vt::write_file(f / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
    vt::write_file(f / "target.txt", "keep");
    vt::write_file(f / ".hidden", "old content");
    vt::write_file(f / "doomed.txt", "x");
    vt::write_file(f / "afile", "x");
    fs::create_directories(f / "list" / "sub");
    vt::write_file(f / "list" / "one", "1");
    vt::write_file(f / "list" / "bad\xff" "name", "x");
    fs::create_symlink(f / "target.txt", f / "link.txt");
    fs::create_symlink(f / "target.txt", f / "link-to-delete");
    // Nobody opens the other end, so a plain blocking open of this FIFO would wait forever. Error
    // 6 in the write row is what Linux gives a non-blocking open for writing when there is no
    // reader.
    ASSERT_EQ(::mkfifo((f / "fifo").c_str(), 0600), 0);
    // Three nested names of 120 characters, later with a file name of 200. Each stays below the
    // 255 bytes Linux file systems commonly allow for one name, while the whole path is far longer
    // than that.
    std::string long_dir = (f / std::string(120, 'l') / std::string(120, 'm') / std::string(120, 'n')).string();

    const std::string noent = "No such file or directory (os error 2)";
    const std::string isdir = "Is a directory (os error 21)";
    const std::string notdir = "Not a directory (os error 20)";
    const std::string exists = "File exists (os error 17)";
    // Linux reports this for an open that refuses to follow a link as the last part of the path,
    // so it does not need a real loop: link.txt points at a plain file.
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    // The order of the rows is part of the test. new.txt is written before it is read, .hidden is
    // emptied before it is read as "", and doomed.txt is deleted twice, the second time with an
    // error. Creating a / b / c twice succeeds both times, and a trailing slash is accepted. The
    // empty path succeeds for create_directory but not for list_directory. The names with a NUL
    // are built with the length 8, or they would end after "nul".
    const std::vector<Case> cases = {
        {"write_text_file", f / "new.txt", "héllo wörld\n", ""},
        {"read_text_file", f / "new.txt", {}, "", json::Value("héllo wörld\n")},
        {"write_text_file", f / "missing" / "x.txt", "x", "Failed to write file: " + noent},
        {"write_text_file", f / "dir", "x", "Failed to write file: " + isdir},
        {"write_text_file", f / "link.txt", "changed", "Failed to write file: " + loop},
        {"write_text_file", f / "fifo", "x", "Failed to write file: No such device or address (os error 6)"},
        {"write_text_file", f / ".hidden", "", ""},
        {"read_text_file", f / ".hidden", {}, "", json::Value("")},
        {"read_text_file", f / "empty.txt", {}, "", json::Value("")},
        {"read_text_file", f / "bom.txt", {}, "", json::Value("\xEF\xBB\xBFhi\r\n")},
        {"read_text_file", f / "utf16.txt", {}, "Failed to read file: stream did not contain valid UTF-8"},
        {"read_text_file", f / "nothing.txt", {}, "Failed to read file: " + noent},
        {"read_text_file", f / "dir", {}, "Failed to read file: " + isdir},
        {"read_text_file", f / "link.txt", {}, "Failed to read file: " + loop},
        {"read_text_file", f / "fifo", {}, "Failed to read file: not a regular file"},
        {"delete_file", f / "doomed.txt", {}, ""},
        {"delete_file", f / "doomed.txt", {}, "Failed to delete file: " + noent},
        {"delete_file", f / "dir", {}, "Failed to delete file: " + isdir},
        {"delete_file", f / "empty", {}, "Failed to delete file: " + isdir},
        {"delete_file", f / "link-to-delete", {}, ""},  // the link goes, its target stays
        {"create_directory", f / "a" / "b" / "c", {}, ""},
        {"create_directory", f / "a" / "b" / "c", {}, ""},
        {"create_directory", f / "a" / "b" / "d" / "", {}, ""},
        {"create_directory", f / "afile", {}, "Failed to create directory: " + exists},
        {"create_directory", f / "afile" / "sub", {}, "Failed to create directory: " + notdir},
        {"create_directory", "", {}, ""},
        {"list_directory", f / "empty", {}, "", json::Value(json::Array{})},
        {"list_directory", f / "nothing", {}, "Failed to read directory: " + noent},
        {"list_directory", "", {}, "Failed to read directory: " + noent},
        {"list_directory", f / "afile", {}, "Failed to read directory: " + notdir},
        {"create_directory", long_dir, {}, ""},
        {"write_text_file", long_dir + "/" + std::string(200, 'f'), "long", ""},
        {"read_text_file", long_dir + "/" + std::string(200, 'f'), {}, "", json::Value("long")},
        {"list_directory", long_dir, {}, "", json::Value(json::Array{json::Value(std::string(200, 'f'))})},
        {"delete_file", long_dir + "/" + std::string(200, 'f'), {}, ""},
        {"write_text_file", f / std::string("nul\0name", 8), "x",
         "Failed to write file: file name contained an unexpected NUL byte"},
        {"list_directory", f / std::string("nul\0name", 8), {},
         "Failed to read directory: file name contained an unexpected NUL byte"},
    };
    for (const Case& c : cases) {
        json::Object args{{"path", c.path.string()}};
        // An empty text is still a set value: the .hidden row sends "contents":"", while the rows
        // with {} send no such argument at all.
        if (c.contents) args.insert_or_assign("contents", *c.contents);
        const json::Value answer = call(c.cmd, std::move(args));
        const std::string what = c.cmd + " " + c.path.string().substr(0, 120) + ": " + json::write(answer);
        if (c.expect.empty()) {
            // Stops the test at once, because later rows build on what this one did and would only
            // add misleading failures.
            ASSERT_NE(answer.find("ok"), nullptr) << what;
            if (c.value) {
                // Both sides are compared as written JSON, so the type counts as well as the
                // content.
                EXPECT_EQ(json::write(*answer.find("ok")), json::write(*c.value)) << what;
            }
        } else {
            EXPECT_EQ(error_of(answer), c.expect) << what;
        }
    }
    EXPECT_EQ(vt::read_file(f / "new.txt"), "héllo wörld\n");  // UTF-8 bytes, no byte-order mark
    // Neither the refused write through link.txt nor the deletion of link-to-delete may reach the
    // file behind the links.
    EXPECT_EQ(vt::read_file(f / "target.txt"), "keep");
    // symlink_status looks at the link itself; a plain exists would follow it to target.txt.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f / "link-to-delete")));
    EXPECT_TRUE(fs::is_directory(f / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(f / "a" / "b" / "d"));
    // The folder was empty, so this shows that delete_file does not remove even a folder that
    // could go without losing anything.
    EXPECT_TRUE(fs::is_directory(f / "empty"));

    // A listing: every entry once, unmarked, an undecodable name with U+FFFD.
    const json::Value listed = call("list_directory", {{"path", (f / "list").string()}});
    ASSERT_NE(listed.find("ok"), nullptr) << json::write(listed);
    std::vector<std::string> names;
    for (const json::Value& n : listed.find("ok")->as_array()) names.push_back(n.as_string());
    // A file system hands out its entries in no fixed order, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    // The single byte 0xFF has become the three bytes EF BF BD, which are U+FFFD in UTF-8. The
    // folder "sub" is listed like a file, with no slash.
    EXPECT_EQ(names, (std::vector<std::string>{"bad\xEF\xBF\xBDname", "one", "sub"}));

    // A read-only file (root writes it anyway).
    if (::geteuid() != 0) {
        vt::write_file(f / "ro.txt", "ro");
        fs::permissions(f / "ro.txt", fs::perms::owner_read, fs::perm_options::replace);
        EXPECT_EQ(error_of(call("write_text_file", {{"path", (f / "ro.txt").string()}, {"contents", "x"}})),
                  "Failed to write file: Permission denied (os error 13)");
        // On Linux, deleting needs write permission on the folder, not on the file, so the file
        // that refused the write can still be removed.
        EXPECT_NE(call("delete_file", {{"path", (f / "ro.txt").string()}}).find("ok"), nullptr);
    }
}

// Sends each command to protected places under many spellings of their paths, and checks that the
// refusal comes with no effect on the disk. The neighbours with similar names must stay usable.
TEST_F(FilesHeadless, TheProtectedEntriesAreRefusedAndLeftAlone) {
    fs::create_directories(d / "ai" / "models");
    fs::create_directories(d / "other");
    vt::write_file(d / "ai" / "models" / "m.gguf", "model");
    vt::write_file(d / ".offline_labs.key", "key");
    fs::create_directories(f);
    fs::create_symlink(d / "ai", f / "to-ai");
    // Makes ".." ambiguous: to-other/../ai leads to the ai folder of the data folder when the link
    // is followed first, but to files/ai when the text of the path is shortened first. Only the
    // first reading shows that the path is protected.
    fs::create_symlink(d / "other", f / "to-other");

    // Beside the plain paths these cover another letter case, ".." after a folder that does not
    // exist, entries that are not there yet, and links from outside. The relative path hits
    // because the process runs in the folder above "data". The last path holds a NUL byte and must
    // get the refusal, not the NUL error that an unprotected path gets.
    const std::vector<fs::path> refused = {
        d / "ai",
        d / "ai" / "models" / "m.gguf",
        d / "AI" / "models" / "m.gguf",
        d / "x" / ".." / "ai" / "models",
        d / "." / "placement_offline" / "new" / "file.txt",
        d / ".offline_labs.key",
        d / ".placement_offline.key",
        f / "to-ai" / "models" / "m.gguf",
        f / "to-other" / ".." / "ai" / "models" / "m.gguf",
        "data/ai/models/m.gguf",  // relative to the app's current folder
        fs::path(d.string() + "/ai/models/m" + std::string(1, '\0') + "x"),
    };
    for (const fs::path& path : refused) {
        for (const char* cmd : {"read_text_file", "delete_file", "create_directory", "list_directory"})
            EXPECT_EQ(error_of(call(cmd, {{"path", path.string()}})), kRefusal) << cmd << " " << path;
        // Apart from the loop because this command needs contents too; without them the answer
        // could be about the missing argument instead of the path.
        EXPECT_EQ(error_of(call("write_text_file", {{"path", path.string()}, {"contents", "x"}})), kRefusal)
            << path;
    }
    EXPECT_EQ(vt::read_file(d / "ai" / "models" / "m.gguf"), "model");
    EXPECT_EQ(vt::read_file(d / ".offline_labs.key"), "key");
    // Refused create and write calls must not leave a folder behind, neither the protected one nor
    // its spelling in capitals.
    EXPECT_FALSE(fs::exists(d / "placement_offline"));
    EXPECT_FALSE(fs::exists(d / "AI"));

    // Next to them is the user's to touch.
    for (const fs::path& path : {d / "aim.txt", d / "ai.txt", d / "other" / "x.txt", f / "to-other" / "y.txt"}) {
        // "aim.txt" and "ai.txt" merely begin like "ai", and to-other leads to a folder that is
        // not protected. Writing first gives the deletion below a file to remove.
        EXPECT_NE(call("write_text_file", {{"path", path.string()}, {"contents", "x"}}).find("ok"), nullptr) << path;
        EXPECT_NE(call("delete_file", {{"path", path.string()}}).find("ok"), nullptr) << path;
    }
    EXPECT_NE(call("create_directory", {{"path", (d / "placement_offline2" / "x").string()}}).find("ok"), nullptr);
}

// Every lock file the app keeps is the app's: a page can neither remove one
// nor put a folder or a file of its own in its place, whether the lock is
// there yet or not, so the store (and the rest) keeps working.
TEST_F(FilesHeadless, TheLockFilesAreTheAppsToo) {
    // The first write to the store brings its lock file into being, which gives the list below one
    // lock that exists.
    ASSERT_NE(call("store_data", {{"key", "k"}, {"value", 1}}).find("ok"), nullptr);
    ASSERT_TRUE(fs::is_regular_file(d / "store.json.lock"));
    fs::create_directories(f);
    const std::vector<fs::path> locks = {
        d / "store.json.lock",  // there
        d / ".bundled-compilers.lock",
        d / ".offline_labs.key.lock",
        d / ".placement_offline.key.lock",
        d / "placement_offline" / "attempts.lock",
        d / "ai" / "sidecars.json.lock",
    };
    for (const fs::path& lock : locks) {
        // The lock must be as it was after all the refusals: one that exists is not deleted, and
        // one that does not is not created.
        const bool was_there = fs::exists(lock);
        for (const char* cmd : {"delete_file", "create_directory", "read_text_file", "list_directory"})
            EXPECT_EQ(error_of(call(cmd, {{"path", lock.string()}})), kRefusal) << cmd << " " << lock;
        EXPECT_EQ(error_of(call("write_text_file", {{"path", lock.string()}, {"contents", "x"}})), kRefusal) << lock;
        // create_directory makes missing parents, so a folder below the lock's name would turn the
        // lock itself into a folder on the way.
        EXPECT_EQ(error_of(call("create_directory", {{"path", (lock / "sub").string()}})), kRefusal) << lock;
        EXPECT_EQ(fs::exists(lock), was_there) << lock;
    }
    // The plant of the report: remove the store's lock, make a folder of its name.
    EXPECT_EQ(error_of(call("delete_file", {{"path", (d / "store.json.lock").string()}})), kRefusal);
    EXPECT_EQ(error_of(call("create_directory", {{"path", (d / "store.json.lock").string()}})), kRefusal);
    // Writing 2 over the 1 from above and reading it back shows that the store still gets its lock
    // after the refused calls.
    EXPECT_NE(call("store_data", {{"key", "k"}, {"value", 2}}).find("ok"), nullptr);
    EXPECT_EQ(json::write(*call("get_data", {{"key", "k"}}).find("ok")), "2");

    // One put there by other means is named in the answer.
    fs::remove(d / "store.json.lock");
    // Done by the test directly, past the app's commands, while the app keeps running.
    fs::create_directory(d / "store.json.lock");
    EXPECT_EQ(error_of(call("store_data", {{"key", "k"}, {"value", 3}})),
              "the lock file " + (d / "store.json.lock").string() + " is a folder, not a file: remove the folder");
}

// The data-URL reads open a path the page names as the file commands do, and
// are held to the same guard: the key files under any name, the vault, the
// AI folder and the running programs' records, through links and "file://"
// alike.
TEST_F(FilesHeadless, TheDataUrlReadsRefuseTheProtectedEntries) {
    fs::create_directories(d / "placement_offline" / "vault");
    fs::create_directories(d / "ai" / "models");
    fs::create_directories(f);
    vt::write_file(d / ".placement_offline.key", "key");
    vt::write_file(d / ".offline_labs.key", "key");
    vt::write_file(d / "placement_offline" / "vault" / "item.sealed", "sealed");
    vt::write_file(d / "ai" / "models" / "m.gguf", "model");
    vt::write_file(f / "photo.png", "hi!");
    fs::create_directories(d / "kept-programs");
    vt::write_file(d / "kept-programs" / "4194300", "record");
    // A hard link is a second name of the same file, so nothing in the path files/key-copy.png
    // leads back to the key, and there is no link to resolve.
    fs::create_hard_link(d / ".placement_offline.key", f / "key-copy.png");
    fs::create_hard_link(d / ".offline_labs.key", f / "labs-copy.png");
    fs::create_symlink(d / "placement_offline" / "vault", f / "to-vault");

    const std::vector<std::string> refused = {
        (d / ".placement_offline.key").string(),
        (d / ".offline_labs.key").string(),
        (f / "key-copy.png").string(),  // a hard link: refused by device and inode
        (f / "labs-copy.png").string(),
        (d / "placement_offline" / "vault" / "item.sealed").string(),
        (d / "PLACEMENT_OFFLINE" / "vault" / "item.sealed").string(),
        (f / "to-vault" / "item.sealed").string(),
        "file://" + (d / "placement_offline" / "vault" / "item.sealed").string(),
        (d / "ai" / "models" / "m.gguf").string(),
        "file://file://" + (d / "ai" / "models" / "m.gguf").string(),
        (d / "kept-programs" / "4194300").string(),
    };
    for (const std::string& path : refused) {
        // The two commands name their path argument differently, filePath here and path below; the
        // wrong name would test the argument check and not the guard.
        EXPECT_EQ(error_of(call("read_file_as_base64", {{"filePath", path}})), kRefusal) << path;
        EXPECT_EQ(error_of(call("get_pdf_base64", {{"path", path}})), kRefusal) << path;
    }
    // Beside them the page's own files read as before.
    for (const auto& [cmd, arg] : {std::pair{"read_file_as_base64", "filePath"}, std::pair{"get_pdf_base64", "path"}}) {
        const json::Value answer = call(cmd, {{arg, "file://" + (f / "photo.png").string()}});
        const json::Value* ok = answer.find("ok");
        ASSERT_NE(ok, nullptr) << cmd << " " << json::write(answer);
        // The three bytes of "hi!" become the four characters aGkh, without padding. The file is
        // no real PNG, so the type in the answer can't come from its content, and get_pdf_base64
        // gives that same type.
        EXPECT_EQ(ok->as_string(), "data:image/png;base64,aGkh") << cmd;
    }
}

}  // namespace
