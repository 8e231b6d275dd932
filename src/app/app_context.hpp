#pragma once
// The record built once at start-up and handed to the shell: the built-in
// configuration, the embedded front end and the resolved access rules.
// The configuration subsystem fills it; the core only builds and passes it.
#include <string>

namespace velquor::app {

struct AppContext {
    std::string identifier;  // names the application's data folder
};

AppContext build_app_context();

}  // namespace velquor::app
