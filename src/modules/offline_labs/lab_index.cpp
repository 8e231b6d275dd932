// A lab's sealed index: reading it (through the cache) and its summary.
#include <cerrno>
#include <variant>

#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/lab_index_read.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "util/error.hpp"
#include "util/json/record.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"

namespace velquor::offline_labs {
namespace {

// The outcome is for the caller, the text for the log; read_lab_index logs it and
// read_lab_index_at drops it.
struct Failure {
    IndexOutcome outcome;
    std::string text;
};

// Reads, opens, parses and then compares the id, and turns the Error of each step into a Failure
// that tells a damaged index from one that could not be read this time.
std::variant<std::shared_ptr<const LabIndex>, Failure> read_from_disk(OfflineLabs& labs, std::int64_t id,
                                                                       const std::filesystem::path& folder) {
    folders::ReadResult file = folders::read_whole_file(folder / kIndexFileName);
    if (file.error != 0) {
        // Both callers have checked that the folder is there, so ENOENT normally means a lab
        // folder without its index.
        return Failure{file.error == ENOENT ? IndexOutcome::Missing : IndexOutcome::Unreadable,
                       std::string(texts::kIndexUnreadable) + os_error_text(file.error)};
    }
    std::vector<std::uint8_t> plain;
    try {
        plain = open_lab_blob(labs, lab_index_aad(id), file.bytes);
    } catch (const Error& e) {
        // Only these two texts say that the file itself is bad; any other error counts as
        // Unreadable. The match is on the exact text, so an error raised with another wording
        // would change the outcome.
        const bool damaged = e.context() == texts::kTruncated || e.context() == texts::kNotAuthentic;
        return Failure{damaged ? IndexOutcome::Damaged : IndexOutcome::Unreadable, e.context()};
    }
    auto index = std::make_shared<LabIndex>();
    try {
        *index = json::read_text<LabIndex>(
            std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    } catch (const Error& e) {
        return Failure{IndexOutcome::Damaged, std::string(texts::kIndexMalformed) + e.context()};
    }
    // An index that names lab 7 but is read for lab 8 is taken as damaged, even though it opened
    // and parsed.
    if (index->lab_id != id) return Failure{IndexOutcome::Damaged, std::string(texts::kIndexOtherLab)};
    return std::shared_ptr<const LabIndex>(std::move(index));
}

}  // namespace

// A cached index is returned without a look at the disk. Only a successful read is cached, so
// after a failure the next call tries the disk again, and logs again if it still fails.
IndexRead read_lab_index(OfflineLabs& labs, std::int64_t id) {
    if (auto cached = labs.cached_index(id)) return {IndexOutcome::Found, std::move(cached)};

    const std::filesystem::path folder = lab_folder(labs.root(), id);
    if (!folders::is_folder(folder)) return {IndexOutcome::NotInstalled, nullptr};

    auto read = read_from_disk(labs, id, folder);
    if (auto* failure = std::get_if<Failure>(&read)) {
        log::warn(texts::kLogTarget, "[offline labs] lab {}: {}", id, failure->text);
        return {failure->outcome, nullptr};
    }
    auto index = std::get<std::shared_ptr<const LabIndex>>(std::move(read));
    labs.cache_index(id, index);
    return {IndexOutcome::Found, std::move(index)};
}

// Leaves the cache alone both ways: it is keyed by id only, so an index read from some other
// folder could otherwise be handed out as the installed one.
IndexRead read_lab_index_at(OfflineLabs& labs, std::int64_t id, const std::filesystem::path& folder) {
    if (!folders::is_folder(folder)) return {IndexOutcome::NotInstalled, nullptr};
    auto read = read_from_disk(labs, id, folder);
    if (auto* failure = std::get_if<Failure>(&read)) return {failure->outcome, nullptr};
    return {IndexOutcome::Found, std::get<std::shared_ptr<const LabIndex>>(std::move(read))};
}

// Null for every outcome but Found. prepare_run then has no earlier copy to reuse from, and
// serve_lab_file answers 404.
std::shared_ptr<const LabIndex> load_lab_index(OfflineLabs& labs, std::int64_t id) {
    return read_lab_index(labs, id).index;
}

// Adds up the sizes recorded in the index, which are those of the files before sealing, so the
// blobs on disk take more. Files of 300 and 500 bytes give a total of 800 and a count of 2; an
// index without files gives zero for both.
LabSummary lab_summary(const LabIndex& index) {
    std::uint64_t total = 0;
    for (const auto& [path, file] : index.files) total += file.size;
    return LabSummary{index.lab_id,      index.name, index.entry, index.updated_at, index.downloaded_at,
                      total,             static_cast<std::uint64_t>(index.files.size())};
}

}  // namespace velquor::offline_labs
