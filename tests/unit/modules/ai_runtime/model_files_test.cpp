// Model files, the selected model, runtime markers and the model status.
#include <gtest/gtest.h>

#include "ai_test_support.hpp"
#include "fixtures/error_of.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/model_status.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_runtime;
using velquor::testing::AiTestRig;
using velquor::testing::read_file;
using velquor::testing::write_file;
namespace fs = std::filesystem;

// Builds a catalogue entry from the fields these tests vary. Role, rank and platforms keep their
// defaults, so a test that depends on one of them sets it afterwards.
AiModelEntry entry(std::string id, std::uint64_t bytes, std::string sha) {
    AiModelEntry e;
    e.id = std::move(id);
    e.bytes = bytes;
    e.sha256 = std::move(sha);
    e.url = "https://h.example/" + e.id;
    return e;
}

TEST(ModelFiles, NamesToIds) {
    // A tag before ".gguf.part" is dropped when it is exactly eight hex digits, in either case:
    // "0A1B2C3D" goes, while "0a1b2c3" (seven) and "0a1b2c3g" (g is not hex) stay part of the id.
    // The suffixes themselves are matched with case. A bare ".gguf" gives an empty id, which is
    // not the same as no id.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"m1.gguf", "m1"},
        {"m1.gguf.sha256", "m1"},
        {"m1.beta.gguf", "m1.beta"},
        {"m1.0a1b2c3.gguf.part", "m1.0a1b2c3"},
        {"m1.0a1b2c3g.gguf.part", "m1.0a1b2c3g"},
        {"m1.0A1B2C3D.gguf.part", "m1"},
        {"m1.gguf.part", "m1"},
        {".gguf", ""},
        {"notes.txt", std::nullopt},
        {"m1.GGUF", std::nullopt},
        {"m1.gguf.tmp", std::nullopt},
    };
    for (const auto& [name, id] : cases) {
        const auto got = model_id_from_file_name(name);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, id) << name;
    }
}

TEST(ModelFiles, InstalledRemoveAndStale) {
    AiTestRig rig;
    auto& ai_runtime = *rig.ai_runtime;
    // 8 + 56 = 64 characters, the length of a SHA-256 in hex. The letters in it make the
    // upper-case copy below differ from the original.
    const std::string sha = "9f3a00c1" + std::string(56, 'b');
    const AiModelEntry m1 = entry("m1", 4, sha);
    EXPECT_FALSE(model_installed(ai_runtime, m1));
    write_file(model_file_path(ai_runtime, "m1"), "abcd");
    EXPECT_TRUE(model_installed(ai_runtime, m1)) << "no record: the size decides";
    // Five bytes against the four of the entry: without a record the file no longer counts as
    // installed.
    write_file(model_file_path(ai_runtime, "m1"), "abcde");
    EXPECT_FALSE(model_installed(ai_runtime, m1));
    std::string upper = sha;
    // toupper is undefined for negative values, so the char goes through unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The file still holds five bytes, so a yes here shows that a matching record outweighs the
    // size. The trailing newline must be ignored for the comparison to hold.
    write_file(model_sha_path(ai_runtime, "m1"), upper + "\n");
    EXPECT_TRUE(model_installed(ai_runtime, m1)) << "the record decides, case ignored";
    write_file(model_sha_path(ai_runtime, "m1"), std::string(64, 'c'));
    EXPECT_FALSE(model_installed(ai_runtime, m1));
    fs::remove(model_file_path(ai_runtime, "m1"));
    fs::create_directory(model_file_path(ai_runtime, "m1"));
    EXPECT_FALSE(model_file_exists(ai_runtime, "m1")) << "a folder is not the model file";
    fs::remove(model_file_path(ai_runtime, "m1"));

    // The part path takes the whole entry rather than the id, because a part belongs to one
    // published version of the model. The next two files are leftovers of the same id: one with
    // another tag, one with no tag.
    write_file(model_part_path(ai_runtime, m1), "12");
    write_file(ai_runtime.models_dir / "m1.00000000.gguf.part", "old");
    write_file(ai_runtime.models_dir / "m1.gguf.part", "older");
    // These two belong to the ids "m1x" and "m1.2", as "2" is no eight-digit tag. Matching on the
    // prefix "m1" or "m1." would delete the downloads of other models.
    write_file(ai_runtime.models_dir / "m1x.gguf.part", "other");
    write_file(ai_runtime.models_dir / "m1.2.gguf.part", "other");
    // Just the part of the current version is counted: the 2 bytes of "12", not the "old" and
    // "older" leftovers beside it.
    EXPECT_EQ(partial_download_bytes(ai_runtime, m1), 2u);
    remove_stale_partials(ai_runtime, m1);
    EXPECT_TRUE(fs::exists(model_part_path(ai_runtime, m1)));
    EXPECT_FALSE(fs::exists(ai_runtime.models_dir / "m1.00000000.gguf.part"));
    EXPECT_FALSE(fs::exists(ai_runtime.models_dir / "m1.gguf.part"));

    write_file(ai_runtime.models_dir / "m1.gguf.part", "older");
    log::LogCapture capture;
    // The model file itself is already gone, so removal has to cope with a missing file and still
    // clear the part and the record. It goes by id and leaves the neighbours from above alone.
    remove_model_files(ai_runtime, "m1");
    EXPECT_FALSE(fs::exists(model_part_path(ai_runtime, m1)));
    EXPECT_FALSE(fs::exists(model_sha_path(ai_runtime, "m1")));
    EXPECT_TRUE(fs::exists(ai_runtime.models_dir / "m1x.gguf.part"));
    EXPECT_TRUE(fs::exists(ai_runtime.models_dir / "m1.2.gguf.part"));
    EXPECT_TRUE(capture.contains("[ai] removed "));
}

