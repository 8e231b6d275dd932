#include "net/curl_transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/os_error.hpp"

namespace velquor::net::detail {
namespace {

using std::chrono::milliseconds;

// Large reads keep the per-piece overhead of a fast local transfer low.
constexpr long kReceiveBufferBytes = 512L * 1024L;

std::string seconds_text(milliseconds d) {
    auto ms = d.count();
    if (ms % 1000 == 0) {
        auto s = ms / 1000;
        return std::to_string(s) + (s == 1 ? " second" : " seconds");
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ms) / 1000.0);
    std::string text(buf);
    while (text.back() == '0') text.pop_back();
    return text + " seconds";
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The errno of a process out of descriptors, else 0. Without one to
// spare, curl names the first file it could not open ("error setting
// certificate file"), which is not what the user can mend.
int descriptors_exhausted() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno == EMFILE || errno == ENFILE ? errno : 0;
}

HttpErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return HttpErrorKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:  // only the connect limit is left to libcurl
            return HttpErrorKind::ConnectTimeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return HttpErrorKind::Tls;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return HttpErrorKind::InvalidRequest;
        default:
            return HttpErrorKind::Transport;
    }
}

// Lets a cancel from another thread wake the poll at once; detached before
// the multi handle goes away, since a cancel callback may still be running.
struct Waker {
    std::mutex mutex;
    CURLM* multi = nullptr;

    void wake() {
        std::lock_guard lock(mutex);
        if (multi != nullptr) curl_multi_wakeup(multi);
    }
    void detach() {
        std::lock_guard lock(mutex);
        multi = nullptr;
    }
};

class HopRun {
public:
    // `fresh`: on a connection of its own, none kept from before.
    HopRun(const HopContext& context, const Hop& hop, bool fresh) : ctx_(context), hop_(hop), fresh_(fresh) {}
    ~HopRun() { release(); }
    HopRun(const HopRun&) = delete;
    HopRun& operator=(const HopRun&) = delete;

    HopResult run();
    // The check found the connection's far end gone; nothing was sent.
    bool found_closed() const { return found_closed_; }
    // The connection broke off before any byte of an answer came.
    bool died_unanswered() const { return died_unanswered_; }

private:
    static size_t header_trampoline(char* data, size_t size, size_t count, void* self) {
        return static_cast<HopRun*>(self)->on_header_line(std::string_view(data, size * count));
    }
    static size_t write_trampoline(char* data, size_t size, size_t count, void* self) {
        return static_cast<HopRun*>(self)->on_body_piece(std::string_view(data, size * count));
    }
    static int prereq_trampoline(void* self, char* peer_ip, char* local_ip, int peer_port, int local_port) {
        return static_cast<HopRun*>(self)->on_connection(peer_ip, local_ip, peer_port, local_port);
    }

    void configure();
    size_t on_header_line(std::string_view line);
    size_t on_body_piece(std::string_view piece);
    int on_connection(const char* peer_ip, const char* local_ip, int peer_port, int local_port);
    // Now on the clock the limits are measured on.
    std::uint64_t limits_now() const;
    void check_limits() const;
    milliseconds wait_budget() const;
    [[noreturn]] void fail(HttpErrorKind kind, std::string detail) const {
        throw HttpError(kind, std::move(detail), head_done_);
    }
    void release();

    const HopContext& ctx_;
    const Hop& hop_;
    const bool fresh_;

    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* header_list_ = nullptr;
    std::shared_ptr<Waker> waker_;
    runtime::CancelToken::Registration cancel_registration_ = 0;
    char error_buffer_[CURL_ERROR_SIZE] = {};

    Headers pending_headers_;
    bool head_done_ = false;
    bool stopped_ = false;
    std::optional<std::string> refused_peer_;  // "ip:port" of a connection the peer check refused
    bool found_closed_ = false;
    bool died_unanswered_ = false;
    std::optional<std::string> location_;
    std::exception_ptr handler_failure_;
    ResponseHead head_;
    std::uint64_t body_bytes_ = 0;
    std::uint64_t last_data_ms_ = 0;  // on the limit clock
};

