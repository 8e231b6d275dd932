#pragma once
// Names inside the labs root, shared by the store, the file server and the
// download.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::offline_labs {

// A decimal signed 64-bit integer: optional "+" or "-", one or more digits
// (leading zeros allowed), nothing else, within range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept;

// "<root>/<id>", the id in canonical decimal.
std::filesystem::path lab_folder(const std::filesystem::path& root, std::int64_t id);
// "<root>/<id>.<kind>-<fresh uuid>" for kind "staging" or "old".
std::filesystem::path lab_side_folder(const std::filesystem::path& root, std::int64_t id, std::string_view kind);

// "mivolab/<id>#index".
std::string lab_index_aad(std::int64_t id);

inline constexpr std::string_view kIndexFileName = "index.bin";

}  // namespace velquor::offline_labs
