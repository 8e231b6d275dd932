// One run of offline_lab_download: check, mark, stage, gather, install.
#include "modules/offline_labs/lab_download.hpp"

#include <cerrno>
#include <exception>
#include <optional>

#include "modules/offline_labs/lab_download_context.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"
#include "util/writer_lock.hpp"

namespace velquor::offline_labs {
namespace {

// The blocking start of a run: the key, the previous index, the staging
// folder and the client.
void prepare_run(LabDownloadContext& ctx, const LabPackage& package) {
    OfflineLabs& labs = ctx.labs;
    labs.cipher().cipher();  // nothing is created or fetched without the key
    ctx.lab_id = package.lab_id;
    ctx.previous = load_lab_index(labs, package.lab_id);

    try {
        folders::create_folders(labs.root());
    } catch (const Error& e) {
        throw Error(std::string(texts::kCannotCreateRoot) + e.context());
    }
    // A fresh name each try: a start-up clean-up of another instance may take
    // one in the instant before its lock is held.
    std::filesystem::path staging;
    for (int tries = 3; !ctx.staging_lock; --tries) {
        staging = lab_side_folder(labs.root(), package.lab_id, "staging");
        ctx.staging_lock = create_locked_folder(staging);
        if (!ctx.staging_lock && (errno != ENOENT || tries == 1))
            throw Error(std::string(texts::kCannotCreateStaging) + os_error_text(errno));
    }
    try {
        ctx.client = std::make_unique<net::HttpClient>(labs.download_client());
    } catch (const Error& e) {
        folders::remove_folder_quietly(staging);
        throw Error(std::string(texts::kCannotStart) + e.context());
    }
    ctx.staging = staging;
    ctx.installed = lab_folder(labs.root(), package.lab_id);
    ctx.total_files = package.files.size();
    for (const PackageFile& file : package.files) ctx.total_bytes += file.size;  // checked: no overflow
}

LabIndex new_index(const LabPackage& package, std::vector<LabFileResult> results) {
    LabIndex index{package.lab_id, package.name, package.entry, package.updated_at, package.issued_at, {}};
    for (auto& [path, stored] : results) index.files.insert_or_assign(std::move(path), std::move(stored));
    return index;
}

}  // namespace

runtime::Task<LabSummary> offline_lab_download(shell::AppHandle app, std::shared_ptr<OfflineLabs> labs,
                                               LabPackage package) {
    validate_lab_package(package);
    // Declared first, so the mark goes last, after the staging folder.
    LabDownloadGuard guard = mark_lab_downloading(*labs, package.lab_id);
    runtime::Runtime& rt = app.runtime();
    LabDownloadContext ctx(app, *labs);

    auto prepare = [&ctx, &package] { prepare_run(ctx, package); };
    co_await rt.spawn_blocking(std::move(prepare));

    std::exception_ptr failure;
    std::optional<LabSummary> summary;
    try {
        std::vector<LabFileResult> results = co_await gather_lab_files(rt, ctx, package.files);
        auto install = [&] { return install_lab(*labs, ctx.staging, new_index(package, std::move(results))); };
        summary = co_await rt.spawn_blocking(std::move(install));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto cleanup = [&ctx] { folders::remove_folder_quietly(ctx.staging); };
        co_await rt.spawn_blocking(std::move(cleanup));
        std::rethrow_exception(failure);
    }
    co_return std::move(*summary);
}

}  // namespace velquor::offline_labs
