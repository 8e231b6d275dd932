/*
 * Turns a language word from the caller into a toolchain lookup or an installation.
 * check_compiler, install_compiler and get_compiler_path take the same path: parse the word, build
 * a store, then ask that store. The two helpers report a failure through fail, so the log line and
 * the thrown text agree. get_available_languages needs neither a store nor the app.
 */
#include "modules/bundled_compilers/compiler_commands.hpp"

#include <optional>

#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"
#include "util/outermost_message.hpp"

namespace velquor::bundled_compilers {
namespace {

constexpr std::string_view kCommandsLogTarget = "app_lib::commands::compiler";
const std::string kRule = "============================================";

// Logs first, because the text is moved into the exception afterwards. [[noreturn]] is what lets
// parse_or_fail dereference its optional and store_or_fail end without a return after the catch.
[[noreturn]] void fail(std::string_view tag, std::string text) {
    log::error(kCommandsLogTarget, "{} ERROR - {}", tag, text);
    throw Error(std::move(text));
}

Language parse_or_fail(std::string_view tag, const std::string& language) {
    const std::optional<Language> l = code::parse_language(language);
    if (!l) fail(tag, "Unknown language: " + language);
    return *l;
}

// Building a store creates its two folders when they are missing, so even a mere check can touch
// the disk or fail here.
BundledCompilers store_or_fail(std::string_view tag, const shell::AppHandle& app) {
    try {
        return BundledCompilers(app);
    } catch (...) {
        fail(tag, "Failed to initialize compilers: " + outermost_message(std::current_exception()));
    }
}

}  // namespace

// A fixed list that does not depend on what is installed. Language::PythonML is not offered here,
// although the download table knows it.
json::Value get_available_languages() {
    log::info(kCommandsLogTarget, "[get_available_languages] Returning list of supported languages");
    return json::Array{"c", "cpp", "java", "javascript", "php", "python"};
}

bool check_compiler(const shell::AppHandle& app, const std::string& language) {
    constexpr std::string_view tag = "[check_compiler]";
    log::info(kCommandsLogTarget, "[check_compiler] START - Checking compiler for language: {}", language);
    const Language l = parse_or_fail(tag, language);
    log::debug(kCommandsLogTarget, "[check_compiler] Language parsed successfully: {}", code::language_name(l));
    const BundledCompilers store = store_or_fail(tag, app);
    log::debug(kCommandsLogTarget, "[check_compiler] BundledCompilers initialized");
    // A toolchain that is not ready is a normal answer, false; only an unknown word or a store
    // that cannot be built throws.
    const bool ready = store.is_compiler_ready(l);
    log::info(kCommandsLogTarget,
              "[check_compiler] END - Compiler {} is {}", language, (ready ? "READY" : "NOT READY"));
    return ready;
}

// app and language are taken by value, so the coroutine keeps its own copies while it is suspended
// and the caller's may go away.
runtime::Task<void> install_compiler(shell::AppHandle app, std::string language) {
    constexpr std::string_view tag = "[install_compiler]";
    log::info(kCommandsLogTarget, "[install_compiler] {}", kRule);
    log::info(kCommandsLogTarget, "[install_compiler] START - Installing compiler for: {}", language);
    log::info(kCommandsLogTarget, "[install_compiler] {}", kRule);
    const Language l = parse_or_fail(tag, language);
    log::debug(kCommandsLogTarget, "[install_compiler] Language enum: {}", code::language_name(l));
    BundledCompilers store = store_or_fail(tag, app);
    log::info(kCommandsLogTarget, "[install_compiler] Starting download process for: {}", language);
    // Holds the exception past the end of the handler, so the failure is reported once the try
    // block and its task are gone.
    std::exception_ptr failure;
    try {
        auto installing = store.download_compiler(l);
        co_await std::move(installing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) fail(tag, "Failed to install compiler: " + outermost_message(failure));
    log::info(kCommandsLogTarget, "[install_compiler] {}", kRule);
    log::info(kCommandsLogTarget, "[install_compiler] END - Successfully installed: {}", language);
    log::info(kCommandsLogTarget, "[install_compiler] {}", kRule);
}

json::Value get_compiler_path(const shell::AppHandle& app, const std::string& language) {
    constexpr std::string_view tag = "[get_compiler_path]";
    log::info(kCommandsLogTarget, "[get_compiler_path] START - Getting compiler path for: {}", language);
    const Language l = parse_or_fail(tag, language);
    const BundledCompilers store = store_or_fail(tag, app);
    const std::optional<std::filesystem::path> found = store.find_compiler_binary(l);
    // A missing executable is logged and answered with JSON null, not thrown, so the caller must
    // handle both null and a string.
    if (!found) {
        log::warn(kCommandsLogTarget, "[get_compiler_path] END - Compiler path not found for: {}", language);
        return nullptr;
    }
    // File names on Linux are plain bytes, while JSON text has to be UTF-8. A path with other
    // bytes comes out altered and may no longer open the file.
    std::string text = utf8_lossy(found->native());
    log::info(kCommandsLogTarget, "[get_compiler_path] END - Found compiler at: {}", text);
    return text;
}

}  // namespace velquor::bundled_compilers
