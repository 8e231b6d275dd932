// Online tests, cache files and school logo commands.
#include <optional>
#include <string>
#include <vector>

#include "commands/families.hpp"
#include "modules/online_tests/fetch_tests.hpp"
#include "modules/online_tests/key_cache.hpp"
#include "modules/online_tests/school_logo.hpp"

namespace velquor::commands {

namespace ot = online_tests;

// Adds the handlers with their parameters in the order of the command table, the application
// handle first. Handlers that return a Task take their strings by value, since their work may go
// on after the caller's arguments are gone; the others finish before they return.
void register_tests_commands(shell::Dispatcher& d) {
    d.add("fetch_test_v2", [](shell::AppHandle app, std::string token, std::string user_id, std::string server_url,
                              std::string domain_flag) -> runtime::Task<ipc::JsonText> {
        types::online_tests::FetchTestsResponse r = co_await ot::fetch_tests(
            std::move(app), std::move(token), std::move(user_id), std::move(server_url), std::move(domain_flag));
        // The response is written as JSON here and wrapped in JsonText, whose type marks it as
        // JSON rather than a plain string.
        co_return ipc::JsonText{types::online_tests::write_fetch_tests_response(std::move(r))};
    });

    d.add("save_cache_to_file", [](shell::AppHandle app, std::string key, std::string value) {
        ot::save_cache_to_file(app, key, value);
    });
    // The optional return type can tell "no value" apart from an empty text, so it must not be
    // flattened to a plain string.
    d.add("load_cache_from_file", [](shell::AppHandle app, std::string key) -> std::optional<std::string> {
        return ot::load_cache_from_file(app, key);
    });
    d.add("delete_cache_file", [](shell::AppHandle app, std::string key) { ot::delete_cache_file(app, key); });
    d.add("get_all_cache_keys",
          [](shell::AppHandle app) -> std::vector<std::string> { return ot::get_all_cache_keys(app); });

    // Not a coroutine itself: it hands on the Task made by ot::cache_school_logo(), so the
    // arguments move straight into that call and no second frame is needed.
    d.add("cache_school_logo",
          [](shell::AppHandle app, std::string logo_url, std::string user_id) -> runtime::Task<std::string> {
              return ot::cache_school_logo(std::move(app), std::move(logo_url), std::move(user_id));
          });
    d.add("delete_school_logo", [](shell::AppHandle app, std::string user_id) { ot::delete_school_logo(app, user_id); });
}

}  // namespace velquor::commands
