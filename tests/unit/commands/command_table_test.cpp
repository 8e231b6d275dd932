// The command table against the documented command families: every command's mode and its
// parameters (source, kind, order), written out independently here.
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using velquor::shell::ArgKind;
using velquor::shell::CommandMode;
using velquor::shell::CommandDecl;
using velquor::shell::ParamSource;
using velquor::shell::ParamDecl;

// Without a default case, a compiler that warns about switches over enums can point out a new
// kind. Until it has a word here it reads "?", which matches no entry of kExpected.
std::string kind_word(ArgKind k) {
    switch (k) {
        case ArgKind::Text: return "text";
        case ArgKind::OptionalText: return "text?";
        case ArgKind::Signed: return "i64";
        case ArgKind::Unsigned: return "u64";
        case ArgKind::OptionalFlag: return "flag?";
        case ArgKind::Json: return "json";
        case ArgKind::List: return "list";
        case ArgKind::Map: return "map";
        case ArgKind::Record: return "record";
    }
    return "?";
}

// "name mode p1 p2 ..." with [state], <app> and key:kind.
std::string signature(const CommandDecl& c) {
    std::string s(c.name);
    // Whatever is not Sync is written as async.
    s += c.mode == CommandMode::Sync ? " sync" : " async";
    for (const ParamDecl& p : c.params()) {
        s += ' ';
        // The brackets keep the sources apart, so an argument that turns into injected state
        // changes the text even when its name stays. A text argument wav followed by the states
        // runtime and speech reads "wav:text [runtime] [speech]".
        switch (p.source) {
            case ParamSource::State: s += "[" + std::string(p.name) + "]"; break;
            case ParamSource::AppHandle: s += "<" + std::string(p.name) + ">"; break;
            case ParamSource::Argument:
                s += std::string(p.name) + ":" + kind_word(p.kind);
                // The element kind is added for lists and maps only, as in "marked:list<text>" and
                // "versions:map<text>". For a map it is the one kind shown, with nothing said
                // about its keys.
                if (p.kind == ArgKind::List || p.kind == ArgKind::Map) s += "<" + kind_word(p.element) + ">";
                // A record carries the name of its type, so exchanging one record type for another
                // is noticed as well.
                if (p.kind == ArgKind::Record) s += "<" + std::string(p.record) + ">";
                break;
        }
    }
    return s;
}

