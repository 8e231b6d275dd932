#pragma once
// A plug-in of the shell: the scripts it puts into the app's pages and the
// commands the front end calls as "plugin:<name>|<command>". The access
// rules are checked before a command runs (PluginHost), so a handler only
// sees calls the rules allow.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app_handle.hpp"
#include "runtime/cancel_token.hpp"
#include "ipc/call.hpp"
#include "util/json/value.hpp"

namespace velquor::shell::plugins {

class AccessGate;

// A command answers JSON or raw bytes; it fails by throwing.
using PluginResult = std::variant<json::Value, ipc::ByteBody>;

// Where a command runs: on the door's main thread (window and process
// commands) or on the blocking pool (files, databases, downloads).
enum class RunOn : std::uint8_t { MainThread, BlockingPool };

struct PluginContext {
    AppHandle app;
    std::shared_ptr<AccessGate> gate;
    ipc::Caller caller;
    std::string command;  // the full name as called, for argument error texts
    // Cancelled when the exit begins: long work on the blocking pool (a
    // query, a download) watches it.
    runtime::CancelToken stop;
};

// args: the call's argument object, or null when it sent none.
using PluginHandler = std::function<PluginResult(PluginContext&, json::Object* args)>;

// How a command that answers later gives its answer: once, on the main
// thread, with a function that returns the result or throws the failure.
using PluginAnswer = std::function<void(std::function<PluginResult()> outcome)>;
// A main-thread command whose answer waits on something outside the app
// (the desktop's tray) without holding the main loop. A throw before it
// answers is the answer.
using PluginLaterHandler = std::function<void(PluginContext&, json::Object* args, PluginAnswer answer)>;

struct PluginCommand {
    std::string name;
    RunOn run_on = RunOn::BlockingPool;
    PluginHandler handler;
    PluginLaterHandler answers_later;  // set instead of `handler`; main thread only
};

struct Plugin {
    std::string name;
    std::vector<std::string> scripts;  // run in each app page at document start, after the channel's own
    std::vector<PluginCommand> commands;
};

}  // namespace velquor::shell::plugins
