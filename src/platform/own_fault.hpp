#pragma once
// Telling a crash of this process from its being ended from outside: the
// crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP)
// that the kernel sends for one of its own instructions, or that it raises
// itself (as abort() does), are its own fault; the same signal sent by
// another process, and a SIGKILL, are not, and are never seen here.
namespace velquor::platform {

// From now on, `note` (async-signal-safe, called once at most) runs when
// this process ends by a fault of its own; the signal then takes its
// course as it would have (a handler set before this one runs). Once per
// process; a later call changes nothing.
void on_own_fault(void (*note)() noexcept);

}  // namespace velquor::platform
