#pragma once
// The updater plug-in: check, download, install, download_and_install.
#include <memory>

#include "shell/plugins/plugin.hpp"
#include "shell/plugins/updater.hpp"

namespace velquor::shell::plugins {

// check answers null or {"version", "currentVersion", "date", "body"}; the
// others answer null once done. download and download_and_install send their
// progress as the event named by `onEvent`, when given.
Plugin updater_plugin(std::shared_ptr<Updater> updater);

}  // namespace velquor::shell::plugins
