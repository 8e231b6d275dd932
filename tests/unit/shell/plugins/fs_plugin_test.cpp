/*
 * Drives the file system plug-in through a plug-in host the way a page would: a command name and
 * JSON arguments go in, and an answer, an exact error text or an event comes back. Most tests then
 * look at the disk directly, since a refusal counts only if nothing changed. Open files, line
 * readers and watches are held in a resource table and addressed by number in later calls until
 * they are closed or unwatched.
 */
#include "shell/plugins/fs_plugin.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures/eventually.hpp"
#include "plugin_test_support.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

// The data folder starts with two protected folders, ai and placement_offline, each holding a
// file, so tests can tell whether a refused call touched them. The member f must stay ahead of
// data, which is initialised from it.
struct FsFixture : ::testing::Test {
    PluginHostFixture f;
    fs::path data = f.data_dir();

    FsFixture() {
        // Both plug-ins get the same table, which lets plugin:resources|close end a file that
        // plugin:fs opened. The member is declared last, yet it is already set here, because
        // member initialisers run before the constructor's body.
        f.host.add(shell::plugins::fs_plugin(resources));
        f.host.add(shell::plugins::resources_plugin(resources));
        fs::create_directories(data / "ai" / "models");
        fs::create_directories(data / "placement_offline");
        write_file(data / "ai" / "models" / "m.gguf", "weights");
        write_file(data / "placement_offline" / "vault.bin", "sealed");
    }

    std::string path_args(const fs::path& p) { return R"({"path":)" + quoted(p) + "}"; }

    std::shared_ptr<shell::plugins::ResourceTable> resources = std::make_shared<shell::plugins::ResourceTable>();
};

TEST_F(FsFixture, RefusesPathsOutsideTheScopeAndTheProtectedFoldersBeforeTouchingThem) {
    TempDir outside;
    write_file(outside / "secret.txt", "x");
    fs::create_symlink(outside.path(), data / "link-out");
    fs::create_symlink(data / "ai", data / "link-ai");

    // The list reaches forbidden places by different routes: directly, through "..", through a
    // link that leaves the data folder, and through a link that stays inside it but leads to a
    // protected folder. A relative path is refused as well.
    const fs::path refused[] = {outside / "secret.txt",
                                "/etc/hostname",
                                data / ".." / "escape.txt",
                                data / "ai",
                                data / "ai" / "models" / "m.gguf",
                                data / "placement_offline",
                                data / "placement_offline" / "vault.bin",
                                data / "link-out" / "secret.txt",
                                data / "link-ai" / "models" / "m.gguf",
                                "relative/path.txt"};
    // These commands need nothing but a path, so one argument builder serves them all. Since
    // remove is among them, the files are checked again after the loop.
    const char* commands[] = {"read_text_file", "read_file", "exists", "stat", "lstat", "read_dir", "remove", "size"};
    for (const auto& p : refused) {
        for (const char* cmd : commands) {
            SCOPED_TRACE(std::string(cmd) + " " + p.string());
            // The message repeats the path as the caller wrote it, with its links and ".."
            // unresolved, so it does not reveal where a link leads.
            EXPECT_EQ(f.error(std::string("plugin:fs|") + cmd, path_args(p)), "forbidden path: " + p.string());
        }
        EXPECT_EQ(f.error("plugin:fs|write_text_file", R"({"path":)" + quoted(p) + R"(,"data":"x"})"),
                  "forbidden path: " + p.string());
    }
    EXPECT_EQ(read_file(outside / "secret.txt"), "x");
    EXPECT_TRUE(fs::exists(data / "ai" / "models" / "m.gguf"));
    EXPECT_TRUE(fs::exists(data / "placement_offline" / "vault.bin"));
    // This is where a write through data/../escape.txt would have landed.
    EXPECT_FALSE(fs::exists(data.parent_path() / "escape.txt"));
}

