/*
 * Gathers image lists while tests are read, then walks them in a background task and downloads
 * what the learner's folder lacks. add_test_images collects the raw lists, cache_all parses them
 * and makes the folders, and cache_test_image fetches one file if it is not there yet. Failures
 * are contained by level: an Error from one image is passed over, while a learner folder that
 * cannot be made ends the run.
 */
#include "modules/online_tests/image_cache.hpp"

#include <sys/stat.h>

#include "modules/online_tests/data_dir.hpp"
#include "modules/online_tests/image_fetch.hpp"
#include "modules/online_tests/log_target.hpp"
#include "modules/online_tests/log_url.hpp"
#include "modules/online_tests/object_key.hpp"
#include "modules/online_tests/plain_names.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/log/log.hpp"

namespace velquor::online_tests {
namespace {

namespace fs = std::filesystem;
namespace tt = types::online_tests;

// Any stat failure counts as absent, so a path that cannot be examined leads to a download
// attempt.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

runtime::Task<void> cache_all(const shell::AppHandle& app, const std::vector<TestImages>& tests,
                              const std::string& user_id) {
    const fs::path data_dir = data_dir_or_fail(app, "Failed to get app data dir: ");
    if (!is_plain_folder_name(user_id)) throw Error("Invalid user id for the image cache");
    const fs::path learner_dir = image_cache_root(data_dir) / user_id;
    try {
        platform::create_owner_only_dirs(learner_dir);
    } catch (const Error& e) {
        throw Error("Failed to create image directory: " + e.context());
    }
    for (const TestImages& test : tests) {
        const std::string& ot_id = test.ot_id;
        // An empty id puts the images straight into the learner's folder. An id that is not a
        // plain folder name drops that test alone, before the id is used in a path.
        if (!ot_id.empty() && !is_plain_folder_name(ot_id)) continue;
        const fs::path test_dir = ot_id.empty() ? learner_dir : learner_dir / ot_id;
        try {
            platform::create_owner_only_dirs(test_dir);
        } catch (const Error&) {
            // Its images then fail when they are written.
        }
        for (const std::string& blob : test.blobs) {
            std::vector<std::string> urls = image_list_urls(blob);
            for (std::string& url : urls) {
                // Checked before each image, so that app exit ends the walk without starting
                // another download.
                if (app.exit_token().is_cancelled()) co_return;
                if (!is_absolute_url(url)) continue;
                try {
                    (void)co_await cache_test_image(app, std::move(url), test_dir);
                } catch (const Error&) {
                    // Tried again by the next fetch's task.
                }
            }
        }
    }
}

}  // namespace

// Changing this name would leave the images cached so far unfound.
fs::path image_cache_root(const fs::path& data_dir) { return data_dir / "27012022"; }

std::vector<std::string> image_list_urls(std::string_view blob) {
    if (blob.empty()) return {};
    json::Value list;
    try {
        list = json::parse(blob);
    } catch (const std::exception&) {
        return {};
    }
    if (!list.is_array()) return {};
    std::vector<std::string> urls;
    for (json::Value& v : list.as_array()) {
        // All or nothing: one element that is not a string discards the whole list, so ["a", 5]
        // gives no URLs rather than one.
        if (!v.is_string()) return {};
        urls.push_back(std::move(v.as_string()));
    }
    return urls;
}

void add_test_images(const tt::TestData& test, std::vector<TestImages>& out) {
    if (!test.details) return;
    // Added before the lists are looked at, so a test with details but no images still gets an
    // entry, and later a folder.
    TestImages& t = out.emplace_back();
    t.ot_id = test.overview.ot_id;
    for (const tt::TestV2Question& q : test.details->questions) {
        if (!q.question.otq_blob.empty()) t.blobs.push_back(q.question.otq_blob);
        for (const tt::TestOption& o : q.options)
            if (!o.oto_blob.empty()) t.blobs.push_back(o.oto_blob);
    }
}

// tests and user_id are by-value parameters, so this frame owns them while cache_all refers to
// them across its awaits.
runtime::Task<void> cache_test_images(shell::AppHandle app, std::vector<TestImages> tests, std::string user_id) {
    log::info(kLogTarget, "🖼️  [TESTS] Background task started!");
    std::string failure;
    try {
        co_await cache_all(app, tests, user_id);
    } catch (const Error& e) {
        failure = e.context();
    }
    if (failure.empty())
        log::info(kLogTarget, "🖼️  [TESTS] Background task completed successfully");
    else
        log::error(kLogTarget, "❌ [TESTS] Background task failed: {}", failure);
}

runtime::Task<std::string> cache_test_image(shell::AppHandle app, std::string url, fs::path test_dir) {
    const CachedImageName name = cached_image_name(url);
    const fs::path path = test_dir / name.file_name;
    // Presence alone counts as a hit: the content is not compared, so an image that changes under
    // the same file name is not fetched again.
    if (path_exists(path)) {
        log::info(kLogTarget, "✅ [CACHE HIT] Image already cached");
        log::info(kLogTarget, "   Key: {}", name.safe_stem);
        log::info(kLogTarget, "   Path: {}", path.string());
        co_return path.string();
    }
    log::info(kLogTarget, "⬇️  [DOWNLOADING] New image");
    log::info(kLogTarget, "   URL: {}", url_for_log(url));
    log::info(kLogTarget, "   Key: {}", name.safe_stem);

    const std::size_t size = co_await fetch_image_into(app, url, path, {"Failed to download: ", "Failed to write file: "});
    log::info(kLogTarget, "💾 [SAVED] Image cached successfully");
    log::info(kLogTarget, "   Size: {} bytes", size);
    log::info(kLogTarget, "   Path: {}", path.string());
    co_return path.string();
}

}  // namespace velquor::online_tests
