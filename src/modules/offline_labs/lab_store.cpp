// Listing, removing and installing labs.
#include <algorithm>

#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/lab_index_read.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "util/error.hpp"
#include "util/json/record.hpp"

namespace velquor::offline_labs {
namespace fs = std::filesystem;

namespace {

// Only a lab whose index is gone or damaged is cleared away; one that merely
// failed to read this time is kept for the next listing.
bool clears_the_lab(IndexOutcome outcome) {
    return outcome == IndexOutcome::Missing || outcome == IndexOutcome::Damaged;
}

// Where the kernel cannot exchange: the old copy aside, the new one in. A
// kill between the two renames is mended at the next start.
void swap_in_two_renames(OfflineLabs& labs, std::int64_t id, const fs::path& staging, const fs::path& target,
                         bool had_copy) {
    const fs::path old_copy = lab_side_folder(labs.root(), id, "old");
    if (had_copy) {
        try {
            folders::rename_entry(target, old_copy);
        } catch (const Error& e) {
            throw Error(std::string(texts::kCannotReplace) + e.context());
        }
    }
    try {
        folders::rename_entry(staging, target);
    } catch (const Error& e) {
        if (had_copy) {
            try {
                folders::rename_entry(old_copy, target);
            } catch (const Error&) {
            }
        }
        throw Error(std::string(texts::kCannotInstall) + e.context());
    }
    folders::sync_folder(labs.root());
    if (had_copy) folders::remove_folder_quietly(old_copy);
}

}  // namespace

std::vector<LabSummary> list_labs(OfflineLabs& labs) {
    const std::vector<std::int64_t> ids = list_lab_ids(labs);
    if (ids.empty()) return {};
    labs.cipher().cipher();  // its failure text is the answer; nothing is touched

    std::vector<LabSummary> summaries;
    for (const std::int64_t id : ids) {
        IndexRead read = read_lab_index(labs, id);
        if (read.index) {
            summaries.push_back(lab_summary(*read.index));
            continue;
        }
        if (!clears_the_lab(read.outcome) || labs.is_downloading(id)) continue;
        try {
            remove_lab(labs, id);
        } catch (const Error&) {
        }
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const LabSummary& a, const LabSummary& b) { return a.lab_id < b.lab_id; });
    return summaries;
}

void remove_lab(OfflineLabs& labs, std::int64_t id) {
    if (labs.is_downloading(id)) throw Error(std::string(texts::kLabDownloading));
    labs.forget_index(id);

    const fs::path folder = lab_folder(labs.root(), id);
    if (!folders::exists(folder)) return;
    // Not "old": a removal cut short must not be brought back at start-up.
    const fs::path trash = lab_side_folder(labs.root(), id, "trash");
    try {
        folders::rename_entry(folder, trash);
    } catch (const Error& e) {
        throw Error(std::string(texts::kCannotRemove) + e.context());
    }
    folders::sync_folder(labs.root());
    folders::remove_folder_quietly(trash);
}

LabSummary install_lab(OfflineLabs& labs, const fs::path& staging, LabIndex index) {
    const std::int64_t id = index.lab_id;
    const std::string plain = json::write_text(index);
    const std::vector<std::uint8_t> sealed = seal_lab_blob(
        labs, lab_index_aad(id), std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    try {
        folders::write_file_synced(staging / kIndexFileName, sealed);
    } catch (const Error& e) {
        throw Error(std::string(texts::kCannotWriteIndex) + e.context());
    }
    folders::sync_folder(staging);

    const fs::path target = lab_folder(labs.root(), id);
    const bool had_copy = folders::exists(target);
    // One step where the kernel has it: "<id>" is the old copy or the new,
    // never missing, and the staging name then holds the old copy.
    bool exchanged = false;
    if (had_copy) {
        try {
            exchanged = folders::exchange_entries(staging, target);
        } catch (const Error& e) {
            throw Error(std::string(texts::kCannotReplace) + e.context());
        }
    }
    if (exchanged) {
        folders::sync_folder(labs.root());
        folders::remove_folder_quietly(staging);
    } else {
        swap_in_two_renames(labs, id, staging, target, had_copy);
    }

    LabSummary summary = lab_summary(index);
    labs.cache_index(id, std::make_shared<const LabIndex>(std::move(index)));
    return summary;
}

}  // namespace velquor::offline_labs