// A key file reached through a hard link is refused as by its own name, and
// stays as it was; another file's hard link is a file like any other.
TEST_F(FsFixture, AKeyFileUnderAnotherNameIsRefused) {
    write_file(data / ".placement_offline.key", "the key");
    // A hard link is a second name for the same file, so unlike a symbolic link it has no target
    // to resolve that would lead back to the key's own name.
    fs::create_hard_link(data / ".placement_offline.key", data / "hk");
    write_file(data / "plain.txt", "plain");
    fs::create_hard_link(data / "plain.txt", data / "plain-link");
    const fs::path hk = data / "hk";
    struct Case {
        const char* command;
        std::string args;
    } cases[] = {
        {"read_text_file", path_args(hk)},
        {"read_file", path_args(hk)},
        {"stat", path_args(hk)},
        {"truncate", path_args(hk)},
        {"write_text_file", R"({"path":)" + quoted(hk) + R"(,"data":""})"},
        {"copy_file", R"({"fromPath":)" + quoted(hk) + R"(,"toPath":)" + quoted(data / "copy") + "}"},
        {"open", R"({"path":)" + quoted(hk) + R"(,"options":{"read":true}})"},
        {"open", R"({"path":)" + quoted(hk) + R"(,"options":{"write":true,"truncate":true}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(f.error(std::string("plugin:fs|") + c.command, c.args), "forbidden path: " + hk.string());
        // Checked after every case, because truncating or writing through hk would change the key
        // itself; a call that emptied the file first and refused afterwards would show here.
        EXPECT_EQ(read_file(data / ".placement_offline.key"), "the key");
    }
    EXPECT_FALSE(fs::exists(data / "copy"));
    // The plain file also has two names and is still read, so the refusal depends on which file it
    // is and not on its having a second link.
    EXPECT_EQ(f.ok("plugin:fs|read_text_file", path_args(data / "plain-link")), json::Value("plain"));
}

TEST_F(FsFixture, AFolderNamedLikeAProtectedOneIsReachable) {
    // The name begins with the same letters as the protected ai folder. A comparison of bare
    // string prefixes would refuse it, so the rule has to go by whole path components.
    fs::create_directories(data / "ai-notes");
    EXPECT_EQ(f.ok("plugin:fs|exists", path_args(data / "ai-notes")), json::Value(true));
    EXPECT_EQ(f.ok("plugin:fs|exists", path_args(data)), json::Value(true));
}

TEST_F(FsFixture, ReadsAndWritesInsideTheDataFolder) {
    // Neither notes nor 2024 exists yet, so the recursive option has to create both levels.
    f.ok("plugin:fs|mkdir", R"({"path":)" + quoted(data / "notes" / "2024") + R"(,"options":{"recursive":true}})");
    const fs::path note = data / "notes" / "2024" / "a.txt";
    f.ok("plugin:fs|write_text_file", R"({"path":)" + quoted(note) + R"(,"data":"first\n"})");
    // Without the append option this second write would replace the first line instead of
    // following it.
    f.ok("plugin:fs|write_text_file", R"({"path":)" + quoted(note) + R"(,"data":"second","options":{"append":true}})");
    EXPECT_EQ(f.ok("plugin:fs|read_text_file", path_args(note)), json::Value("first\nsecond"));

    f.ok("plugin:fs|write_file", R"({"path":)" + quoted(data / "b.bin") + R"(,"data":[0,1,255]})");
    ipc::Answer bytes = f.call("plugin:fs|read_file", path_args(data / "b.bin"));
    ASSERT_EQ(bytes.kind, ipc::Answer::Kind::Bytes);
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    EXPECT_EQ(bytes.body, std::string("\0\x01\xff", 3));
    // The byte 0xFF cannot occur in UTF-8, so reading the file as text has to fail instead of
    // returning altered characters.
    EXPECT_EQ(f.error("plugin:fs|read_text_file", path_args(data / "b.bin")),
              "the file " + (data / "b.bin").string() + " is not UTF-8 text");

    json::Value stat = f.ok("plugin:fs|stat", path_args(data / "b.bin"));
    EXPECT_EQ(*stat.find("isFile"), json::Value(true));
    EXPECT_EQ(*stat.find("size"), json::Value(3));

    f.ok("plugin:fs|copy_file", R"({"fromPath":)" + quoted(data / "b.bin") + R"(,"toPath":)" + quoted(data / "c.bin") + "}");
    f.ok("plugin:fs|rename", R"({"oldPath":)" + quoted(data / "c.bin") + R"(,"newPath":)" + quoted(data / "d.bin") + "}");
    EXPECT_EQ(read_file(data / "d.bin"), std::string("\0\x01\xff", 3));
    // The size of a folder is the sum of the files below it: a.txt holds "first\n" and "second", 6
    // + 6 = 12 bytes, and the folders themselves add nothing.
    EXPECT_EQ(f.ok("plugin:fs|size", path_args(data / "notes")), json::Value(12));

    json::Value listing = f.ok("plugin:fs|read_dir", path_args(data / "notes"));
    // The listing covers direct children only, so a.txt inside 2024 does not appear. Comparing the
    // written JSON also fixes the names and the order of the keys.
    EXPECT_EQ(json::write(listing), R"([{"name":"2024","isDirectory":true,"isFile":false,"isSymlink":false}])");

    f.ok("plugin:fs|remove", R"({"path":)" + quoted(data / "notes") + R"(,"options":{"recursive":true}})");
    EXPECT_FALSE(fs::exists(data / "notes"));
    EXPECT_EQ(f.error("plugin:fs|read_text_file", path_args(data / "gone.txt")),
              "failed to open " + (data / "gone.txt").string() + " (No such file or directory (os error 2))");
}

// Where the program's folder lies inside the data folder, no call of the
// plug-in writes, moves, removes or reads anything in it: the program, an
// update's record, a kept build, the failed-start note, the folder itself.
TEST(FsProgramFolder, NoCallReachesTheProgramsFolderInTheDataFolder) {
    // The program file has to be set while the host fixture is being built, so this test
    // constructs its own fixture instead of using FsFixture, and registers the plug-in itself.
    PluginHostFixture f([](platform::AppFolders& folders) { folders.program_file = folders.data_dir / "app" / "velquor"; });
    std::shared_ptr<shell::plugins::ResourceTable> resources = std::make_shared<shell::plugins::ResourceTable>();
    f.host.add(shell::plugins::fs_plugin(resources));
    const fs::path data = f.data_dir();
    const fs::path app = data / "app";
    fs::create_directories(app);
    write_file(app / "velquor", "program");
    write_file(data / "mine.txt", "mine");
    const auto one = [](const fs::path& p) { return R"({"path":)" + quoted(p) + "}"; };
    // Builds the arguments of the commands that take two paths, for example
    // {"oldPath":"/d/a","newPath":"/d/b"}; the key names are passed in because copy_file and
    // rename use different ones.
    const auto two = [](const char* a, const fs::path& from, const char* b, const fs::path& to) {
        return std::string(R"({")") + a + R"(":)" + quoted(from) + R"(,")" + b + R"(":)" + quoted(to) + "}";
    };
    // Of these targets only app/velquor exists. The others must be refused all the same, so the
    // answer cannot depend on finding a file there, and app/sub/x shows that deeper levels are
    // covered too.
    for (const fs::path& target : {app / ".velquor-update", app / "velquor.1.0.9-Release",
                                   app / ".velquor-failed-start", app / "velquor", app / "sub" / "x"}) {
        struct Call {
            const char* command;
            std::string args;
        } calls[] = {
            {"write_text_file", R"({"path":)" + quoted(target) + R"(,"data":"step rolling-back"})"},
            {"write_file", R"({"path":)" + quoted(target) + R"(,"data":[1,2,3]})"},
            {"mkdir", R"({"path":)" + quoted(target) + R"(,"options":{"recursive":true}})"},
            {"copy_file", two("fromPath", data / "mine.txt", "toPath", target)},
            {"rename", two("oldPath", data / "mine.txt", "newPath", target)},
            {"remove", one(target)},
            {"read_text_file", one(target)},
            {"exists", one(target)},
        };
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(c.command) + " " + target.string());
            EXPECT_TRUE(f.error(std::string("plugin:fs|") + c.command, c.args).starts_with("forbidden path: "));
        }
    }
    // Here the folder itself is the thing removed or moved away, not something inside it.
    for (const auto& [command, args] : {std::pair{"remove", R"({"path":)" + quoted(app) + R"(,"options":{"recursive":true}})"},
                                        std::pair{"rename", two("oldPath", app, "newPath", data / "moved")}})
        EXPECT_TRUE(f.error(std::string("plugin:fs|") + command, args).starts_with("forbidden path: ")) << command;
    EXPECT_EQ(read_file(app / "velquor"), "program");
    // A rename that moved its source before refusing the destination would have lost this file.
    EXPECT_EQ(read_file(data / "mine.txt"), "mine");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app)) names.push_back(e.path().filename().string());
    // The program is the only entry left, so no refused call created a file or a folder before it
    // gave up.
    EXPECT_EQ(names, std::vector<std::string>{"velquor"});
    // The rest of the data folder is the page's as before.
    f.ok("plugin:fs|write_text_file", R"({"path":)" + quoted(data / "apps.txt") + R"(,"data":"x"})");
    // The name apps.txt begins with "app" but lies beside that folder, so it stays writable.
    EXPECT_EQ(read_file(data / "apps.txt"), "x");
}

