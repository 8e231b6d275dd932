#pragma once
// Reading helpers shared by the attempt record tests.
#include <string>
#include <string_view>

#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"

namespace velquor::types::attempts::testing {

// The reader's message (without its place) for text that must be refused,
// or "(read)" when the text was accepted.
template <class T>
std::string text_error(std::string_view text) {
    try {
        (void)json::read_text<T>(text);
    } catch (const json::ReadError& e) {
        return e.message();
    }
    return "(read)";
}

// The same for a value parsed first, as the dispatcher reads arguments.
template <class T>
std::string value_error(std::string_view text) {
    try {
        (void)json::read_value<T>(json::parse(text));
    } catch (const json::ReadError& e) {
        return e.message();
    }
    return "(read)";
}

template <class T>
bool reads(std::string_view text) {
    return text_error<T>(text) == "(read)";
}

}  // namespace velquor::types::attempts::testing
