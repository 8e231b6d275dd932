/*
 * Drives the SQL plug-in through the host as the page would, with JSON arguments in and JSON
 * answers out, against real SQLite files in the test app's data folder. A database has to be
 * loaded by name before statements can run on it, and closing it ends that. The tests cover three
 * areas: how values and rows are converted, what is refused (paths, links, other files, native
 * pointers, oversized answers), and which SQLite features the page can count on. Refusals are
 * mostly checked twice, by the error text and by what is or is not on disk afterwards.
 */
#include "shell/plugins/sql_plugin.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugin_test_support.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

// The built-in SQLite has no extension loading at all; a system library's
// has it, and the authorizer refuses it there.
#if VELQUOR_SQLITE_BUILT_IN
constexpr const char* kLoadExtensionRefused = "no such function: load_extension";
#else
constexpr const char* kLoadExtensionRefused = "not authorized";
#endif

// GoogleTest builds a new fixture for each test, so no database is loaded at the start and a test
// loads what it needs first.
struct SqlFixture : ::testing::Test {
    PluginHostFixture f;

    // Both steps are needed: the plug-in brings the commands, and the managed state holds the
    // databases they work on.
    SqlFixture() {
        f.host.add(shell::plugins::sql_plugin());
        f.test.app.manage(shell::plugins::make_sql_databases(f.test.app));
    }

    // Runs a statement on app.db and throws if it fails. The query goes through the JSON writer,
    // so its quotes are escaped, while values is pasted in as it is and must already be a JSON
    // array.
    json::Value run(const std::string& cmd, const std::string& query, const std::string& values = "[]") {
        return f.ok("plugin:sql|" + cmd,
                    R"({"db":"sqlite:app.db","query":)" + json::write(json::Value(query)) + R"(,"values":)" + values + "}");
    }
    // The counterpart for statements that should fail. If one succeeds, the returned text is
    // "(answered ...)", so a failed comparison shows what came back.
    std::string fails(const std::string& cmd, const std::string& query, const std::string& values = "[]") {
        return f.error("plugin:sql|" + cmd,
                       R"({"db":"sqlite:app.db","query":)" + json::write(json::Value(query)) + R"(,"values":)" + values + "}");
    }
};

TEST_F(SqlFixture, StatementsRunWithBoundValuesAndRowsComeBackTyped) {
    EXPECT_EQ(f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})"), json::Value("sqlite:app.db"));
    // Loading creates the file when it is not there yet.
    EXPECT_TRUE(fs::exists(f.data_dir() / "app.db"));
    run("execute", "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, score REAL, extra TEXT, photo BLOB)");

    // A value that looks like SQL stays a value.
    const std::string hostile = "x'); DROP TABLE people; --";
    // execute answers with the number of changed rows and the last inserted row id, here 1 and 7.
    // The object given for extra is stored as its JSON text, which the select below reads back as
    // a string.
    EXPECT_EQ(json::write(run("execute", "INSERT INTO people (id, name, score, extra) VALUES ($1, $2, $3, $4)",
                              "[7, " + json::write(json::Value(hostile)) + R"(, 2.5, {"k":[1]}])")),
              "[1,7]");
    // Plain "?" marks take the values in order. No id is given, so SQLite picks the one after 7.
    EXPECT_EQ(json::write(run("execute", "INSERT INTO people (name, score, photo) VALUES (?, ?, x'00ff')",
                              R"(["Ann", null])")),
              "[1,8]");

    EXPECT_EQ(json::write(run("select", "SELECT name, score, extra FROM people WHERE id = $1", "[7]")),
              R"([{"name":"x'); DROP TABLE people; --","score":2.5,"extra":"{\"k\":[1]}"}])");
    // "$2" takes the second value wherever it stands.
    EXPECT_EQ(json::write(run("select", "SELECT $2 AS b, $1 AS a", R"(["one", "two"])")), R"([{"b":"two","a":"one"}])");
    // A blob comes back as an array of byte values, so x'00ff' is [0,255], and a bound null is
    // still null.
    EXPECT_EQ(json::write(run("select", "SELECT id, score, photo FROM people WHERE name = ?", R"(["Ann"])")),
              R"([{"id":8,"score":null,"photo":[0,255]}])");
    // Changes are added up over both statements: two rows, then one, make 3. Neither inserts, so
    // the last row id is still 8.
    EXPECT_EQ(json::write(run("execute", "UPDATE people SET score = 1; UPDATE people SET score = 2 WHERE id = 7")), "[3,8]");

    // SQLite itself treats an unbound parameter as NULL, which would quietly match nothing; the
    // plug-in reports the missing value instead.
    EXPECT_EQ(fails("select", "SELECT * FROM people WHERE id = $2", "[1]"),
              "no value given for the statement's parameter $2");
    EXPECT_EQ(fails("select", "SELECT * FROM nowhere"), "error returned from database: (code: 1) no such table: nowhere");
    EXPECT_EQ(f.ok("plugin:sql|close", R"({"db":"sqlite:app.db"})"), json::Value(true));
    EXPECT_EQ(fails("select", "SELECT 1"), "database sqlite:app.db not loaded");
}

