#include "shell/plugins/sql_plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "plugin_test_support.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

struct SqlFixture : ::testing::Test {
    PluginHostFixture f;

    SqlFixture() {
        f.host.add(shell::plugins::sql_plugin());
        f.test.app.manage(shell::plugins::make_sql_databases(f.test.app));
    }

    json::Value run(const std::string& cmd, const std::string& query, const std::string& values = "[]") {
        return f.ok("plugin:sql|" + cmd,
                    R"({"db":"sqlite:app.db","query":)" + json::write(json::Value(query)) + R"(,"values":)" + values + "}");
    }
    std::string fails(const std::string& cmd, const std::string& query, const std::string& values = "[]") {
        return f.error("plugin:sql|" + cmd,
                       R"({"db":"sqlite:app.db","query":)" + json::write(json::Value(query)) + R"(,"values":)" + values + "}");
    }
};

TEST_F(SqlFixture, StatementsRunWithBoundValuesAndRowsComeBackTyped) {
    EXPECT_EQ(f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})"), json::Value("sqlite:app.db"));
    EXPECT_TRUE(fs::exists(f.data_dir() / "app.db"));
    run("execute", "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, score REAL, extra TEXT, photo BLOB)");

    // A value that looks like SQL stays a value.
    const std::string hostile = "x'); DROP TABLE people; --";
    EXPECT_EQ(json::write(run("execute", "INSERT INTO people (id, name, score, extra) VALUES ($1, $2, $3, $4)",
                              "[7, " + json::write(json::Value(hostile)) + R"(, 2.5, {"k":[1]}])")),
              "[1,7]");
    EXPECT_EQ(json::write(run("execute", "INSERT INTO people (name, score, photo) VALUES (?, ?, x'00ff')",
                              R"(["Ann", null])")),
              "[1,8]");

    EXPECT_EQ(json::write(run("select", "SELECT name, score, extra FROM people WHERE id = $1", "[7]")),
              R"([{"name":"x'); DROP TABLE people; --","score":2.5,"extra":"{\"k\":[1]}"}])");
    // "$2" takes the second value wherever it stands.
    EXPECT_EQ(json::write(run("select", "SELECT $2 AS b, $1 AS a", R"(["one", "two"])")), R"([{"b":"two","a":"one"}])");
    EXPECT_EQ(json::write(run("select", "SELECT id, score, photo FROM people WHERE name = ?", R"(["Ann"])")),
              R"([{"id":8,"score":null,"photo":[0,255]}])");
    EXPECT_EQ(json::write(run("execute", "UPDATE people SET score = 1; UPDATE people SET score = 2 WHERE id = 7")), "[3,8]");

    EXPECT_EQ(fails("select", "SELECT * FROM people WHERE id = $2", "[1]"),
              "no value given for the statement's parameter $2");
    EXPECT_EQ(fails("select", "SELECT * FROM nowhere"), "error returned from database: (code: 1) no such table: nowhere");
    EXPECT_EQ(f.ok("plugin:sql|close", R"({"db":"sqlite:app.db"})"), json::Value(true));
    EXPECT_EQ(fails("select", "SELECT 1"), "database sqlite:app.db not loaded");
}

TEST_F(SqlFixture, DatabasesStayInTheDataFolderOutsideItsProtectedFolders) {
    const std::string refused[] = {"sqlite:/tmp/elsewhere.db", "sqlite:../elsewhere.db", "sqlite:a/../../elsewhere.db",
                                   "sqlite:ai/notes.db", "sqlite:placement_offline/x.db", "sqlite:"};
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(f.error("plugin:sql|load", R"({"db":)" + json::write(json::Value(name)) + "}").rfind("forbidden path: ", 0), 0u);
    }
    EXPECT_FALSE(fs::exists(f.data_dir().parent_path() / "elsewhere.db"));
    EXPECT_FALSE(fs::exists(f.data_dir() / "ai"));
    EXPECT_EQ(f.error("plugin:sql|load", R"({"db":"file:/tmp/x.db"})"),
              "the database name file:/tmp/x.db does not begin with \"sqlite:\"");
    EXPECT_EQ(f.ok("plugin:sql|load", R"({"db":"sqlite:sub/dir/ok.db"})"), json::Value("sqlite:sub/dir/ok.db"));
    EXPECT_EQ(f.ok("plugin:sql|load", R"({"db":"sqlite::memory:"})"), json::Value("sqlite::memory:"));
}

// The page's statements may not reach files beside the database they opened.
// The database and the files SQLite keeps beside it are this user's alone.
TEST_F(SqlFixture, ANewDatabaseAndItsJournalsAreTheOwnersAlone) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:private.db"})");
    f.ok("plugin:sql|execute", R"({"db":"sqlite:private.db","query":"PRAGMA journal_mode=WAL","values":[]})");
    f.ok("plugin:sql|execute", R"j({"db":"sqlite:private.db","query":"CREATE TABLE t(x)","values":[]})j");
    for (const char* name : {"private.db", "private.db-wal", "private.db-shm"}) {
        const auto file = f.data_dir() / name;
        ASSERT_TRUE(std::filesystem::exists(file)) << name;
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0600))
            << name;
    }
}

