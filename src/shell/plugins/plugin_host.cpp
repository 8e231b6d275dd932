/*
 * Takes a plug-in call from its full name to one answer through the caller's responder. `call`
 * asks the gate first, then splits the name, finds the command and checks the payload, and only
 * then runs the handler in one of three ways: answering later, directly on the calling thread, or
 * on the blocking pool. Exceptions from handlers are turned into error answers by `run_command`
 * and `run_later`. The gate is shared with each command's context, and `call` refuses everything
 * until `set_access_rules` has created it.
 */
#include "shell/plugins/plugin_host.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "runtime/runtime.hpp"
#include "shell/dispatch_texts.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"

namespace velquor::shell::plugins {
namespace {

ipc::Answer to_answer(PluginResult result) {
    if (auto* bytes = std::get_if<ipc::ByteBody>(&result)) return ipc::Answer::bytes(bytes->bytes);
    return ipc::Answer::json(json::write(std::get<json::Value>(result)));
}

ipc::Answer run_command(const PluginHandler& handler, PluginContext& context, json::Value& args) {
    try {
        // Arguments that are not a JSON object reach the handler as null, the same as a call
        // without any.
        return to_answer(handler(context, args.is_object() ? &args.as_object() : nullptr));
    } catch (...) {
        return ipc::Answer::error(describe(std::current_exception()));
    }
}

// The first answer goes to the caller; a throw after it changes nothing.
void run_later(const PluginLaterHandler& handler, PluginContext& context, json::Value& args, ipc::Responder respond) {
    // The responder sits in a shared optional because the handler may keep copies of the answer
    // function long after this function has returned. All copies see the same slot, so the first
    // to answer empties it for the rest.
    auto once = std::make_shared<std::optional<ipc::Responder>>(std::move(respond));
    auto answer = [once](ipc::Answer a) {
        if (!*once) return;
        ipc::Responder r = std::move(**once);
        // The slot is emptied before the responder runs, so an answer given again from inside it
        // finds nothing to send.
        once->reset();
        r(std::move(a));
    };
    try {
        handler(context, args.is_object() ? &args.as_object() : nullptr,
                [answer](std::function<PluginResult()> outcome) {
                    // `outcome` is run here, so a failure it throws becomes the answer and does
                    // not escape into whoever called back.
                    try {
                        answer(to_answer(outcome()));
                    } catch (...) {
                        answer(ipc::Answer::error(describe(std::current_exception())));
                    }
                });
    } catch (...) {
        // If the handler had already answered before throwing, the slot is empty and this does
        // nothing.
        answer(ipc::Answer::error(describe(std::current_exception())));
    }
}

}  // namespace

std::optional<PluginName> split_plugin_name(std::string_view name) {
    if (!name.starts_with(kPluginPrefix)) return std::nullopt;
    name.remove_prefix(kPluginPrefix.size());
    // The first bar splits, so "plugin:a|b|c" gives "a" and "b|c". Both parts are views into the
    // caller's text and must not outlive it.
    auto bar = name.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return PluginName{name.substr(0, bar), name.substr(bar + 1)};
}

bool is_plugin_name(std::string_view name) { return name.starts_with(kPluginPrefix); }

PluginHost::PluginHost(AppHandle app) : app_(std::move(app)) {}

void PluginHost::set_access_rules(config::AccessRules rules) {
    // A new gate replaces the old one, but contexts already made hold their own shared pointer and
    // keep the earlier rules.
    gate_ = std::make_shared<AccessGate>(std::move(rules), app_);
}

void PluginHost::add(Plugin plugin) {
    for (const auto& p : plugins_)
        if (p.name == plugin.name) throw std::logic_error("plug-in " + plugin.name + " is registered twice");
    plugins_.push_back(std::move(plugin));
}

std::vector<std::string> PluginHost::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& p : plugins_) names.push_back(p.name);
    return names;
}

std::vector<std::string> PluginHost::scripts() const {
    std::vector<std::string> all;
    for (const auto& p : plugins_) all.insert(all.end(), p.scripts.begin(), p.scripts.end());
    return all;
}

// The pointer leads into `plugins_`, so a later `add` may leave it dangling. It is for use within
// the current call.
const PluginCommand* PluginHost::find(std::string_view plugin, std::string_view command) const {
    for (const auto& p : plugins_) {
        if (p.name != plugin) continue;
        for (const auto& c : p.commands)
            if (c.name == command) return &c;
    }
    return nullptr;
}

void PluginHost::call(const std::string& name, ipc::CallArgs args, const ipc::Caller& caller, ipc::Responder respond) {
    try {
        // The rules come before the lookup, so a caller that is not allowed gets the same refusal
        // whether or not the command exists.
        if (!gate_) throw Error(command_not_allowed_text(name));
        gate_->require(name, caller);
    } catch (...) {
        respond(ipc::Answer::error(describe(std::current_exception())));
        return;
    }
    auto parts = split_plugin_name(name);
    const PluginCommand* command = parts ? find(parts->plugin, parts->command) : nullptr;
    if (!command) {
        respond(ipc::Answer::error(command_not_found_text(name)));
        return;
    }
    if (std::holds_alternative<ipc::RawPayload>(args)) {
        respond(ipc::Answer::error("command " + name + " expected a JSON object but the IPC call used a bytes payload"));
        return;
    }
    PluginContext context{app_, gate_, caller, name, app_.runtime().exit_token()};
    json::Value values = std::move(std::get<json::Value>(args));

    if (command->answers_later) {
        run_later(command->answers_later, context, values, std::move(respond));
        return;
    }
    if (command->run_on == RunOn::MainThread) {
        respond(run_command(command->handler, context, values));
        return;
    }
    runtime::Runtime& rt = app_.runtime();
    // The task owns copies of the handler, context and arguments, because `call` returns before
    // the work is done and `command` points into the host's list.
    rt.spawn([&rt, handler = command->handler, context = std::move(context), values = std::move(values),
              respond = std::move(respond)]() mutable -> runtime::Task<> {
        auto job = [&](const runtime::CancelToken& stop) {
            // The pool's own token replaces the exit token set above, so the handler watches the
            // one given to this job.
            context.stop = stop;
            return run_command(handler, context, values);
        };
        ipc::Answer answer = co_await rt.spawn_blocking(std::move(job));
        respond(std::move(answer));
    });
}

}  // namespace velquor::shell::plugins
