// Every list of the data folder's protected entries covers the one table:
// the file plug-in's scope (built in, and each run-time capability the table
// names for an entry) and the asset scheme's scope, judged as paths.
#include <gtest/gtest.h>

#include <string_view>

#include "config/access_rules.hpp"
#include "config/app_configuration.hpp"
#include "config/path_scope.hpp"
#include "config/runtime_capabilities.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/protected_entries.hpp"
#include "util/json/reader.hpp"

namespace velquor::config {
namespace {

namespace fs = std::filesystem;

// The entry itself and, for a folder, a path below it.
std::vector<fs::path> paths_of(const fs::path& data, const platform::ProtectedEntry& e) {
    std::vector<fs::path> out{data / std::string(e.name)};
    if (e.kind == platform::ProtectedKind::folder) out.push_back(data / std::string(e.name) / "sub" / "file");
    return out;
}

TEST(ProtectedEntries, EveryListCoversTheTable) {
    testing::TempDir tmp;
    const fs::path data = tmp / "data";
    fs::create_directories(data);

    AccessRules with_capabilities = AccessRules::built_in();
    for (std::string_view doc : {kAiEngineCapability, kPlacementOfflineCapability})
        ASSERT_TRUE(with_capabilities.add_capability(doc));
    const PathScope files(with_capabilities.global_scope("fs"), data);
    const PathScope files_built_in(AccessRules::built_in().global_scope("fs"), data);
    const PathScope assets(built_in_configuration().security.asset_scope, data);
    EXPECT_TRUE(files.allows(data / "notes.txt"));
    EXPECT_TRUE(assets.allows(data / "notes.txt"));

    for (const platform::ProtectedEntry& e : platform::kProtectedEntries) {
        // The capability the table names denies the entry on its own.
        std::optional<PathScope> by_capability;
        if (!e.capability.empty()) {
            AccessRules rules;
            rules.global_scopes["fs"].allow = {"$APPDATA/**"};
            bool found = false;
            for (std::string_view doc : {kAiEngineCapability, kPlacementOfflineCapability}) {
                if (json::parse(doc).find("identifier")->as_string() != e.capability) continue;
                found = rules.add_capability(doc);
            }
            ASSERT_TRUE(found) << e.capability;
            by_capability.emplace(rules.global_scope("fs"), data);
        }
        for (const fs::path& p : paths_of(data, e)) {
            SCOPED_TRACE(p.string());
            EXPECT_FALSE(files.allows(p));
            EXPECT_FALSE(assets.allows(p));
            if (by_capability) EXPECT_FALSE(by_capability->allows(p));
            else EXPECT_FALSE(files_built_in.allows(p));
        }
    }
}

}  // namespace
}  // namespace velquor::config