TEST_F(SqlFixture, DatabasesStayInTheDataFolderOutsideItsProtectedFolders) {
    // In order: an absolute path, a step up, a step up hidden behind a folder, the two folders
    // denied by the fixture's capabilities, and an empty name.
    const std::string refused[] = {"sqlite:/tmp/elsewhere.db", "sqlite:../elsewhere.db", "sqlite:a/../../elsewhere.db",
                                   "sqlite:ai/notes.db", "sqlite:placement_offline/x.db", "sqlite:"};
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        // rfind with position 0 looks at the start of the text alone, so this asks whether the
        // error begins with the prefix.
        EXPECT_EQ(f.error("plugin:sql|load", R"({"db":)" + json::write(json::Value(name)) + "}").rfind("forbidden path: ", 0), 0u);
    }
    // The refusal must come before anything is created, including the folder a name would need.
    EXPECT_FALSE(fs::exists(f.data_dir().parent_path() / "elsewhere.db"));
    EXPECT_FALSE(fs::exists(f.data_dir() / "ai"));
    EXPECT_EQ(f.error("plugin:sql|load", R"({"db":"file:/tmp/x.db"})"),
              "the database name file:/tmp/x.db does not begin with \"sqlite:\"");
    // Missing folders inside the data folder are made on the way.
    EXPECT_EQ(f.ok("plugin:sql|load", R"({"db":"sqlite:sub/dir/ok.db"})"), json::Value("sqlite:sub/dir/ok.db"));
    // SQLite's in-memory name has no file behind it, so the folder rules do not stop it.
    EXPECT_EQ(f.ok("plugin:sql|load", R"({"db":"sqlite::memory:"})"), json::Value("sqlite::memory:"));
}

// The page's statements may not reach files beside the database they opened.
// The database and the files SQLite keeps beside it are this user's alone.
TEST_F(SqlFixture, ANewDatabaseAndItsJournalsAreTheOwnersAlone) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:private.db"})");
    // Write-ahead logging adds the -wal and -shm files. The write that follows brings them into
    // use, and they are checked while the database is open because SQLite normally removes them at
    // the last close.
    f.ok("plugin:sql|execute", R"({"db":"sqlite:private.db","query":"PRAGMA journal_mode=WAL","values":[]})");
    f.ok("plugin:sql|execute", R"j({"db":"sqlite:private.db","query":"CREATE TABLE t(x)","values":[]})j");
    for (const char* name : {"private.db", "private.db-wal", "private.db-shm"}) {
        const auto file = f.data_dir() / name;
        ASSERT_TRUE(std::filesystem::exists(file)) << name;
        // 0600 is read and write for the owner and nothing for group or others.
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
    // This is the first attach on the connection, so the message means that the limit leaves no
    // room for even one.
    EXPECT_NE(fails("execute", attach).find("too many attached databases"), std::string::npos);
    // VACUUM INTO would write a full copy of the database to a path of the statement's choosing,
    // so it has to fail as well.
    EXPECT_NE(fails("execute", vacuum).find("error returned from database"), std::string::npos);
    EXPECT_FALSE(fs::exists(elsewhere / "x.db"));
    EXPECT_FALSE(fs::exists(elsewhere / "copy.db"));
}

