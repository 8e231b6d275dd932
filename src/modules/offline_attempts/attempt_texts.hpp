#pragma once
// The attempt area's texts for the learner, its vault namespaces and its log
// target.
#include <string_view>

namespace velquor::offline_attempts::texts {

inline constexpr std::string_view kNotOnThisComputer = "That attempt isn't on this computer.";
inline constexpr std::string_view kDamaged = "Offline data on this computer is damaged.";
inline constexpr std::string_view kCannotSave = "Could not save your test: ";
inline constexpr std::string_view kRestartApp = "Could not read your test. Restart the app.";

inline constexpr std::string_view kAttemptsNamespace = "local_attempts";
inline constexpr std::string_view kKeysNamespace = "answer_keys";

inline constexpr std::string_view kLogTarget = "app_lib::modules::offline_attempts";

}  // namespace velquor::offline_attempts::texts
