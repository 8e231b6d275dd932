#pragma once
// The records of the offline labs and their JSON forms: the sealed index of
// an installed lab, what the front end is told about a lab, the download
// listing it sends, and the progress of a download.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json/record.hpp"

namespace velquor::offline_labs {

// One file of an installed lab.
struct StoredFile {
    std::string blob;  // name of the sealed file inside the lab folder
    std::uint64_t size = 0;
    std::string md5;  // lower-case hex of the content
    std::optional<std::string> content_type;
    std::optional<std::string> content_encoding;  // the stored content is in this coding
};

constexpr auto json_record(json::Tag<StoredFile>) {
    using json::field;
    return json::record("StoredFile", field("blob", &StoredFile::blob), field("size", &StoredFile::size),
                        field("md5", &StoredFile::md5), field("content_type", &StoredFile::content_type),
                        field("content_encoding", &StoredFile::content_encoding));
}

// The plain content of a lab's "index.bin". Files are keyed by their path
// within the lab, in byte order.
struct LabIndex {
    std::int64_t lab_id = 0;
    std::string name;
    std::string entry;
    std::string updated_at;
    std::string downloaded_at;
    std::map<std::string, StoredFile> files;
};

constexpr auto json_record(json::Tag<LabIndex>) {
    using json::field;
    return json::record("LabIndex", field("lab_id", &LabIndex::lab_id), field("name", &LabIndex::name),
                        field("entry", &LabIndex::entry), field("updated_at", &LabIndex::updated_at),
                        field("downloaded_at", &LabIndex::downloaded_at), field("files", &LabIndex::files));
}

// What the front end is told about an installed lab.
struct LabSummary {
    std::int64_t lab_id = 0;
    std::string name;
    std::string entry;
    std::string updated_at;
    std::string downloaded_at;
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;

    friend bool operator==(const LabSummary&, const LabSummary&) = default;
};

constexpr auto json_record(json::Tag<LabSummary>) {
    using json::field;
    return json::record("LabSummary", field("lab_id", &LabSummary::lab_id), field("name", &LabSummary::name),
                        field("entry", &LabSummary::entry), field("updated_at", &LabSummary::updated_at),
                        field("downloaded_at", &LabSummary::downloaded_at),
                        field("total_size", &LabSummary::total_size),
                        field("file_count", &LabSummary::file_count));
}

// One file of a download listing.
struct PackageFile {
    std::string path;
    std::uint64_t size = 0;
    std::optional<std::string> md5;  // hex in either case; none or empty: not checked, never reused
    std::string url;
};

constexpr auto json_record(json::Tag<PackageFile>) {
    using json::field;
    return json::record("PackageFile", field("path", &PackageFile::path), field("size", &PackageFile::size),
                        field("md5", &PackageFile::md5), field("url", &PackageFile::url));
}

// The download listing the front end sends (argument `package`).
struct LabPackage {
    std::int64_t lab_id = 0;
    std::string name;
    std::string updated_at;
    std::string issued_at;
    std::string entry;
    std::vector<PackageFile> files;
};

constexpr auto json_record(json::Tag<LabPackage>) {
    using json::field;
    return json::record("LabPackage", field("lab_id", &LabPackage::lab_id), field("name", &LabPackage::name),
                        field("updated_at", &LabPackage::updated_at), field("issued_at", &LabPackage::issued_at),
                        field("entry", &LabPackage::entry), field("files", &LabPackage::files));
}

// Payload of "offline-lab-progress", sent once per finished file.
struct LabProgress {
    std::int64_t lab_id = 0;
    std::uint64_t done_files = 0;
    std::uint64_t total_files = 0;
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
};

constexpr auto json_record(json::Tag<LabProgress>) {
    using json::field;
    return json::record("LabProgress", field("lab_id", &LabProgress::lab_id),
                        field("done_files", &LabProgress::done_files),
                        field("total_files", &LabProgress::total_files),
                        field("done_bytes", &LabProgress::done_bytes),
                        field("total_bytes", &LabProgress::total_bytes));
}

}  // namespace velquor::offline_labs
