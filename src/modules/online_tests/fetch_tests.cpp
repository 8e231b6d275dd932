/*
 * Answers a request for the learner's tests by probing the network first, then choosing between
 * the school's server and the learner's cache file. A failed probe or a server status outside 2xx
 * leads to the cache; a transport failure, an unreadable body or a list that will not parse throws
 * instead. On success the answer is turned into a list text that is written to the cache file and
 * then handed back, while a spawned task copies the images.
 */
#include "modules/online_tests/fetch_tests.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "modules/online_tests/data_dir.hpp"
#include "modules/online_tests/http_get.hpp"
#include "modules/online_tests/image_cache.hpp"
#include "modules/online_tests/log_target.hpp"
#include "modules/online_tests/online_settings.hpp"
#include "modules/online_tests/plain_names.hpp"
#include "modules/online_tests/tests_cache_file.hpp"
#include "net/headers.hpp"
#include "net/http_error.hpp"
#include "net/reason_phrase.hpp"
#include "platform/private_dir.hpp"
#include "runtime/runtime.hpp"
#include "types/online_tests/tests_cache.hpp"
#include "util/error.hpp"
#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace velquor::online_tests {
namespace {

namespace fs = std::filesystem;
namespace tt = types::online_tests;

constexpr std::string_view kTestPath = "/sapi/v1/sync/test";

// Any answer counts as online, whatever its status: a 404 or 500 from the probe address still
// gives true, since http_get does not throw for a status. An exception gives false, and
// probe_limit bounds how long the whole attempt may take.
runtime::Task<bool> probe_online(const shell::AppHandle& app, const OnlineTestsSettings& settings) {
    net::ClientSettings client;
    client.ca_file = settings.ca_file;
    // A bare pointer, so settings must outlive the await; the caller keeps it in its own frame
    // while it waits.
    client.limit_clock = settings.clock.get();
    net::Request request;
    request.url = settings.probe_url;
    GetOptions options;
    options.limits.total = settings.probe_limit;
    options.head_only = true;
    bool online = true;
    try {
        (void)co_await http_get(app, std::move(client), std::move(request), std::move(options));
    } catch (const std::exception&) {
        online = false;
    }
    co_return online;
}

// A server that holds the request open without answering (once its head is
// in, a slow body is a body that could not be read).
bool is_too_slow(net::HttpErrorKind kind) {
    return kind == net::HttpErrorKind::Timeout || kind == net::HttpErrorKind::NoAnswer;
}

// The status is success even when the server failed, so it is the message that tells the caller
// the data is from the cache. The size limit is the one that bounds the list when it is built from
// a server's answer.
tt::FetchTestsResponse from_cache(const fs::path& cache, const OnlineTestsSettings& settings, std::string message) {
    tt::FetchTestsResponse r;
    r.data = read_tests_cache(cache, settings.tests_answer_max_bytes);
    r.status = "success";
    r.message = std::move(message);
    return r;
}

// What the log tells of the first test.
struct FirstTest {
    bool seen = false;
    bool has_details = false;
    std::string title;
    std::size_t questions = 0;
};

// An empty list logs nothing, because seen stays false. Missing details return early so that their
// zero count is not also reported as a test with 0 questions.
void log_first_test(const FirstTest& first) {
    if (!first.seen) return;
    if (!first.has_details) {
        log::warn(kLogTarget, "⚠️  [TESTS] WARNING: First test has no details!");
        return;
    }
    log::info(kLogTarget, "📝 [TESTS] First test '{}' has {} questions", first.title, first.questions);
    if (first.questions == 0) log::warn(kLogTarget, "⚠️  [TESTS] WARNING: First test has 0 questions!");
}

}  // namespace

