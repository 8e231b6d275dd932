#pragma once
// The C++ source that links a built table into a program: the blob comes in
// through the assembler's .incbin (never as a giant array), the small arrays
// as constants, and one function returns the table.
#include <filesystem>
#include <string>
#include <string_view>

#include "built_table.hpp"

namespace velquor::asset_table {

// function: the qualified name to define, e.g.
// "velquor::config::embedded_front_end_table".
std::string table_source(const BuiltTable& table, std::string_view function, const std::filesystem::path& blob_file);

}  // namespace velquor::asset_table
