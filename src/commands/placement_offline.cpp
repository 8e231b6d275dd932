// Vault, placement-attempt and answer-key commands.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/families.hpp"
#include "modules/offline_attempts/answer_key_store.hpp"
#include "modules/offline_attempts/attempt_commands.hpp"
#include "modules/offline_attempts/attempt_engine.hpp"
#include "modules/offline_attempts/attempt_lists.hpp"
#include "modules/offline_attempts/attempt_sync.hpp"
#include "modules/offline_attempts/key_download.hpp"
#include "modules/offline_vault/vault_commands.hpp"
#include "runtime/runtime.hpp"

namespace velquor::commands {

namespace {

using offline_attempts::AttemptEngine;
using offline_vault::OfflineVault;
using types::attempts::AttemptState;
using Vault = std::shared_ptr<OfflineVault>;
using Engine = std::shared_ptr<AttemptEngine>;

// Vault work of an asynchronous command goes to the blocking pool, so a
// wait for the engine's lock or a slow disk never holds an I/O thread.
template <typename F>
auto on_blocking_pool(runtime::Runtime& rt, F job) -> runtime::Task<runtime::detail::blocking_result_t<F>> {
    // Both the job and its result type come from F. The job is taken by value, so it and its
    // captures live in this coroutine's frame after the registering lambda's call has returned; rt
    // is only a reference, so the runtime must outlive the task.
    co_return co_await rt.spawn_blocking(std::move(job));
}

// Runs download(cancel) with `cancel` also raised when the app exits.
template <typename F>
auto until_exit(const shell::AppHandle& app, const runtime::CancelToken& cancel, F download) {
    // Looked up for each download, and the pointer is held until this function returns, so the
    // engine cannot be destroyed while its exit token is in use here.
    std::shared_ptr<AttemptEngine> engine = app.state<AttemptEngine>();
    // Without an engine there is no exit token to follow: the download still runs and stops only
    // through the caller's own token.
    if (!engine) return download(cancel);
    const runtime::CancelToken exit = engine->exit_token;
    // The callback holds its own copy of the token, not a reference to the parameter. Raising exit
    // therefore cancels this download, while cancelling one download leaves the exit token, and so
    // the other downloads, alone.
    const auto link = exit.on_cancel([cancel] { cancel.cancel(); });
    try {
        auto result = download(cancel);
        // The exit token belongs to the engine and outlasts a single download, so the callback is
        // taken off on the normal path and on the throwing one alike. Without this, each finished
        // download would leave one more callback behind on it.
        exit.unregister(link);
        return result;
    } catch (...) {
        // Same removal as above, then the original exception is passed on unchanged, so the caller
        // sees the download's own error.
        exit.unregister(link);
        throw;
    }
}

// Adds the four vault commands. Each passes the user id and the namespace along with the call, so
// an entry is addressed by user, namespace and key together. The bodies dereference the shared
// pointer only for the length of the call.
void register_vault_commands(shell::Dispatcher& d) {
    // Answered as JSON text written from the opened value: a large value is
    // not copied on its way out.
    d.add("offline_vault_get",
          [](Vault vault, std::int64_t user_id, std::string ns, std::string key) -> ipc::JsonText {
              // The braces build an ipc::JsonText from finished JSON text. Returning a plain
              // std::string here would change the body's result type, and so what the dispatcher
              // is given to answer with.
              return {offline_vault::offline_vault_get_json(*vault, user_id, ns, key)};
          });
    d.add("offline_vault_put",
          [](Vault vault, std::int64_t user_id, std::string ns, std::string key, std::string value) {
              offline_vault::offline_vault_put(*vault, user_id, ns, key, value);
          });
    d.add("offline_vault_delete", [](Vault vault, std::int64_t user_id, std::string ns, std::string key) {
        offline_vault::offline_vault_delete(*vault, user_id, ns, key);
    });
    // Asynchronous: the listing runs inside the command's task, on its worker.
    d.add("offline_vault_list",
          [](Vault vault, std::int64_t user_id, std::string ns) -> std::vector<std::string> {
              // The body itself is an ordinary function returning a vector; it is the Async mode
              // of its row in the table that makes the command asynchronous.
              return offline_vault::vault_list_public(*vault, user_id, ns);
          });
}

// Adds the commands that act on a single attempt, from beginning it to syncing it. The bodies take
// the vault before the engine, as their rows do, but the module functions want the engine first,
// so the two are swapped in every call here. Their rows are Sync, so these bodies do their work
// directly and not through on_blocking_pool.
void register_attempt_commands(shell::Dispatcher& d) {
    namespace oa = offline_attempts;
    d.add("offline_attempt_begin", [](Vault vault, Engine engine, std::int64_t user_id,
                                      types::attempts::BeginAttempt input) {
        return oa::begin_attempt(*engine, *vault, user_id, input);
    });
    d.add("offline_attempt_state", [](Vault vault, Engine engine, std::int64_t user_id, std::string id) {
        return oa::attempt_state(*engine, *vault, user_id, id);
    });
    d.add("offline_attempt_answer", [](Vault vault, Engine engine, std::int64_t user_id, std::string id,
                                       std::string section_id, std::string question_id, std::string answered) {
        // The ids and the answer are all strings, so a swapped pair would still compile; the order
        // must be checked by hand against the row in the table and against record_answer.
        oa::record_answer(*engine, *vault, user_id, id, section_id, question_id, answered);
    });
    d.add("offline_attempt_save_draft", [](Vault vault, Engine engine, std::int64_t user_id, std::string id,
                                           std::string question_id, std::string language, std::string code) {
        oa::save_code_draft(*engine, *vault, user_id, id, question_id, language, code);
    });
    d.add("offline_attempt_drafts",
          [](Vault vault, Engine engine, std::int64_t user_id, std::string id, std::string question_id) {
              return oa::code_drafts_for_question(*engine, *vault, user_id, id, question_id);
          });
    d.add("offline_attempt_submit_code",
          [](Vault vault, Engine engine, std::int64_t user_id, std::string id, std::string section_id,
             std::string question_id, std::string language, std::string code, std::optional<bool> verdict) {
              // verdict stays optional all the way through: a submission without a verdict reaches
              // the engine as empty, not as false.
              oa::submit_code(*engine, *vault, user_id, id, section_id, question_id, language, code, verdict);
          });
    d.add("offline_attempt_finish", [](Vault vault, Engine engine, std::int64_t user_id, std::string id,
                                       std::vector<std::string> marked) {
        // The list is moved because this body has no further use for it; the other arguments are
        // only lent for the call.
        return oa::finish_attempt(*engine, *vault, user_id, id, std::move(marked));
    });
    d.add("offline_attempt_review", [](Vault vault, Engine engine, std::int64_t user_id, std::string id) {
        return oa::review_attempt(*engine, *vault, user_id, id);
    });
    d.add("offline_attempt_sync_item", [](Vault vault, Engine engine, std::int64_t user_id, std::string id) {
        return oa::attempt_sync_item(*engine, *vault, user_id, id);
    });
    d.add("offline_attempt_apply_outcome", [](Vault vault, Engine engine, std::int64_t user_id, std::string id,
                                              types::attempts::SyncOutcome outcome) {
        return oa::apply_sync_outcome(*engine, *vault, user_id, id, outcome);
    });
    d.add("offline_attempt_retry", [](Vault vault, Engine engine, std::int64_t user_id, std::string id) {
        oa::retry_attempt_sync(*engine, *vault, user_id, id);
    });
}

// Adds the commands that go over a user's attempts or keys as a whole. Each packs its states and
// the user id into a job and returns the task from on_blocking_pool, so the I/O thread that takes
// the command is free while the job runs.
void register_listing_commands(shell::Dispatcher& d) {
    namespace oa = offline_attempts;
    shell::AppHandle app = d.app();  // its runtime is looked up per call
    d.add("offline_attempt_list", [app](Vault vault, Engine engine, std::int64_t user_id) {
        // The job owns both shared pointers. The lambda's parameters are gone once it returns its
        // task, so capturing them by reference would leave the pool thread with dangling states.
        auto job = [vault = std::move(vault), engine = std::move(engine), user_id] {
            return oa::list_attempts(*engine, *vault, user_id);
        };
        return on_blocking_pool(app.runtime(), std::move(job));
    });
    d.add("offline_attempt_close_expired", [app](Vault vault, Engine engine, std::int64_t user_id) {
        auto job = [vault = std::move(vault), engine = std::move(engine), user_id] {
            // Runs on a pool thread, so it can overlap with the synchronous attempt commands that
            // use the same engine and vault.
            return oa::close_expired_attempts(*engine, *vault, user_id);
        };
        return on_blocking_pool(app.runtime(), std::move(job));
    });
    d.add("offline_attempt_outgoing", [app](Vault vault, Engine engine, std::int64_t user_id) {
        auto job = [vault = std::move(vault), engine = std::move(engine), user_id] {
            return oa::outgoing_attempts(*engine, *vault, user_id);
        };
        return on_blocking_pool(app.runtime(), std::move(job));
    });
    d.add("offline_test_keys", [app](Vault vault, std::int64_t user_id) {
        // The key list is read from the vault alone, so neither this body nor its row takes the
        // engine.
        auto job = [vault = std::move(vault), user_id] { return oa::list_test_keys(*vault, user_id); };
        return on_blocking_pool(app.runtime(), std::move(job));
    });
}

// Adds the two key downloads. Control passes from the body to a pool thread, there into
// until_exit, and from it into the download, which is handed a token that either the command's
// cancellation or the app's exit can raise.
void register_key_download_commands(shell::Dispatcher& d) {
    namespace oa = offline_attempts;
    shell::AppHandle app = d.app();  // its runtime is looked up per call
    d.add("offline_test_download_key", [app](Vault vault, std::int64_t user_id, std::string placement_id,
                                            std::string api_base, std::string token,
                                            std::optional<std::string> version) {
        // Unlike the listing jobs, this one accepts a CancelToken, which is supplied when the pool
        // runs it. It owns every argument, and it also keeps the application handle, through which
        // until_exit finds the engine.
        auto job = [app, vault = std::move(vault), user_id, placement_id = std::move(placement_id),
                    api_base = std::move(api_base), token = std::move(token),
                    version = std::move(version)](const runtime::CancelToken& cancel) {
            // Capturing by reference is enough here: until_exit calls this inner lambda before it
            // returns, on the same thread, while the job and its captures are still alive.
            return until_exit(app, cancel, [&](const runtime::CancelToken& stop) {
                // stop is the very token given to until_exit, linked to the exit token by then if
                // there is an engine. An absent version is passed on as an empty optional.
                return oa::download_test_key(*vault, user_id, placement_id, api_base, token, version, stop);
            });
        };
        return on_blocking_pool(app.runtime(), std::move(job));
    });
    d.add("offline_company_download_keys", [app](Vault vault, std::int64_t user_id, std::string company_id,
                                                std::string api_base, std::string token,
                                                std::map<std::string, std::string> versions) {
        // Same shape as the single download, with a map of versions in place of one optional
        // version. An empty map is passed on as it is.
        auto job = [app, vault = std::move(vault), user_id, company_id = std::move(company_id),
                    api_base = std::move(api_base), token = std::move(token),
                    versions = std::move(versions)](const runtime::CancelToken& cancel) {
            return until_exit(app, cancel, [&](const runtime::CancelToken& stop) {
                // One call covers the whole company, so a single token and a single exit link
                // serve all the keys it fetches.
                return oa::download_company_keys(*vault, user_id, company_id, api_base, token, versions, stop);
            });
        };
        return on_blocking_pool(app.runtime(), std::move(job));
    });
}

}  // namespace

// Adds the whole family: one constant answer, then the four groups above. The groups share no
// command name. A command added to any of them also needs its row in table_placement_offline.hpp,
// with the parameters in the same order.
void register_placement_offline_commands(shell::Dispatcher& d) {
    // Answered by the core itself, whatever the arguments.
    d.add("offline_prep_supported", [] { return true; });
    register_vault_commands(d);
    register_attempt_commands(d);
    register_listing_commands(d);
    register_key_download_commands(d);
}

}  // namespace velquor::commands
