// The files of one run, four in flight, started in listing order.
#include <exception>
#include <mutex>

#include <asio/experimental/awaitable_operators.hpp>

#include "modules/offline_labs/lab_download.hpp"
#include "modules/offline_labs/lab_download_context.hpp"

namespace velquor::offline_labs {
namespace {

class LabFileJobs {
public:
    explicit LabFileJobs(const std::vector<PackageFile>& files) : files_(files) { results_.reserve(files.size()); }

    // The next file of the listing, or the end (also once a file failed).
    std::optional<LabFileJob> next_lab_file_job() {
        std::lock_guard lock(mutex_);
        if (failure_ || next_ == files_.size()) return std::nullopt;
        return make_lab_file_job(files_[next_++]);
    }
    void finished(LabFileResult result) {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
    }
    // Only the first failure counts; the others are what stopping it caused.
    void failed(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
    }

    std::vector<LabFileResult> take_results() {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        return std::move(results_);
    }

private:
    const std::vector<PackageFile>& files_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    std::exception_ptr failure_;
    std::vector<LabFileResult> results_;
};

// One file at a time, each its own job on the transfer pool (two runs at
// once leave the blocking pool free for other work): once the runtime stops
// taking jobs (at exit) no further file starts.
runtime::Task<void> lane(runtime::Runtime& rt, LabFileJobs& jobs, LabDownloadContext& ctx) {
    while (std::optional<LabFileJob> job = jobs.next_lab_file_job()) {
        auto work = [&job, &ctx](const runtime::CancelToken& abandoned) {
            // An abandoned run drops its requests too.
            const auto registration = abandoned.on_cancel([&ctx] { ctx.stop.cancel(); });
            try {
                LabFileResult result = download_lab_file(*job, ctx);
                abandoned.unregister(registration);
                return result;
            } catch (...) {
                abandoned.unregister(registration);
                throw;
            }
        };
        bool failed = false;
        try {
            jobs.finished(co_await rt.spawn_transfer(std::move(work)));
        } catch (...) {
            jobs.failed(std::current_exception());
            ctx.stop.cancel();
            failed = true;
        }
        if (failed) break;
    }
}

}  // namespace

runtime::Task<std::vector<LabFileResult>> gather_lab_files(runtime::Runtime& rt, LabDownloadContext& ctx,
                                                           const std::vector<PackageFile>& files) {
    using namespace asio::experimental::awaitable_operators;
    static_assert(kFilesInFlight == 4, "one lane per file in flight");
    LabFileJobs jobs(files);
    auto one = lane(rt, jobs, ctx);
    auto two = lane(rt, jobs, ctx);
    auto three = lane(rt, jobs, ctx);
    auto four = lane(rt, jobs, ctx);
    co_await (std::move(one) && std::move(two) && std::move(three) && std::move(four));
    co_return jobs.take_results();
}

}  // namespace velquor::offline_labs