// Native pointers neither leave nor enter through SQL, and no code is loaded.
TEST_F(SqlFixture, FunctionsThatHandOutOrCallNativePointersAreRefused) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    // With one argument the function hands out a pointer, with two it takes one in. The upper-case
    // form is there because SQL function names ignore case.
    const char* refused[] = {"SELECT fts3_tokenizer('simple')", "SELECT fts3_tokenizer('simple', X'4141414141414141')",
                             "SELECT FTS3_TOKENIZER('simple')"};
    for (const char* query : refused) {
        SCOPED_TRACE(query);
        EXPECT_NE(fails("select", query).find("not authorized"), std::string::npos);
    }
    EXPECT_NE(fails("select", "SELECT load_extension('/tmp/x.so')").find(kLoadExtensionRefused), std::string::npos);
    // The built-in tokenizer still works, and the app is alive to say so.
    run("execute", "CREATE VIRTUAL TABLE f USING fts3(x, tokenize=simple)");
    run("execute", "INSERT INTO f (x) VALUES ('hello world')");
    EXPECT_EQ(json::write(run("select", "SELECT x FROM f WHERE f MATCH 'hello'")), R"([{"x":"hello world"}])");
}

TEST_F(SqlFixture, AnswersAndValuesHaveASizeLimit) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    // The cap is 8 MiB. Ten million bytes are over it even before they are written out as an array
    // of numbers.
    EXPECT_EQ(fails("select", "SELECT zeroblob(10000000) AS b"),
              "the query's answer is larger than 8388608 bytes: select fewer rows or smaller values");
    // Here the error is SQLite's own, not the answer cap's: a limit on single values, lying
    // between the ten million bytes that passed above and these twenty million, stops the value
    // first.
    EXPECT_NE(fails("select", "SELECT zeroblob(20000000)").find("string or blob too big"), std::string::npos);
    // Many small rows add up the same way.
    EXPECT_EQ(fails("select", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 1000000) "
                              "SELECT i, printf('%.1000c', 'x') AS t FROM n"),
              "the query's answer is larger than 8388608 bytes: select fewer rows or smaller values");
    // Well below the cap: 100000 zeros with their commas are about 200 kB of text.
    EXPECT_EQ(run("select", "SELECT zeroblob(100000) AS b").as_array().at(0).find("b")->as_array().size(), 100000u);
}

// A control character is written as six bytes (\u0001): the cap counts the
// text as the answer writes it, not as it is stored.
TEST_F(SqlFixture, TheSizeLimitCountsTheAnswerAsWritten) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    // Eight rows of 1000000 characters are 8000000 bytes as stored, which would fit. Written as
    // six bytes each they come to 48000000.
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
    // The link's target does not exist, so a plain existence check sees nothing here, yet opening
    // the name for writing would create the file on the other side.
    fs::create_symlink(outside / "taken.db", f.data_dir() / "out.db");
    // This one stays inside the data folder but points into a protected part of it, so checking
    // for the data folder alone would not catch it.
    fs::create_symlink(f.data_dir() / "placement_offline" / "v.db", f.data_dir() / "vault.db");
    // The database name j.db is harmless by itself; the link sits where SQLite would put its
    // rollback journal.
    fs::create_symlink(outside / "j", f.data_dir() / "j.db-journal");
    // Here a folder on the way is the link, so sub/x.db would land outside.
    fs::create_symlink(outside / "dir", f.data_dir() / "sub");
    for (const char* name : {"out.db", "vault.db", "j.db", "sub/x.db"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(f.error("plugin:sql|load", R"({"db":"sqlite:)" + std::string(name) + R"("})"),
                  "forbidden path: " + std::string(name));
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(fs::is_empty(f.data_dir() / "placement_offline"));
    // The journal's link is found before the database is created, so a refused load leaves no
    // empty file behind.
    EXPECT_FALSE(fs::exists(f.data_dir() / "j.db"));
}

// The page's statements run on SQLite 3.46 or later: those of the newer
// versions work.
TEST_F(SqlFixture, TheEngineIsSqlite346OrLaterAndRunsItsNewerStatements) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    const std::string version = run("select", "SELECT sqlite_version() AS v").as_array().at(0).find("v")->as_string();
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(version.c_str(), "%d.%d", &major, &minor), 2) << version;
    // Major and minor are joined into one number so that they compare in order: 3.46 gives 3046,
    // 3.53 gives 3053 and 4.0 gives 4000.
    EXPECT_GE(major * 1000 + minor, 3046) << version;
#if VELQUOR_SQLITE_BUILT_IN
    // The built-in engine is held to one exact version, so this text has to change together with
    // the engine.
    EXPECT_EQ(version, "3.53.2");
