#pragma once
// A pseudo terminal with one program on its terminal side.
//
//   Pty pty = Pty::open({.rows = 30, .cols = 120});
//   Child shell = pty.spawn({.program = terminal_shell().program, ...});
//   PipeReader out = pty.reader();     // as many as wanted
//   PipeWriter in = pty.take_writer(); // once
//   // `pty` may now go: the reader and writer keep the terminal open.
//
// The program gets a session of its own with the terminal as its controlling
// terminal and as its standard input, output and error (the command's Stdio
// settings are not used). Its output and error output arrive as one stream.
// Once it and everything it started have closed the terminal, reads report
// end of stream. Failures throw velquor::Error with the system's text.
#include <cstdint>

#include "platform/pipe.hpp"
#include "platform/process.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform {

struct PtySize {
    std::uint16_t rows = 30;
    std::uint16_t cols = 120;
};

class Pty {
public:
    static Pty open(PtySize size);

    // Starts the program on the terminal side. One program per terminal:
    // the application's copy of the terminal side is closed afterwards, so
    // that the end of the program's output can be seen.
    Child spawn(const Command& command);

    // A new reader of what the program writes (a duplicate of the master).
    PipeReader reader();
    // The writer of the program's input; the second call throws.
    PipeWriter take_writer();

private:
    Pty(UniqueFd master, UniqueFd slave) noexcept : master_(std::move(master)), slave_(std::move(slave)) {}
    UniqueFd master_;
    UniqueFd slave_;
    bool writer_taken_ = false;
};

}  // namespace velquor::platform