// The data folder itself is allowed, but removing or moving it whole would
// take the protected folders with it.
TEST_F(FsFixture, RefusesToRemoveOrMoveAFolderThatHoldsAProtectedOne) {
    // Whichever protected entry the walk meets first is named.
    auto names_protected = [&](const std::string& text) {
        // Tests for a prefix, because the message may go on to name something deeper inside the
        // protected folder.
        return text.rfind("forbidden path: " + (data / "ai").string(), 0) == 0 ||
               text.rfind("forbidden path: " + (data / "placement_offline").string(), 0) == 0;
    };
    EXPECT_PRED1(names_protected,
                 f.error("plugin:fs|remove", R"({"path":)" + quoted(data) + R"(,"options":{"recursive":true}})"));
    // The folder exists, so a missing parent cannot be the reason the move fails. The system
    // itself would also reject moving a folder into its own subfolder, which is why the error text
    // is checked and not just the failure.
    fs::create_directories(data / "box");
    EXPECT_PRED1(names_protected, f.error("plugin:fs|rename", R"({"oldPath":)" + quoted(data) + R"(,"newPath":)" +
                                                                   quoted(data / "box" / "x") + "}"));
    // A recursive remove that deleted as it walked could have lost these files before reaching its
    // refusal.
    EXPECT_TRUE(fs::exists(data / "ai" / "models" / "m.gguf"));
    EXPECT_TRUE(fs::exists(data / "placement_offline" / "vault.bin"));
}

