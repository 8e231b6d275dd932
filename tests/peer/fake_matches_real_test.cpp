// The fake model server the fast tests use, held to the real one: the same
// fixed exchange with each, and what the app reads of the answers must come
// back in the same form. A change of either side fails here first.
#include <gtest/gtest.h>
#include <fmt/core.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fixtures/fake_model_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/tiny_chat_model.hpp"
#include "modules/ai_server/server_launch.hpp"
#include "platform/process.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/unique_fd.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// One server on a port of its own, with the key, reading the tiny model.
struct Running {
    platform::Child child;
    std::uint16_t port;
    std::string start_output;
};

Running start(const std::string& program, const fs::path& model, const fs::path& cwd,
              const std::vector<std::string>& extra = {}) {
    const std::uint16_t port = ai_server::pick_free_port();
    std::vector<std::string> args = {"-m", model.string(), "--host", "127.0.0.1", "--port", std::to_string(port),
                                     "-c", "4096", "-t", "1", "-tb", "1", "-fa", "on", "-np", "1", "-ngl", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    platform::Command command{.program = program, .args = args, .cwd = cwd,
                              .env = {{"LLAMA_API_KEY", std::string(kKey)}}};
    command.stderr_mode = platform::Stdio::piped;
    command.stdout_mode = platform::Stdio::null;
    command.kill_on_drop = true;
    Running r{platform::spawn(command), port, ""};
    // Ready once /health answers 200, or ended.
    platform::PipeReader err = *r.child.take_stderr();
    httplib::Client client("127.0.0.1", port);
    char buf[4096];
    for (int look = 0; look < 1200; ++look) {
        if (auto n = err.read_for(buf, 50ms); n && *n > 0) r.start_output.append(buf, *n);
        if (r.child.try_wait()) {
            while (auto n = err.read_for(buf, 50ms)) {
                if (*n == 0) break;
                r.start_output.append(buf, *n);
            }
            return r;
        }
        if (auto res = client.Get("/health"); res && res->status == 200) break;
    }
    // The rest of its output is not read; a full pipe only pauses its log.
    std::thread([reader = std::move(err)]() mutable {
        char sink[4096];
        try {
            while (reader.read(sink) > 0) {
            }
        } catch (...) {
        }
    }).detach();
    return r;
}

// The keys an object has, of those the app or the fake's users read.
std::set<std::string> keys_of(const json::Value& v, const std::set<std::string>& watched) {
    std::set<std::string> out;
    for (const std::string& k : watched)
        if (v.find(k)) out.insert(k);
    return out;
}

struct Exchange {
    std::string health;          // status and body of /health without the key
    std::string unauthorised;    // status and error type of /completion without the key
    std::vector<std::set<std::string>> events;  // keys of each streamed event
    std::string final_stop;      // stop_type and truncated of the last event
    std::string over_context;    // status, head type and error keys of a prompt past the context
    std::string props;           // whether /props names the slot's context
    std::string tokens;          // tokens_evaluated of a prompt without and one with spaces
    std::string bad_schema;      // status, error type and message of a schema it cannot use
    std::string good_schema;     // status and events of a schema it can
    std::string context_end;     // events and last stop of an answer that meets the context's end
    std::string kept_after;      // what a second request on the connection of each kind of answer met
};

// What a second request (a /health) meets on the connection a first one
// was answered on, both written by hand on one socket: "answered" or
// "closed" (or what went wrong). The first answer is read to its end:
// `streamed` to the chunked body's last chunk, else by its length.
std::string second_request_on_one_connection(std::uint16_t port, const std::string& first, bool streamed) {
    const velquor::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "no connection";
    auto send_all = [&](const std::string& text) {
        return ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    };
    // More of the answer; false once the peer closed or the limit passed.
    std::string in;
    auto read_more = [&]() {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 60'000) != 1) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    if (!send_all(first)) return "first not sent";
    for (;;) {
        const std::size_t head_end = in.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            if (streamed && in.find("\r\n0\r\n\r\n", head_end) != std::string::npos) break;
            const std::size_t length_at = in.find("Content-Length: ");
            if (!streamed && length_at != std::string::npos &&
                in.size() >= head_end + 4 + std::stoul(in.substr(length_at + 16)))
                break;
        }
        if (!read_more()) return "first not answered: " + in.substr(0, 40);
    }
    in.clear();
    if (!send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "closed";
    if (!read_more()) return "closed";
    return in.starts_with("HTTP/1.1 200") ? "answered" : "other: " + in.substr(0, 40);
}

// The events of a streamed /completion, or its status and body when it
// answered otherwise.
std::vector<json::Value> streamed(httplib::Client& client, const httplib::Headers& key, const std::string& body,
                                  std::string& refusal) {
    std::vector<json::Value> events;
    auto res = client.Post("/completion", key, body, "application/json");
    if (!res) {
        refusal = "no answer";
        return events;
    }
    if (res->status != 200) {
        refusal = fmt::format("{} {}", res->status, res->body);
        return events;
    }
    std::size_t from = 0;
    for (std::size_t at; (at = res->body.find('\n', from)) != std::string::npos; from = at + 1) {
        const std::string line = res->body.substr(from, at - from);
        if (line.starts_with("data: ")) events.push_back(json::parse(line.substr(6)));
    }
    return events;
}

std::string member_text(const json::Value& v, const char* key) {
    const json::Value* m = v.find(key);
    return m ? json::write(*m) : "missing";
}

std::string type_of_error(const std::string& body) {
    try {
        const json::Value v = json::parse(body);
        return json::write(*v.find("error")->find("type"));
    } catch (...) {
        return "no error JSON: " + body;
    }
}

Exchange exchange(std::uint16_t port) {
    Exchange x;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    if (auto res = client.Get("/health")) x.health = fmt::format("{} {}", res->status, res->body);
    const httplib::Headers key = {{"Authorization", "Bearer " + std::string(kKey)}};
    const std::string request = R"({"prompt":"<|user|>\nHi\n<|assistant|>\n","n_predict":3,"stream":true})";
    if (auto res = client.Post("/completion", request, "application/json"))
        x.unauthorised = fmt::format("{} {}", res->status, type_of_error(res->body));
    if (auto res = client.Post("/completion", key, request, "application/json")) {
        const std::set<std::string> watched = {"content", "stop", "stop_type", "truncated", "tokens_evaluated",
                                               "tokens_predicted", "timings", "prompt", "generation_settings",
                                               "error", "index", "tokens", "id_slot"};
        std::size_t from = 0;
        json::Value last;
        for (std::size_t at; (at = res->body.find('\n', from)) != std::string::npos; from = at + 1) {
            const std::string line = res->body.substr(from, at - from);
            if (!line.starts_with("data: ")) continue;
            last = json::parse(line.substr(6));
            x.events.push_back(keys_of(last, watched));
        }
        if (last.find("stop_type"))
            x.final_stop = json::write(*last.find("stop_type")) + " " + json::write(*last.find("truncated"));
    }
    const std::string over = fmt::format(R"({{"prompt":"{}","stream":true}})", std::string(6000, 'x'));
    if (auto res = client.Post("/completion", key, over, "application/json")) {
        std::string keys;
        try {
            const json::Value body = json::parse(res->body);
            const json::Value e = *body.find("error");
            for (const char* k : {"code", "message", "type", "n_prompt_tokens", "n_ctx"})
                if (e.find(k)) keys += std::string(" ") + k;
        } catch (...) {
            keys = " no error JSON";
        }
        x.over_context = fmt::format("{} {} {}{}", res->status, res->get_header_value("Content-Type").substr(0, 16),
                                     type_of_error(res->body), keys);
    }
    if (auto res = client.Get("/props", key)) {
        try {
            const json::Value props = json::parse(res->body);
            const json::Value* n = props.find("default_generation_settings")->find("n_ctx");
            x.props = fmt::format("{} n_ctx {}", res->status, n && n->is_u64() ? "given" : "missing");
        } catch (...) {
            x.props = fmt::format("{} unreadable", res->status);
        }
    }
    std::string refusal;
    for (const char* text : {"<|user|>\\nHi\\n<|assistant|>\\n", "<|user|>\\nHow are you today?\\n<|assistant|>\\n"}) {
        const auto events = streamed(client, key, fmt::format(R"({{"prompt":"{}","n_predict":1,"stream":true}})", text),
                                     refusal);
        x.tokens += events.empty() ? "refused: " + refusal + " " : member_text(events.back(), "tokens_evaluated") + " ";
    }
    for (const char* schema : {R"({"type":"bogus"})", R"({"type":"object","properties":{"a":{"type":"bogus"}}})",
                               R"("not a schema")"}) {
        auto res = client.Post("/completion", key,
                               fmt::format(R"({{"prompt":"Hi","n_predict":3,"stream":true,"json_schema":{}}})", schema),
                               "application/json");
        if (!res) continue;
        const std::string message = [&] {
            try {
                return json::parse(res->body).find("error")->find("message")->as_string();
            } catch (...) {
                return std::string("no message");
            }
        }();
        x.bad_schema += fmt::format("{} {} {}\n", res->status, type_of_error(res->body), message);
    }
    {
        refusal.clear();
        const auto events = streamed(
            client, key, R"({"prompt":"Hi","n_predict":3,"stream":true,"json_schema":{"type":"object"}})", refusal);
        x.good_schema = fmt::format("{}{} events", refusal, events.size());
    }
    {
        // 1 start token, 3 for the space put before the text, one per byte:
        // three tokens of room left in the context of 512.
        refusal.clear();
        const auto events = streamed(
            client, key, fmt::format(R"({{"prompt":"{}","n_predict":10,"stream":true}})", std::string(505, 'x')),
            refusal);
        x.context_end = events.empty() ? "refused: " + refusal
                                       : fmt::format("{} events, {} {}", events.size(),
                                                     member_text(events.back(), "stop_type"),
                                                     member_text(events.back(), "truncated"));
    }
    const std::string body = R"({"prompt":"Hi","n_predict":2,"stream":true})";
    const std::string post = fmt::format(
        "POST /completion HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        kKey, body.size(), body);
    x.kept_after = "after /health: " +
                   second_request_on_one_connection(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false) +
                   ", after a streamed answer: " + second_request_on_one_connection(port, post, true);
    return x;
}

TEST(FakeMatchesReal, TheSameExchangeGetsAnswersOfTheSameForm) {
    vt::TempDir dir;
    const fs::path model = dir.path() / "m1.gguf";
    vt::write_tiny_chat_model(model, {.context = 512});
    Running real = start(VELQUOR_MODEL_SERVER, model, dir.path());
    ASSERT_FALSE(real.child.try_wait()) << real.start_output;
    fs::create_directories(dir.path() / "fake");
    std::ofstream(dir.path() / "fake" / "fake_llama.conf") << "context=512\n";
    Running fake = start(vt::fake_model_server_program().string(), model, dir.path() / "fake");
    ASSERT_FALSE(fake.child.try_wait()) << fake.start_output;

    const Exchange r = exchange(real.port);
    const Exchange f = exchange(fake.port);
    EXPECT_EQ(f.health, r.health);
    EXPECT_EQ(f.unauthorised, r.unauthorised);
    // One token per event, then the final one.
    ASSERT_EQ(r.events.size(), 4u);
    EXPECT_EQ(f.events, r.events);
    EXPECT_EQ(f.final_stop, r.final_stop);
    EXPECT_EQ(f.over_context, r.over_context);
    EXPECT_EQ(f.props, r.props);
    EXPECT_EQ(f.tokens, r.tokens);
    EXPECT_EQ(f.bad_schema, r.bad_schema);
    EXPECT_EQ(r.bad_schema.substr(0, 3), "400");
    EXPECT_EQ(f.good_schema, r.good_schema);
    EXPECT_EQ(f.context_end, r.context_end);
    EXPECT_EQ(r.context_end, R"(4 events, "limit" true)");
    // A streamed answer ends its connection; a short one keeps it.
    EXPECT_EQ(f.kept_after, r.kept_after);
    EXPECT_EQ(r.kept_after, "after /health: answered, after a streamed answer: closed");
}

TEST(FakeMatchesReal, AnUnknownOptionIsRefusedInTheSameWords) {
    vt::TempDir dir;
    const fs::path model = dir.path() / "m1.gguf";
    vt::write_tiny_chat_model(model);
    fs::create_directories(dir.path() / "fake");
    std::ofstream(dir.path() / "fake" / "fake_llama.conf") << "unknown_flag=--no-such-option\n";
    Running real = start(VELQUOR_MODEL_SERVER, model, dir.path(), {"--no-such-option", "1"});
    Running fake = start(vt::fake_model_server_program().string(), model, dir.path() / "fake",
                         {"--no-such-option", "1"});
    for (Running* r : {&real, &fake}) {
        const auto status = r->child.wait_blocking();
        EXPECT_EQ(status.code(), 1);
        EXPECT_NE(r->start_output.find("error: invalid argument: --no-such-option"), std::string::npos)
            << r->start_output;
    }
    // What the app reads of it: an option this build does not know.
    EXPECT_TRUE(ai_server::refuses_an_option({"error: invalid argument: --no-such-option"}));
}

}  // namespace
