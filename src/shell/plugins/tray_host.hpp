#pragma once
// Whether the desktop shows tray icons: a StatusNotifierItem host known to
// the session bus's org.kde.StatusNotifierWatcher.
namespace velquor::shell::plugins {

// Throws velquor::Error "no system tray: …" with the reason (no session
// bus, no watcher, no host registered with it). Waits at most two seconds.
void require_tray_host();

}  // namespace velquor::shell::plugins
