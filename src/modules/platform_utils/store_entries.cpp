/*
 * Maps named entries onto store keys and checks their shape on the way. Listing projects fetches
 * the keys first and then reads the store again for each matching key, with no lock across the
 * reads, so a change made meanwhile may show in only part of the list.
 */
#include "modules/platform_utils/store_entries.hpp"

#include <algorithm>
#include <vector>

#include "modules/platform_utils/kv_store.hpp"
#include "util/error.hpp"

namespace velquor::platform_utils {

namespace fs = std::filesystem;

std::string get_theme(const fs::path& data_dir) {
    json::Value v = get_data(data_dir, "app_theme");
    // A value of another type, such as a number, counts as no theme.
    if (v.is_string()) return std::move(v.as_string());
    return "light";
}

void set_theme(const fs::path& data_dir, std::string theme) {
    store_data(data_dir, "app_theme", json::Value(std::move(theme)));
}

void save_test_data(const fs::path& data_dir, json::Value test_data) {
    const json::Value* id = test_data.find("testId");
    if (!id || !id->is_string()) throw Error("Missing testId in test data");
    // The key is built before the move below, because id points into test_data.
    std::string key = "test_data_" + id->as_string();
    store_data(data_dir, std::move(key), std::move(test_data));
}

json::Value get_test_data(const fs::path& data_dir, std::string_view test_id) {
    return get_data(data_dir, "test_data_" + std::string(test_id));
}

json::Array get_all_projects(const fs::path& data_dir) {
    json::Array out;
    for (const std::string& key : get_all_keys(data_dir)) {
        if (!key.starts_with("projects_lang_")) continue;
        json::Value projects;
        try {
            projects = get_data(data_dir, key);
        } catch (const Error&) {
            continue;
        }
        // Also covers a key deleted since the listing, which reads as null.
        if (!projects.is_object()) continue;
        std::vector<const json::Member*> members;
        for (const json::Member& m : projects.as_object()) members.push_back(&m);
        std::sort(members.begin(), members.end(),
                  [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
        for (const json::Member* m : members) {
            // Only objects are projects; anything else under a name is left out.
            if (!m->value.is_object()) continue;
            json::Object project = m->value.as_object();
            // The key wins over a stored name: {"Alpha": {"name": "x"}} comes out with the name
            // "Alpha".
            project.insert_or_assign("name", json::Value(m->key));
            out.emplace_back(std::move(project));
        }
    }
    return out;
}

}  // namespace velquor::platform_utils