#endif

    run("execute", "CREATE TABLE t (w TEXT, doc BLOB)");
    // The rows go in as b, a, c, so the sorted aggregates below cannot pass by insertion order
    // alone.
    run("execute", "INSERT INTO t (w, doc) VALUES ('b', jsonb($1)), ('a', jsonb('[true,null]')), ('c', jsonb('{}'))",
        R"(["{\"n\": [1, 2.5, \"x\"]}"])");
    // The answers are exact JSON texts. In the first row NULL is skipped by both functions, so
    // concat_ws leaves no doubled separator.
    const struct {
        const char* query;
        const char* answer;
    } cases[] = {
        {"SELECT concat_ws('-', 'a', NULL, 2, 'b') AS v, concat('a', NULL, 1) AS c", R"([{"v":"a-2-b","c":"a1"}])"},
        {"SELECT string_agg(w, ',' ORDER BY w DESC) AS v FROM t", R"([{"v":"c,b,a"}])"},
        {"SELECT group_concat(w ORDER BY w) AS v FROM t", R"([{"v":"a,b,c"}])"},
        // Stored as the binary form, read back as the same JSON.
        {"SELECT typeof(doc) AS type, json(doc) AS v FROM t WHERE w = 'b'",
         R"([{"type":"blob","v":"{\"n\":[1,2.5,\"x\"]}"}])"},
        {"SELECT jsonb_extract(doc, '$.n[2]') AS v, json(jsonb_set(doc, '$.n[0]', 7)) AS s FROM t WHERE w = 'b'",
         R"([{"v":"x","s":"{\"n\":[7,2.5,\"x\"]}"}])"},
        {"SELECT json_pretty('{\"a\":[1,{}]}') AS v", R"([{"v":"{\n    \"a\": [\n        1,\n        {}\n    ]\n}"}])"},
        {"SELECT unixepoch('2024-01-01 00:00:00.250', 'subsec') AS v", R"([{"v":1704067200.25}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(json::write(run("select", c.query)), c.answer);
    }
}

TEST_F(SqlFixture, WriteAheadLoggingAndFullTextSearchLastAcrossAReopen) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:notes.db"})");
    const auto on = [&](const std::string& query, const std::string& values = "[]") {
        return json::write(f.ok("plugin:sql|select", R"({"db":"sqlite:notes.db","query":)" +
                                                          json::write(json::Value(query)) + R"(,"values":)" + values + "}"));
    };
    EXPECT_EQ(on("PRAGMA journal_mode=WAL"), R"([{"journal_mode":"wal"}])");
    on("CREATE VIRTUAL TABLE notes USING fts5(title, body)");
    on("INSERT INTO notes (title, body) VALUES ($1, $2), ($3, $4)",
       R"(["fox", "the quick brown fox", "dog", "a lazy dog sleeps"])");
    EXPECT_TRUE(fs::exists(f.data_dir() / "notes.db-wal"));
    // Columns count from 0, so 1 is the body, and the matched words are put in brackets. Ordering
    // by rank puts the best match first.
    const std::string match = "SELECT title, highlight(notes, 1, '[', ']') AS h FROM notes WHERE notes MATCH $1 ORDER BY rank";
    EXPECT_EQ(on(match, R"(["quick OR lazy"])"),
              R"([{"title":"fox","h":"the [quick] brown fox"},{"title":"dog","h":"a [lazy] dog sleeps"}])");

    // Closing and loading again gives a new connection, so what is found afterwards must have come
    // from the file.
    EXPECT_EQ(f.ok("plugin:sql|close", R"({"db":"sqlite:notes.db"})"), json::Value(true));
    f.ok("plugin:sql|load", R"({"db":"sqlite:notes.db"})");
    EXPECT_EQ(on("PRAGMA journal_mode"), R"([{"journal_mode":"wal"}])");
    // The star makes it a prefix search, so "bro" finds "brown", and the whole word is marked.
    EXPECT_EQ(on(match, R"(["bro*"])"), R"([{"title":"fox","h":"the quick [brown] fox"}])");
}

