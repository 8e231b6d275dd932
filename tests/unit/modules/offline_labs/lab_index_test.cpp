// Reading a lab's index: the strict rules for its plain text, and the cache.
#include <gtest/gtest.h>

#include "modules/offline_labs/lab_names.hpp"
#include "unit/modules/offline_labs/lab_test_support.hpp"
#include "util/log/capture.hpp"

namespace velquor::offline_labs {
namespace {

using namespace lab_test;

// A complete file entry that the cases splice into their "files" object. Its null content_encoding
// must read back as nullopt.
constexpr std::string_view kFile = R"({"blob":"b.bin","size":3,"md5":"abc","content_type":"text/x","content_encoding":null})";

// The text is sealed correctly for lab 5, so decryption succeeds and only the parsing rules decide
// whether an index comes back.
class LabIndexText : public ::testing::Test {
protected:
    // Seals the text as lab 5's index and reads it in a fresh run.
    std::shared_ptr<const LabIndex> read(const std::string& plain) {
        fs::create_directories(machine.root() / "5");
        folders::write_file_synced(machine.root() / "5" / "index.bin",
                                   seal_lab_blob(*machine.start(), lab_index_aad(5), as_bytes(plain)));
        // Loading through another start matters because a run keeps the index it has read; with a
        // shared run, the second case could be answered from the first one's index.
        return load_lab_index(*machine.start(), 5);
    }

    LabMachine machine;
};

TEST_F(LabIndexText, AcceptedForms) {
    const std::string file(kFile);
    struct Case {
        const char* why;
        std::string text;
    } cases[] = {
        {"written form", R"({"lab_id":5,"name":"N","entry":"a.html","updated_at":"u","downloaded_at":"d","files":{"a.html":)" + file + "}}"},
        {"any order, other members skipped, white space around",
         " \n{\"files\":{\"a.html\":" + file + R"(},"extra":[1,{"x":null}],"downloaded_at":"d","updated_at":"u","entry":"a.html","name":"N","lab_id":5}	)"},
        {"array forms", R"([5,"N","a.html","u","d",{"a.html":["b.bin",3,"abc","text/x",null]}])"},
        {"optional members absent; a repeated path takes the later value",
         R"({"lab_id":5,"name":"N","entry":"a.html","updated_at":"u","downloaded_at":"d","files":{"a.html":{"blob":"old","size":1,"md5":""},"a.html":)" + file + "}}"},
    };
    // All the texts must give the same index. In the repeated-path case the entry with blob "old"
    // and size 1 gives way to "b.bin" and 3, leaving one file. The array form carries the values
    // in the order of the written form's members.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto index = read(c.text);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->lab_id, 5);
        EXPECT_EQ(index->entry, "a.html");
        ASSERT_EQ(index->files.size(), 1u);
        const StoredFile& f = index->files.at("a.html");
        EXPECT_EQ(f.blob, "b.bin");
        EXPECT_EQ(f.size, 3u);
        EXPECT_EQ(f.content_type, "text/x");
        EXPECT_EQ(f.content_encoding, std::nullopt);
    }
}

TEST_F(LabIndexText, RefusedForms) {
    // The rest of a valid index after lab_id, without the closing brace, so a case can vary the id
    // or what follows the object.
    const std::string tail = R"("name":"N","entry":"a","updated_at":"u","downloaded_at":"d","files":{})";
    const char* file_tail = R"("size":1,"md5":"m"})";
    // Numbers are judged by their written form: 5.0 and 5e0 are refused although they equal 5, and
    // 18446744073709551615 exceeds a signed 64-bit id. A repeated member is refused even with the
    // same value, unlike a repeated path in "files". Arrays need their exact length: six values
    // for the index, five for a file, with null standing for an absent optional.
    const std::string cases[] = {
        "{\"lab_id\":5," + tail + "} x",                    // trailing characters
        "{\"lab_id\":5,\"lab_id\":5," + tail + "}",         // duplicate field
        R"({"lab_id":5,"name":"N","entry":"a","updated_at":"u","files":{}})",  // missing downloaded_at
        "{\"lab_id\":5.0," + tail + "}",
        "{\"lab_id\":5e0," + tail + "}",
        "{\"lab_id\":18446744073709551615," + tail + "}",
        R"({"lab_id":5,"name":null,"entry":"a","updated_at":"u","downloaded_at":"d","files":{}})",
        R"({"lab_id":5,"name":"N","entry":"a","updated_at":"u","downloaded_at":"d","files":[]})",
        std::string(R"({"lab_id":5,"name":"N","entry":"a","updated_at":"u","downloaded_at":"d","files":{"a":{"blob":1,)") + file_tail + "}}",
        R"({"lab_id":5,"name":"N","entry":"a","updated_at":"u","downloaded_at":"d","files":{"a":{"blob":"b","size":-1,"md5":"m"}}})",
        R"({"lab_id":5,"name":"N","entry":"a","updated_at":"u","downloaded_at":"d","files":{"a":{"blob":"b","md5":"m"}}})",
        R"({"lab_id":5,"name":"N","entry":"a","updated_at":"u","downloaded_at":"d","files":{"a":{"blob":"b","size":1,"size":1,"md5":"m"}}})",
        R"({"lab_id":5,"name":"N","entry":"a","updated_at":"u","downloaded_at":"d","files":{"a":{"blob":"b","size":1,"md5":"m","content_type":7}}})",
        R"([5,"N","a","u","d"])",
        R"([5,"N","a","u","d",{},1])",
        R"([5,"N","a","u","d",{"a":["b",1,"m",null]}])",
        "5",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // A new capture for each text, so a message logged for an earlier case cannot satisfy the
        // check below.
        log::LogCapture logs;
        EXPECT_EQ(read(text), nullptr);
        EXPECT_TRUE(logs.contains("[offline labs] lab 5: Lab index malformed: "));
    }
}

TEST(LabIndexCache, ReadOncePerRunThenFromTheCache) {
    LabMachine machine;
    auto labs = machine.start();
    install_plain_lab(*labs, 3, {{"index.html", {"x"}}});
    auto next_run = machine.start();
    auto first = load_lab_index(*next_run, 3);
    ASSERT_TRUE(first);

    // Later requests do not read the disk again.
    fs::remove(machine.root() / "3" / "index.bin");
    // This compares the shared pointers, so the very same object must come back, not an equal copy
    // read again.
    EXPECT_EQ(load_lab_index(*next_run, 3), first);

    // A failure is not cached: the next call reads again.
    auto third_run = machine.start();
    EXPECT_EQ(load_lab_index(*third_run, 3), nullptr);
    // The install goes through another run's object, so third_run can learn of the new index only
    // by reading the disk.
    install_plain_lab(*labs, 3, {{"index.html", {"y"}}});
    EXPECT_TRUE(load_lab_index(*third_run, 3));
    // A lab that was never installed gives null, not an exception.
    EXPECT_EQ(load_lab_index(*third_run, 4), nullptr);
}

}  // namespace
}  // namespace velquor::offline_labs