// A dangling link planted in the data folder would make a creating call
// create its target: outside, or in a protected folder.
TEST_F(FsFixture, CreatingCallsRefuseADanglingLinkAndCreateNothingWhereItPoints) {
    TempDir outside;
    // The three links differ in where creation would happen: a file outside, a file in a protected
    // folder, and a folder outside that would be entered on the way to x.txt. None of the targets
    // exists, so a check that follows the link and asks whether the path exists gets "no", as it
    // would for an unused name.
    fs::create_symlink(outside / "new.txt", data / "out-link");
    fs::create_symlink(data / "placement_offline" / "planted.bin", data / "vault-link");
    fs::create_symlink(outside / "dir", data / "dir-link");
    write_file(data / "source.txt", "source");
    for (const fs::path& p : {data / "out-link", data / "vault-link", data / "dir-link" / "x.txt"}) {
        const std::string forbidden = "forbidden path: " + p.string();
        SCOPED_TRACE(p.string());
        EXPECT_EQ(f.error("plugin:fs|write_text_file", R"({"path":)" + quoted(p) + R"(,"data":"x"})"), forbidden);
        EXPECT_EQ(f.error("plugin:fs|write_file", R"({"path":)" + quoted(p) + R"(,"data":[1]})"), forbidden);
        EXPECT_EQ(f.error("plugin:fs|copy_file",
                          R"({"fromPath":)" + quoted(data / "source.txt") + R"(,"toPath":)" + quoted(p) + "}"),
                  forbidden);
        EXPECT_EQ(f.error("plugin:fs|create", path_args(p)), forbidden);
        EXPECT_EQ(f.error("plugin:fs|open", R"({"path":)" + quoted(p) + R"(,"options":{"write":true,"create":true}})"),
                  forbidden);
        // A recursive mkdir on dir-link/x.txt is the case that could create the missing outside
        // folder along with its child.
        EXPECT_EQ(f.error("plugin:fs|mkdir", R"({"path":)" + quoted(p) + R"(,"options":{"recursive":true}})"), forbidden);
    }
    // An empty folder rules out both new.txt and dir at once.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(fs::exists(data / "placement_offline" / "planted.bin"));

    // A copy onto itself keeps the file.
    EXPECT_NE(f.error("plugin:fs|copy_file",
                      R"({"fromPath":)" + quoted(data / "source.txt") + R"(,"toPath":)" + quoted(data / "source.txt") + "}")
                  .find("failed to copy"),
              std::string::npos);
    // Opening the destination for writing would truncate the one file that both paths name before
    // any of it was read.
    EXPECT_EQ(read_file(data / "source.txt"), "source");
    // What is not a regular file is not opened as one.
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so the call has to answer without waiting.
    EXPECT_EQ(f.error("plugin:fs|read_file", path_args(data / "pipe")),
              "failed to open " + (data / "pipe").string() + " (not a regular file)");
}

