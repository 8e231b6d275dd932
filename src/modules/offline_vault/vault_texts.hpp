/*
 * Fixed message texts held as string views, built at compile time and shared by the files that
 * include them. Messages that end in a colon and a space are openings that need a reason appended;
 * the other messages are complete sentences.
 */
#pragma once
// The vault's texts for the learner.
#include <string_view>

namespace velquor::offline_vault::texts {

inline constexpr std::string_view kNoStudent = "A signed-in student is needed.";
inline constexpr std::string_view kNoSuchArea = "That storage area does not exist.";
inline constexpr std::string_view kBadItemName = "That item name is not valid.";
inline constexpr std::string_view kTooLarge = "That item is too large to save.";
inline constexpr std::string_view kCannotRead = "Could not read offline data: ";
inline constexpr std::string_view kDamaged = "Offline data on this computer is damaged.";
inline constexpr std::string_view kUnreadable = "Offline data on this computer can't be read.";
inline constexpr std::string_view kCannotEncrypt = "Could not encrypt offline data.";
inline constexpr std::string_view kCannotSave = "Could not save offline data: ";
inline constexpr std::string_view kCannotRemove = "Could not remove offline data: ";

// A name for log lines, not a text shown to the learner.
inline constexpr std::string_view kLogTarget = "app_lib::modules::offline_vault";

}  // namespace velquor::offline_vault::texts
