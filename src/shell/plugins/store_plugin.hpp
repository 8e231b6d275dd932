#pragma once
// The key/value-store plug-in, registered with its default settings. The
// access rules give the front end none of its commands (the app's own
// store commands keep "store.json"), so it offers none.
#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins {

Plugin store_plugin();

}  // namespace velquor::shell::plugins