void HopRun::configure() {
    const ClientSettings& s = *ctx_.settings;
    curl_easy_setopt(easy_, CURLOPT_URL, hop_.url.c_str());
    // The address is already in its final form; curl is not to rework it.
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SHARE, ctx_.share);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    if (fresh_) curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (s.ca_file) {
        curl_easy_setopt(easy_, CURLOPT_CAINFO, s.ca_file->c_str());
        curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    }
    if (ctx_.limits.connect) {
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ctx_.limits.connect->count()));
    }
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HopRun::header_trampoline);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HopRun::write_trampoline);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (hop_.check_peer != nullptr) {
        curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &HopRun::prereq_trampoline);
        curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
    }

    for (const auto& line : hop_.header_lines) {
        curl_slist* next = curl_slist_append(header_list_, line.c_str());
        if (next == nullptr) throw Error("out of memory building the request headers");
        header_list_ = next;
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

    if (hop_.method == Method::Post) {
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop_.body->size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, hop_.body->data());
    } else {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
}

size_t HopRun::on_header_line(std::string_view line) {
    const size_t consumed = line.size();
    if (head_done_) return consumed;  // trailers
    if (line.starts_with("HTTP/")) {
        pending_headers_ = Headers();
        return consumed;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return consumed;  // not a header line; skip it
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        pending_headers_.add(std::string(line.substr(0, colon)), std::string(value));
        return consumed;
    }

    // The blank line that ends a head.
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return consumed;  // interim answer; the real one follows
    head_.status = static_cast<int>(status);
    head_.headers = std::move(pending_headers_);
    head_.url = hop_.url;
    if (ctx_.redirects_followed && is_redirect_status(status)) {
        if (auto location = head_.headers.get("Location")) {
            location_ = std::move(location);
            return 0;  // the client judges it; this body is of no use
        }
    }
    head_done_ = true;
    last_data_ms_ = limits_now();
    if (ctx_.handlers->on_head) {
        try {
            if (ctx_.handlers->on_head(head_) == Flow::Stop) {
                stopped_ = true;
                return 0;
            }
        } catch (...) {
            handler_failure_ = std::current_exception();
            return 0;
        }
    }
    return consumed;
}

size_t HopRun::on_body_piece(std::string_view piece) {
    if (!head_done_) return piece.size();
    body_bytes_ += piece.size();
    last_data_ms_ = limits_now();
    if (ctx_.handlers->on_data) {
        try {
            if (ctx_.handlers->on_data(piece) == Flow::Stop) {
                stopped_ = true;
                return 0;
            }
        } catch (...) {
            handler_failure_ = std::current_exception();
            return 0;
        }
    }
    return piece.size();
}

// Once the connection is open or picked for reuse, before the request goes.
// A kept connection was looked at when it was new: its far end cannot have
// changed since. One that the server closed meanwhile fails before any
// answer, and curl sends the request again on a new one, which is looked at.
int HopRun::on_connection(const char* peer_ip, const char* local_ip, int peer_port, int local_port) {
    long opened = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened == 0) return CURL_PREREQFUNC_OK;
    ConnectionEnds ends;
    ends.local_ip = local_ip != nullptr ? local_ip : "";
    ends.local_port = static_cast<std::uint16_t>(local_port);
    ends.peer_ip = peer_ip != nullptr ? peer_ip : "";
    ends.peer_port = static_cast<std::uint16_t>(peer_port);
    try {
        switch ((*hop_.check_peer)(ends)) {
            case PeerVerdict::Accept:
                return CURL_PREREQFUNC_OK;
            case PeerVerdict::Closed:
                found_closed_ = true;
                break;
            case PeerVerdict::Refuse:
                refused_peer_ = ends.peer_ip + ":" + std::to_string(ends.peer_port);
                break;
        }
    } catch (...) {
        handler_failure_ = std::current_exception();
    }
    return CURL_PREREQFUNC_ABORT;
}

std::uint64_t HopRun::limits_now() const { return limit_clock_ms(*ctx_.settings); }

namespace {

// Milliseconds from `since` to `now` on one clock (0 when it went back).
std::uint64_t elapsed_ms(std::uint64_t since, std::uint64_t now) { return now > since ? now - since : 0; }

std::uint64_t limit_ms(std::chrono::milliseconds limit) {
    return limit.count() > 0 ? static_cast<std::uint64_t>(limit.count()) : 0;
}

}  // namespace

void HopRun::check_limits() const {
    const Limits& l = ctx_.limits;
    if (ctx_.cancel != nullptr && ctx_.cancel->is_cancelled()) fail(HttpErrorKind::Cancelled, "");
    const std::uint64_t now = limits_now();
    if (l.total && elapsed_ms(ctx_.started_ms, now) >= limit_ms(*l.total)) fail(HttpErrorKind::Timeout, seconds_text(*l.total));
    if (!head_done_ && l.no_answer && elapsed_ms(ctx_.started_ms, now) >= limit_ms(*l.no_answer)) {
        fail(HttpErrorKind::NoAnswer, seconds_text(*l.no_answer));
    }
    if (head_done_ && l.no_data && elapsed_ms(last_data_ms_, now) >= limit_ms(*l.no_data)) {
        fail(HttpErrorKind::NoData, seconds_text(*l.no_data));
    }
}

