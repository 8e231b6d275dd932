/*
 * Declares the rows for the vault, the placement attempts and the test keys, matched by name with
 * the bodies in placement_offline.cpp. The mode in a row and the way its body works belong
 * together: Sync bodies do their work within the call, while most Async ones return a task that
 * moves it to the blocking pool. Changing one side means looking at the other.
 */
#pragma once
// Vault, placement-attempt and key commands. Their states are taken before
// their arguments (vault before engine).
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

// The parameter kinds mirror the C++ types of the bodies: signed_int goes with std::int64_t,
// optional_flag with std::optional<bool>, list_of text with a vector of strings, map_of text with
// a string-to-string map, and record with the named struct.
constexpr auto placement_offline() {
    using namespace shell::param;
    using shell::ArgKind;
    using shell::CommandMode;
    using shell::CommandDecl;
    // For commands on a single vault entry or a single attempt. They run in the order called, so a
    // draft saved before a finish is also handled before it.
    constexpr auto Sync = CommandMode::Sync;
    // For the commands that list, go over all of a user's attempts, or download. They may overlap
    // with each other and with the Sync ones.
    constexpr auto Async = CommandMode::Async;
    // States lead in each row that has any, vault before engine. offline_attempt_begin, for
    // example, reads vault, engine, userId, input, and its lambda takes exactly these four. Rows
    // without the engine, such as offline_test_keys, go straight from vault to userId.
    return std::to_array<CommandDecl>({
        // vault
        {"offline_vault_get", Sync, {state("vault"), signed_int("userId"), text("namespace"), text("key")}},
        {"offline_vault_put", Sync,
         {state("vault"), signed_int("userId"), text("namespace"), text("key"), text("value")}},
        {"offline_vault_delete", Sync, {state("vault"), signed_int("userId"), text("namespace"), text("key")}},
        {"offline_vault_list", Async, {state("vault"), signed_int("userId"), text("namespace")}},
        // placement attempts
        {"offline_prep_supported", Sync, {}},
        {"offline_attempt_begin", Sync,
         {state("vault"), state("engine"), signed_int("userId"), record("input", "BeginAttempt")}},
        {"offline_attempt_state", Sync, {state("vault"), state("engine"), signed_int("userId"), text("id")}},
        {"offline_attempt_answer", Sync,
         {state("vault"), state("engine"), signed_int("userId"), text("id"), text("sectionId"), text("questionId"),
          text("answered")}},
        {"offline_attempt_save_draft", Sync,
         {state("vault"), state("engine"), signed_int("userId"), text("id"), text("questionId"), text("language"),
          text("code")}},
        {"offline_attempt_drafts", Sync,
         {state("vault"), state("engine"), signed_int("userId"), text("id"), text("questionId")}},
        {"offline_attempt_submit_code", Sync,
         {state("vault"), state("engine"), signed_int("userId"), text("id"), text("sectionId"), text("questionId"),
          text("language"), text("code"), optional_flag("verdict")}},
        {"offline_attempt_finish", Sync,
         {state("vault"), state("engine"), signed_int("userId"), text("id"), list_of("marked", ArgKind::Text)}},
        {"offline_attempt_review", Sync, {state("vault"), state("engine"), signed_int("userId"), text("id")}},
        {"offline_attempt_sync_item", Sync, {state("vault"), state("engine"), signed_int("userId"), text("id")}},
        {"offline_attempt_apply_outcome", Sync,
         {state("vault"), state("engine"), signed_int("userId"), text("id"), record("outcome", "SyncOutcome")}},
        {"offline_attempt_retry", Sync, {state("vault"), state("engine"), signed_int("userId"), text("id")}},
        {"offline_attempt_list", Async, {state("vault"), state("engine"), signed_int("userId")}},
        {"offline_attempt_close_expired", Async, {state("vault"), state("engine"), signed_int("userId")}},
        {"offline_attempt_outgoing", Async, {state("vault"), state("engine"), signed_int("userId")}},
        // test keys
        {"offline_test_keys", Async, {state("vault"), signed_int("userId")}},
        {"offline_test_download_key", Async,
         {state("vault"), signed_int("userId"), text("placementId"), text("apiBase"), text("token"),
          optional_text("version")}},
        {"offline_company_download_keys", Async,
         {state("vault"), signed_int("userId"), text("companyId"), text("apiBase"), text("token"),
          map_of("versions", ArgKind::Text)}},
    });
}

}  // namespace velquor::commands::tables
