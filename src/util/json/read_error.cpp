/*
 * Builds the full text for the base class and keeps the bare message apart.
 */
#include "util/json/read_error.hpp"

namespace velquor::json {

ReadError::ReadError(std::string message) : velquor::Error(message), message_(std::move(message)) {}

// The base is initialised first, so message is still whole there.
ReadError::ReadError(std::string message, std::size_t line, std::size_t column)
    : velquor::Error(message + " at line " + std::to_string(line) + " column " + std::to_string(column)),
      message_(std::move(message)),
      line_(line),
      column_(column) {}

}  // namespace velquor::json
