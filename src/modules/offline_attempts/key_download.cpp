/*
 * Downloads answer keys over HTTP and hands the received body to the key store. Both public
 * functions take the same path: check the id and the server base, build the URL, make the request
 * with keyed_request and collect the answer with fetch_capped. A success status leads to the
 * store, unless the body passed its cap. Other statuses go through refusal_message, and its text
 * becomes the thrown Error.
 */
#include "modules/offline_attempts/key_download.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "modules/offline_attempts/answer_key_store.hpp"
#include "util/error.hpp"
#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::offline_attempts {

namespace {

// Lets the one fetch_capped serve both downloads with wording of their own. The views point at the
// header's constants, which live as long as the program.
struct Texts {
    std::string_view no_connection;
    std::string_view not_now;
};

constexpr Texts kTestTexts{kTestNoConnection, kTestNotNow};
constexpr Texts kCompanyTexts{kTestsNoConnection, kTestsNotNow};

// The comparison is case-sensitive and needs the full prefix, so a base written with "HTTPS" in
// capitals, or without a scheme, is turned down.
bool has_web_scheme(std::string_view base) { return base.starts_with("https://") || base.starts_with("http://"); }

// The callers append a path that begins with a slash, so "host/api//" has to become "host/api"
// first or the URL would hold doubled slashes.
std::string without_trailing_slashes(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base);
}

struct Fetched {
    net::ResponseHead head;
    std::string body;
    // When set, body holds just the pieces that fitted and must not be parsed or stored; head is
    // still whole, so the status can be judged.
    bool over_cap = false;
};

// The whole answer, whatever its status. Any failure to get it is the
// connection text: the learner can only check the connection and retry.
Fetched fetch_capped(const net::Request& request, const KeyDownloadSettings& settings, std::size_t cap,
                     const runtime::CancelToken& cancel, const Texts& texts) {
    std::unique_ptr<net::HttpClient> client;
    try {
        client = std::make_unique<net::HttpClient>(settings.client);
    } catch (const Error& e) {
        // Kept apart from the send below, so that a client that can't be set up is not reported to
        // the learner as a lost connection.
        throw Error(e.full_text());  // the client's own text
    }
    Fetched got;
    net::ResponseHandlers handlers;
    handlers.on_head = [&](const net::ResponseHead& head) {
        got.head = head;
        // Room for the announced body at once (never past the cap): grown
        // by doubling, the body would be copied as it came, both blocks held
        // while it moved. A wrong announcement only costs the growing.
        if (const auto length = head.content_length())
            got.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, cap)));
        return net::Flow::Continue;
    };
    handlers.on_data = [&](std::string_view piece) {
        // Compared with the room left, not by adding sizes, which could overflow. The body never
        // grows past the cap, so the subtraction can't wrap. With a cap of 10 and 7 bytes held, a
        // piece of 3 is taken and a piece of 4 stops the transfer with none of it appended.
        if (piece.size() > cap - got.body.size()) {
            got.over_cap = true;
            return net::Flow::Stop;
        }
        got.body.append(piece);
        return net::Flow::Continue;
    };
    try {
        client->send(request, handlers, cancel);
    } catch (const net::HttpError&) {
        // Just HttpError is reworded; an exception of another type leaves this function unchanged.
        throw Error(std::string(texts.no_connection));
    }
    return got;
}

// The server's own "message" when the body is one JSON object holding a
// text under it.
std::string refusal_message(const Fetched& got, std::string_view fallback) {
    // A body cut at the cap is not worth parsing. Broken JSON, a value that is no object, and a
    // "message" that is absent or not text all end at the same fallback.
    if (got.over_cap) return std::string(fallback);
    try {
        const json::Value v = json::parse(got.body);
        if (const json::Value* m = v.is_object() ? v.find("message") : nullptr; m && m->is_string())
            return m->as_string();
    } catch (const json::ReadError&) {
    }
    return std::string(fallback);
}

net::Request keyed_request(net::Method method, std::string url, std::string_view token,
                           std::chrono::milliseconds limit) {
    net::Request request;
    request.method = method;
    request.url = std::move(url);
    // Checked by the client: a token that is not a header value is never sent.
    request.headers.add("Authorization", "Bearer " + std::string(token));
    request.limits.total = limit;
    return request;
}

}  // namespace

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Worst case, where each byte becomes a percent sign and two digits, so the string doesn't
    // grow again in the loop.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // A plain char may be negative, and shifting it would then index outside kHex. The byte
        // 0xC3 gives 12 and 3, hence "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                           c == '-' || c == '.' || c == '_';
        if (plain) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

types::attempts::TestKeySummary download_test_key(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                  std::string_view placement_id, std::string_view api_base,
                                                  std::string_view token, const std::optional<std::string>& version,
                                                  const runtime::CancelToken& cancel,
                                                  const KeyDownloadSettings& settings) {
    // The id is put into the path unescaped, so this check has to come before the URL is built.
    if (!is_plain_id(placement_id) || !has_web_scheme(api_base)) throw Error(std::string(kTestNotOffline));
    std::string url = without_trailing_slashes(api_base) + "/offline/tests/" + std::string(placement_id) + "/key";
    // An empty version counts as none. "1 b" is sent as "?version=1+b".
    if (version && !version->empty()) url += "?version=" + form_encode(*version);

    const net::Request request = keyed_request(net::Method::Get, std::move(url), token, settings.test_limit);
    const Fetched got = fetch_capped(request, settings, settings.test_body_cap, cancel, kTestTexts);
    if (got.head.is_success()) {
        // Too large is reported for a success status only; an oversized refusal gets the fallback
        // text below.
        if (got.over_cap) throw Error(std::string(kTestTooLarge));
        return store_answer_key(vault, user_id, placement_id, got.body);
    }
    std::string message = refusal_message(got, kTestNotNow);
    // The prefix also goes before the fallback: a 403 without a readable message becomes
    // "KEY_REFUSED:" followed by kTestNotNow.
    if (got.head.status == 403 || got.head.status == 409) message.insert(0, kKeyRefusedPrefix);
    throw Error(std::move(message));
}

types::attempts::CompanyKeysResult download_company_keys(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                         std::string_view company_id, std::string_view api_base,
                                                         std::string_view token,
                                                         const std::map<std::string, std::string>& versions,
                                                         const runtime::CancelToken& cancel,
                                                         const KeyDownloadSettings& settings) {
    if (!is_plain_id(company_id) || !has_web_scheme(api_base)) throw Error(std::string(kTestsNotOffline));
    const std::string url =
        without_trailing_slashes(api_base) + "/offline/companies/" + std::string(company_id) + "/keys";

    net::Request request = keyed_request(net::Method::Post, url, token, settings.company_limit);
    json::Object wanted;
    // The map {"t1": "3"} is sent as {"versions":{"t1":"3"}}; an empty map still sends the
    // "versions" object, with nothing in it.
    for (const auto& [id, v] : versions) wanted.insert_or_assign(id, json::Value(v));
    json::Object body;
    body.insert_or_assign("versions", json::Value(std::move(wanted)));
    request.body = json::write(json::Value(std::move(body)));
    request.headers.add("Content-Type", "application/json");

    const Fetched got = fetch_capped(request, settings, settings.company_body_cap, cancel, kCompanyTexts);
    if (got.head.is_success()) {
        if (got.over_cap) throw Error(std::string(kTestsTooLarge));
        return store_company_keys(vault, user_id, got.body, settings.company_max_keys);
    }
    // Unlike the single test's download, no prefix is added here, whatever the status.
    throw Error(refusal_message(got, kTestsNotNow));
}

}  // namespace velquor::offline_attempts
