#pragma once
// Reading a record from text and telling a failure's message apart from its place.
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace velquor::types::ai::testing {

// The bare message of a failed read, or "(read)" when it succeeded.
template <class T>
std::string read_error(std::string_view text) {
    try {
        (void)json::read_text<T>(text);
    } catch (const json::ReadError& e) {
        return e.message();
    }
    return "(read)";
}

// The full text with " at line L column C".
template <class T>
std::string read_error_with_place(std::string_view text) {
    try {
        (void)json::read_text<T>(text);
    } catch (const json::ReadError& e) {
        return e.context();
    }
    return "(read)";
}

}  // namespace velquor::types::ai::testing
