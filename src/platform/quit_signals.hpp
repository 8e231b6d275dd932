#pragma once
// The signals that ask the app to quit (the desktop's log-out, a terminal's
// Ctrl+C, a plain kill), held back across a moment that must not be cut: a
// signal that comes meanwhile waits, and a blocked signal stays blocked and
// waiting across an exec, where a handler would not survive.
#include <signal.h>

namespace velquor::platform {

// SIGTERM, SIGINT, SIGHUP.
sigset_t quit_signal_set() noexcept;

// Held back on this thread until let through (across an exec too).
void hold_quit_signals() noexcept;
void let_quit_signals_through() noexcept;

}  // namespace velquor::platform