TEST_F(SqlFixture, StatementsCannotAttachOrCopyToOtherFiles) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    TempDir elsewhere;
    const std::string attach = "ATTACH DATABASE '" + (elsewhere / "x.db").string() + "' AS other";
    const std::string vacuum = "VACUUM INTO '" + (elsewhere / "copy.db").string() + "'";
    EXPECT_NE(fails("execute", attach).find("too many attached databases"), std::string::npos);
    EXPECT_NE(fails("execute", vacuum).find("error returned from database"), std::string::npos);
    EXPECT_FALSE(fs::exists(elsewhere / "x.db"));
    EXPECT_FALSE(fs::exists(elsewhere / "copy.db"));
}

// Native pointers neither leave nor enter through SQL, and no code is loaded.
TEST_F(SqlFixture, FunctionsThatHandOutOrCallNativePointersAreRefused) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    const char* refused[] = {"SELECT fts3_tokenizer('simple')", "SELECT fts3_tokenizer('simple', X'4141414141414141')",
                             "SELECT FTS3_TOKENIZER('simple')", "SELECT load_extension('/tmp/x.so')"};
    for (const char* query : refused) {
        SCOPED_TRACE(query);
        EXPECT_NE(fails("select", query).find("not authorized"), std::string::npos);
    }
    // The built-in tokenizer still works, and the app is alive to say so.
    run("execute", "CREATE VIRTUAL TABLE f USING fts3(x, tokenize=simple)");
    run("execute", "INSERT INTO f (x) VALUES ('hello world')");
    EXPECT_EQ(json::write(run("select", "SELECT x FROM f WHERE f MATCH 'hello'")), R"([{"x":"hello world"}])");
}

TEST_F(SqlFixture, AnswersAndValuesHaveASizeLimit) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    EXPECT_EQ(fails("select", "SELECT zeroblob(10000000) AS b"),
              "the query's answer is larger than 8388608 bytes: select fewer rows or smaller values");
    EXPECT_NE(fails("select", "SELECT zeroblob(20000000)").find("string or blob too big"), std::string::npos);
    // Many small rows add up the same way.
    EXPECT_EQ(fails("select", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 1000000) "
                              "SELECT i, printf('%.1000c', 'x') AS t FROM n"),
              "the query's answer is larger than 8388608 bytes: select fewer rows or smaller values");
    EXPECT_EQ(run("select", "SELECT zeroblob(100000) AS b").as_array().at(0).find("b")->as_array().size(), 100000u);
}

// A control character is written as six bytes (\u0001): the cap counts the
// text as the answer writes it, not as it is stored.
TEST_F(SqlFixture, TheSizeLimitCountsTheAnswerAsWritten) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    EXPECT_EQ(fails("select", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 8) "
                              "SELECT printf('%.1000000c', char(1)) AS t FROM n"),
              "the query's answer is larger than 8388608 bytes: select fewer rows or smaller values");
    // Close under the cap the answer still comes, and is within it.
    const json::Value near = run("select", "SELECT printf('%.1390000c', char(1)) AS t");
    EXPECT_LE(json::write(near).size(), 8388608u);
    EXPECT_EQ(near.as_array().at(0).find("t")->as_string(), std::string(1390000, '\x01'));
    EXPECT_EQ(fails("select", "SELECT printf('%.1400000c', char(1)) AS t"),
              "the query's answer is larger than 8388608 bytes: select fewer rows or smaller values");
}

// A link left in the data folder, naming a file that does not exist (here in
// a protected folder, or outside), does not make the database appear there.
TEST_F(SqlFixture, ADanglingLinkForTheDatabaseOrItsJournalIsRefused) {
    TempDir outside;
    fs::create_directories(f.data_dir() / "placement_offline");
    fs::create_symlink(outside / "taken.db", f.data_dir() / "out.db");
    fs::create_symlink(f.data_dir() / "placement_offline" / "v.db", f.data_dir() / "vault.db");
    fs::create_symlink(outside / "j", f.data_dir() / "j.db-journal");
    fs::create_symlink(outside / "dir", f.data_dir() / "sub");
    for (const char* name : {"out.db", "vault.db", "j.db", "sub/x.db"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(f.error("plugin:sql|load", R"({"db":"sqlite:)" + std::string(name) + R"("})"),
                  "forbidden path: " + std::string(name));
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(fs::is_empty(f.data_dir() / "placement_offline"));
    EXPECT_FALSE(fs::exists(f.data_dir() / "j.db"));
}

TEST(SqlPlugin, CommandsNeedTheStateThatSetUpRegisters) {
    PluginHostFixture f;
    f.host.add(shell::plugins::sql_plugin());
    EXPECT_EQ(f.error("plugin:sql|load", R"({"db":"sqlite:app.db"})"), "the SQL plug-in is not set up");
}

}  // namespace
}  // namespace velquor::testing
