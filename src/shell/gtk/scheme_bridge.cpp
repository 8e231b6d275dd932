/*
 * Carries requests for the app's own URI schemes from WebKit to the scheme's handler and the
 * answers back. on_request copies the request into plain data on the main thread and gives the
 * handler a callback. The handler may answer later and from another thread: the callback posts to
 * the main thread, where finish builds WebKit's response. A shared pointer keeps the request alive
 * until then.
 */
#include "shell/gtk/scheme_bridge.hpp"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "shell/gtk/main_thread.hpp"

namespace velquor::shell::gtk {
namespace {

// Request bodies larger than this are cut: the app's schemes serve files
// and have no use for uploads.
constexpr gsize kMaxRequestBody = 16 * 1024 * 1024;

// Copies everything out, so the handler never touches a WebKit object. A request without a method
// counts as GET.
ipc::SchemeRequest read_request(WebKitURISchemeRequest* request) {
    ipc::SchemeRequest out;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method ? method : "GET";
    out.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&it, &name, &value)) out.headers.emplace_back(name, value);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        guint8 buffer[16384];
        for (;;) {
            // Blocks until some bytes are there. A read error returns a negative count and ends
            // the body just as its end does, keeping what was read.
            gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
            // A chunk that would pass the limit is dropped whole, not trimmed. With full chunks of
            // 16384 bytes, 1024 make exactly 16 MiB and are kept; the next one ends the loop.
            if (n <= 0 || out.body.size() + static_cast<gsize>(n) > kMaxRequestBody) break;
            out.body.insert(out.body.end(), buffer, buffer + n);
        }
        g_object_unref(body);
    }
    return out;
}

void finish(WebKitURISchemeRequest* request, ipc::SchemeResponse answer) {
    // The body is handed over, not copied: a lab file can be many MiB.
    const gsize size = answer.body.size();
    // The vector now lives on the heap and is deleted with the last reference to the bytes, which
    // the stream may hold long after this method returns. The size was read before the move
    // emptied the original.
    auto* body = new ByteBuffer(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer b) { delete static_cast<ByteBuffer*>(b); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // WebKit keeps the content type apart from the headers, so it is set in both places;
        // header names compare without regard to case.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* scheme = static_cast<CustomScheme*>(data);
    // Balanced by the deleter below, which posts the release to the main thread.
    g_object_ref(request);
    // The last reference may go on a worker thread; WebKit objects are
    // released on the main thread only.
    auto held = std::shared_ptr<WebKitURISchemeRequest>(
        request, [](WebKitURISchemeRequest* r) { post_to_main([r] { g_object_unref(r); }); });
    scheme->handler(read_request(request), [held](ipc::SchemeResponse answer) {
        post_to_main([held, answer = std::move(answer)]() mutable { finish(held.get(), std::move(answer)); });
    });
}

}  // namespace

void register_schemes(WebKitWebContext* context, std::vector<std::unique_ptr<CustomScheme>>& schemes) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (auto& scheme : schemes) {
        // WebKit keeps the bare pointer as the callback's data. Each scheme is allocated on its
        // own, so its address holds even if the vector grows.
        webkit_web_context_register_uri_scheme(context, scheme->name.c_str(), on_request, scheme.get(), nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme->name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->name.c_str());
    }
}

}  // namespace velquor::shell::gtk