runtime::Task<tt::FetchTestsResponse> fetch_tests(shell::AppHandle app, std::string token, std::string user_id,
                                                  std::string server_url, std::string domain_flag) {
    log::info(kLogTarget, "📝 [TESTS] Fetching tests for user: {}", user_id);
    // The id becomes part of the cache file's path, so it is checked before a path is built or a
    // folder made.
    if (!is_plain_name_part(user_id)) throw Error("Invalid user id: " + user_id);

    const fs::path data_dir = data_dir_or_fail(app, "Failed to get app data dir: ");
    // Done before the probe, so a folder that cannot be made fails the call even when the cache
    // would have been used.
    try {
        platform::create_owner_only_dirs(data_dir / "cache");
    } catch (const Error& e) {
        throw Error("Failed to create cache directory: " + e.context());
    }
    const fs::path cache = tests_cache_path(data_dir, user_id);
    const OnlineTestsSettings settings = online_tests_settings(app);

    if (!co_await probe_online(app, settings)) {
        if (!tests_cache_present(cache)) {
            tt::FetchTestsResponse r;
            r.status = "failed";
            r.message = "No internet connection and no cached data";
            co_return r;
        }
        log::info(kLogTarget, "📝 [TESTS] Loading from cache (offline)");
        co_return from_cache(cache, settings, "Loaded from cache (offline)");
    }

    log::info(kLogTarget, "📝 [TESTS] Fetching from server...");
    net::Request request;
    request.url = server_url + std::string(kTestPath);
    const std::string bearer = "Bearer " + token;
    // Both values come from the caller, so they are checked before they are added. The error
    // repeats neither value, which keeps the token out of the message.
    if (net::header_problem("Authorization", bearer) || net::header_problem("X-School-Identifier", domain_flag))
        throw Error("Failed to fetch tests: invalid header value");
    request.headers.add("Authorization", bearer);
    request.headers.add("X-School-Identifier", domain_flag);
    net::ClientSettings client;
    client.ca_file = settings.ca_file;
    client.limit_clock = settings.clock.get();
    GetOptions options;
    options.limits.connect = settings.server_connect_limit;
    options.limits.no_answer = settings.server_stall_limit;
    options.limits.no_data = settings.server_stall_limit;
    options.limits.total = settings.server_total_limit;
    options.max_body = settings.tests_max_bytes;
    options.skip_failed_body = true;  // a failure is told by its status alone
    options.on_head = [](const net::ResponseHead& head) {
        log::info(kLogTarget, "📝 [TESTS] Server answered: {}", net::status_text(head.status));
    };
    net::BufferedResponse response;
    // A failure once the head is in is the body's, and only a 2xx answer's
    // body is read: the answer could not be read. Before a head, no answer
    // came.
    std::optional<std::string> failure;
    bool body_failed = false;
    // Failures are gathered in one string so that the prefix is chosen in one place. A timeout
    // before the head gives "Failed to fetch tests: the school's server was too slow (...)", while
    // a timeout during the body gives "Failed to parse response: " and the error's own text.
    try {
        response = co_await http_get(app, std::move(client), std::move(request), std::move(options));
    } catch (const BodyTooLarge&) {
        body_failed = true;
        failure = "the tests list is larger than " + limit_text(settings.tests_max_bytes);
    } catch (const net::HttpError& e) {
        body_failed = e.head_received();
        if (!body_failed && is_too_slow(e.kind())) failure = "the school's server was too slow (" + e.context() + ")";
        else failure = e.context();
    } catch (const Error& e) {
        failure = e.context();
    }
    if (failure) throw Error((body_failed ? "Failed to parse response: " : "Failed to fetch tests: ") + *failure);

    if (!response.head.is_success()) {
        const std::string status = net::status_text(response.head.status);
        log::warn(kLogTarget, "📝 [TESTS] Server error: {}", status);
        if (!tests_cache_present(cache)) throw Error("Server error: " + status);
        log::warn(kLogTarget, "📝 [TESTS] Server error, loading from cache");
        co_return from_cache(cache, settings, "Loaded from cache (server error)");
    }

    // Read straight from the text: a value tree of the answer costs 20-40
    // times its size.
    std::string_view data;
    try {
        // data is a view, so response.body must stay unchanged while it is in use: both the parse
        // below and the outline logged on failure read it.
        data = tt::tests_data_text(response.body);
    } catch (const json::ReadError& e) {
        throw Error("Failed to parse response: " + e.context());
    }
    log::info(kLogTarget, "📝 [TESTS] Attempting to parse JSON data...");

    // Each test is written to the answer's list as it is read; only what the
    // log and the image task need of it is kept.
    std::string list;
    std::size_t count = 0;
    FirstTest first;
    std::vector<TestImages> task_images;
    try {
        // If this throws, the cache file has not been touched yet, so an earlier cache survives a
        // bad answer.
        list = tt::write_tests_list_text(data, settings.tests_answer_max_bytes, [&](const tt::TestData& test) {
            // The old value is compared, so the first test alone fills first while each test is
            // counted: three tests leave count at 3 and first describing test one.
            if (count++ == 0) {
                first.seen = true;
                first.has_details = test.details.has_value();
                first.title = test.overview.ot_title;
                first.questions = test.details ? test.details->questions.size() : 0;
            }
            add_test_images(test, task_images);
        });
    } catch (const json::ReadError& e) {
        log::error(kLogTarget, "❌ [TESTS] Deserialization error: {}", e.message());
        log::error(kLogTarget, "❌ [TESTS] First test sample: {}", tt::first_element_outline(data));
        throw Error("Failed to parse tests: " + e.message());
    } catch (const tt::ListTooLarge&) {
        throw Error("Failed to serialize tests: the tests list written out would be larger than " +
                    limit_text(settings.tests_answer_max_bytes));
    } catch (const tt::RecordsTooLarge& e) {
        throw Error("Failed to parse tests: " + e.context());
    }
    response.body = {};
    log::info(kLogTarget, "📝 [TESTS] Successfully parsed {} tests", count);
    log_first_test(first);

    // Must come before list is moved into the response below, which would leave nothing to write.
    write_tests_cache(cache, list);
    log::info(kLogTarget, "📝 [TESTS] Tests fetched and cached: {} tests", count);
    log::info(kLogTarget, "🖼️  [TESTS] Spawning background task for image processing...");

    shell::AppHandle task_app = app;
    std::string task_user = user_id;
    // The lambda is not a coroutine itself: it hands its captures to the by-value parameters of
    // cache_test_images, so the task owns its data after this frame is gone. It is good for one
    // call, since a second would find the captures moved from.
    auto images = [task_app = std::move(task_app), task_images = std::move(task_images),
                   task_user = std::move(task_user)]() mutable -> runtime::Task<void> {
        return cache_test_images(task_app, std::move(task_images), std::move(task_user));
    };
    app.runtime().spawn(std::move(images));

    log::info(kLogTarget, "📝 [TESTS] Returning response to frontend");
    tt::FetchTestsResponse r;
    r.status = "success";
    r.data = std::move(list);
    co_return r;
}

}  // namespace velquor::online_tests
