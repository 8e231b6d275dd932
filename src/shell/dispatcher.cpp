#include "shell/dispatcher.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "runtime/runtime.hpp"
#include "shell/dispatch_texts.hpp"
#include "util/error.hpp"

namespace velquor::shell {
namespace {

const char* source_word(ParamSource s) {
    switch (s) {
        case ParamSource::Argument: return "argument";
        case ParamSource::State: return "state";
        case ParamSource::AppHandle: return "application handle";
    }
    return "?";
}

Answer failure_answer(std::exception_ptr e) { return Answer::error(describe(e)); }

}  // namespace

Dispatcher::Dispatcher(AppHandle app, std::span<const CommandDecl> table, AccessPolicy policy)
    : app_(std::move(app)), table_(table), policy_(std::move(policy)) {
    entries_.reserve(table_.size());  // each row gets one body
}

const CommandDecl& Dispatcher::row(std::string_view name) const {
    for (const CommandDecl& decl : table_)
        if (decl.name == name) return decl;
    throw std::logic_error("command " + std::string(name) + " is not in the command table");
}

void Dispatcher::check_fits(const CommandDecl& decl, const std::vector<detail::ParamShape>& shapes) {
    auto params = decl.params();
    if (params.size() != shapes.size())
        throw std::logic_error("body of " + std::string(decl.name) + " takes " + std::to_string(shapes.size()) +
                               " parameters, the table lists " + std::to_string(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
        const ParamDecl& p = params[i];
        const detail::ParamShape& s = shapes[i];
        // Named only for a refusal: every start checks every row.
        const auto where = [&] {
            return std::string(decl.name) + " parameter " + std::to_string(i + 1) + " (" + std::string(p.name) + ")";
        };
        if (p.source != s.source)
            throw std::logic_error(where() + " is a " + source_word(p.source) + " in the table, the body takes a " +
                                   source_word(s.source));
        if (p.source == ParamSource::Argument) {
            bool nested = p.kind == ArgKind::List || p.kind == ArgKind::Map;
            if (p.kind != s.kind || (nested && p.element != s.element) ||
                (p.kind == ArgKind::Record && p.record != s.record))
                throw std::logic_error(where() + ": the body's type does not decode the table's kind");
        }
        if (p.source == ParamSource::State) {
            auto known = std::find_if(state_types_.begin(), state_types_.end(),
                                      [&](const auto& st) { return st.first == p.name; });
            if (known == state_types_.end()) state_types_.emplace_back(p.name, s.state);
            else if (known->second != s.state)
                throw std::logic_error(where() + ": another command takes a different type for this state");
        }
    }
}

void Dispatcher::insert(Entry entry) {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), entry.decl->name,
                               [](const Entry& e, std::string_view n) { return e.decl->name < n; });
    if (at != entries_.end() && at->decl->name == entry.decl->name)
        throw std::logic_error("command " + std::string(entry.decl->name) + " already has a body");
    entries_.insert(at, std::move(entry));
}

const Dispatcher::Entry* Dispatcher::find(std::string_view name) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const Entry& e, std::string_view n) { return e.decl->name < n; });
    return at != entries_.end() && at->decl->name == name ? &*at : nullptr;
}

bool Dispatcher::has_body(std::string_view name) const { return find(name) != nullptr; }

bool Dispatcher::dispatch(Call call) {
    const Entry* entry = find(call.name);
    if (!entry) return false;
    if (!policy_.allows(call.caller)) {
        call.respond(Answer::error(command_not_allowed_text(call.name)));
        return true;
    }
    if (entry->decl->mode == CommandMode::Async) {
        spawn_async(*entry, std::move(call));
        return true;
    }
    detail::Invocation inv{entry->decl->name, std::move(call.args), app_};
    Answer answer;
    try {
        answer = entry->sync(inv);
    } catch (...) {
        answer = failure_answer(std::current_exception());
    }
    call.respond(std::move(answer));
    return true;
}

void Dispatcher::spawn_async(const Entry& entry, Call call) {
    app_.runtime().spawn([run = entry.async, inv = detail::Invocation{entry.decl->name, std::move(call.args), app_},
                          respond = std::move(call.respond)]() mutable -> runtime::Task<> {
        Answer answer;
        try {
            answer = co_await run(std::move(inv));
        } catch (...) {
            answer = failure_answer(std::current_exception());
        }
        respond(std::move(answer));
    });
}

}  // namespace velquor::shell