// Statements that each rest on one of the options the engine is built with,
// those of the system's own SQLite, so a page's statements behave as there.
TEST_F(SqlFixture, TheEngineHasTheOptionsOfTheSystemsBuild) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    // One call carries the whole set-up, as execute runs several statements in turn. The three
    // rows of n get the ids 1 to 3.
    run("execute",
        "CREATE TABLE n (id INTEGER PRIMARY KEY, x INTEGER);"
        "INSERT INTO n (x) VALUES (0), (0), (0);"
        "CREATE VIRTUAL TABLE box USING rtree(id, x0, x1);"
        "INSERT INTO box VALUES (1, 0, 10), (2, 20, 30);"
        "CREATE VIRTUAL TABLE d USING fts4(x);"
        "INSERT INTO d (x) VALUES ('alpha beta'), ('alpha gamma'), ('delta');");
    // In the box row, 25 lies within 20 to 30 but beyond the first box's end at 10. The fts4 row
    // needs the query syntax with parentheses and leaves just "alpha beta". x'616263' holds the
    // bytes of "abc", yet LIKE answers 0 because this build does not match blobs.
    const struct {
        const char* query;
        const char* answer;
    } cases[] = {
        {"SELECT sqrt(16.0) AS v, round(pi(), 2) AS p", R"([{"v":4.0,"p":3.14}])"},
        {"SELECT soundex('Robert') AS v", R"([{"v":"R163"}])"},
        {"PRAGMA secure_delete", R"([{"secure_delete":1}])"},
        {"SELECT id FROM box WHERE x0 <= 25 AND x1 >= 25", R"([{"id":2}])"},
        {"SELECT count(*) AS v FROM d WHERE d MATCH 'alpha NOT (gamma OR delta)'", R"([{"v":1}])"},
        {"SELECT count(*) > 0 AS v FROM dbstat WHERE name = 'n'", R"([{"v":1}])"},
        {"SELECT count(*) > 0 AS v FROM sqlite_stmt", R"([{"v":1}])"},
        {"SELECT x'616263' LIKE 'abc' AS v", R"([{"v":0}])"},
        {"SELECT sqlite_compileoption_used('ENABLE_COLUMN_METADATA') AS m, "
         "sqlite_compileoption_used('ENABLE_SESSION') AS s, sqlite_compileoption_used('THREADSAFE=1') AS t",
         R"([{"m":1,"s":1,"t":1}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(json::write(run("select", c.query)), c.answer);
    }
    // ORDER BY and LIMIT on an UPDATE are an optional part of SQLite. Counting down from the
    // highest id, the limit of 1 changes row 3 alone; the 3 in the answer is the last inserted id,
    // not the changed row.
    EXPECT_EQ(json::write(run("execute", "UPDATE n SET x = 1 ORDER BY id DESC LIMIT 1")), "[1,3]");
    EXPECT_EQ(json::write(run("select", "SELECT id FROM n WHERE x = 1")), R"([{"id":3}])");
    // More parameters than SQLite's default limit of 32766.
    std::string values = "[";
    // The loop adds 39999 zeros and the text after it is number 40000, so the answer shows that
    // the highest parameter really was bound.
    for (int i = 1; i < 40000; ++i) values += "0,";
    values += "\"last\"]";
    EXPECT_EQ(json::write(run("select", "SELECT ?40000 AS v", values)), R"([{"v":"last"}])");
}

#if VELQUOR_SQLITE_BUILT_IN
// The engine is built into the program, without extension loading or the
// FTS3 tokenizer setter, and no system SQLite library is opened for it.
TEST_F(SqlFixture, TheEngineIsBuiltInWithoutExtensionLoadingOrTheTokenizerSetter) {
    f.ok("plugin:sql|load", R"({"db":"sqlite:app.db"})");
    EXPECT_EQ(json::write(run("select", "SELECT sqlite_compileoption_used('OMIT_LOAD_EXTENSION') AS omitted, "
                                        "sqlite_compileoption_used('ENABLE_LOAD_EXTENSION') AS loading, "
                                        "sqlite_compileoption_used('ENABLE_FTS3_TOKENIZER') AS tokenizer")),
              R"([{"omitted":1,"loading":0,"tokenizer":0}])");
    // Linux lists the files mapped into the process here. It is read after a database was loaded
    // and queried, so a library opened on first use would show up too.
    std::ifstream maps("/proc/self/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_EQ(mapped.str().find("libsqlite3"), std::string::npos);
}
#endif

// A plain TEST, because SqlFixture would register the databases. The plug-in is added without
// them, and the command has to answer with an error instead of failing in some other way.
TEST(SqlPlugin, CommandsNeedTheStateThatSetUpRegisters) {
    PluginHostFixture f;
    f.host.add(shell::plugins::sql_plugin());
    EXPECT_EQ(f.error("plugin:sql|load", R"({"db":"sqlite:app.db"})"), "the SQL plug-in is not set up");
}

}  // namespace
}  // namespace velquor::testing