TEST(ModelFiles, SelectedModel) {
    AiTestRig rig;
    auto& ai_runtime = *rig.ai_runtime;
    const fs::path file = ai_runtime.ai_dir / "selected.json";
    // The missing file is remembered as "nothing selected", which is why the file written next,
    // behind the module's back, is not noticed.
    EXPECT_EQ(read_selected_model(ai_runtime), std::nullopt);
    write_file(file, R"({"modelId":"m9"})");
    EXPECT_EQ(read_selected_model(ai_runtime), std::nullopt) << "read once; later calls answer from memory";
    // Writing updates both the file and the remembered value. If it changed the file alone, the
    // read below would still answer with the earlier "nothing selected".
    write_selected_model(ai_runtime, "m1");
    EXPECT_EQ(read_file(file), R"({"modelId":"m1"})");
    EXPECT_EQ(read_selected_model(ai_runtime), "m1");
    write_selected_model(ai_runtime, std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    // Clearing a selection that is already cleared must not throw although there is no file to
    // delete.
    write_selected_model(ai_runtime, std::nullopt);

    // A second rig is needed because the first has its answer in memory and would not read the
    // file again. The id "../m1" would lead out of the models folder when joined to a path, so it
    // reads as no selection.
    AiTestRig fresh;
    write_file(fresh.ai_runtime->ai_dir / "selected.json", R"({"modelId":"../m1"})");
    EXPECT_EQ(read_selected_model(*fresh.ai_runtime), std::nullopt);
}

TEST(RuntimeMarker, StrictReading) {
    AiTestRig rig;
    auto& ai_runtime = *rig.ai_runtime;
    const fs::path folder = runtime_folder(ai_runtime, "b1", "cpu");
    fs::create_directories(folder);
    write_file(folder / "llama-server", "#!");
    const std::string sha(64, 'a');
    // Object and array forms are both read, the array by position. Build, backend and time may be
    // left out of an object, but the hash may not, and its case does not matter. A repeated key,
    // text after the closing brace, a program name with a path or a reserved device name, and a
    // negative time all give "not installed".
    const std::vector<std::pair<std::string, bool>> markers{
        {R"({"build":"b1","backend":"cpu","exe":"llama-server","sha256":")" + sha + R"(","installedAt":5})", true},
        {R"({"exe":"llama-server","sha256":")" + std::string(64, 'A') + R"("})", true},
        {R"(["b1","cpu","llama-server",")" + sha + R"("])", true},
        {R"({"exe":"llama-server"})", false},
        {R"({"exe":"llama-server","exe":"llama-server","sha256":")" + sha + R"("})", false},
        {R"({"exe":"llama-server","sha256":")" + sha + R"("} x)", false},
        {R"({"exe":"..\\server","sha256":")" + sha + R"("})", false},
        {R"({"exe":"CON","sha256":")" + sha + R"("})", false},
        {R"({"exe":"llama-server","sha256":")" + sha + R"(","installedAt":-1})", false},
    };
    for (const auto& [text, ok] : markers) {
        write_file(folder / ".ready", text);
        EXPECT_EQ(runtime_installed(ai_runtime, "b1", "cpu", "llama-server", sha), ok) << text;
    }
    write_ready_marker(ReadyMarker{"b1", "cpu", "llama-server", sha, 7}, folder);
    // The text is compared whole, so key order and the absence of spaces are part of what is
    // checked.
    EXPECT_EQ(read_file(folder / ".ready"),
              R"({"build":"b1","backend":"cpu","exe":"llama-server","sha256":")" + sha + R"(","installedAt":7})");
    // Unlike the hash, the program name is compared with its case.
    EXPECT_FALSE(runtime_installed(ai_runtime, "b1", "cpu", "LLAMA-server", sha));
    // The result is the path of the program, not of the marker it was read from.
    EXPECT_EQ(read_runtime_marker(ai_runtime.runtime_dir, "b1", "cpu"), folder / "llama-server");

    fs::create_directories(runtime_folder(ai_runtime, "b2", "cpu"));
    write_file(runtime_file_path(ai_runtime, "b2", "cpu", "llama-server"), "#!");
    write_ready_marker(ReadyMarker{"b2", "cpu", "llama-server", sha, 9}, runtime_folder(ai_runtime, "b2", "cpu"));
    // The last argument is the build to pass over. With b3 asked for, both builds qualify and b2
    // wins, having the later time (9 against 7) and the higher name; with b2 passed over, b1 is
    // left.
    EXPECT_EQ(find_fallback_runtime(ai_runtime.runtime_dir, "cpu", "b3")->first, "b2");
    EXPECT_EQ(find_fallback_runtime(ai_runtime.runtime_dir, "cpu", "b2")->first, "b1");
    // The marker of b1 is still there, but without its program the build is no fallback.
    fs::remove(folder / "llama-server");
    EXPECT_FALSE(find_fallback_runtime(ai_runtime.runtime_dir, "cpu", "b2").has_value());
}

TEST(ModelStatus, StatesAndSizes) {
    AiTestRig rig;
    auto& ai_runtime = *rig.ai_runtime;
    types::ai::AiRuntimeManifest catalogue;
    catalogue.build = "b1";
    catalogue.backends["linux-x64"]["cpu"] = {"https://h.example/llama-b1-x.zip", 50'000'000, std::string(64, 'a'), "llama-server"};
    const AiModelEntry big = entry("big", 1'000'000'000, std::string(64, 'b'));

    auto s = model_status(ai_runtime, catalogue, big);
    EXPECT_EQ(s.state, "absent");
    EXPECT_EQ(s.runtime_bytes, 50'000'000u);
    // 1,000,000,000 for the model plus 67,108,864 (64 MiB) of reserve leaves 400,000,000 for the
    // runtime, which is eight times its 50,000,000 byte archive.
    EXPECT_EQ(s.required_disk_bytes, 1'467'108'864u);
    EXPECT_EQ(types::ai::serialize_model_status(s).find("path"), std::string::npos);

    write_file(model_part_path(ai_runtime, big), "1234");
    EXPECT_EQ(model_status(ai_runtime, catalogue, big).state, "paused");
    {
        // Passing the current cancel counter marks a download as the learner's; std::nullopt below
        // marks a background one. The block ends the guard's life, so the same name can be
        // registered again afterwards.
        DownloadGuard runtime_dl = begin_download("runtime-cpu", ai_runtime, ai_runtime.cancel_counter->load());
        EXPECT_EQ(model_status(ai_runtime, catalogue, big).state, "downloading") << "a learner's runtime download";
    }
    {
        DownloadGuard background = begin_download("runtime-cpu", ai_runtime, std::nullopt);
        EXPECT_EQ(model_status(ai_runtime, catalogue, big).state, "paused") << "a background install does not count";
    }

    const AiModelEntry small = entry("small", 4, std::string(64, 'c'));
    fs::create_directories(runtime_folder(ai_runtime, "b1", "cpu"));
    write_file(runtime_file_path(ai_runtime, "b1", "cpu", "llama-server"), "#!");
    // The marker has the hash in upper case and the catalogue in lower case, yet they match: the
    // space needed below is the 4 bytes of the model plus the reserve, with nothing for the
    // runtime.
    write_ready_marker(ReadyMarker{"b1", "cpu", "llama-server", std::string(64, 'A'), 1}, runtime_folder(ai_runtime, "b1", "cpu"));
    EXPECT_EQ(model_status(ai_runtime, catalogue, small).required_disk_bytes, 4u + 67'108'864u);
    write_file(model_file_path(ai_runtime, "small"), "abcd");
    s = model_status(ai_runtime, catalogue, small);
    EXPECT_EQ(s.state, "ready");
    EXPECT_EQ(s.required_disk_bytes, 0u);
    EXPECT_FALSE(s.update_available);
    EXPECT_EQ(s.path, model_file_path(ai_runtime, "small").string());
    // The record now names another hash than the entry. The old file remains in place and is
    // reported, but the space for a full download is asked for again, without subtracting the 4
    // bytes on disk.
    write_file(model_sha_path(ai_runtime, "small"), std::string(64, 'd'));
    s = model_status(ai_runtime, catalogue, small);
    EXPECT_TRUE(s.update_available);
    EXPECT_EQ(s.bytes_on_disk, 4u);
    EXPECT_EQ(s.required_disk_bytes, 4u + 67'108'864u);
}

TEST(ModelChoice, SelectedAndInstalled) {
    AiTestRig rig;
    auto& ai_runtime = *rig.ai_runtime;
    types::ai::AiManifest list;
    list.runtime.build = "b1";
    AiModelEntry one = entry("one", 10, std::string(64, 'a')), two = entry("two", 10, std::string(64, 'a'));
    one.rank = 1;
    two.rank = 2;
    list.models = {one, two};
    EXPECT_EQ(choose_model(ai_runtime, list)->id, "one");
    // One byte against the ten of the entry: for this choice it is enough that the file exists.
    // With no files the model of rank 1 was chosen; with both present it is the one of rank 2.
    write_file(model_file_path(ai_runtime, "two"), "x");
    write_file(model_file_path(ai_runtime, "one"), "x");
    EXPECT_EQ(choose_model(ai_runtime, list)->id, "two");
    write_selected_model(ai_runtime, "one");
    EXPECT_EQ(choose_model(ai_runtime, list)->id, "one");
    // Neither the selection nor a file on disk saves a model with another role or for another
    // platform, so no model is left to choose.
    list.models[0].role = "speech";
    list.models[1].platforms = {"darwin-arm64"};
    EXPECT_FALSE(choose_model(ai_runtime, list).has_value());
}

}  // namespace
