#pragma once
// The failure of every JSON reader: one message text, plus the place where the
// reader stopped when it read from text. context() is the message followed by
// " at line L column C" when there is a place, else the message alone.
#include <cstddef>
#include <string>

#include "util/error.hpp"

namespace velquor::json {

class ReadError : public velquor::Error {
public:
    explicit ReadError(std::string message);
    ReadError(std::string message, std::size_t line, std::size_t column);

    // The message without the place.
    const std::string& message() const noexcept { return message_; }
    bool has_position() const noexcept { return line_ != 0; }
    std::size_t line() const noexcept { return line_; }      // 1-based; 0 without a place
    std::size_t column() const noexcept { return column_; }  // bytes before the place on its line

private:
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

}  // namespace velquor::json
