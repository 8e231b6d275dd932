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

// Both bodies exactly as received. The signature covers the list's bytes, so the same bytes must
// go to verification and to the cache.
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
            // Stopping at the head is what leaves the body empty for an error status; the caller
            // reads the status and words its own error.
            if (!head.is_success()) return net::Flow::Stop;
            // This only catches a length the server announces. An answer without one passes here
            // and is counted chunk by chunk below.
            if (auto length = head.content_length(); length && *length > cap_) throw size_error();
            return net::Flow::Continue;
        };
        handlers.on_data = [&](std::string_view chunk) {
            // Tested before appending, so the body never grows past the cap, and a body of exactly
            // the cap is accepted. Under a cap of 16,384, holding 16,000 bytes and receiving 400
            // more throws.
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

// Runs on the blocking pool and returns both bodies or throws, so there is never half a pair.
// Nothing is verified here; fetch_manifest does that with the result.
FetchedPair download_list_pair(const AiRuntime& ai_runtime, const runtime::CancelToken& abandoned) {
    runtime::CancelToken stop;
    // Either token, the abandoned task's or the app's exit, cancels the one token that both
    // requests share. The links are declared after that token, so they are destroyed before it.
    runtime::CancelLink by_task(abandoned, stop);
    runtime::CancelLink by_exit(ai_runtime.exit_token, stop);
    net::ClientSettings settings;
    settings.user_agent = std::string(kUserAgent);
    settings.limits.total = ai_runtime.settings.manifest_request_limit;
    settings.redirects = redirect_policy();
    settings.ca_file = ai_runtime.settings.ca_file;
    const net::HttpClient client(settings);

    FetchedPair pair;
    net::BufferedResponse list = CappedGet("manifest", kManifestCap).run(client, ai_runtime.settings.manifest_url, stop);
    if (!list.head.is_success()) throw Error("manifest returned HTTP " + list.head.status_text());
    pair.list = std::move(list.body);

    net::BufferedResponse sig = CappedGet("manifest signature", kSignatureCap).run(client, ai_runtime.settings.manifest_url + ".sig", stop);
    // The status goes to the log only, while the thrown text is the same as for a signature that
    // does not verify.
    if (!sig.head.is_success()) {
        log::warn(kLogTarget, "[ai] manifest signature returned HTTP {}", sig.head.status_text());
        throw Error(std::string(kListNotVerified));
    }
    // load_cached_manifest refuses a signature that is not UTF-8, so such a pair could not be used
    // from the cache either.
    if (!is_valid_utf8(sig.body)) throw Error(std::string(kListNotVerified));
    pair.signature = std::move(sig.body);
    return pair;
}

// The task outlives this call, so it captures copies of the folders and the list and no reference
// to ai_runtime. The pool is held as a plain pointer and must still exist when the task runs.
void start_pruning(const AiRuntime& ai_runtime, const AiManifest& list) {
    runtime::Runtime* pool = &ai_runtime.rt;
    // Looks the key up under the lock at each call, so pruning sees the downloads as they are at
    // that moment and not as they were when the task was queued.
    ActiveDownload active = [downloads = ai_runtime.downloads](std::string_view key) {
        std::lock_guard lock(downloads->mutex);
        return downloads->entries.contains(key);
    };
    auto task = [pool, runtime_dir = ai_runtime.runtime_dir, models_dir = ai_runtime.models_dir, list, active]() -> runtime::Task<> {
        // Capturing by reference works because the task waits for the job, which keeps the
        // captured copies alive until it ends.
        auto job = [&] { prune_unlisted_blocking(runtime_dir, models_dir, list, active); };
        co_await pool->spawn_blocking(std::move(job));
    };
    pool->spawn(std::move(task));
}

}  // namespace

// Without force, a young cached list is returned at once, and after a recent failure an older one
// will do. With force both shortcuts are skipped and a request is made, though the cache still
// serves as the fallback when that request fails.
runtime::Task<AiManifest> fetch_manifest(AiRuntime& ai_runtime, bool force) {
    if (!force) {
        if (auto young = load_young_cached_manifest(ai_runtime)) co_return std::move(*young);
        if (manifest_fetched_recently(ai_runtime)) {
            if (auto cached = load_cached_manifest(ai_runtime)) co_return std::move(*cached);
        }
    }
    // Read before waiting for the lock, so that a failure noted by the fetch holding it shows up
    // as a changed count afterwards.
    const std::uint64_t failures_before = ai_runtime.fetch_failures.count();
    // The guard lives until this coroutine ends, which keeps network fetches one at a time. The
    // young cache is looked at again after the wait because the previous holder may just have
    // written it.
    runtime::AsyncMutex::Guard guard = co_await ai_runtime.fetch_lock.lock();
    if (!force) {
        if (auto young = load_young_cached_manifest(ai_runtime)) co_return std::move(*young);
        // Another fetch failed while this one waited: no request of its own.
        if (ai_runtime.fetch_failures.count() != failures_before) {
            if (auto cached = load_cached_manifest(ai_runtime)) co_return std::move(*cached);
            throw Error(std::string(kNoManifest));
        }
    }

    std::string reason;
    try {
        auto job = [&ai_runtime](const runtime::CancelToken& abandoned) { return download_list_pair(ai_runtime, abandoned); };
        FetchedPair pair = co_await ai_runtime.rt.spawn_blocking(std::move(job));
        AiManifest list = verify_manifest(ai_runtime, pair.list, pair.signature);
        // Comes before the failure record is cleared and the cache is written, so a list with an
        // older serial counts as a failed fetch and leaves the cached pair untouched.
        check_manifest_serial(ai_runtime, list);
        ai_runtime.fetch_failures.clear();
        // The serial is recorded only once both files are written. Recording it after a failed
        // write would put it above the older cached list's serial, and load_cached_manifest would
        // then refuse that list.
        if (cache_manifest(ai_runtime, pair.list, pair.signature)) record_manifest_serial(ai_runtime, list.serial);
        start_pruning(ai_runtime, list);
        co_return list;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    log::warn(kLogTarget, "[ai] manifest fetch failed ({}); falling back to cache", reason);
    ai_runtime.fetch_failures.note(ai_runtime.clock().monotonic_ms());
    // The age of the cached list does not matter here; a list of any age that still verifies is
    // better than none.
    if (auto cached = load_cached_manifest(ai_runtime)) co_return std::move(*cached);
    throw Error(std::string(kNoManifest));
}

}  // namespace velquor::ai_runtime