// Compared with the table entry by entry and in order, so moving a command, renaming a key,
// reordering parameters or making one optional fails the test until the text here follows. The
// entries for offline_attempt_submit_code and offline_company_download_keys are each split over
// two literals that the compiler joins. A comma between the halves would turn one entry into two.
const std::vector<std::string> kExpected = {
    // AI and speech
    "ai_capability async [runtime]",
    "ai_models_list async [runtime] [server]",
    "ai_model_info async [runtime]",
    "ai_model_remove async modelId:text [runtime] [server]",
    "ai_model_cancel async [runtime]",
    "ai_chat async request:record<ChatRequest> [server]",
    "ai_cancel async requestId:text [server]",
    "ai_keep_alive async [server]",
    "ai_status async [server]",
    "ai_server_ensure async explicit:flag? [server]",
    "ai_model_select async modelId:text [runtime] [server]",
    "ai_model_download async acceptedBytes:u64 modelId:text? [runtime] [server]",
    "speech_status async [runtime]",
    "speech_download async [runtime]",
    "speech_remove async [runtime]",
    "speech_face_file async which:text [runtime]",
    "speech_transcribe async wav:text [runtime] [speech]",
    // code, terminal, files, toolchains
    "write_text_file async <app> path:text contents:text",
    "read_text_file async <app> path:text",
    "delete_file async <app> path:text",
    "create_directory async <app> path:text",
    "list_directory async <app> path:text",
    "file_exists async path:text",
    "run_code async language:text code:text input:text? <appHandle>",
    "run_code_interactive async language:text code:text sessionId:text sourceMaps:flag? <appHandle> [processManager]",
    "send_process_input async sessionId:text input:text [processManager]",
    "terminate_process async sessionId:text [processManager]",
    "offline_code_run async language:text source:text <appHandle>",
    "get_available_languages async",
    "check_compiler async language:text <appHandle>",
    "get_compiler_path async language:text <appHandle>",
    "install_compiler async language:text <appHandle>",
    "create_terminal_session async [ptyManager]",
    "write_to_terminal async sessionId:text data:text [ptyManager]",
    "terminate_terminal async sessionId:text [ptyManager]",
    "list_terminal_sessions async [ptyManager]",
    // vault, labs, placement
    "offline_vault_get sync [vault] userId:i64 namespace:text key:text",
    "offline_vault_put sync [vault] userId:i64 namespace:text key:text value:text",
    "offline_vault_delete sync [vault] userId:i64 namespace:text key:text",
    "offline_vault_list async [vault] userId:i64 namespace:text",
    "offline_prep_supported sync",
    "offline_attempt_begin sync [vault] [engine] userId:i64 input:record<BeginAttempt>",
    "offline_attempt_state sync [vault] [engine] userId:i64 id:text",
    "offline_attempt_answer sync [vault] [engine] userId:i64 id:text sectionId:text questionId:text answered:text",
    "offline_attempt_save_draft sync [vault] [engine] userId:i64 id:text questionId:text language:text code:text",
    "offline_attempt_drafts sync [vault] [engine] userId:i64 id:text questionId:text",
    "offline_attempt_submit_code sync [vault] [engine] userId:i64 id:text sectionId:text questionId:text "
    "language:text code:text verdict:flag?",
    "offline_attempt_finish sync [vault] [engine] userId:i64 id:text marked:list<text>",
    "offline_attempt_review sync [vault] [engine] userId:i64 id:text",
    "offline_attempt_sync_item sync [vault] [engine] userId:i64 id:text",
    "offline_attempt_apply_outcome sync [vault] [engine] userId:i64 id:text outcome:record<SyncOutcome>",
    "offline_attempt_retry sync [vault] [engine] userId:i64 id:text",
    "offline_attempt_list async [vault] [engine] userId:i64",
    "offline_attempt_close_expired async [vault] [engine] userId:i64",
    "offline_attempt_outgoing async [vault] [engine] userId:i64",
    "offline_test_keys async [vault] userId:i64",
    "offline_test_download_key async [vault] userId:i64 placementId:text apiBase:text token:text version:text?",
    "offline_company_download_keys async [vault] userId:i64 companyId:text apiBase:text token:text "
    "versions:map<text>",
    "offline_lab_list sync [labs]",
    "offline_lab_remove sync [labs] labId:i64",
    "offline_lab_download async <app> [labs] package:record<LabPackage>",
    // tests, caches, utilities
    "store_data sync key:text value:json <app>",
    "get_data sync key:text <app>",
    "delete_data sync key:text <app>",
    "get_all_keys sync <app>",
    "save_test_data sync testData:json <app>",
    "get_test_data sync testId:text <app>",
    "get_theme sync <app>",
    "set_theme sync theme:text <app>",
    "get_all_projects sync <app>",
    "find_cached_image sync s3Url:text userId:text testId:text <app>",
    "check_image_cache sync s3Url:text userId:text testId:text <app>",
    "read_file_as_base64 sync filePath:text <app>",
    "get_pdf_base64 sync path:text <app>",
    "save_to_downloads async fileName:text base64Data:text",
    "show_in_folder sync path:text",
    "select_directory async",
    "generate_pdf async htmlContent:text outputPath:text",
    "decrypt_pdf async inputPath:text outputPath:text password:text",
    "boot_report sync line:text <app>",
    "get_platform sync",
    "fetch_test_v2 async <app> token:text userId:text serverUrl:text domainFlag:text",
    "save_cache_to_file async <app> key:text value:text",
    "load_cache_from_file async <app> key:text",
    "delete_cache_file async <app> key:text",
    "get_all_cache_keys async <app>",
    "cache_school_logo async <app> logoUrl:text userId:text",
    "delete_school_logo async <app> userId:text",
    "generate_pdf_offline async <app> html:text filePath:text?",
};

