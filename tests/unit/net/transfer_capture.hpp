#pragma once
// Test helper: handlers that record what a transfer delivered and in which
// order.
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/test_tls.hpp"
#include "net/http_client.hpp"

namespace velquor::net::test {

struct TransferCapture {
    std::vector<std::string> events;  // "head 200", "data", "tick"
    std::optional<ResponseHead> head;
    std::string body;
    int ticks = 0;

    ResponseHandlers handlers() {
        ResponseHandlers h;
        h.on_head = [this](const ResponseHead& r) {
            events.push_back("head " + std::to_string(r.status));
            head = r;
            return Flow::Continue;
        };
        h.on_data = [this](std::string_view piece) {
            if (events.empty() || events.back() != "data") events.push_back("data");
            body.append(piece);
            return Flow::Continue;
        };
        h.on_tick = [this] { ++ticks; };
        return h;
    }
};

// Settings that trust the fixture CA and tick quickly.
inline ClientSettings test_settings() {
    ClientSettings s;
    s.ca_file = testing::test_tls().ca_certificate;
    s.tick = std::chrono::milliseconds(20);
    return s;
}

// Runs `f`, expecting an HttpError, and returns it.
template <typename F>
HttpError expect_http_error(F&& f) {
    try {
        f();
    } catch (const HttpError& e) {
        return e;
    }
    throw std::runtime_error("expected an HttpError");
}

}  // namespace velquor::net::test
