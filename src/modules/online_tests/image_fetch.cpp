/*
 * Runs one GET and stores its body as one file, turning each kind of failure on the way into an
 * Error whose first words name the step that failed.
 */
#include "modules/online_tests/image_fetch.hpp"

#include <utility>

#include "modules/online_tests/http_get.hpp"
#include "modules/online_tests/online_settings.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"

namespace velquor::online_tests {

// The texts are views read after the await, so what they point at must outlive the task; string
// literals do.
runtime::Task<std::size_t> fetch_image_into(shell::AppHandle app, std::string url, std::filesystem::path path,
                                            ImageFetchTexts texts) {
    const OnlineTestsSettings settings = online_tests_settings(app);
    net::ClientSettings client;
    client.ca_file = settings.ca_file;
    net::Request request;
    request.url = std::move(url);
    GetOptions options;
    options.limits.total = settings.image_limit;
    options.max_body = settings.image_max_bytes;
    net::BufferedResponse response;
    try {
        response = co_await http_get(app, std::move(client), std::move(request), std::move(options));
    } catch (const ClientSetupFailed& e) {
        throw Error("Failed to create client: " + e.context());
    } catch (const BodyTooLarge& e) {
        throw Error("Failed to read bytes: " + e.context());
    } catch (const net::HttpError& e) {
        // Once the head is in, the failure belongs to reading the body; before that the caller's
        // own download text leads.
        throw Error((e.head_received() ? std::string("Failed to read bytes: ") : std::string(texts.download_failed)) +
                    e.context());
    }
    // Checked before the write, so the body of an error answer never lands at the path, where a
    // later lookup would take it for the image.
    if (!response.head.is_success()) throw Error("Server returned status: " + response.head.status_text());
    try {
        write_file_atomic(path, response.body);
    } catch (const Error& e) {
        throw Error(std::string(texts.write_failed) + e.context());
    }
    co_return response.body.size();
}

}  // namespace velquor::online_tests