// The dispatcher's own list of the synchronous commands.
const std::set<std::string> kSyncNames = {
    "get_data", "set_theme", "get_theme", "store_data", "delete_data", "boot_report", "get_platform",
    "get_all_keys", "get_test_data", "save_test_data", "get_pdf_base64", "show_in_folder", "get_all_projects",
    "read_file_as_base64", "find_cached_image", "check_image_cache", "offline_lab_list", "offline_lab_remove",
    "offline_vault_put", "offline_vault_get", "offline_vault_delete", "offline_prep_supported",
    "offline_attempt_begin", "offline_attempt_state", "offline_attempt_retry", "offline_attempt_drafts",
    "offline_attempt_answer", "offline_attempt_finish", "offline_attempt_review", "offline_attempt_sync_item",
    "offline_attempt_save_draft", "offline_attempt_submit_code", "offline_attempt_apply_outcome",
};

// Turns the whole table into text and compares it at once, so a failure prints both lists.
TEST(CommandTable, EveryCommandMatchesItsFamilyTable) {
    auto table = velquor::commands::command_table();
    std::vector<std::string> actual;
    for (const CommandDecl& c : table) {
        // Checked before signature walks the parameters of this command. As an ASSERT it ends the
        // test at the first command with too many.
        ASSERT_LE(c.count, CommandDecl::kMaxParams) << c.name;
        actual.push_back(signature(c));
    }
    EXPECT_EQ(actual, kExpected);
    // The four groups of kExpected hold 17, 19, 25 and 28 entries, which makes 89. A command added
    // or removed has to change this number as well as the list.
    EXPECT_EQ(table.size(), 89u);
}

// Checks rules that hold across commands, which a comparison of single signatures does not spell
// out: unique names, name lengths, the permitted injected parameters and the exact set of
// synchronous commands.
TEST(CommandTable, ModesNamesAndInjectedParameters) {
    // A command that takes a new kind of managed state needs its name added here.
    const std::set<std::string_view> states = {"runtime", "speech", "server", "labs",
                                               "vault", "engine", "processManager", "ptyManager"};
    std::set<std::string_view> names;
    std::set<std::string> sync;
    for (const CommandDecl& c : velquor::commands::command_table()) {
        // insert reports false in second when the name is already in the set, which is how a
        // duplicate shows.
        EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
        // Both length limits are reached by present names: ai_chat has 7 characters and
        // offline_attempt_apply_outcome has 29. A shorter or longer name fails until the limit is
        // moved.
        EXPECT_GE(c.name.size(), 7u) << c.name;
        EXPECT_LE(c.name.size(), 29u) << c.name;
        // Collected from the modes in the table, then compared as a set, so the order of
        // kSyncNames does not matter. Changing the mode of a command means changing both
        // kSyncNames and its entry in kExpected.
        if (c.mode == CommandMode::Sync) sync.emplace(c.name);
        // Made anew for each command, since the same key, such as userId, may appear in many
        // commands but only once in each.
        std::set<std::string_view> keys;
        for (const ParamDecl& p : c.params()) {
            if (p.source == ParamSource::State) {
                EXPECT_TRUE(states.count(p.name)) << c.name << " " << p.name;
            }
            if (p.source == ParamSource::AppHandle) {
                // Both spellings are in use: write_text_file takes app, while run_code takes
                // appHandle.
                EXPECT_TRUE(p.name == "app" || p.name == "appHandle") << c.name;
            }
            // Injected parameters go into the same set as arguments, so an argument may not share
            // its name with a state or the app handle of its command either.
            EXPECT_TRUE(keys.insert(p.name).second) << c.name << " repeats " << p.name;
        }
    }
    EXPECT_EQ(sync, kSyncNames);
    // With 33 synchronous commands out of 89, the other 56 are asynchronous.
    EXPECT_EQ(sync.size(), 33u);
}

}  // namespace