milliseconds HopRun::wait_budget() const {
    Clock::duration budget = ctx_.settings->tick;
    const Limits& l = ctx_.limits;
    // What is left of each limit on its clock, as a wait.
    const std::uint64_t now = limits_now();
    auto until = [&](std::uint64_t since, std::chrono::milliseconds limit) {
        const std::uint64_t left = limit_ms(limit) - std::min(limit_ms(limit), elapsed_ms(since, now));
        budget = std::min<Clock::duration>(budget, milliseconds(left));
    };
    if (l.total) until(ctx_.started_ms, *l.total);
    if (!head_done_ && l.no_answer) until(ctx_.started_ms, *l.no_answer);
    if (head_done_ && l.no_data) until(last_data_ms_, *l.no_data);
    auto ms = std::chrono::ceil<milliseconds>(budget);
    return std::max(ms, milliseconds(1));
}

HopResult HopRun::run() {
    if (ctx_.cancel != nullptr && ctx_.cancel->is_cancelled()) fail(HttpErrorKind::Cancelled, "");
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) throw Error("could not start an HTTP transfer");
    configure();
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) throw Error("could not start an HTTP transfer");

    waker_ = std::make_shared<Waker>();
    waker_->multi = multi_;
    if (ctx_.cancel != nullptr) {
        cancel_registration_ = ctx_.cancel->on_cancel([w = waker_] { w->wake(); });
    }

    auto last_tick = Clock::now();
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        int running = 0;
        curl_multi_perform(multi_, &running);
        if (handler_failure_) std::rethrow_exception(handler_failure_);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished) break;

        check_limits();
        const auto now = Clock::now();
        if (now - last_tick >= ctx_.settings->tick) {
            last_tick = now;
            if (ctx_.handlers->on_tick) ctx_.handlers->on_tick();
        }
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_budget().count()), nullptr);
    }

    HopResult out;
    if (location_) {
        out.location = std::move(location_);
        out.summary.head = std::move(head_);
        return out;
    }
    if (refused_peer_) fail(HttpErrorKind::PeerRefused, *refused_peer_);
    if (found_closed_) return out;
    long answer_bytes = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_HEADER_SIZE, &answer_bytes) != CURLE_OK) answer_bytes = 1;
    if (!stopped_ && result != CURLE_OK) {
        std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(result);
        if (const int err = descriptors_exhausted(); err != 0) detail = os_error_text(err) + " (" + detail + ")";
        HttpErrorKind kind = kind_of(result);
        died_unanswered_ = kind == HttpErrorKind::Transport && answer_bytes == 0;
        if (kind == HttpErrorKind::ConnectTimeout) {
            detail = seconds_text(ctx_.limits.connect.value_or(milliseconds(300000)));
        }
        fail(kind, std::move(detail));
    }
    if (!head_done_) {
        died_unanswered_ = answer_bytes == 0;
        fail(HttpErrorKind::Transport, "the server closed the connection without an answer");
    }
    out.summary.head = std::move(head_);
    out.summary.body_bytes = body_bytes_;
    out.summary.stopped = stopped_;
    return out;
}

void HopRun::release() {
    if (waker_) waker_->detach();
    if (ctx_.cancel != nullptr && cancel_registration_ != 0) ctx_.cancel->unregister(cancel_registration_);
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

}  // namespace

std::uint64_t limit_clock_ms(const ClientSettings& settings) {
    if (settings.limit_clock != nullptr) return settings.limit_clock->monotonic_ms();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

HopResult run_hop(const HopContext& context, const Hop& hop) {
    {
        HopRun run(context, hop, false);
        try {
            HopResult result = run.run();
            if (!run.found_closed()) return result;
        } catch (const HttpError&) {
            // A checked request's new connection that broke off before any
            // answer is opened afresh, as curl does for a kept one: the
            // server may shed connections as they open.
            if (hop.check_peer == nullptr || !run.died_unanswered()) throw;
        }
    }
    // A server that closed the connection as it was opened (one ending, or
    // one shedding connections) is asked once more before it counts as lost.
    HopRun again(context, hop, true);
    HopResult result = again.run();
    if (again.found_closed())
        throw HttpError(HttpErrorKind::Transport, "the server closed the connection before the request was sent", false);
    return result;
}

}  // namespace velquor::net::detail
