#pragma once
// Internal to the window door: the one web context all of the door's web
// views share. WebKit keeps a page's website data (local storage, IndexedDB,
// cookies, service workers) and its caches where the context's data
// manager says; by default that is ~/.local/share/<program> and
// ~/.cache/<program>, outside the app's data folder and under another name,
// so the context names folders of the app's own.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace velquor::shell::gtk {

// A new context (the caller holds its reference) whose website data goes to
// <web_data_dir>/data and caches to <web_data_dir>/cache; WebKit makes them
// when it first writes. With an empty path nothing is written: the data
// lives in memory for the run.
WebKitWebContext* make_web_context(const std::filesystem::path& web_data_dir);

}  // namespace velquor::shell::gtk