// Changes reach the page as the event it named; a refused path is not
// watched, and after unwatch nothing more comes.
TEST_F(FsFixture, WatchedChangesArriveAsTheNamedEventUntilUnwatched) {
    write_file(data / "note.txt", "one");
    fs::create_directories(data / "box");
    EXPECT_EQ(f.error("plugin:fs|watch", R"({"paths":[)" + quoted(data / "ai") + R"(],"onEvent":"w"})"),
              "forbidden path: " + (data / "ai").string());
    // Picks the payloads of one event name out of everything the sink has recorded, in recorded
    // order, which keeps the overlapping watches below apart.
    const auto events_of = [&](const std::string& name) {
        std::vector<std::string> out;
        for (const auto& [event, payload] : f.test.sink->events())
            if (event == name) out.push_back(payload);
        return out;
    };
    // Changes arrive some time after the write, so this polls for up to five seconds. It looks for
    // a fragment in any payload, because one write may be reported by several events.
    const auto wait_for = [&](const std::string& name, const std::string& needle) {
        return velquor::testing::eventually(
            [&] {
                for (const auto& p : events_of(name))
                    if (p.find(needle) != std::string::npos) return true;
                return false;
            },
            std::chrono::seconds(5));
    };

    // The returned number identifies the watch, and unwatch needs it later. This watch names a
    // single file, while the next one covers the whole data folder, so a change to note.txt
    // concerns both.
    auto file_rid = f.ok("plugin:fs|watch", R"({"paths":[)" + quoted(data / "note.txt") + R"(],"onEvent":"note:changed"})");
    auto tree_rid = f.ok("plugin:fs|watch", R"({"paths":[)" + quoted(data) +
                                                R"(],"options":{"recursive":true,"delayMs":50},"onEvent":"tree:changed"})");
    write_file(data / "note.txt", "two");
    EXPECT_TRUE(wait_for("note:changed", R"({"type":{"modify":{"kind":"data","mode":"content"}},"paths":[)" +
                                             quoted(data / "note.txt") + R"(],"attrs":{}})"));
    write_file(data / "box" / "new.txt", "x");
    EXPECT_TRUE(wait_for("tree:changed", R"({"create":{"kind":"file"}},"paths":[)" + quoted(data / "box" / "new.txt")));
    // A protected folder inside the watched tree stays silent.
    write_file(data / "ai" / "models" / "other.gguf", "w");
    // This folder is created after the watch began, so the recursive watch has to take in new
    // folders as they appear, including a file written into one straight away.
    fs::create_directories(data / "later");
    write_file(data / "later" / "deep.txt", "x");
    // Waiting for this later change also gives an event from the earlier write under ai time to
    // arrive before the next line looks for one.
    EXPECT_TRUE(wait_for("tree:changed", quoted(data / "later" / "deep.txt")));
    for (const auto& p : events_of("tree:changed")) EXPECT_EQ(p.find("/ai/"), std::string::npos) << p;

    f.ok("plugin:fs|unwatch", R"({"rid":)" + json::write(file_rid) + "}");
    f.ok("plugin:fs|unwatch", R"({"rid":)" + json::write(tree_rid) + "}");
    // The count is taken after unwatch and before the next write, so events from the earlier
    // changes are not held against the ended watch.
    const auto before = events_of("note:changed").size();
    // A later watch of the same file hears the change; the ended one does not.
    f.ok("plugin:fs|watch", R"({"paths":[)" + quoted(data / "note.txt") + R"(],"onEvent":"sentinel"})");
    write_file(data / "note.txt", "three");
    // Silence cannot be waited for directly. Once the sentinel has reported this write, the write
    // has demonstrably been noticed, and an unchanged count means that the ended watch did not
    // pass it on.
    EXPECT_TRUE(wait_for("sentinel", quoted(data / "note.txt")));
    EXPECT_EQ(events_of("note:changed").size(), before);
    // Ending a watch removes its number from the table, so a second unwatch is an error and not a
    // silent success.
    EXPECT_EQ(f.error("plugin:fs|unwatch", R"({"rid":)" + json::write(file_rid) + "}"),
              "resource id " + json::write(file_rid) + " is invalid");
}

