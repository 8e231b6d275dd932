/*
 * Ties command bodies to the rows of a command table and routes calls to them. Adding a body looks
 * up its row, compares parameter shapes and files the entry in a hash index; a misfit throws
 * std::logic_error. A call is looked up, put to the access policy, then run on the calling thread
 * or in a spawned task, and on both paths a throwing body becomes an error answer. No lock guards
 * the index, so bodies must be in place before other threads look commands up.
 */
#include "shell/dispatcher.hpp"

#include <algorithm>
#include <cstring>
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

ipc::Answer failure_answer(std::exception_ptr e) { return ipc::Answer::error(describe(e)); }

// Marks a free slot, so no position in entries_ may reach this value.
constexpr std::uint32_t empty_slot = 0xFFFFFFFFu;

std::size_t slot_count(std::size_t commands) {
    // Stays a power of two, so that size - 1 works as a mask. For 20 commands the bound is 40: 16
    // grows to 32, then to 64.
    std::size_t n = 16;
    while (n < commands * 2) n *= 2;
    return n;
}

// Command names are short and differ mostly in their first and last bytes:
// the length and the first and last eight bytes are mixed, nothing more. A
// collision only costs another probe.
std::size_t name_hash(std::string_view name) noexcept {
    std::uint64_t head = 0, tail = 0;
    if (name.size() >= 8) {
        std::memcpy(&head, name.data(), 8);
        std::memcpy(&tail, name.data() + name.size() - 8, 8);
    } else if (!name.empty()) {
        // The bytes past a short name stay zero, and so does the tail; the length is mixed in as
        // well.
        std::memcpy(&head, name.data(), name.size());
    }
    std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ name.size()) * 0xFF51AFD7ED558CCDull;
    // The slot comes from the low bits, while multiplying carries differences upwards, so the high
    // bits are folded back down.
    return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

Dispatcher::Dispatcher(AppHandle app, std::span<const CommandDecl> table, ipc::AccessPolicy policy)
    : app_(std::move(app)), table_(table), policy_(std::move(policy)) {
    entries_.reserve(table_.size());  // each row gets one body
    slots_.assign(slot_count(table_.size()), empty_slot);
}

// Scans the whole table, which is fine for adding bodies; calls go through find. Entries keep a
// pointer to the row, so the table must outlive the dispatcher.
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
            // The element kind counts only for lists and maps, the record name only for records;
            // for other kinds a difference there is ignored.
            bool nested = p.kind == ArgKind::List || p.kind == ArgKind::Map;
            if (p.kind != s.kind || (nested && p.element != s.element) ||
                (p.kind == ArgKind::Record && p.record != s.record))
                throw std::logic_error(where() + ": the body's type does not decode the table's kind");
        }
        if (p.source == ParamSource::State) {
            auto known = std::find_if(state_types_.begin(), state_types_.end(),
                                      [&](const auto& st) { return st.first == p.name; });
            // The first body to take a state fixes its type for every later one.
            if (known == state_types_.end()) state_types_.emplace_back(p.name, s.state);
            else if (known->second != s.state)
                throw std::logic_error(where() + ": another command takes a different type for this state");
        }
    }
}

// Every body belongs to a row of the table and a row takes one body, so the
// slots never fill beyond half.
void Dispatcher::insert(Command entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = name_hash(entry.decl->name) & mask;
    for (; slots_[s] != empty_slot; s = (s + 1) & mask)
        if (entries_[slots_[s]].decl->name == entry.decl->name)
            throw std::logic_error("command " + std::string(entry.decl->name) + " already has a body");
    // The position the entry is about to get, so this must come before push_back.
    slots_[s] = static_cast<std::uint32_t>(entries_.size());
    // Does not reallocate, as the constructor reserved a place per row; pointers from find
    // therefore stay valid.
    entries_.push_back(std::move(entry));
}

const Dispatcher::Command* Dispatcher::find(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    // Entries are never removed, so the first free slot proves the name absent: insert would have
    // used it.
    for (std::size_t s = name_hash(name) & mask; slots_[s] != empty_slot; s = (s + 1) & mask) {
        const Command& e = entries_[slots_[s]];
        if (e.decl->name == name) return &e;
    }
    return nullptr;
}

bool Dispatcher::has_body(std::string_view name) const { return find(name) != nullptr; }

bool Dispatcher::dispatch(ipc::Call&& call) {
    const Command* command = find(call.name);
    if (!command) return false;
    dispatch(*command, std::move(call));
    return true;
}

void Dispatcher::dispatch(const Command& command, ipc::Call&& call) {
    if (!policy_.allows(call.caller)) {
        call.respond(ipc::Answer::error(command_not_allowed_text(call.name)));
        return;
    }
    if (command.decl->mode == CommandMode::Async) {
        spawn_async(command, std::move(call));
        return;
    }
    detail::Invocation inv{command.decl->name, std::move(call.args), app_};
    call.respond(answer_sync(command.sync, inv));
}

// Catches only what the body throws; the caller responds outside this try, so a throwing respond
// causes no second answer.
ipc::Answer Dispatcher::answer_sync(const SyncRun& run, detail::Invocation& inv) {
    try {
        return run(inv);
    } catch (...) {
        return failure_answer(std::current_exception());
    }
}

void Dispatcher::spawn_async(const Command& entry, ipc::Call call) {
    // The task owns a copy of the body and the moved arguments and responder, since the call
    // itself ends with this function. The coroutine reads them from the closure, which must live
    // until it finishes.
    app_.runtime().spawn([run = entry.async, inv = detail::Invocation{entry.decl->name, std::move(call.args), app_},
                          respond = std::move(call.respond)]() mutable -> runtime::Task<> {
        ipc::Answer answer;
        try {
            answer = co_await run(std::move(inv));
        } catch (...) {
            answer = failure_answer(std::current_exception());
        }
        respond(std::move(answer));
    });
}

}  // namespace velquor::shell
