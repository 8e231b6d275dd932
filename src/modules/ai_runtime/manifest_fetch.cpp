// Fetching the download list: cache or network, one network fetch at a time.
#include <fmt/core.h>

#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_runtime/prune.hpp"
#include "net/http_client.hpp"
#include "runtime/cancel_link.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_runtime {
namespace {

struct FetchedPair {
    std::string list;
    std::string signature;
};

// read_body_capped: the answer's body under a cap. An announced oversize
// body is refused before any of it is read; a transport error comes out as
// the client's error, an oversize one as "{label} is larger than {cap} bytes".
class CappedGet {
public:
    CappedGet(std::string_view label, std::uint64_t cap) : label_(label), cap_(cap) {}

    // status outside 2xx: returns the head with an empty body.
    net::BufferedResponse run(const net::HttpClient& client, const std::string& url, const runtime::CancelToken& stop) {
        net::BufferedResponse out;
        net::ResponseHandlers handlers;
        handlers.on_head = [&](const net::ResponseHead& head) {
            out.head = head;
            if (!head.is_success()) return net::Flow::Stop;
            if (auto length = head.content_length(); length && *length > cap_) throw size_error();
            return net::Flow::Continue;
        };
        handlers.on_data = [&](std::string_view chunk) {
            if (out.body.size() + chunk.size() > cap_) throw size_error();
            out.body.append(chunk);
            return net::Flow::Continue;
        };
        net::Request request;
        request.url = url;
        client.send(request, handlers, stop);
        return out;
    }

private:
    Error size_error() const { return Error(fmt::format("{} is larger than {} bytes", label_, cap_)); }

    std::string label_;
    std::uint64_t cap_;
};

FetchedPair download_list_pair(const AiRuntime& rt, const runtime::CancelToken& abandoned) {
    runtime::CancelToken stop;
    runtime::CancelLink by_task(abandoned, stop);
    runtime::CancelLink by_exit(rt.exit_token, stop);
    net::ClientSettings settings;
    settings.user_agent = std::string(kUserAgent);
    settings.limits.total = rt.settings.manifest_request_limit;
    settings.redirects = redirect_policy();
    settings.ca_file = rt.settings.ca_file;
    const net::HttpClient client(settings);

    FetchedPair pair;
    net::BufferedResponse list = CappedGet("manifest", kManifestCap).run(client, rt.manifest_url, stop);
    if (!list.head.is_success()) throw Error("manifest returned HTTP " + list.head.status_text());
    pair.list = std::move(list.body);

    net::BufferedResponse sig = CappedGet("manifest signature", kSignatureCap).run(client, rt.manifest_url + ".sig", stop);
    if (!sig.head.is_success()) {
        log::warn(kLogTarget, "[ai] manifest signature returned HTTP {}", sig.head.status_text());
        throw Error(std::string(kListNotVerified));
    }
    if (!is_valid_utf8(sig.body)) throw Error(std::string(kListNotVerified));
    pair.signature = std::move(sig.body);
    return pair;
}

void start_pruning(const AiRuntime& rt, const AiManifest& list) {
    runtime::Runtime* pool = rt.rt;
    if (!pool) return;
    ActiveDownload active = [downloads = rt.downloads](std::string_view key) {
        std::lock_guard lock(downloads->mutex);
        return downloads->entries.contains(key);
    };
    auto task = [pool, runtime_dir = rt.runtime_dir, models_dir = rt.models_dir, list, active]() -> runtime::Task<> {
        auto job = [&] { prune_unlisted_blocking(runtime_dir, models_dir, list, active); };
        co_await pool->spawn_blocking(std::move(job));
    };
    pool->spawn(std::move(task));
}

void clear_failed_fetch(AiRuntime& rt) {
    std::lock_guard lock(rt.failed_fetch_mutex);
    rt.failed_fetch_at.reset();
}

void note_failed_fetch(AiRuntime& rt) {
    std::lock_guard lock(rt.failed_fetch_mutex);
    rt.failed_fetch_at = rt.clock().monotonic_ms();
    ++rt.failed_fetches;
}

std::uint64_t failed_fetch_count(AiRuntime& rt) {
    std::lock_guard lock(rt.failed_fetch_mutex);
    return rt.failed_fetches;
}

}  // namespace

runtime::Task<AiManifest> fetch_manifest(AiRuntime& rt, bool force) {
    if (!force) {
        if (auto young = load_young_cached_manifest(rt)) co_return std::move(*young);
        if (manifest_fetched_recently(rt)) {
            if (auto cached = load_cached_manifest(rt)) co_return std::move(*cached);
        }
    }
    const std::uint64_t failures_before = failed_fetch_count(rt);
    runtime::AsyncMutex::Guard guard = co_await rt.fetch_lock.lock();
    if (!force) {
        if (auto young = load_young_cached_manifest(rt)) co_return std::move(*young);
        // Another fetch failed while this one waited: no request of its own.
        if (failed_fetch_count(rt) != failures_before) {
            if (auto cached = load_cached_manifest(rt)) co_return std::move(*cached);
            throw Error(std::string(kNoManifest));
        }
    }

    std::string reason;
    try {
        auto job = [&rt](const runtime::CancelToken& abandoned) { return download_list_pair(rt, abandoned); };
        FetchedPair pair = co_await rt.rt->spawn_blocking(std::move(job));
        AiManifest list = verify_manifest(rt, pair.list, pair.signature);
        check_manifest_serial(rt, list);
        clear_failed_fetch(rt);
        if (cache_manifest(rt, pair.list, pair.signature)) record_manifest_serial(rt, list.serial);
        start_pruning(rt, list);
        co_return list;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    log::warn(kLogTarget, "[ai] manifest fetch failed ({}); falling back to cache", reason);
    note_failed_fetch(rt);
    if (auto cached = load_cached_manifest(rt)) co_return std::move(*cached);
    throw Error(std::string(kNoManifest));
}

}  // namespace velquor::ai_runtime