TEST_F(FsFixture, RemovingALinkRemovesTheLinkNotWhatItNames) {
    write_file(data / "target.txt", "kept");
    fs::create_symlink(data / "target.txt", data / "alias.txt");
    // lstat describes the link itself and not the file it leads to.
    json::Value st = f.ok("plugin:fs|lstat", path_args(data / "alias.txt"));
    EXPECT_EQ(*st.find("isSymlink"), json::Value(true));
    f.ok("plugin:fs|remove", path_args(data / "alias.txt"));
    // symlink_status does not follow links, so this asks about the alias itself; its target is
    // still there.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(data / "alias.txt")));
    EXPECT_EQ(read_file(data / "target.txt"), "kept");

    // A link outside the data folder is outside, wherever it points.
    TempDir outside;
    // The target lies inside the data folder, so a check that only resolved the link would admit
    // this path. Removing acts on the link, whose own place is outside.
    fs::create_symlink(data / "target.txt", outside / "inward");
    EXPECT_EQ(f.error("plugin:fs|remove", path_args(outside / "inward")),
              "forbidden path: " + (outside / "inward").string());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(outside / "inward")));
}

TEST_F(FsFixture, OpenFilesAreUsedByNumberUntilClosed) {
    const fs::path file = data / "open.txt";
    json::Value rid = f.ok("plugin:fs|create", path_args(file));
    const std::string r = json::write(rid);
    // The bytes 104, 105 and 33 are "hi!", and the answer is the number of bytes written.
    EXPECT_EQ(f.ok("plugin:fs|write", R"({"rid":)" + r + R"(,"data":[104,105,33]})"), json::Value(3));
    // The position after the write is 3. A result of 1 shows that whence 0 counts from the start,
    // since counting from the current position or from the end would give 4.
    EXPECT_EQ(f.ok("plugin:fs|seek", R"({"rid":)" + r + R"(,"offset":1,"whence":0})"), json::Value(1));
    // Cutting the file to 2 bytes leaves "hi", which the read further down expects.
    f.ok("plugin:fs|ftruncate", R"({"rid":)" + r + R"(,"len":2})");
    EXPECT_EQ(*f.ok("plugin:fs|fstat", R"({"rid":)" + r + "}").find("size"), json::Value(2));
    f.ok("plugin:resources|close", R"({"rid":)" + r + "}");
    // The number was closed through the other plug-in, and the shared table makes it invalid here
    // too.
    EXPECT_EQ(f.error("plugin:fs|fstat", R"({"rid":)" + r + "}"), "resource id " + r + " is invalid");

    json::Value reader = f.ok("plugin:fs|open", path_args(file));
    // Asking for 10 bytes of a 2-byte file returns what there is and is not an error.
    ipc::Answer read = f.call("plugin:fs|read", R"({"rid":)" + json::write(reader) + R"(,"len":10})");
    EXPECT_EQ(read.body, "hi");

    write_file(data / "lines.txt", "one\r\ntwo\nthree");
    const std::string lines = json::write(f.ok("plugin:fs|read_text_file_lines", path_args(data / "lines.txt")));
    std::vector<json::Value> got;
    // Four calls for three lines: each line comes without its "\r\n" or "\n", the last one needs
    // no line end, and the fourth call answers null to mark the end.
    for (int i = 0; i < 4; ++i) got.push_back(f.ok("plugin:fs|read_text_file_lines_next", R"({"rid":)" + lines + "}"));
    EXPECT_EQ(got, (std::vector<json::Value>{json::Value("one"), json::Value("two"), json::Value("three"), json::Value()}));
    // A rid of one kind does not serve the other.
    EXPECT_EQ(f.error("plugin:fs|read", R"({"rid":)" + lines + R"(,"len":1})"), "resource id " + lines + " is invalid");
}

}  // namespace
}  // namespace velquor::testing
