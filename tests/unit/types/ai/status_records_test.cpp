/*
 * Pins the exact JSON text written for the status records, including key order and which absent
 * values are left out. Records are filled by position, so the braces must follow the declared
 * member order. Apart from one prefix check, whole strings are compared, and an added or moved key
 * fails here. The model list and the failed progress record are also written by way of a JSON
 * value, which must give the same text as the direct writer.
 */
#include <gtest/gtest.h>

#include <string>

#include "types/ai/model_progress.hpp"
#include "types/ai/status_records.hpp"
#include "util/json/writer.hpp"

namespace velquor::types::ai {
namespace {

const ServerSizing kMedium{"medium", 16384, 512, 6, 8, 8000, std::nullopt};
// Unlike kMedium it has a cache limit, so the pair shows the optional last key both written and
// left out.
const ServerSizing kLow{"low", 8192, 512, 3, 4, 3000, 1024};

// Returns a new record each time, which a test may change without affecting another. The unset
// fifth member is the path; the last three numbers are the runtime, GPU runtime and required disk
// bytes.
AiModelStatus absent_status() { return {"m1", "absent", 100, 0, std::nullopt, false, 50, 0, 300}; }

TEST(StatusRecords, SizingLeavesOutAbsentCacheLimit) {
    EXPECT_EQ(json::write_text(kMedium),
              R"({"tier":"medium","contextSize":16384,"batchSize":512,"threads":6,"threadsBatch":8,"modelBudgetMb":8000})");
    EXPECT_EQ(json::write_text(kLow),
              R"({"tier":"low","contextSize":8192,"batchSize":512,"threads":3,"threadsBatch":4,"modelBudgetMb":3000,"cacheRamMb":1024})");
}

TEST(StatusRecords, StoppedAndRunningServer) {
    // A stopped server still writes modelId and backend, as empty strings, while sizing and the
    // idle seconds are left out.
    EXPECT_EQ(serialize_server_status({}), R"({"running":false,"ready":false,"modelId":"","backend":""})");
    EXPECT_EQ(serialize_server_status({true, true, "m1", "vulkan", kLow, 1799}),
              R"({"running":true,"ready":true,"modelId":"m1","backend":"vulkan","sizing":{"tier":"low","contextSize":8192,)"
              R"("batchSize":512,"threads":3,"threadsBatch":4,"modelBudgetMb":3000,"cacheRamMb":1024},"idleSecondsRemaining":1799})");
}

TEST(StatusRecords, ModelStatusAloneAndAsListEntry) {
    EXPECT_EQ(serialize_model_status(absent_status()),
              R"({"id":"m1","state":"absent","bytes":100,"bytesOnDisk":0,"updateAvailable":false,"runtimeBytes":50,)"
              R"("gpuRuntimeBytes":0,"requiredDiskBytes":300})");
    // The path has its place between bytesOnDisk and updateAvailable, so setting it changes the
    // middle of the text, not its end.
    AiModelStatus ready = absent_status();
    ready.state = "ready";
    ready.bytes_on_disk = 100;
    ready.path = "/d/ai/models/m1.gguf";
    EXPECT_EQ(serialize_model_status(ready),
              R"({"id":"m1","state":"ready","bytes":100,"bytesOnDisk":100,"path":"/d/ai/models/m1.gguf",)"
              R"("updateAvailable":false,"runtimeBytes":50,"gpuRuntimeBytes":0,"requiredDiskBytes":300})");

    AiModelList list;
    // The status keys are written straight into the list entry, not under a key of their own, with
    // name and the rest after them.
    list.models.push_back({absent_status(), "Model One", std::nullopt, 1, true, std::nullopt});
    list.models.push_back({absent_status(), "Two", "Small", 2, false, "Not available on this type of computer."});
    const std::string status_keys =
        R"("id":"m1","state":"absent","bytes":100,"bytesOnDisk":0,"updateAvailable":false,"runtimeBytes":50,)"
        R"("gpuRuntimeBytes":0,"requiredDiskBytes":300)";
    // Unlike the optional keys inside an entry, activeId and runningId are written as null when
    // unset, so both keys are still present.
    EXPECT_EQ(serialize_model_list(list),
              R"({"models":[{)" + status_keys + R"(,"name":"Model One","rank":1,"eligible":true},{)" + status_keys +
                  R"(,"name":"Two","description":"Small","rank":2,"eligible":false,)"
                  R"("reason":"Not available on this type of computer."}],"activeId":null,"runningId":null})");
    list.active_id = "m1";
    list.running_id = "m1";
    EXPECT_EQ(json::write(json::write_value(list)), serialize_model_list(list)) << "the value form keeps the order";
}

TEST(StatusRecords, CapabilityReport) {
    CapabilityReport r;
    r.supported = false;
    r.reason = "Too little memory.";
    r.requirements.push_back({"Memory", "8 GB", "4 GB", false, std::nullopt});
    r.requirements.push_back({"Operating system", "64-bit", "linux-x64", true, "note"});
    r.platform_key = "linux-x64";
    r.cpu_count = 4;
    r.total_ram_mb = 4000;
    r.free_disk_mb = 12;
    r.sizing = kLow;
    EXPECT_EQ(serialize_capability_report(r),
              R"({"supported":false,"reason":"Too little memory.","requirements":[)"
              R"({"label":"Memory","needed":"8 GB","actual":"4 GB","met":false},)"
              R"({"label":"Operating system","needed":"64-bit","actual":"linux-x64","met":true,"warning":"note"}],)"
              R"("platformKey":"linux-x64","cpuCount":4,"totalRamMb":4000,"freeDiskMb":12,"sizing":)" +
                  json::write_text(kLow) + "}");
    r.reason.reset();
    // The first 32 characters end just before the closing quote of requirements, enough to show
    // that reason is gone and nothing took its place.
    EXPECT_EQ(serialize_capability_report(r).substr(0, 32), R"({"supported":false,"requirements)");
}

TEST(StatusRecords, ProgressHasFourKeysUntilMoreIsKnown) {
    ModelProgress p{"downloading", "Downloading...", 12, "m1"};
    EXPECT_EQ(model_progress_json(p), R"({"stage":"downloading","message":"Downloading...","progress":12,"asset":"m1"})");
    // The numbers go out as stored, with nothing derived from them: 10 of 100 bytes stands beside
    // a progress of 12.
    p.bytes_done = 10;
    p.bytes_total = 100;
    p.bytes_per_sec = 5;
    p.eta_sec = 18;
    EXPECT_EQ(model_progress_json(p),
              R"({"stage":"downloading","message":"Downloading...","progress":12,"asset":"m1",)"
              R"("bytesDone":10,"bytesTotal":100,"bytesPerSec":5,"etaSec":18})");
    // The four empty braces leave the byte counts, rate and remaining time unset, so errorKind
    // follows asset directly.
    const ModelProgress failed{"error", "Download failed (HTTP 500).", 40, "runtime-cpu", {}, {}, {}, {}, "offline"};
    EXPECT_EQ(model_progress_json(failed),
              R"({"stage":"error","message":"Download failed (HTTP 500).","progress":40,"asset":"runtime-cpu","errorKind":"offline"})");
    EXPECT_EQ(json::write(model_progress_value(failed)), model_progress_json(failed));
}

}  // namespace
}  // namespace velquor::types::ai
